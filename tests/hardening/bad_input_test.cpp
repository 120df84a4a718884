// Bad values from the scripts at every host function that takes them: huge
// strings, zero bytes in names and texts, negative and huge sizes, NaN and
// the infinities in every numeric argument. Through the real executable,
// each case must either keep running (a script error counts as running) or
// end through the failure road: status 255 with an "Error at" line. A
// signal, a sanitizer report or a hang is a fault.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"

using harness::contains;
using harness::GameDir;

namespace {

const char* kWrap = "function generic_wrap(f, ...) if f then return f(...) end end";

// Every case runs its body at load time, inside pcall, keeping what it makes
// in `keep` so that the next frames draw it; three frames later it exits.
const char* kPrelude = R"(
BAD = {0/0, 1/0, -1/0, 1e300, -1e300, -2^31, 2^31, 2^32, 2^53, -1, -0.0, 1e-300}
HUGE = string.rep("W", 4 * 1024 * 1024)
ZERO = "left\0right"
keep = {}
local function try(f, ...)
  local ok, err = pcall(f, ...)
  if not ok then print("script error: " .. tostring(err):sub(1, 200)) end
end
each = function(f) for _, v in ipairs(BAD) do try(f, v) end end
tryall = try
)";

const char* kEpilogue = R"(
print("case finished")
local frames = 0
function UI_Loop() frames = frames + 1; if frames == 3 then print("survived"); TriggerExit() end end
function gcstep() collectgarbage("step") end
function render() end
)";

struct Case {
  const char* name;
  const char* body;
  bool fatal;  // the failure road is the specified outcome
};

const Case kCases[] = {
    {"TextStrings", R"(
      each(function(v) keep[#keep+1] = Text_Make(tostring(v)) end)
      local t = Text_Make(HUGE); keep[#keep+1] = t
      t:SetText(ZERO); t:SetText("\1"); t:SetText("\1C"); t:SetText("\1Cff\1"); t:SetText("\1\1\1\0")
      t:SetText(string.rep("\1Cffffffff\1", 10000)); t:SetText(string.rep("\n", 100000))
      keep[#keep+1] = Text_Make(ZERO); keep[#keep+1] = Text_Make("")
    )",
     false},
    {"TextNumbers", R"(
      local t = Text_Make("moving"); keep[#keep+1] = t
      each(function(v) t:Move(v, 0) end); each(function(v) t:Move(0, v) end)
      each(function(v) t:SetLayer(v) end)
      keep[#keep+1] = Text_Make("last"); keep[#keep]:Move(0/0, 1/0)
    )",
     false},
    {"Fader", R"(
      local f = Fader_Make(); keep[#keep+1] = f
      each(function(v) f:SetOpacity(v) end); each(function(v) f:SetLayer(v) end)
      f:SetOpacity(0/0); f:Show()
    )",
     false},
    {"TextFrame", R"(
      local tf = TextFrame_Make(ZERO); keep[#keep+1] = tf
      keep[#keep+1] = TextFrame_Make(HUGE)
      each(function(v) tf:SetTextSize(v) end)
      each(function(v) tf:UpdateSize(v, 10) end); each(function(v) tf:UpdateSize(10, v) end)
      for i = 1, 6 do each(function(v) local a = {0, 0, 0, 0, 640, 480}; a[i] = v; tf:SetPosition(unpack(a)) end) end
      tf:SetText(ZERO); tf:SetText(HUGE); tf:Render()
      each(function(v) tf:SetTextSize(v); tf:Render() end)
    )",
     false},
    {"TextSetColor", R"(
      local tf = TextFrame_Make("colour"); keep[#keep+1] = tf
      for i = 1, 4 do each(function(v) local a = {1, 1, 1, 1}; a[i] = v; Text_SetColor(tf, unpack(a)) end) end
      tf:Render()
    )",
     false},
    {"SoundVolumes", R"(
      each(function(v) PlaySound_Core("plink", v) end)
      each(function(v) local s = ControlSound_Core("plink", v, true); s:Stop() end)
      each(function(v) keep[#keep+1] = ControlSound_Core("plink", v, false) end)
    )",
     false},
    {"SoundNameWithZeroByte", R"( PlaySound_Core("plink\0x", 1) )", true},
    {"SoundNameHuge", R"( PlaySound_Core(HUGE, 1) )", true},
    {"Perfbar", R"(
      Perfbar_Set(true)
      -- Sections must end innermost first and before the next draw.
      local open = {}
      for i = 1, 3 do each(function(v) local a = {0.5, 0.5, 0.5}; a[i] = v; open[#open+1] = Perfbar_Init(unpack(a)) end) end
      for i = #open, 1, -1 do open[i]:Destroy() end
      local p = Perfbar_Init(0/0, 1/0, -1/0); p:Destroy(); p:Destroy()
    )",
     false},
// A negative level is a lost tail call to Lua 5.1, a level beyond the
// stack (the failure road) to LuaJIT.
#ifdef PLINKWELL_LUAJIT
    {"StackEntry", R"( each(function(v) get_stack_entry(v) end) )", true},
#else
    {"StackEntry", R"( each(function(v) get_stack_entry(v) end) )", false},
#endif
    {"KeyNames", R"(
      for _, n in ipairs({ZERO, "\0", "\255", "\128", "\127", HUGE, "shift\0", "enter\0x"}) do
        tryall(function() IsKeyDownFrame(n) end); tryall(function() WasKeyPressed_Frame(n) end)
      end
    )",
     false},
    {"KeyNameEmpty", R"( IsKeyDownFrame("") )", true},
    {"TextureNames", R"(
      for _, n in ipairs({ZERO, "", "ball\0x", HUGE, string.rep("a/", 3000), "../../nothing", "\255\254"}) do
        tryall(function() keep[#keep+1] = Texture(n) end)
      end
    )",
     false},
};

class BadInput : public ::testing::TestWithParam<Case> {};

TEST_P(BadInput, RunsOnOrFailsThroughTheRoad) {
  const Case& c = GetParam();
  GameDir g;
  g.write("vrell/wrap.lua", kWrap);
  std::ifstream wav(harness::sourceDir() + "/game/data/plink.wav", std::ios::binary);
  std::stringstream bytes;
  bytes << wav.rdbuf();
  g.write("data/plink.wav", bytes.str());
  g.write("data/stage.lua",
          std::string(kPrelude) + "tryall(function()\n" + c.body + "\nend)\n" + kEpilogue);
  // Fatal cases call the host outside pcall: the failure road is theirs.
  if (c.fatal) g.write("data/stage.lua", std::string(kPrelude) + c.body + kEpilogue);
  // Under the sanitizers some cases spend many seconds in one host call (a
  // 4 MiB text laid out at every size): the time limit stays on, long
  // enough for them, so that a hang still ends through the watchdog.
  harness::RunResult r = g.run({"--noreport", "--scriptlimit=60"}, 240);
  ASSERT_FALSE(r.timed_out) << r.out.substr(0, 4000);
  const std::string tail = r.out.size() > 4000 ? r.out.substr(r.out.size() - 4000) : r.out;
  EXPECT_FALSE(contains(r.err, "Sanitizer") || contains(r.err, "runtime error")) << r.err;
  if (c.fatal) {
    EXPECT_EQ(r.status, 255) << tail << r.err;
    EXPECT_TRUE(contains(r.out, "Error at ")) << tail;
  } else {
    EXPECT_EQ(r.status, 0) << tail << r.err;
    EXPECT_TRUE(contains(r.out, "case finished\n") && contains(r.out, "survived\n")) << tail;
  }
}

INSTANTIATE_TEST_SUITE_P(Host, BadInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
