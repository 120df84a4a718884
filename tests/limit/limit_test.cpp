// The time limit on calls into the scripts: one row per stuck place, each
// kind of loop in each caller that the host calls, with and without
// safereload. Each row runs the game with --scriptlimit=1 and the shipped
// wrapper, and checks the error text with the line it names, the
// wrapper's traceback, the time from the script's "stuck now" to the error,
// and how the game goes on.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using harness::contains;
using harness::findLine;
using harness::GameDir;
using harness::lines;
using harness::Process;

namespace {

struct Loop {
  const char* name;
  const char* code;  // one line
};

// LuaJIT compiles the loops of the first two within a millisecond: their
// rows show that the interruption reaches compiled code.
const Loop kLoops[] = {
    {"WhileTrue", "while true do end"},
    {"WrongExit", "local i = 1 while i ~= 10 do i = i + 2 end"},
    {"MetamethodRecursion",
     "local r = setmetatable({}, {__call = function(self, n) return self(n + 1) end}) r(1)"},
    // Backtracks in the matcher, in C, without end.
    {"PatternMatch", "string.find(string.rep('a', 1e5), '.-.-.-.-b')"},
    // Hooks belong to a thread in Lua 5.1: the coroutine's loop is the one to stop.
    {"InCoroutine",
     "local co = coroutine.create(function() while true do end end) error(select(2, coroutine.resume(co)), 0)"},
};

enum class Caller { Wrap, Stage, UILoop, Gcstep, Render, UIKey, Fuckshit, DeFuckshit };

struct CallerInfo {
  Caller caller;
  const char* name;
  const char* global;  // the function that gets stuck, if it is one
  bool keys;           // needs key presses
};

const CallerInfo kCallers[] = {
    {Caller::Wrap, "WrapLoad", nullptr, false},
    {Caller::Stage, "StageLoad", nullptr, false},
    {Caller::UILoop, "UILoop", "UI_Loop", false},
    {Caller::Gcstep, "Gcstep", "gcstep", false},
    {Caller::Render, "Render", "render", false},
    {Caller::UIKey, "UIKey", "UI_Key", true},
    {Caller::Fuckshit, "Fuckshit", "fuckshit", false},
    {Caller::DeFuckshit, "DeFuckshit", "de_fuckshit", true},
};

struct Row {
  const CallerInfo* caller;
  const Loop* loop;
  bool safereload;
};

std::string name(const Row& r) {
  return std::string(r.caller->name) + "_" + r.loop->name + (r.safereload ? "_SafeReload" : "");
}
std::string rowName(const testing::TestParamInfo<Row>& info) { return name(info.param); }
void PrintTo(const Row& r, std::ostream* os) { *os << name(r); }

std::vector<Row> rows(bool keys) {
  std::vector<Row> out;
  for (const CallerInfo& c : kCallers)
    for (const Loop& l : kLoops)
      for (bool safereload : {false, true})
        if (c.keys == keys) out.push_back({&c, &l, safereload});
  return out;
}

// The game of a row: which file gets stuck at which line.
struct Stuck {
  std::string file;
  int line = 0;
  bool traceback = true;  // the call goes through generic_wrap, whose report prints one
};

// The game's scripts: the shipped wrapper (for the wrap row with the loop
// in front of it) and a stage in which the row's caller gets stuck.
Stuck writeGame(const GameDir& g, const Row& r) {
  std::filesystem::copy_file(harness::sourceDir() + "/game/vrell/wrap.lua",
                             g.file("vrell/wrap.lua"),
                             std::filesystem::copy_options::overwrite_existing);
  std::string wrap = g.read("vrell/wrap.lua");
  Stuck s;
  if (r.caller->caller == Caller::Wrap) {
    g.write("vrell/wrap.lua", std::string("print('stuck now')\n") + r.loop->code + "\n" + wrap);
    g.write("data/stage.lua", "");
    s.file = "vrell/wrap.lua";
    s.line = 2;
    s.traceback = false;  // the host runs wrap.lua itself
    return s;
  }
  g.write("vrell/wrap.lua", wrap);
  s.file = "data/stage.lua";
  if (r.caller->caller == Caller::Stage) {
    g.write("data/stage.lua", std::string("print('stuck now')\n") + r.loop->code + "\n");
    s.line = 2;
    return s;
  }
  std::string stage =
      "function fuckshit() return 'kept' end\n"
      "function UI_Key(name, c, kind) if kind == 'press' then print('key ' .. name) end end\n"
      "local frames = 0\n"
      "function UI_Loop()\n"
      "  frames = frames + 1\n"
      "  if frames == 2 then print('ready') end\n"
      "end\n"
      "function render() end\n";
  if (r.caller->caller == Caller::Fuckshit) stage += "function UI_Loop() TriggerExit() end\n";
  int before = static_cast<int>(lines(stage).size());
  stage += std::string("function ") + r.caller->global + "()\n  print('stuck now')\n  " +
           r.loop->code + "\nend\n";
  g.write("data/stage.lua", stage);
  s.line = before + 3;
  return s;
}

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Waits until the output holds text; the time it was first seen, or 0.
double seen(Process& p, const std::string& text, double timeout) {
  double end = now() + timeout;
  while (now() < end) {
    if (contains(p.out(), text)) return now();
    if (!p.running()) return contains(p.out(), text) ? now() : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Makes the row's caller run: a key for UI_Key; for de_fuckshit, F12, which
// reloads the scripts and hands fuckshit's token to it.
void provoke(const Row& r, Process& p) {
  if (!r.caller->keys) return;
  std::string win = harness::findWindow("Plinkwell", p.pid());
  ASSERT_FALSE(win.empty());
  if (r.caller->caller == Caller::UIKey) {
    EXPECT_TRUE(harness::focusWindow(win, p, "z", "stuck now")) << p.out();
    return;
  }
  ASSERT_TRUE(p.waitFor("ready")) << p.out();
  ASSERT_TRUE(harness::focusWindow(win, p, "z", "key z")) << p.out();
  harness::xdo({"key", "F12"});
}

class TimeLimit : public testing::TestWithParam<Row> {};

TEST_P(TimeLimit, InterruptsTheStuckCallWithAScriptError) {
  const Row& r = GetParam();
  GameDir g;
  Stuck stuck = writeGame(g, r);
  if (r.safereload) g.write("vrell/settings", "safereload\n");
  Process p(g.command({"--scriptlimit=1", "--noreport"}), g.path());
  provoke(r, p);
  double began = seen(p, "stuck now", 30);
  ASSERT_GT(began, 0) << p.out();
  const std::string error =
      stuck.file + ":" + std::to_string(stuck.line) + ": script did not return within 1 s";
  const std::string held = "Script error, the scripts are stopped: " + error;
  double raised = seen(p, r.safereload ? held : error, 10);
  ASSERT_GT(raised, 0) << p.out();
  // The limit, not the watchdog's three limits: about a second, never less.
  EXPECT_GE(raised - began, 0.9);
  EXPECT_LT(raised - began, 2.5);

  // Without safereload the error ends the program through the failure
  // road. With it the scripts stop and the game goes on until it is told
  // to quit, which reports the held error, as Escape does; an error of the
  // last fuckshit, at the end, is held and reported the same way.
  if (r.safereload && r.caller->caller != Caller::Fuckshit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(p.running()) << p.out();
    p.signal(SIGTERM);
  }
  EXPECT_EQ(p.wait(30), 255) << p.out();
  std::string out = p.out();
  std::vector<std::string> ls = lines(out);
  EXPECT_GE(findLine(ls, error), 0) << out;
  EXPECT_GE(harness::lineStarting(ls, "Error at vrell/core.cpp:"), 0) << out;
  EXPECT_FALSE(contains(out, "The frame loop has not moved")) << out;
  if (stuck.traceback) {
    EXPECT_GE(harness::lineStarting(ls, "\t" + stuck.file + ":" + std::to_string(stuck.line) + ":"),
              0)
        << "the traceback names the loop's line\n"
        << out;
  }
}

#ifdef LIMIT_KEY_ROWS
INSTANTIATE_TEST_SUITE_P(Keys, TimeLimit, testing::ValuesIn(rows(true)), rowName);

// Under safereload the interrupted call is held like any script error:
// with the fix, F12 loads the scripts again and hands fuckshit's token on.
TEST(TimeLimitSafeReload, F12AfterTheFixGoesOnWithTheStateHandedAcross) {
  GameDir g;
  std::filesystem::copy_file(harness::sourceDir() + "/game/vrell/wrap.lua",
                             g.file("vrell/wrap.lua"),
                             std::filesystem::copy_options::overwrite_existing);
  g.write("vrell/settings", "safereload\n");
  g.write("data/stage.lua",
          "local frames = 0\n"
          "function fuckshit() return 'frames=' .. frames end\n"
          "function UI_Loop()\n"
          "  frames = frames + 1\n"
          "  if frames == 30 then print('stuck now') while true do end end\n"
          "end\n");
  Process p(g.command({"--scriptlimit=1"}), g.path());
  ASSERT_TRUE(p.waitFor(
      "Script error, the scripts are stopped: data/stage.lua:5: script did not return within 1 s"))
      << p.out();
  g.write("data/stage.lua",
          "function de_fuckshit(t) print('restored ' .. t) end\n"
          "function UI_Loop() end\n");
  std::string win = harness::findWindow("Plinkwell", p.pid());
  ASSERT_FALSE(win.empty());
  ASSERT_TRUE(harness::pressUntil(win, "F12", [&] { return contains(p.out(), "restored "); }))
      << p.out();
  EXPECT_TRUE(contains(p.out(), "restored frames=30")) << p.out();
  harness::closeWindow(win);
  EXPECT_EQ(p.wait(30), 0) << p.out();
}
#else
INSTANTIATE_TEST_SUITE_P(Calls, TimeLimit, testing::ValuesIn(rows(false)), rowName);
#endif

}  // namespace
