// safereload in a running game: a script error shows over the dimmed last
// frame and holds the scripts; F12 with the fixed script brings the state
// back; Escape reports the held error.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.h"
#include "scene_util.h"

using harness::contains;
using harness::inOrder;

namespace {

// A full-window green quad, the state's frame count kept across reloads.
const char kGoodStage[] = R"(
local frames = 0
function de_fuckshit(t) print("restored " .. t) end
function fuckshit() print("saving frames=" .. frames) return "frames=" .. frames end
function UI_Key(name, c, kind) if name == "z" and kind == "press" then print("seen z") end end
function UI_Loop() frames = frames + 1 if frames == 3 then print("ready") end end
function render()
  gl.Color(0, 1, 0, 1)
  gl.Begin("QUADS") gl.Vertex(0, 0) gl.Vertex(1024, 0) gl.Vertex(1024, 768) gl.Vertex(0, 768) gl.End()
end
)";

// The last "saving frames=N" token the game printed.
std::string lastSaved(const std::string& out) {
  std::string token;
  for (const std::string& l : harness::lines(out))
    if (l.compare(0, 7, "saving ") == 0) token = l.substr(7);
  return token;
}

}  // namespace

TEST(SafeReload, ATypoThenF12ShowsTheErrorAndTheFixBringsTheStateBack) {
  scene::Game g(kGoodStage);
  g.dir().write("vrell/settings", "safereload\nnoreport\n");
  ASSERT_TRUE(g.startUntil("ready"));
  ASSERT_TRUE(harness::focusWindow(g.window(), g.process(), "z", "seen z")) << g.out();

  // The typo, then F12.
  g.dir().write("data/stage.lua", "x = = 1\n");
  auto stopped = [&] { return contains(g.out(), "Script error, the scripts are stopped: "); };
  ASSERT_TRUE(harness::pressUntil(g.window(), "F12", stopped)) << g.out();
  EXPECT_TRUE(contains(
      g.out(),
      "Script error, the scripts are stopped: data/stage.lua:1: unexpected symbol near '='"))
      << g.out();
  std::string saved = lastSaved(g.out());
  ASSERT_FALSE(saved.empty()) << g.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(g.process().running()) << g.out();

  // The last frame, dimmed, under the error's text.
  scene::Shot s = g.grab();
  ASSERT_EQ(s.w, 1024);
  uint32_t back = s.at(900, 700);
  EXPECT_LT(scene::red(back), 20);
  EXPECT_GT(scene::green(back), 40);
  EXPECT_LT(scene::green(back), 130);
  auto text = s.box([](uint32_t c) { return scene::red(c) > 180 && scene::blue(c) > 150; });
  ASSERT_FALSE(text.empty()) << "no text on the error screen";
  EXPECT_LT(text.y1, 60);
  EXPECT_LT(text.x1, 60);

  // The fix, then F12: the state saved before the reload arrives.
  g.dir().write("data/stage.lua", kGoodStage);
  auto restored = [&] { return contains(g.out(), "restored "); };
  ASSERT_TRUE(harness::pressUntil(g.window(), "F12", restored)) << g.out();
  EXPECT_TRUE(contains(g.out(), "restored " + saved)) << g.out();
  ASSERT_TRUE(harness::waitForLines(g.process(), "ready", 2, 10)) << g.out();
  s = g.grab();
  EXPECT_EQ(s.at(900, 700), 0x00FF00u);
  harness::closeWindow(g.window());
  EXPECT_EQ(g.process().wait(30), 0) << g.out();
}

TEST(SafeReload, AFailingHostCallIsHeldAndEscapeReportsIt) {
  scene::Game g(R"(
local eat = false
function UI_Key(name, c, kind) if name == "z" and kind == "press" then print("seen z") eat = true end end
function UI_Loop()
  if eat then PlaySound_Core("nosuch", 1) end
end
)");
  g.dir().write("vrell/settings", "safereload\nnoreport\n");
  ASSERT_TRUE(g.start());
  ASSERT_TRUE(harness::focusWindow(g.window(), g.process(), "z", "seen z")) << g.out();
  ASSERT_TRUE(g.waitFor("Script error, the scripts are stopped: "));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(g.process().running()) << g.out();
  std::string out = g.out();
  EXPECT_TRUE(contains(out, "Cannot load the sound nosuch")) << out;
  EXPECT_TRUE(
      std::regex_search(out, std::regex("stopped: .*Error at vrell/core\\.cpp:[0-9]+ - 0: nosuch")))
      << out;
  ASSERT_TRUE(harness::pressUntil(g.window(), "Escape", [&] { return !g.process().running(); }))
      << g.out();
  EXPECT_EQ(g.process().wait(10), 255) << g.out();
  EXPECT_TRUE(inOrder(g.out(), {"Fix the script and press F12 to reload it, or Escape to quit.",
                                "lua closed", "Crash"}))
      << g.out();
  EXPECT_TRUE(std::regex_search(
      g.out(), std::regex("Crash\n[^\n]*nosuch[^\n]*\nError at vrell/core\\.cpp:[0-9]+ - 0\n")))
      << g.out();
}

namespace {

// The shipped framework's wrapper (it reports an error with a traceback),
// and a stage that fills the window with one colour, counts its frames
// across reloads and makes the mistake of its case once M is pressed.
std::string shippedWrap() {
  std::ifstream in(harness::sourceDir() + "/game/vrell/wrap.lua");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string mistakeStage(const std::string& mistake) {
  return R"(
local frames = 0
broken = false
function de_fuckshit(t) print("restored " .. t) end
function fuckshit() print("saving frames=" .. frames) return "frames=" .. frames end
function mistake_in(where)
  if not broken or where ~= MISTAKE_IN then return end
)" + mistake +
         R"(
end
function UI_Key(name, c, kind)
  if name == "z" and kind == "press" then print("seen z") end
  if name == "m" and kind == "press" then broken = true end
  mistake_in("UI_Key")
end
function UI_Loop()
  frames = frames + 1
  if frames == 3 then print("ready") end
  mistake_in("UI_Loop")
end
function render()
  gl.Color(0, 0.8, 1, 1)
  gl.Begin("QUADS") gl.Vertex(0, 0) gl.Vertex(1024, 0) gl.Vertex(1024, 768) gl.Vertex(0, 768) gl.End()
  -- Half of a frame: a red square that only a failing render draws.
  if broken and MISTAKE_IN == "render" then
    gl.Color(1, 0, 0, 1)
    gl.Begin("QUADS") gl.Vertex(700, 500) gl.Vertex(1000, 500) gl.Vertex(1000, 740) gl.Vertex(700, 740) gl.End()
  end
  mistake_in("render")
end
)";
}

// The last saved "frames=N" token.
std::string savedToken(const std::string& out) { return lastSaved(out); }

// Text pixels of the error (its light colour) and of the cause (orange).
bool isErrorText(uint32_t c) { return scene::red(c) > 180 && scene::blue(c) > 150; }
bool isCauseText(uint32_t c) {
  return scene::red(c) > 200 && scene::green(c) > 150 && scene::blue(c) < 140;
}

}  // namespace

// Each mistake a writer makes with safereload on: the error is shown over
// the dimmed last complete frame, with what the call logged before it, the
// program runs on, and the fixed stage with F12 gets the state handed across.
TEST(SafeReload, EveryMistakeIsShownOverTheLastFrameAndF12GoesOn) {
  struct Case {
    const char* name;
    const char* where;    // the callback that makes the mistake; "" for a saved file
    const char* mistake;  // Lua run there once M is pressed, or the saved file's text
    const char* error;    // a regular expression the held error's line matches
    bool cause;           // a cause is shown above the error
  } cases[] = {
      {"nil index in render inside a section", "render",
       "local s = Perfbar_Init(1, 0, 0) local t = nil t.x = 1 s:Destroy()",
       "stopped: data/stage\\.lua:[0-9]+: attempt to index .*nil", false},
      {"nil index in UI_Loop inside a section", "UI_Loop",
       "local s = Perfbar_Init(1, 0, 0) local t = nil t.x = 1 s:Destroy()",
       "stopped: data/stage\\.lua:[0-9]+: attempt to index .*nil", false},
      {"three sections, failing at depth 1", "render",
       "error('deep 1') local a = Perfbar_Init(1, 0, 0)", "stopped: .*deep 1", false},
      {"three sections, failing at depth 2", "render",
       "local a = Perfbar_Init(1, 0, 0) error('deep 2')", "stopped: .*deep 2", false},
      {"three sections, failing at depth 3", "render",
       "local a = Perfbar_Init(1, 0, 0) local b = Perfbar_Init(0, 1, 0)\n"
       "local c = Perfbar_Init(0, 0, 1) error('deep 3')",
       "stopped: .*deep 3", false},
      {"a missing sound inside a section", "UI_Loop",
       "local s = Perfbar_Init(1, 0, 0) PlaySound_Core('nosuch', 1) s:Destroy()",
       "stopped: .*Error at vrell/core\\.cpp:[0-9]+ - 0: nosuch", true},
      {"a section never ended", "UI_Loop", "never_ended = Perfbar_Init(1, 0, 0)",
       "stopped: data/stage\\.lua:9: a performance bar section \\(Perfbar_Init\\) is still open",
       false},
      {"a nil index in UI_Key", "UI_Key", "local t = nil t.x = 1",
       "stopped: data/stage\\.lua:[0-9]+: attempt to index .*nil", false},
      {"a missing image", "UI_Loop", "local tex = Texture('nosuch') tex:SetTexture()",
       "stopped: data/stage\\.lua:[0-9]+: attempt to index .*nil", true},
      {"an empty key name", "UI_Loop", "IsKeyDownFrame('')",
       "stopped: .*Error at vrell/core\\.cpp:[0-9]+ - id\\.size\\(\\) > 0", false},
      {"a syntax error saved, then F12 held", "", "x = = 1\n",
       "stopped: data/stage\\.lua:1: unexpected symbol near '='", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string good =
        std::string("MISTAKE_IN = '") + c.where + "'\n" + mistakeStage(*c.where ? c.mistake : "");
    scene::Game g(good);
    g.dir().write("data/stage.lua", good);
    g.dir().write("vrell/wrap.lua", shippedWrap());
    g.dir().write("vrell/settings", "safereload\nnoreport\n");
    ASSERT_TRUE(g.startUntil("ready"));
    ASSERT_TRUE(harness::focusWindow(g.window(), g.process(), "z", "seen z")) << g.out();
    auto stopped = [&] { return contains(g.out(), "Script error, the scripts are stopped: "); };
    if (*c.where) {
      ASSERT_TRUE(harness::pressUntil(g.window(), "m", stopped)) << g.out();
    } else {
      // Held for a while: every frame in which F12 is down loads again, and
      // fails again, over the same picture.
      g.dir().write("data/stage.lua", c.mistake);
      harness::xdo({"keydown", "F12"});
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      harness::xdo({"keyup", "F12"});
      ASSERT_TRUE(g.waitFor("Script error, the scripts are stopped: ")) << g.out();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(g.process().running()) << g.out();
    std::string out = g.out();
    EXPECT_TRUE(std::regex_search(out, std::regex(c.error))) << out;
    EXPECT_FALSE(contains(out, "Error at vrell/perfbar.cpp")) << out;

    // The last complete frame, dimmed: the colour of render's quad, and not
    // the red square of a half-drawn frame.
    scene::Shot s = g.grab();
    ASSERT_EQ(s.w, 1024);
    for (uint32_t px : {s.at(900, 700), s.at(100, 700)}) {
      EXPECT_LT(scene::red(px), 20) << std::hex << px;
      EXPECT_GT(scene::green(px), 40) << std::hex << px;
      EXPECT_LT(scene::green(px), 100) << std::hex << px;
      EXPECT_GT(scene::blue(px), 55) << std::hex << px;
      EXPECT_LT(scene::blue(px), 120) << std::hex << px;
    }
    auto error = s.box(isErrorText);
    ASSERT_FALSE(error.empty()) << "no error text on the screen";
    EXPECT_LT(error.x1, 60);
    auto cause = s.box(isCauseText);
    if (c.cause) {
      ASSERT_FALSE(cause.empty()) << "no cause on the screen";
      EXPECT_LT(cause.y2, error.y1 + 30) << "the cause stands above the error";
    } else {
      EXPECT_TRUE(cause.empty()) << "a cause where none was logged";
    }

    // The fix, then F12: the state saved at the failure arrives.
    std::string saved = savedToken(g.out());
    ASSERT_FALSE(saved.empty()) << g.out();
    g.dir().write("data/stage.lua", "MISTAKE_IN = ''\n" + mistakeStage(""));
    auto restored = [&] { return contains(g.out(), "restored "); };
    ASSERT_TRUE(harness::pressUntil(g.window(), "F12", restored)) << g.out();
    EXPECT_TRUE(contains(g.out(), "restored " + saved)) << g.out();
    ASSERT_TRUE(harness::waitForLines(g.process(), "ready", 2, 10)) << g.out();
    EXPECT_EQ(g.grab().at(900, 700), 0x00CCFFu);
    harness::closeWindow(g.window());
    EXPECT_EQ(g.process().wait(30), 0) << g.out();
  }
}

// The emergency hook failing at the normal end is held like any failure,
// and then reported as it would have been: no exit status 0 after an error.
TEST(SafeReload, AHookThatFailsAtTheEndIsReported) {
  scene::Game g(
      "function fuckshit() error('hook broke') end\n"
      "local n = 0\n"
      "function UI_Loop() n = n + 1 if n == 3 then print('ready') end end\n");
  g.dir().write("vrell/settings", "safereload\nnoreport\n");
  ASSERT_TRUE(g.startUntil("ready"));
  harness::closeWindow(g.window());
  EXPECT_EQ(g.process().wait(30), 255) << g.out();
  EXPECT_TRUE(std::regex_search(
      g.out(), std::regex("stopped: [^\n]*hook broke\n(.*\n)*"
                          "Crash\n[^\n]*hook broke\nError at vrell/core\\.cpp:[0-9]+ - 0\n")))
      << g.out();
  EXPECT_FALSE(contains(g.out(), "exiting")) << g.out();
}
