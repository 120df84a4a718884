// Flags and the settings file through the real executable: what the stage
// script receives in `...`, and how bad flags end the program.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"

using std::string;
using std::vector;

// Prints what the stage receives, one argument a line, and ends at the
// first frame.
static const char* const kStage = R"(
print("argc " .. select('#', ...))
for i = 1, select('#', ...) do print("arg " .. select(i, ...)) end
function UI_Loop() TriggerExit() end
function gcstep() end
function render() end
function UI_Key() end
function fuckshit() return "" end
)";

// Builds a game directory with a wrap script whose generic_wrap calls its function directly, the
// stage script above and the given settings file, runs the executable with args, and deletes any
// crash report the output says was written.
static harness::RunResult runGame(const vector<string>& args, const string& settings) {
  harness::GameDir g;
  g.write("vrell/wrap.lua", "function generic_wrap(f, ...) return f(...) end\n");
  g.write("data/stage.lua", kStage);
  g.write("vrell/settings", settings);
  harness::RunResult r = g.run(args);
  // A crash report, where one was asked for, is this test's to remove.
  for (const string& l : harness::lines(r.out)) {
    const string head = "Wrote debug dump to ";
    if (l.compare(0, head.size(), head) == 0) remove(l.substr(head.size()).c_str());
  }
  return r;
}

// Flags before the first argument without "--" are consumed by the program; the rest, later flags
// included, reach the stage after the executable path, so argc is the kept count plus one.
TEST(Program, StageSeesTheCommandLineWithoutItsLeadingFlags) {
  struct {
    vector<string> args;
    string settings;
    vector<string> want;
  } cases[] = {
      {{}, "", {}},
      {{"--noaddr2line", "level1", "--report=false"}, "", {"level1", "--report=false"}},
      {{"level1", "--addr2line"}, "addr2line=true\nreport # on\n", {"level1", "--addr2line"}},
      {{"--noreport", "--addr-2-line", "-", "x"}, "# all defaults\n\n", {"-", "x"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.settings);
    harness::RunResult r = runGame(c.args, c.settings);
    ASSERT_EQ(r.status, 0) << r.out;
    vector<string> want = {"argc " + std::to_string(c.want.size() + 1),
                           "arg " + harness::executable()};
    for (const string& a : c.want) want.push_back("arg " + a);
    vector<string> ls = harness::lines(r.out);
    int at = harness::findLine(ls, want[0]);
    ASSERT_GE(at, 0) << r.out;
    // Compares only as many lines as expected, clamped so that a short output cannot run past its
    // end.
    EXPECT_EQ(vector<string>(ls.begin() + at, ls.begin() + std::min(ls.size(), at + want.size())),
              want);
  }
}

// "noreport" in the settings keeps crash reports off where the failure comes after the file is
// read.
TEST(Program, BadFlagsEndTheProgramBeforeTheStage) {
  const string boolValue = "!eq || string(eq) == \"true\" || string(eq) == \"false\"";
  struct {
    vector<string> args;
    string settings;
    string before;
    string condition;
    // Whether a "Wrote debug dump to " line is expected; it follows the final "report" value,
    // command line over file.
    bool dump;
  } cases[] = {
      {{}, "noreport\nnotes\n", "Invalid commandline argument tes", "0", false},
      {{}, "noreport\n--noaddr2line\n", "Invalid commandline argument --noaddr2line", "0", false},
      {{}, "noreport\naddr2line= true\n", "", boolValue, false},
      {{"--report=TRUE"}, "noreport", "", boolValue, false},
      {{"--noreport=false"}, "", "", "!eq || !isBoolNo", true},
      // The command line wins over the file, and "report" decides whether a
      // crash report is written.
      {{"--noreport", "--"}, "report\n", "Invalid commandline argument ", "0", false},
      {{"--report", "--bogus"}, "noreport\n", "Invalid commandline argument bogus", "0", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.settings + " " + (c.args.empty() ? "" : c.args.back()));
    harness::RunResult r = runGame(c.args, c.settings);
    EXPECT_EQ(r.status, 255) << r.out;
    // The stage never printed, so the program ended before running it.
    EXPECT_FALSE(harness::contains(r.out, "argc ")) << r.out;
    vector<string> ls = harness::lines(r.out);
    int err = -1;
    // 23 is the length of "Error at vrell/args.cpp"; the line must then end in " - " plus the
    // condition, 3 characters more than the condition.
    for (size_t i = 0; i < ls.size() && err < 0; i++)
      if (ls[i].compare(0, 23, "Error at vrell/args.cpp") == 0 &&
          ls[i].size() > c.condition.size() + 3 &&
          ls[i].compare(ls[i].size() - c.condition.size() - 3, string::npos, " - " + c.condition) ==
              0)
        err = int(i);
    EXPECT_GE(err, 0) << r.out;
    if (!c.before.empty()) {
      int b = harness::findLine(ls, c.before);
      EXPECT_TRUE(b >= 0 && b < err) << r.out;
    }
    EXPECT_EQ(harness::contains(r.out, "Wrote debug dump to "), c.dump) << r.out;
  }
}

// The filter value is checked in window_settings.cpp, and a bad one also ends the program before
// the stage runs.
TEST(Program, AFilterOtherThanLinearOrNearestEndsTheProgram) {
  harness::RunResult r = runGame({"--noreport", "--filter=blurry"}, "");
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_TRUE(harness::inOrder(r.out, {"Invalid value for filter: blurry (linear or nearest)"}))
      << r.out;
  EXPECT_TRUE(harness::contains(r.out, "Error at vrell/window_settings.cpp:")) << r.out;
  EXPECT_FALSE(harness::contains(r.out, "argc ")) << r.out;
}
