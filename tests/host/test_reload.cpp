// F12 through the X server: reloads and the token handed across.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "harness.h"

using harness::countLines;
using harness::GameDir;
using harness::inOrder;
using harness::lines;

TEST(Host, F12ReloadsAndHandsTheTokenAcross) {
  GameDir g;
  g.writeStage(R"(
local frames, token = 0, nil
print("loaded")
function UI_Key(name, c, kind) if name == "z" and kind == "release" then print("seen z") end end
function de_fuckshit(t)
  token = t
  print("token", t)
  -- A slow load: the next UI_Loop sees the time it took.
  local t0 = os.clock() while os.clock() - t0 < 0.3 do end
end
function fuckshit()
  print("hook")
  if token == nil then return "abc" end
  -- Nothing new: the host keeps the earlier token.
end
local first = true
function UI_Loop(ms)
  frames = frames + 1
  if token and first then print("elapsed after reload", ms >= 300) first = false end
  if frames == 5 then print("ready") end
end
)");
  harness::Process p(g.command({}), g.path());
  ASSERT_TRUE(p.waitFor("ready")) << p.out();
  std::string win = harness::findWindow("Plinkwell", p.pid());
  ASSERT_FALSE(win.empty());
  // F12 would be lost if it were sent before the window really has the focus, so it follows this
  // proof.
  ASSERT_TRUE(harness::focusWindow(win, p, "z", "seen z")) << p.out();
  harness::xdo({"key", "F12"});
  // Only the reloaded state prints this line, because de_fuckshit has set token by then, so seeing
  // it means the first reload is done. It reads true because de_fuckshit busy-waits 0.3 seconds.
  ASSERT_TRUE(p.waitFor("elapsed after reload")) << p.out();
  harness::xdo({"key", "F12"});
  // Polls for up to 200 × 50 ms = 10 seconds until the second reload has printed its token, since
  // closing the window earlier would end the run first.
  for (int i = 0; i < 200 && countLines(p.out(), "token\tabc") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  harness::closeWindow(win);
  EXPECT_EQ(p.wait(30), 0) << p.out();
  std::string out = p.out();
  // The first state's fuckshit returns "abc". Later states already hold a token and return
  // nothing, so the host keeps "abc", and each of the two reloads prints it once.
  EXPECT_EQ(countLines(out, "token\tabc"), 2) << out;
  EXPECT_TRUE(
      inOrder(out, {"loaded", "hook", "lua closing", "lua closed", "loaded", "token\tabc",
                    "elapsed after reload\ttrue", "hook", "lua closing", "lua closed", "loaded",
                    "token\tabc", "hook", "lua closing", "lua closed", "exiting"}));
}

// Under the virtual display the swap does not wait: the host paces the
// frames at the display's rate (60 a second when unknown), unless pacing is
// switched off.
TEST(Host, FramesArePacedUnlessSwitchedOff) {
  // Frames 1 to 20 are skipped as start-up. For example, 180 later frames over 3000 ms give "fps
  // 60.0".
  const char* stage = R"(
local frames, ms_total = 0, 0
function UI_Loop(ms)
  frames = frames + 1
  -- The first frames include the start-up; measure the 3 seconds after them.
  if frames > 20 then ms_total = ms_total + ms end
  if ms_total >= 3000 then
    print(string.format("fps %.1f", (frames - 20) / (ms_total / 1000)))
    TriggerExit()
  end
end
)";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    double low, high;
  } cases[] = {
      {"paced", {}, 55, 65},
      {"unpaced", {"--nopacing"}, 90, 1e9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = harness::runStage(stage, c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    std::smatch m;
    // regex_search takes the first "fps" line, and the stage prints only one before exiting.
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("fps ([0-9.]+)"))) << r.out;
    double fps = std::stod(m[1]);
    EXPECT_GE(fps, c.low);
    EXPECT_LE(fps, c.high);
  }
}
