// The window around the frame: resized, it shows the frame scaled with black
// bars; the mouse is read in the frame's pixels; Alt+Enter and F11 switch
// fullscreen, which the settings file keeps; the flags fullscreen, title and
// filter; and a driver without framebuffer objects keeps the window as it is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "harness.h"
#include "scene_util.h"

using harness::contains;
using harness::Geometry;
using scene::Game;
using scene::Shot;

namespace {

// Red over the frame, a green square in its top-left corner and a blue one
// in its bottom-right, and 64 columns of one pixel, white and black by
// turns, from (300, 300) to (364, 364). Every press prints its key, and a
// mouse button's the mouse's place. Every frame render reads a pixel of the
// green square back through the window's back buffer and prints what it
// read, with the error state and the chosen buffers, when that changes.
const char kStage[] = R"(
local last_probe
local function quad(x1, y1, x2, y2)
  gl.Begin("QUADS") gl.Vertex(x1, y1) gl.Vertex(x2, y1) gl.Vertex(x2, y2) gl.Vertex(x1, y2) gl.End()
end
function render()
  gl.Color(1, 0, 0) quad(0, 0, 1024, 768)
  gl.Color(0, 1, 0) quad(0, 0, 64, 64)
  gl.Color(0, 0, 1) quad(960, 704, 1024, 768)
  for x = 300, 363 do
    if x % 2 == 0 then gl.Color(1, 1, 1) else gl.Color(0, 0, 0) end
    quad(x, 300, x + 1, 364)
  end
  gl.Color(1, 1, 1)
  gl.DrawBuffer("BACK") gl.ReadBuffer("BACK")
  local t = {0, 0, 0, 0}
  gl.ReadPixels(10, 757, 1, 1, "RGBA", t)
  local p = gl.GetError() .. " " .. gl.GetConst("DRAW_BUFFER") .. " " .. gl.GetConst("READ_BUFFER")
            .. " " .. t[1] .. " " .. t[2] .. " " .. t[3]
  if p ~= last_probe then print("probe " .. p) last_probe = p end
end
function UI_Key(name, c, kind)
  if kind ~= "press" then return end
  if name == "mouse_left" then print("key mouse_left " .. GetMouseX() .. " " .. GetMouseY())
  else print("key " .. tostring(name)) end
end
UI_Loop = phased_shots(3, function() end)
)";

bool isRed(uint32_t c) {
  return scene::red(c) > 128 && scene::green(c) < 100 && scene::blue(c) < 100;
}
bool isGreen(uint32_t c) {
  return scene::green(c) > 128 && scene::red(c) < 100 && scene::blue(c) < 100;
}
bool isBlue(uint32_t c) {
  return scene::blue(c) > 128 && scene::red(c) < 100 && scene::green(c) < 100;
}
bool isLit(uint32_t c) { return c != 0; }
// Between black and white: what filtering the stripes makes.
bool isGrey(uint32_t c) {
  return scene::red(c) > 10 && scene::red(c) < 245 && scene::green(c) > 10 && scene::green(c) < 245;
}

// Where the frame's picture must be in a window of w x h: the largest
// 4:3 rectangle that fits, centred.
Shot::Box viewIn(int w, int h) {
  int vw = w, vh = (w * 768 + 512) / 1024;
  if (vh > h) {
    vh = h;
    vw = (h * 1024 + 384) / 768;
  }
  int x = (w - vw) / 2, y = (h - vh) / 2;
  return Shot::Box{x, y, x + vw - 1, y + vh - 1};
}

// The picture of kStage scaled into view: everything outside is black, the
// frame fills it, the corners' squares are where the scale puts them (a
// pixel either way for the filter's blend).
void expectScaled(const Shot& s, const Shot::Box& view) {
  double k = (view.x2 - view.x1 + 1) / 1024.0;
  Shot::Box lit = s.box(isLit);
  EXPECT_EQ(lit.x1, view.x1);
  EXPECT_EQ(lit.y1, view.y1);
  EXPECT_EQ(lit.x2, view.x2);
  EXPECT_EQ(lit.y2, view.y2);
  Shot::Box red = s.box(isRed);
  EXPECT_EQ(red.x2, view.x2);
  EXPECT_EQ(red.y1, view.y1);
  Shot::Box green = s.box(isGreen);
  EXPECT_EQ(green.x1, view.x1);
  EXPECT_EQ(green.y1, view.y1);
  EXPECT_NEAR(green.x2, view.x1 + 64 * k - 1, 1.01);
  EXPECT_NEAR(green.y2, view.y1 + 64 * k - 1, 1.01);
  Shot::Box blue = s.box(isBlue);
  EXPECT_NEAR(blue.x1, view.x1 + 960 * k, 1.01);
  EXPECT_NEAR(blue.y1, view.y1 + 704 * k, 1.01);
  EXPECT_EQ(blue.x2, view.x2);
  EXPECT_EQ(blue.y2, view.y2);
}

int countPixels(const Shot& s, bool (*pred)(uint32_t)) {
  int n = 0;
  for (uint32_t c : s.px) n += pred(c);
  return n;
}

// Gives the game's window the size w x h in the screen's corner (read back,
// a window must lie on the screen), lets the script begin its next phase and
// grabs that phase's shot: an empty picture, with a failure, if there is none.
Shot resizedShot(Game& g, int w, int h, int shot) {
  harness::xdo({"windowmove", g.window(), "0", "0"});
  harness::xdo({"windowsize", g.window(), std::to_string(w), std::to_string(h)});
  if (!harness::waitForSize(g.window(), w, h)) {
    ADD_FAILURE() << "the window did not get the size " << w << "x" << h;
    return Shot();
  }
  g.release();
  if (!g.waitFor("shot " + std::to_string(shot))) return Shot();
  return g.grab();
}

// The window's size hints as xprop words them.
std::string sizeHints(const std::string& win) {
  return harness::run({"xprop", "-id", win, "WM_NORMAL_HINTS"}, ".", {}, 10).out;
}

}  // namespace

// At its own size the window is the frame, pixel for pixel. Resized, the
// frame fills the width or the height, centred between black bars; a click
// is read at the frame's pixel under it, and a click in a bar at the frame's
// nearest edge.
TEST(Window, ResizedTheFrameIsScaledBetweenBarsAndTheMouseFollows) {
  Game g(kStage);
  ASSERT_TRUE(g.startUntil("shot 0"));
  Shot own = g.grab();
  ASSERT_EQ(own.w, 1024);
  ASSERT_EQ(own.h, 768);
  Shot::Box green = own.box(isGreen), blue = own.box(isBlue);
  typedef std::vector<int> Corners;
  EXPECT_EQ(Corners({green.x1, green.y1, green.x2, green.y2}), Corners({0, 0, 63, 63}));
  EXPECT_EQ(Corners({blue.x1, blue.y1, blue.x2, blue.y2}), Corners({960, 704, 1023, 767}));
  EXPECT_EQ(own.at(300, 320), 0xFFFFFFu);
  EXPECT_EQ(own.at(301, 320), 0u);
  EXPECT_EQ(countPixels(own, isGrey), 0);
  // The smallest size the window asks for: half the frame.
  EXPECT_TRUE(contains(sizeHints(g.window()), "minimum size: 512 by 384")) << sizeHints(g.window());

  struct Case {
    int w, h;
    std::vector<std::pair<std::pair<int, int>, std::string>> clicks;  // window point, frame point
  } cases[] = {
      {1600, 900, {{{800, 450}, "512 384"}, {{50, 450}, "0 384"}, {{1599, 0}, "1023 0"}}},
      {800, 900, {{{400, 450}, "512 384"}, {{0, 20}, "0 0"}, {{799, 899}, "1023 767"}}},
  };
  int shot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Shot s = resizedShot(g, c.w, c.h, ++shot);
    ASSERT_EQ(s.w, c.w);
    ASSERT_EQ(s.h, c.h);
    expectScaled(s, viewIn(c.w, c.h));
    // Linear filtering blends the stripes into greys.
    EXPECT_GT(countPixels(s, isGrey), 100);
    for (const auto& [at, frame] : c.clicks) {
      int before = harness::countLines(g.out(), "key mouse_left " + frame);
      harness::xdo({"mousemove", "--window", g.window(), std::to_string(at.first),
                    std::to_string(at.second), "click", "1"});
      for (int i = 0; i < 200 && harness::countLines(g.out(), "key mouse_left " + frame) == before;
           ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      EXPECT_EQ(harness::countLines(g.out(), "key mouse_left " + frame), before + 1)
          << at.first << "," << at.second << "\n"
          << g.out();
    }
  }
  // The scripts met the same frame at every size.
  std::vector<std::string> probes;
  for (const std::string& l : harness::lines(g.out()))
    if (l.compare(0, 6, "probe ") == 0) probes.push_back(l);
  EXPECT_EQ(probes, std::vector<std::string>{"probe NO_ERROR BACK BACK 0 1 0"}) << g.out();
}

// filter=nearest scales each frame pixel to whole window pixels: the stripes
// stay black and white.
TEST(Window, NearestFilterKeepsPixelsSharp) {
  Game g(kStage, {"--filter=nearest"});
  ASSERT_TRUE(g.startUntil("shot 0"));
  Shot s = resizedShot(g, 1600, 900, 1);
  ASSERT_EQ(s.w, 1600);
  expectScaled(s, viewIn(1600, 900));
  EXPECT_EQ(countPixels(s, isGrey), 0);
  Shot::Box stripes = s.box([](uint32_t c) { return c == 0xFFFFFFu; });
  EXPECT_NEAR(stripes.x1, 200 + 300 * 1.171875, 1.01);
}

// Alt+Enter and F11 cover the screen with the window and give it back its
// size and place; neither reaches the scripts, and Enter alone still does.
// The settings file's fullscreen line follows each switch.
TEST(Window, AltEnterAndF11SwitchFullscreenAndTheSettingsKeepIt) {
  Game g(kStage);
  g.dir().write("vrell/settings", "# the player's choice\n  nofullscreen   # kept\n");
  namespace fs = std::filesystem;
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::others_read;
  fs::permissions(g.dir().file("vrell/settings"), mode);
  ASSERT_TRUE(g.startUntil("shot 0"));
  Geometry before = harness::windowGeometry(g.window());
  Geometry screen = harness::screenSize();
  ASSERT_TRUE(harness::focusWindow(g.window(), g.process(), "z", "key z")) << g.out();
  struct Step {
    const char* key;
    bool fullscreen;
  } steps[] = {{"alt+Return", true}, {"alt+Return", false}, {"F11", true}, {"F11", false}};
  int shot = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key + std::string(step.fullscreen ? " on" : " off"));
    harness::xdo({"key", step.key});
    if (step.fullscreen) {
      ASSERT_TRUE(harness::waitForSize(g.window(), screen.w, screen.h)) << g.out();
      EXPECT_EQ(harness::windowGeometry(g.window()), (Geometry{0, 0, screen.w, screen.h}));
      g.release();
      ASSERT_TRUE(g.waitFor("shot " + std::to_string(++shot)));
      expectScaled(g.grab(), viewIn(screen.w, screen.h));
    } else {
      ASSERT_TRUE(harness::waitForSize(g.window(), before.w, before.h)) << g.out();
      for (int i = 0; i < 100 && !(harness::windowGeometry(g.window()) == before); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(harness::windowGeometry(g.window()), before);
    }
    // The choice is written after the window has its new size.
    const std::string kept = std::string("# the player's choice\n  ") +
                             (step.fullscreen ? "fullscreen" : "nofullscreen") + "   # kept\n";
    for (int i = 0; i < 100 && g.dir().read("vrell/settings") != kept; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g.dir().read("vrell/settings"), kept);
    EXPECT_EQ(fs::status(g.dir().file("vrell/settings")).permissions(), mode);
  }
  EXPECT_FALSE(contains(g.out(), "key enter")) << g.out();
  harness::xdo({"key", "Return"});
  EXPECT_TRUE(g.waitFor("key enter"));
}

// The flags at start-up, from the command line or the settings file: the
// title the X server shows, and fullscreen from the first frame.
TEST(Window, TitleAndFullscreenFlags) {
  Geometry screen = harness::screenSize();
  struct Case {
    std::vector<std::string> args;
    std::string settings;
    std::string title;
    bool fullscreen;
  } cases[] = {
      {{"--title=Brick Breaker"}, "", "Brick Breaker", false},
      {{}, "title=From the settings # a comment\nfullscreen\n", "From the settings", true},
      {{"--fullscreen"}, "", "Plinkwell", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    harness::GameDir dir;
    dir.writeStage("function UI_Loop() end");
    dir.write("vrell/settings", c.settings);
    harness::Process p(dir.command(c.args), dir.path());
    std::string win = harness::findWindow(c.title, p.pid());
    ASSERT_FALSE(win.empty()) << p.out();
    EXPECT_EQ(harness::run({"xdotool", "getwindowname", win}).out, c.title + "\n");
    if (c.fullscreen) {
      EXPECT_TRUE(harness::waitForSize(win, screen.w, screen.h)) << p.out();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(harness::windowGeometry(win).w, 1024);
    }
    harness::closeWindow(win);
    EXPECT_EQ(p.wait(30), 0) << p.out();
  }
}

// A driver without framebuffer objects (Mesa told to offer OpenGL 2.1
// without them): the frame is the window, which asks to stay at its size,
// and fullscreen is refused with a log line.
TEST(Window, WithoutFramebufferObjectsTheWindowKeepsItsSize) {
  harness::GameDir dir;
  dir.writeStage(std::string(R"(
function UI_Key(name, c, kind) if kind == "press" then print("key " .. tostring(name)) end end
function render()
  gl.Color(1, 0, 0) gl.Begin("QUADS")
  gl.Vertex(0, 0) gl.Vertex(1024, 0) gl.Vertex(1024, 768) gl.Vertex(0, 768) gl.End()
end
)"));
  harness::Process p(
      dir.command({}), dir.path(),
      {"MESA_GL_VERSION_OVERRIDE=2.1",
       "MESA_EXTENSION_OVERRIDE=-GL_ARB_framebuffer_object -GL_EXT_framebuffer_object"});
  ASSERT_TRUE(p.waitFor("No framebuffer objects: the window keeps its size of 1024x768"))
      << p.out();
  std::string win = harness::findWindow("Plinkwell", p.pid());
  ASSERT_FALSE(win.empty());
  std::string hints = sizeHints(win);
  EXPECT_TRUE(contains(hints, "minimum size: 1024 by 768")) << hints;
  EXPECT_TRUE(contains(hints, "maximum size: 1024 by 768")) << hints;
  ASSERT_TRUE(harness::focusWindow(win, p, "z", "key z")) << p.out();
  harness::pressUntil(win, "F11", [&] { return contains(p.out(), "Fullscreen needs"); });
  EXPECT_TRUE(contains(p.out(), "Fullscreen needs framebuffer objects: the window keeps its size"))
      << p.out();
  EXPECT_EQ(harness::windowGeometry(win).w, 1024);
  harness::closeWindow(win);
  EXPECT_EQ(p.wait(30), 0) << p.out();
}

// The performance bar and the error screen are part of the frame: in a
// resized window they are scaled with it, the error screen over the dimmed
// frame it read back.
TEST(Window, ThePerformanceBarAndTheErrorScreenScaleWithTheFrame) {
  Game g(R"(
Perfbar_Set(true)
function render()
  gl.Color(1, 0, 0) gl.Begin("QUADS")
  gl.Vertex(0, 0) gl.Vertex(1024, 0) gl.Vertex(1024, 768) gl.Vertex(0, 768) gl.End()
  gl.Color(1, 1, 1)
end
local broken = false
function UI_Key(name, c, kind)
  if kind ~= "press" then return end
  print("key " .. tostring(name))
  if name == "e" then broken = true end
end
local shots = phased_shots(3, function() end)
-- In the loop, after the frame was drawn: that frame is the error screen's.
function UI_Loop()
  if broken then error("broken on purpose") end
  shots()
end
)");
  g.dir().write("vrell/settings", "safereload\nnoreport\n");
  ASSERT_TRUE(g.startUntil("shot 0"));
  Shot bar = resizedShot(g, 1600, 900, 1);
  ASSERT_EQ(bar.w, 1600);
  const double k = 900.0 / 768;
  // The white mark: x from 0.98 of the frame (one lane in use) to its right
  // edge, y from 6/7.
  Shot::Box white = bar.box([](uint32_t c) { return c == 0xFFFFFFu; });
  ASSERT_FALSE(white.empty());
  EXPECT_NEAR(white.x1, 200 + 1003.52 * k, 2);
  EXPECT_EQ(white.x2, 1399);
  EXPECT_NEAR(white.y1, 658.3 * k, 2);
  EXPECT_NEAR(white.y2, 665.2 * k, 2);

  ASSERT_TRUE(harness::focusWindow(g.window(), g.process(), "z", "key z")) << g.out();
  harness::pressUntil(g.window(), "e", [&] { return contains(g.out(), "Script error"); });
  ASSERT_TRUE(g.waitFor("Script error, the scripts are stopped: "));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Shot err = g.grab();
  // The frame's red, dimmed, fills the view; the bars stay black.
  uint32_t back = err.at(800, 800);
  EXPECT_GT(scene::red(back), 40) << std::hex << back;
  EXPECT_LT(scene::red(back), 130) << std::hex << back;
  EXPECT_LT(scene::green(back), 20) << std::hex << back;
  EXPECT_EQ(err.at(100, 450), 0u);
  EXPECT_EQ(err.at(1500, 450), 0u);
  // The text starts at the frame's margin of 24 pixels, scaled.
  Shot::Box text = err.box([](uint32_t c) { return scene::red(c) > 180 && scene::blue(c) > 150; });
  ASSERT_FALSE(text.empty());
  EXPECT_GE(text.x1, 200 + 24 * k - 2);
  EXPECT_LT(text.x1, 200 + 40 * k);
  EXPECT_GE(text.y1, 24 * k - 2);
  EXPECT_LT(text.x2, 1400);
}
