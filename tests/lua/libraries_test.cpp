// The libraries the host opens, as a stage script of the real game sees
// them: LuaJIT's jit as a global, its bit and ffi only through require, and
// coroutine.cstacksize, which keeps a size and changes nothing else.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "harness.h"

namespace {

// Each case is one stage script and the line it should print under each engine; PLINKWELL_LUAJIT
// picks which column the test compares against.
struct Case {
  const char* name;
  const char* stage;   // prints one line that starts with "got "
  const char* luajit;  // the line under each engine
  const char* lua51;
};

// Lets gtest show a failing case by its name rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HostLibraries : public testing::TestWithParam<Case> {};

TEST_P(HostLibraries, AsTheStageSeesThem) {
  const Case& c = GetParam();
  harness::GameDir g;
  // A plain pass-through generic_wrap: it calls f with its arguments only when f is set.
  g.write("vrell/wrap.lua", "function generic_wrap(f, ...) if f then return f(...) end end");
  // The appended UI_Loop calls TriggerExit every time it runs, so the run ends after the script's
  // top-level print.
  g.write("data/stage.lua", std::string(c.stage) + "\nfunction UI_Loop() TriggerExit() end\n");
  harness::RunResult r = g.run({"--noreport"});
  EXPECT_EQ(r.status, 0) << r.out;
#ifdef PLINKWELL_LUAJIT
  const std::string want = c.luajit;
#else
  const std::string want = c.lua51;
#endif
  std::string got;
  // The last line starting with "got " is kept. If there is none, got stays empty and the check
  // below fails with the whole output.
  for (const std::string& l : harness::lines(r.out))
    if (l.rfind("got ", 0) == 0) got = l;
  EXPECT_EQ(got, "got " + want) << r.out;
}

// In CStackSizeKeepsASize each call returns the size it had before: 61440 until c(100000) sets
// 100000, which then stays through c(0) and c(-5). Where require fails under Lua 5.1, the empty
// middle field leaves two spaces, as in "false  nil".
const Case kCases[] = {
    {"JitVersion", "print('got ' .. tostring(jit and jit.version))", "LuaJIT 2.1.0-beta3", "nil"},
    {"JitIsAGlobal", "print('got ' .. type(rawget(_G, 'jit')))", "table", "nil"},
    {"BitAndFfiAreNoGlobals",
     "print('got ' .. tostring(rawget(_G, 'bit')) .. ' ' .. tostring(rawget(_G, 'ffi')))",
     "nil nil", "nil nil"},
    {"BitThroughRequireOnly",
     "local ok, bit = pcall(require, 'bit')\n"
     "print('got ' .. tostring(ok) .. ' ' .. (ok and bit.band(12, 10) or '') .. ' ' ..\n"
     "      tostring(rawget(_G, 'bit')))",
     "true 8 nil", "false  nil"},
    {"FfiThroughRequireOnly",
     "local ok, ffi = pcall(require, 'ffi')\n"
     "print('got ' .. tostring(ok) .. ' ' .. (ok and type(ffi.new) or '') .. ' ' ..\n"
     "      tostring(rawget(_G, 'ffi')))",
     "true function nil", "false  nil"},
    {"CStackSizeKeepsASize",
     "local c = coroutine.cstacksize\n"
     "print('got ' .. table.concat({c(), c(100000), c(0), c(), c(-5), c()}, ' '))",
     "61440 61440 100000 100000 100000 100000", "61440 61440 100000 100000 100000 100000"},
    {"CStackSizeLeavesCoroutinesAlone",
     "coroutine.cstacksize(40000)\n"
     "local function depth(n) if n == 0 then return coroutine.yield('deep') end return depth(n - 1) end\n"
     "local co = coroutine.wrap(function() return depth(10000) end)\n"
     "print('got ' .. co())",
     "deep", "deep"},
    {"ContinueInTheStage",
     "local s = {}\n"
     "for i = 1, 5 do if i % 2 == 0 then continue end s[#s + 1] = i end\n"
     "print('got ' .. table.concat(s, ' '))",
     "1 3 5", "1 3 5"},
};

// Names each instance after Case::name, so a failure reads, for example,
// Lua/HostLibraries.AsTheStageSeesThem/JitVersion.
INSTANTIATE_TEST_SUITE_P(Lua, HostLibraries, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
