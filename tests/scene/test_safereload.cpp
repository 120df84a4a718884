// safereload in a running game: a script error shows over the dimmed last
// frame and holds the scripts; F12 with the fixed script brings the state
// back; Escape reports the held error.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "harness.h"
#include "scene_util.h"

using harness::contains;
using harness::countLines;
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

bool waitLines(harness::Process& p, const std::string& line, int count, double seconds) {
  for (int i = 0; i < seconds * 20 && countLines(p.out(), line) < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return countLines(p.out(), line) >= count;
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
  EXPECT_TRUE(contains(g.out(), "Script error, the scripts are stopped: data/stage.lua:1: unexpected symbol near '='"))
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
  ASSERT_TRUE(waitLines(g.process(), "ready", 2, 10)) << g.out();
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
  EXPECT_TRUE(std::regex_search(out, std::regex("stopped: .*Error at vrell/core\\.cpp:[0-9]+ - 0: nosuch")))
      << out;
  ASSERT_TRUE(harness::pressUntil(g.window(), "Escape", [&] { return !g.process().running(); })) << g.out();
  EXPECT_EQ(g.process().wait(10), 255) << g.out();
  EXPECT_TRUE(inOrder(g.out(), {"Fix the script and press F12 to reload it, or Escape to quit.", "lua closed", "Crash"}))
      << g.out();
  EXPECT_TRUE(std::regex_search(g.out(), std::regex("Crash\n[^\n]*nosuch[^\n]*\nError at vrell/core\\.cpp:[0-9]+ - 0\n")))
      << g.out();
}
