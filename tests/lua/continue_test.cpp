// The `continue` statement as scripts see it, through the standalone
// interpreter and compiler built from the patched sources of the engine the
// build uses: what loops do and which programs are rejected with which
// message (the same cases for both engines), and the bytecode that `luac -l`
// lists for it (each engine's own instructions).
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Runs code as the file "snippet.lua" with the patched lua (or luac when
// tool is LUAC_EXE and args are its options before the file name).
harness::RunResult runFile(const std::string& code, const std::string& tool = LUA_EXE,
                           const std::vector<std::string>& args = {}) {
  harness::TempDir dir;
  dir.write("snippet.lua", code);
  std::vector<std::string> argv{tool};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("snippet.lua");
  // A continue that jumped to the wrong place typically loops for ever.
  return harness::run(argv, dir.path(), {}, 20);
}

struct Case {
  const char* name;
  const char* code;
  const char* expected;  // standard output, or the error message
};

std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// ---------------------------------------------------------------- running loops

class ContinueRuns : public testing::TestWithParam<Case> {};

TEST_P(ContinueRuns, PrintsExpectedOutput) {
  const Case& c = GetParam();
  harness::RunResult r = runFile(c.code);
  ASSERT_FALSE(r.timed_out) << c.code;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, c.expected) << c.code;
}

const Case kRuns[] = {
    {"NumericForSkipsEven",
     "for i = 1, 5 do\n"
     "  if i % 2 == 0 then continue end\n"
     "  print(i)\n"
     "end\n",
     "1\n3\n5\n"},
    {"WhileTestsConditionAndTakesNoStep",
     "local i, n, tests = 0, 0, 0\n"
     "local function more() tests = tests + 1 return i < 5 end\n"
     "while more() do\n"
     "  i = i + 1\n"
     "  if i % 2 == 0 then continue end\n"
     "  n = n + 1\n"
     "end\n"
     "print(i, n, tests)\n",
     "5\t3\t6\n"},
    {"RepeatContinueEvaluatesUntil",
     "local n, seen = 0, {}\n"
     "repeat\n"
     "  n = n + 1\n"
     "  if n % 2 == 1 then continue end\n"
     "  seen[#seen + 1] = n\n"
     "until n >= 5\n"
     "local runs = 0\n"
     "repeat runs = runs + 1 continue until true\n"
     "print(n, table.concat(seen, ','), runs)\n",
     "5\t2,4\t1\n"},
    {"GenericForMovesToNextElement",
     "for i, v in ipairs({'a', 'b', 'c', 'd'}) do\n"
     "  if v == 'b' then continue end\n"
     "  io.write(i, v, ' ')\n"
     "end\n"
     "local keys = 0\n"
     "for k in pairs({x = 1, y = 2, z = 3}) do\n"
     "  if k ~= 'y' then continue end\n"
     "  keys = keys + 1\n"
     "end\n"
     "print(keys)\n",
     "1a 3c 4d 1\n"},
    {"NestedLoopsContinueOnlyTheInnermost",
     "for i = 1, 3 do\n"
     "  local j = 0\n"
     "  while j < 3 do\n"
     "    j = j + 1\n"
     "    if j == 2 then continue end\n"
     "    for k = 1, 2 do\n"
     "      if k == 1 then continue end\n"
     "      io.write(i, j, k, ' ')\n"
     "    end\n"
     "  end\n"
     "  if i == 2 then continue end\n"
     "  io.write('| ')\n"
     "end\n"
     "print()\n",
     "112 132 | 212 232 312 332 | \n"},
    {"InsideDoBlocksAndIfBranches",
     "for i = 1, 6 do\n"
     "  do\n"
     "    if i == 1 then continue end\n"
     "  end\n"
     "  if i == 2 then\n"
     "    continue\n"
     "  elseif i == 3 then\n"
     "    do continue end\n"
     "  else\n"
     "    if i == 4 then continue; end\n"
     "  end\n"
     "  io.write(i, ' ')\n"
     "end\n"
     "print()\n",
     "5 6 \n"},
    {"BreakAndContinueInOneLoop",
     "for i = 1, 10 do\n"
     "  if i % 2 == 0 then continue end\n"
     "  if i > 6 then break end\n"
     "  io.write(i, ' ')\n"
     "end\n"
     "local i = 0\n"
     "while true do\n"
     "  i = i + 1\n"
     "  if i < 3 then continue elseif i > 4 then break end\n"
     "  io.write(i, ' ')\n"
     "end\n"
     "print()\n",
     "1 3 5 3 4 \n"},
    {"FunctionInLoopWithItsOwnLoop",
     "for i = 1, 2 do\n"
     "  local f = function()\n"
     "    for j = 1, 3 do\n"
     "      if j == 2 then continue end\n"
     "      io.write(i, j, ' ')\n"
     "    end\n"
     "  end\n"
     "  f()\n"
     "end\n"
     "print()\n",
     "11 13 21 23 \n"},
    // A closure made before a taken continue keeps that iteration's values;
    // without the CLOSE the next iteration would share the open upvalue.
    {"ClosuresKeepValuesNumericFor",
     "local fs = {}\n"
     "for i = 1, 4 do\n"
     "  local x = i * 10\n"
     "  fs[#fs + 1] = function() return i .. ':' .. x end\n"
     "  if i % 2 == 0 then continue end\n"
     "  x = x + 1\n"
     "end\n"
     "for _, f in ipairs(fs) do io.write(f(), ' ') end\n"
     "print()\n",
     "1:11 2:20 3:31 4:40 \n"},
    {"ClosuresKeepValuesGenericFor",
     "local fs = {}\n"
     "for k, v in ipairs({5, 6, 7}) do\n"
     "  local x = v\n"
     "  fs[k] = function() return k .. ':' .. x end\n"
     "  if k ~= 3 then\n"
     "    do continue end\n"
     "  end\n"
     "  x = 0\n"
     "end\n"
     "for _, f in ipairs(fs) do io.write(f(), ' ') end\n"
     "print()\n",
     "1:5 2:6 3:0 \n"},
    {"ClosuresKeepValuesWhile",
     "local fs, i = {}, 0\n"
     "while i < 4 do\n"
     "  i = i + 1\n"
     "  local x = i\n"
     "  fs[i] = function() return x end\n"
     "  if i <= 2 then continue end\n"
     "  x = -x\n"
     "end\n"
     "for _, f in ipairs(fs) do io.write(f(), ' ') end\n"
     "print()\n",
     "1 2 -3 -4 \n"},
    {"ClosuresKeepValuesRepeat",
     "local fs, n = {}, 0\n"
     "repeat\n"
     "  n = n + 1\n"
     "  local x = n\n"
     "  fs[n] = function() return x end\n"
     "  if n % 2 == 0 then continue end\n"
     "  x = x * 10\n"
     "until n >= 4\n"
     "for _, f in ipairs(fs) do io.write(f(), ' ') end\n"
     "print()\n",
     "10 2 30 4 \n"},
    {"SemicolonBeforeEnd",
     "for i = 1, 3 do\n"
     "  if i == 2 then continue; end\n"
     "  io.write(i)\n"
     "  continue;\n"
     "end\n"
     "print()\n",
     "13\n"},
    {"StringKeyContinue",
     "local t = {['continue'] = 1}\n"
     "t['continue'] = t['continue'] + 4\n"
     "print(t['continue'], rawget(t, 'continue'))\n",
     "5\t5\n"},
    {"DumpedFunctionKeepsContinue",
     "local function f(t)\n"
     "  local s = 0\n"
     "  for _, v in ipairs(t) do\n"
     "    if v % 2 == 0 then continue end\n"
     "    s = s + v\n"
     "  end\n"
     "  local i = 0\n"
     "  while i < #t do\n"
     "    i = i + 1\n"
     "    if t[i] > 3 then continue end\n"
     "    s = s + 100\n"
     "  end\n"
     "  return s\n"
     "end\n"
     "local g = assert(loadstring(string.dump(f)))\n"
     "print(f({1, 2, 3, 4, 5}), g({1, 2, 3, 4, 5}))\n",
     "309\t309\n"},
};

INSTANTIATE_TEST_SUITE_P(Lua, ContinueRuns, testing::ValuesIn(kRuns), caseName);

// ---------------------------------------------------------------- rejected programs

class ContinueRejected : public testing::TestWithParam<Case> {};

TEST_P(ContinueRejected, FailsWithMessage) {
  const Case& c = GetParam();
  harness::RunResult r = runFile(c.code);
  EXPECT_EQ(r.status, 1) << c.code;
  EXPECT_EQ(r.out, "");
  // lua reports a load failure as "<program>: <message>".
  EXPECT_EQ(r.err, std::string(LUA_EXE) + ": " + c.expected + "\n") << c.code;
}

const Case kRejected[] = {
    {"TopLevel", "continue\n", "snippet.lua:2: no loop to continue near '<eof>'"},
    {"TopLevelInDoBlock", "do\n  continue\nend\n", "snippet.lua:3: no loop to continue near 'end'"},
    {"FunctionBodyInsideLoop",
     "for i = 1, 2 do\n  local f = function()\n    continue\n  end\nend\n",
     "snippet.lua:4: no loop to continue near 'end'"},
    {"StatementAfterContinue", "for i = 1, 2 do\n  continue\n  x = 1\nend\n",
     "snippet.lua:3: 'end' expected (to close 'for' at line 1) near 'x'"},
    {"StatementAfterContinueInIf",
     "while true do\n  if x then\n    continue\n    print(1)\n  end\nend\n",
     "snippet.lua:4: 'end' expected (to close 'if' at line 2) near 'print'"},
    {"StatementAfterContinueInRepeat", "repeat continue x = 1 until true\n",
     "snippet.lua:1: 'until' expected near 'x'"},
    {"LocalNamedContinue", "local continue = 1\n",
     "snippet.lua:1: '<name>' expected near 'continue'"},
    {"FieldContinue", "local t = {}\nprint(t.continue)\n",
     "snippet.lua:2: '<name>' expected near 'continue'"},
    {"MethodContinue", "t:continue()\n", "snippet.lua:1: '<name>' expected near 'continue'"},
    {"ConstructorKeyContinue", "local t = {continue = 1}\n",
     "snippet.lua:1: unexpected symbol near 'continue'"},
    {"LoopVariableContinue", "for continue = 1, 2 do end\n",
     "snippet.lua:1: '<name>' expected near 'continue'"},
    {"AssignToContinue", "continue = 1\n", "snippet.lua:1: no loop to continue near '='"},
};

INSTANTIATE_TEST_SUITE_P(Lua, ContinueRejected, testing::ValuesIn(kRejected), caseName);

// ---------------------------------------------------------------- bytecode

struct Instr {
  int pc;
  int line;
  std::string op;
  std::string args;  // operands as luac prints them
  int target;        // "; to N" of jumps and loops, else 0
};

// The instructions of the main function in a `luac -l -p` listing.
std::vector<Instr> mainListing(const std::string& code) {
  harness::RunResult r = runFile(code, LUAC_EXE, {"-l", "-p"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Instr> out;
  static const std::regex row(
      R"(^\t(\d+)\t\[(\d+)\]\t(\w+)\s*\t([^;]*?)\s*(?:; to (\d+))?(?:;.*)?$)");
  int headers = 0;
  for (const std::string& l : harness::lines(r.out)) {
    if (l.rfind("main <", 0) == 0 || l.rfind("function <", 0) == 0) ++headers;
    if (headers > 1) break;  // nested functions follow the main one
    std::smatch m;
    if (std::regex_match(l, m, row))
      out.push_back(
          {std::stoi(m[1]), std::stoi(m[2]), m[3], m[4], m[5].matched ? std::stoi(m[5]) : 0});
  }
  EXPECT_FALSE(out.empty()) << r.out;
  return out;
}

std::vector<Instr> onLine(const std::vector<Instr>& code, int line) {
  std::vector<Instr> out;
  for (const Instr& i : code)
    if (i.line == line) out.push_back(i);
  return out;
}

std::string ops(const std::vector<Instr>& code) {
  std::string s;
  for (const Instr& i : code)
    s += (s.empty() ? "" : " ") + i.op + (i.args.empty() ? "" : " " + i.args);
  return s;
}

const Instr* find(const std::vector<Instr>& code, const std::string& op) {
  for (const Instr& i : code)
    if (i.op == op) return &i;
  return nullptr;
}

// An instruction's name in each engine.
struct Op {
  const char* lua51;
  const char* luajit;
  const char* get() const {
#ifdef PLINKWELL_LUAJIT
    return luajit;
#else
    return lua51;
#endif
  }
};

// Where the loops step: Lua 5.1's FORLOOP and TFORLOOP; LuaJIT's FORL, and
// ITERN, the call of the iterator that pairs() predicts.
const Op kForStep = {"FORLOOP", "FORL"};
const Op kPairsStep = {"TFORLOOP", "ITERN"};
const Op kJump = {"JMP", "JMP"};
// LuaJIT turns a jump out of a scope whose local a closure captures into an
// UCLO, which closes and jumps in one instruction.
const Op kJumpPastClose = {"JMP", "UCLO"};
const Op kNone = {"", ""};

struct JumpCase {
  const char* name;
  const char* code;  // `continue` stands alone on line `line`
  int line;
  Op op;            // the statement's one instruction
  Op target_op;     // the loop instruction the jump must reach, or
  int target_line;  // else the line whose first instruction it reaches
};

void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name; }

class ContinueJump : public testing::TestWithParam<JumpCase> {};

// Without a captured local the statement is one bare jump to where the
// loop's next iteration begins.
TEST_P(ContinueJump, IsOneJumpToTheNextIteration) {
  const JumpCase& c = GetParam();
  std::vector<Instr> code = mainListing(c.code);
  std::vector<Instr> stmt = onLine(code, c.line);
  ASSERT_EQ(stmt.size(), 1u) << ops(stmt);
  EXPECT_EQ(stmt[0].op, c.op.get());
  int want;
  if (*c.target_op.get()) {
    const Instr* loop = find(code, c.target_op.get());
    ASSERT_NE(loop, nullptr) << ops(code);
    want = loop->pc;
  } else {
    std::vector<Instr> at = onLine(code, c.target_line);
    ASSERT_FALSE(at.empty());
    want = at[0].pc;
  }
  EXPECT_EQ(stmt[0].target, want) << ops(code);
}

// The statement sits in an `if` so that no jump of the loop itself shares
// its line.
const char kWhile[] =
    "local i = 0\n"
    "while i < 3 do\n"
    "  i = i + 1\n"
    "  if i == 2 then\n"
    "    continue\n"
    "  end\n"
    "  i = i * 1\n"
    "end\n";

const JumpCase kJumps[] = {
    {"NumericForToForloop",
     "for i = 1, 3 do\n  if i == 2 then\n    continue\n  end\n  local x = i\nend\n", 3, kJump,
     kForStep, 0},
    {"GenericForToTforloop",
     "for k, v in pairs({}) do\n  if v then\n    continue\n  end\n  local x = v\nend\n", 3, kJump,
     kPairsStep, 0},
    // The loop variable captured after the statement makes the body end in
    // a close, which the jump passes by.
    {"NumericForPastTheBodysClose",
     "for i = 1, 3 do\n  if i == 2 then\n    continue\n  end\n  f = function() return i end\nend\n",
     3, kJumpPastClose, kForStep, 0},
    {"GenericForPastTheBodysClose",
     "for k in pairs({}) do\n  if k then\n    continue\n  end\n  f = function() return k end\nend\n",
     3, kJumpPastClose, kPairsStep, 0},
    {"WhileToCondition", kWhile, 5, kJump, kNone, 2},
    {"RepeatToUntil",
     "local i = 3\nrepeat\n  i = i - 1\n  if i == 1 then\n    continue\n  end\n"
     "  i = i * 1\nuntil i < 0\n",
     5, kJump, kNone, 8},
};

INSTANTIATE_TEST_SUITE_P(Lua, ContinueJump, testing::ValuesIn(kJumps),
                         [](const testing::TestParamInfo<JumpCase>& i) { return i.param.name; });

// The while loop's jump back and continue's jump share one label.
TEST(LuaContinueBytecode, WhileContinueSharesTheBackJumpTarget) {
  std::vector<Instr> code = mainListing(kWhile);
  std::vector<Instr> stmt = onLine(code, 5);
  ASSERT_EQ(stmt.size(), 1u) << ops(code);
  const Instr* back = nullptr;
  for (const Instr& i : code)
    if (i.op == "JMP" && i.pc > stmt[0].pc && i.target < i.pc) back = &i;
  ASSERT_NE(back, nullptr) << ops(code);
  EXPECT_EQ(stmt[0].target, back->target);
}

// A local captured in a block between the statement and its loop is closed
// first, from the loop's first own register: the two locals before the loop
// keep registers 0 and 1, so the loop's registers start at 2.
TEST(LuaContinueBytecode, ClosesCapturedLocalsFromTheLoopsFirstRegister) {
  const char* loops[] = {
      "for i = 1, 3 do\n",
      "for k in pairs({}) do\n",
      "while a < b do\n",
  };
  for (const char* head : loops) {
    std::string code = std::string("local a, b = 1, 2\n") + head +
                       "  local x = a\n"
                       "  if x then\n"
                       "    f = function() return x end\n"
                       "    continue\n"
                       "  end\n"
                       "end\n";
    std::vector<Instr> main = mainListing(code);
    std::vector<Instr> stmt = onLine(main, 6);
#ifdef PLINKWELL_LUAJIT
    ASSERT_EQ(stmt.size(), 1u) << head << ops(main);
    EXPECT_EQ(stmt[0].op + " " + stmt[0].args, "UCLO 2") << head;
#else
    ASSERT_EQ(stmt.size(), 2u) << head << ops(main);
    EXPECT_EQ(stmt[0].op + " " + stmt[0].args, "CLOSE 2") << head;
    EXPECT_EQ(stmt[1].op, "JMP") << head;
#endif
  }
}

// Locals captured outside the loop, or not at all, need no CLOSE.
TEST(LuaContinueBytecode, NoCloseWithoutACapturedLocalInside) {
  const char* bodies[] = {
      "local y = 1\nfor i = 1, 3 do\n  f = function() return y end\n  local x = i\n  continue\nend\n",
      "local y = 1\nfor i = 1, 3 do\n  local x = i + y\n  do end\n  continue\nend\n",
  };
  for (const char* code : bodies) {
    std::vector<Instr> stmt = onLine(mainListing(code), 5);
    ASSERT_EQ(stmt.size(), 1u) << code << ops(stmt);
    EXPECT_EQ(stmt[0].op, "JMP") << code;
  }
}

// A chunk precompiled by luac keeps its continue when lua loads it.
TEST(LuaContinueBytecode, PrecompiledChunkRuns) {
  harness::TempDir dir;
  dir.write("loops.lua",
            "local out = {}\n"
            "for i = 1, 6 do\n"
            "  if i % 3 == 0 then continue end\n"
            "  local n = i\n"
            "  repeat\n"
            "    n = n - 1\n"
            "    if n % 2 == 1 then continue end\n"
            "    out[#out + 1] = i .. n\n"
            "  until n <= 0\n"
            "end\n"
            "print(table.concat(out, ' '))\n");
  harness::RunResult c = harness::run({LUAC_EXE, "-o", "loops.luac", "loops.lua"}, dir.path());
  ASSERT_EQ(c.status, 0) << c.err;
  harness::RunResult r = harness::run({LUA_EXE, "loops.luac"}, dir.path(), {}, 20);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "10 20 42 40 54 52 50\n");
}

}  // namespace
