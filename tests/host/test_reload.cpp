// F12 through the X server: reloads and the token handed across.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "harness.h"

using harness::countLines;
using harness::inOrder;
using harness::GameDir;
using harness::lines;

TEST(Host, F12ReloadsAndHandsTheTokenAcross) {
  GameDir g;
  g.write("vrell/wrap.lua", harness::kAnnouncingWrap);
  g.write("data/stage.lua", R"(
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
  ASSERT_TRUE(harness::focusWindow(win, p, "z", "seen z")) << p.out();
  harness::xdo({"key", "F12"});
  ASSERT_TRUE(p.waitFor("elapsed after reload")) << p.out();
  harness::xdo({"key", "F12"});
  for (int i = 0; i < 200 && countLines(p.out(), "token\tabc") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  harness::closeWindow(win);
  EXPECT_EQ(p.wait(30), 0) << p.out();
  std::string out = p.out();
  EXPECT_EQ(countLines(out, "token\tabc"), 2) << out;
  EXPECT_TRUE(inOrder(out, {"loaded", "hook", "lua closing", "lua closed", "loaded", "token\tabc",
                            "elapsed after reload\ttrue", "hook", "lua closing", "lua closed", "loaded",
                            "token\tabc", "hook", "lua closing", "lua closed", "exiting"}));
}

