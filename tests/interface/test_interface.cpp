// What the scripts see of the host: exactly the catalogue of names, the
// binding's argument rules and errors, and the annotated tracebacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "harness.h"
#include "platform/log.h"
#include "vrell/core.h"

using harness::contains;
using harness::GameDir;
using harness::lines;

namespace {

// generic_wrap calls f with the remaining arguments and returns its results, and returns nothing
// when f is nil or false, so a nil f never raises; every game folder in these tests gets it as
// vrell/wrap.lua.
const char* kWrap = "function generic_wrap(f, ...) if f then return f(...) end end";
// Only the start of the binding's no-overload error is compared, because the list of candidate
// signatures follows it on later lines.
const char* kNoMatch = "No matching overload found, candidates:";

// Runs stage as the body of the first UI_Loop call, after loading is done.
std::string stageOutput(const std::string& stage) {
  // A fresh game folder per call, so no stage or kept state leaks between tests.
  GameDir g;
  g.write("vrell/wrap.lua", kWrap);
  // The body runs inside the first UI_Loop call and TriggerExit follows it, so the stage runs
  // exactly once before the program ends.
  g.write("data/stage.lua", "function UI_Loop()\n" + stage + "\nTriggerExit() end\n");
  auto r = g.run({"--noreport"});
  // EXPECT rather than ASSERT, so the output is still returned and the caller's own checks report
  // what the script printed.
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

}  // namespace

TEST(Interface, GlobalsAreTheCatalogueAndNoMore) {
  // The stage lists every global that is neither a standard Lua 5.1 name nor generic_wrap or
  // UI_Loop, which the test itself defines, and prints them sorted on one "added: " line.
  std::string out = stageOutput(R"(
local standard = {}
for name in ("_G _VERSION assert collectgarbage coroutine debug dofile error gcinfo getfenv " ..
    "getmetatable io ipairs load loadfile loadstring math module newproxy next os package " ..
    "pairs pcall print rawequal rawget rawset require select setfenv setmetatable string " ..
    "table tonumber tostring type unpack xpcall generic_wrap UI_Loop"):gmatch("%S+") do
  standard[name] = true
end
local added = {}
for name in pairs(_G) do
  if not standard[name] then added[#added + 1] = name end
end
table.sort(added)
print("added: " .. table.concat(added, " "))
)");
  // The fifteen functions, the eight classes, the two functions that keep
  // data between runs, the gl table and what luabind itself defines for
  // script classes (class, property, super).
  std::set<std::string> want = {"debugstack_annotated",
                                "get_stack_entry",
                                "Perfbar_Set",
                                "ShowMouseCursor",
                                "GetMouseY",
                                "GetMouseX",
                                "GetPadStick",
                                "TriggerExit",
                                "ControlSound_Core",
                                "PlaySound_Core",
                                "WasKeyPressed_Frame",
                                "IsKeyDownFrame",
                                "SetNoTexture",
                                "Text_SetColor",
                                "Texture",
                                "GlListID",
                                "SourceSource_Make",
                                "FancyTextFrame_Make",
                                "TextFrame_Make",
                                "Perfbar_Init",
                                "WrappedTex_Internal",
                                "Fader_Make",
                                "Text_Make",
                                "Keep_Read",
                                "Keep_Write",
                                "gl",
                                "class",
                                "property",
                                "super"};
#ifdef PLINKWELL_LUAJIT
  want.insert("jit");  // LuaJIT's library, the one global beside the standard ones
#endif
  std::set<std::string> got;
  // Names are gathered from every "added: " line, and substr(7) drops that seven-character prefix.
  for (const auto& l : lines(out)) {
    if (l.rfind("added: ", 0) != 0) continue;
    std::istringstream in(l.substr(7));
    std::string name;
    while (in >> name) got.insert(name);
  }
  // The sets must be equal, so an extra global fails the test as surely as a missing one.
  EXPECT_EQ(got, want);
}

// All cases run in one game: one stage holds every chunk, and each result is matched back by its
// case number.
TEST(Interface, CallsFollowTheBindingRules) {
  struct Case {
    // Each chunk is compiled on its own with loadstring, so its results are what its own return
    // statement gives.
    const char* code;    // a chunk whose results are printed
    const char* expect;  // "ok: " + results, or the start of the error
  } cases[] = {
      {"ShowMouseCursor(true) ShowMouseCursor(false)", "ok: "},
      {"ShowMouseCursor(1)", kNoMatch},
      {"ShowMouseCursor(nil)", kNoMatch},
      {"ShowMouseCursor()", kNoMatch},
      {"return type(GetMouseX()), type(GetMouseY())", "ok: number number"},
      {"return GetMouseX(1)", kNoMatch},
      {"return IsKeyDownFrame('a'), WasKeyPressed_Frame('arrow_left')", "ok: false false"},
      {"return IsKeyDownFrame(97)", kNoMatch},
      {"Perfbar_Set(false)", "ok: "},
      {"Perfbar_Set(0)", kNoMatch},
      {"return Texture('missing')", "ok: nil"},
      {"return Texture(5)", kNoMatch},
      {"PlaySound_Core('x', '1')", kNoMatch},
      {"return ControlSound_Core('x', 1)", kNoMatch},
      {"return get_stack_entry()", kNoMatch},
      {"return get_stack_entry(1, 2)", kNoMatch},
      {"return get_stack_entry('1')", kNoMatch},
      {"return debugstack_annotated(1)", kNoMatch},
      // An integer argument is truncated toward zero: 1.9 is level 1. (Not
      // a tail call, which LuaJIT makes in place of the chunk's level.)
      {"return (get_stack_entry(1.9))",
       "ok: [string \"return (get_stack_entry(1.9))\"]:1: in main chunk"},
      {"return type(debugstack_annotated())", "ok: string"},
      {"return GlListID():get() > 0", "ok: true"},
      {"return GlListID(1)", kNoMatch},
      {"local l = GlListID() return l:get() == l:get()", "ok: true"},
      {"return SourceSource_Make()", "attempt to call"},
      {"return WrappedTex_Internal()", "attempt to call"},
      {"return Text_Make(5)", kNoMatch},
      {"return Text_Make('a'):GetText()", "[string"},
      {"local t = Text_Make('a') t:Move(1, 2) t:Hide() t:Show() t:SetLayer(3) t:SetText('b')",
       "ok: "},
      {"local f = Fader_Make() f:SetOpacity(0.5) f:SetLayer(2.9) f:SetLayer(-2.9) f:Hide() f:Show()",
       "ok: "},
      {"return Fader_Make():SetLayer('2')", kNoMatch},
      {"return FancyTextFrame_Make('abc'):GetText()", "ok: abc"},
      {"return FancyTextFrame_Make('abc'):GetWidth()", "[string"},
      {"local f = TextFrame_Make('abc') f:SetText('de') return f:GetText(), type(f:GetWidth())",
       "ok: de number"},
      {"local f = TextFrame_Make('a') f:UpdateSize(100, 50) f:SetPosition(1, 2, 0, 0, 90, 80) "
       "return f:GetX(), f:GetY(), f:GetClipX1(), f:GetClipY1(), f:GetClipX2(), f:GetClipY2()",
       "ok: 1 2 0 0 90 80"},
      {"TextFrame_Make('a'):SetColor(nil)", kNoMatch},
      {"TextFrame_Make('a'):SetColor(1)", kNoMatch},
      {"TextFrame_Make('a'):SetColor('red')", kNoMatch},
      {"TextFrame_Make('a'):SetColor({1, 0, 0, 1})", kNoMatch},
      {"TextFrame_Make('a'):SetColor(true)", kNoMatch},
      {"TextFrame_Make('a'):SetColor(TextFrame_Make('b'))", kNoMatch},
      {"TextFrame_Make('a'):SetColor(print)", kNoMatch},
      {"Text_SetColor(TextFrame_Make('a'), 1, 0, 0, 1)", "ok: "},
      {"Text_SetColor(FancyTextFrame_Make('a'), 1, 0, 0, 1)", kNoMatch},
      {"Text_SetColor(Text_Make('a'), 1, 0, 0, 1)", kNoMatch},
      {"Text_SetColor(TextFrame_Make('a'), 1, 0, 0)", kNoMatch},
      {"Text_SetColor(nil, 1, 0, 0, 1)", "std::logic_error: 'Text_SetColor: the frame is nil'"},
      {"local p = Perfbar_Init(1, 0, 0) p:Destroy() p:Destroy()", "ok: "},
      {"return Perfbar_Init(1, 0)", kNoMatch},
  };
  // Each chunk goes into a level-2 long bracket, so quotes and "]]" inside it need no escaping; a
  // chunk must not contain "]==]", which would end the string early.
  std::string stage = "local cases = {\n";
  for (const Case& c : cases) {
    std::string code = c.code;
    stage += "  [==[" + code + "]==],\n";
  }
  // pack keeps the result count, so trailing nils still print, and an empty result gives "ok: ";
  // an error's newlines become "|" so each case stays on one line; a chunk that fails to compile
  // makes assert raise outside pcall and stops the whole stage.
  stage += R"(}
local function pack(...) return { n = select('#', ...), ... } end
for i, code in ipairs(cases) do
  local results = pack(pcall(assert(loadstring(code))))
  if results[1] then
    local parts = {}
    for j = 2, results.n do parts[#parts + 1] = tostring(results[j]) end
    print("case " .. i .. " ok: " .. table.concat(parts, " "))
  else
    print("case " .. i .. " " .. (tostring(results[2]):gsub("\n", "|")))
  end
end
)";
  auto ls = lines(stageOutput(stage));
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // The prefix ends in a space so that case 1 never picks up the line of case 10, 11 and so on.
    std::string prefix = "case " + std::to_string(i + 1) + " ";
    std::string got;
    for (const auto& l : ls)
      if (l.rfind(prefix, 0) == 0) got = l.substr(prefix.size());
    // rfind(expect, 0) == 0 holds only when expect is a prefix of got, for example "ok: abc"
    // against "ok: abc" or kNoMatch against the full message.
    EXPECT_EQ(got.rfind(cases[i].expect, 0), 0u) << cases[i].code << "\n  gave: " << got;
  }
}

TEST(Interface, NoMatchErrorNamesTheCandidate) {
  // pcall returns false and the message; select(2, ...) prints just the message, whose second line
  // names the one candidate signature.
  std::string out = stageOutput("print(select(2, pcall(ShowMouseCursor, 1)))");
  EXPECT_TRUE(contains(out, "No matching overload found, candidates:\nvoid ShowMouseCursor(bool)"))
      << out;
}

TEST(Interface, TracebacksAreAnnotated) {
  GameDir g;
  // FIXTURES is the fixture root the build supplies; this fixture brings its own wrap.lua and
  // stage instead of kWrap.
  std::string src = std::string(FIXTURES) + "/traceback/";
  std::filesystem::copy(src + "vrell/wrap.lua", g.file("vrell/wrap.lua"));
  std::filesystem::copy(src + "data/stage.lua", g.file("data/stage.lua"));
  auto r = g.run({"--noreport"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto got = lines(r.out);
  std::ifstream in(src + "expected.txt");
  std::stringstream want;
  want << in.rdbuf();
  auto expected = lines(want.str());
  // The expected block is found by its first line, and the lines after it must then follow one by
  // one in the output.
  int start = harness::findLine(got, expected.front());
  ASSERT_GE(start, 0) << r.out;
  for (size_t i = 0; i < expected.size(); ++i) {
    // ASSERT stops the loop at the end of the output instead of indexing past it.
    ASSERT_LT(start + i, got.size());
    EXPECT_EQ(got[start + i], expected[i]) << "line " << i + 1 << " of expected.txt";
  }
}

TEST(Interface, StackEntryBeyondTheStackIsFatal) {
  GameDir g;
  g.write("vrell/wrap.lua", kWrap);
  // The call runs at load time with no pcall around it, so the failed check ends the program.
  g.write("data/stage.lua", "get_stack_entry(50)");
  auto r = g.run({"--noreport"});
  EXPECT_EQ(r.status, 255);
  // The log names the failed check's expression after " - ", in the same form as the input tests'
  // "id.size() > 0" errors.
  EXPECT_TRUE(contains(r.out, " - lua_getstack(L, level, &ar)\n")) << r.out;
}

namespace {
// A free function writing to file-level storage, so the logging callback needs no bound state.
std::vector<std::string> captured;
void capture(const std::string& m) { captured.push_back(m); }
}  // namespace

TEST(Interface, StackDumpLogsEachValue) {
  lua_State* s = luaL_newstate();
  // Values are pushed bottom to top: a string, a boolean, a number and a table.
  lua_pushstring(s, "a");
  lua_pushboolean(s, 1);
  lua_pushnumber(s, 3.5);
  lua_newtable(s);
  // Logging goes to capture only around stackDump and is reset before lua_close, so no other
  // message ends up in captured.
  LogToFunction(capture, false);
  stackDump(s);
  LogToFunction(nullptr, false);
  lua_close(s);
  // Each log call is one element: the header, each value with "  " between them (the string quoted
  // as `a', the table as its type name), then a closing newline.
  std::vector<std::string> want = {"stackdump", "`a'", "  ",    "true", "  ",
                                   "3.5",       "  ",  "table", "  ",   "\n"};
  EXPECT_EQ(captured, want);
}
