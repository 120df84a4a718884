// The failure road through the real executable: a script error, bad flags
// and settings, a fault delivered from outside, and the executable's file
// removed while it runs. Each leaves its log, a dump of that log and the
// reporter's record of its arguments in the game folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "failure_fixture.h"

using failure::expectReport;
using failure::kLoopUntilGo;
using failure::lineStarting;
using failure::makeGame;
using harness::GameDir;

namespace {

// Each case gives the real executable a bad argument or settings line. The run must end with
// status 255 and a short trace, and a report is expected only when report is true.
TEST(ExecutableFailure, BadFlagsAndSettingsEndBeforeTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string settings;
    std::string where;  // the line naming the settings line, or empty
    std::string message;
    // The third case passes --noreport, so it expects no dump line, no adopted process and no
    // reporter record.
    bool report;
  } cases[] = {
      {"flag", {"--bogusflag", "rest"}, "", "", "Invalid commandline argument bogusflag", true},
      {"settings line",
       {},
       "# comment\nbogus\n",
       "vrell/settings:2: bogus",
       "Invalid commandline argument bogus",
       true},
      {"flag without report",
       {"--noreport", "--bogusflag"},
       "",
       "",
       "Invalid commandline argument bogusflag",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<GameDir> g = makeGame("function UI_Loop() end\n");
    g->write("vrell/settings", c.settings);
    // Adoption comes before the run so that the reporter the game starts becomes this process's
    // child and its status is collected.
    failure::adoptOrphans();
    harness::RunResult r = g->run(c.args);
    std::vector<int> orphans = failure::waitOrphans();
    EXPECT_EQ(r.status, 255) << r.out;
    std::vector<std::string> out = harness::lines(r.out);
    int first = c.where.empty() ? 0 : 1;
    // The four lines are the message, the error place, a blank line and "End of stack".
    ASSERT_GE(out.size(), 4u + first) << r.out;
    if (first) {
      EXPECT_EQ(out[0], c.where);
    }
    EXPECT_EQ(out[first], c.message);
    // The error place in args.cpp must come directly after the message.
    EXPECT_EQ(lineStarting(out, "Error at vrell/args.cpp:"), first + 1) << r.out;
    EXPECT_EQ(out[first + 2], "");
    EXPECT_EQ(out[first + 3], "End of stack");
    if (c.report) {
      expectReport(out, *g, orphans, failure::sizeArgument(harness::executable()));
    } else {
      EXPECT_EQ(lineStarting(out, "Wrote debug dump"), -1) << r.out;
      EXPECT_EQ(out.back(), "") << "the trace's blank line ends the output";
      EXPECT_TRUE(orphans.empty());
      EXPECT_FALSE(g->exists("reporter-args.txt"));
    }
  }
}

TEST(ExecutableFailure, ScriptErrorInTheLoop) {
  std::unique_ptr<GameDir> g = makeGame("function UI_Loop(ms) error('script broke') end\n");
  failure::adoptOrphans();
  harness::RunResult r = g->run();
  std::vector<int> orphans = failure::waitOrphans();
  EXPECT_EQ(r.status, 255) << r.out;
  std::vector<std::string> out = harness::lines(r.out);
  // Output before "Crash" is not checked; the line after it is the script's error, with the
  // stage.lua line of the error call.
  int crash = harness::findLine(out, "Crash");
  ASSERT_GE(crash, 0) << r.out;
  ASSERT_LT(crash + 5u, out.size()) << r.out;
  EXPECT_EQ(out[crash + 1], "data/stage.lua:1: script broke");
  int error = lineStarting(out, "Error at vrell/core.cpp:", crash);
  ASSERT_GT(error, crash + 1) << r.out;
  EXPECT_EQ(out[error + 1], "");
  EXPECT_EQ(out[error + 2], "End of stack");
  // In this road the native trace follows "End of stack"; in the signal case below, the dump line
  // comes right after it instead.
  EXPECT_EQ(out[error + 3], "Stacktracing");
  expectReport(out, *g, orphans, failure::sizeArgument(harness::executable()));
}

TEST(ExecutableFailure, SegmentationFaultFromOutside) {
  std::unique_ptr<GameDir> g = makeGame(kLoopUntilGo);
  failure::GameEnd e = failure::signalRunningGame(*g, SIGSEGV);
  EXPECT_EQ(e.status, 255);
  const std::vector<std::string>& out = e.out;
  // The expected place is the CHECK(0) line in the signal handler, read from the source so the
  // test keeps up with edits to os.cpp.
  int handler = failure::sourceLine("vrell/os.cpp", "void SignalHandler::signal_h", "CHECK(0)");
  int error = harness::findLine(out, "Error at vrell/os.cpp:" + std::to_string(handler) + " - 0");
  ASSERT_GE(error, 0);
  ASSERT_LT(error + 3u, out.size());
  EXPECT_EQ(out[error + 1], "");
  EXPECT_EQ(out[error + 2], "End of stack");
  EXPECT_EQ(out[error + 3].compare(0, 20, "Wrote debug dump to "), 0)
      << "no native trace in between";
  // The script's own "looping" write is the first output line and is not logged, so unlogged is 1
  // in expectReport.
  ASSERT_EQ(out[0], "looping");
  expectReport(out, *g, e.orphans, failure::sizeArgument(harness::executable()), 1);
}

TEST(ExecutableFailure, ExecutableRemovedWhileRunningStillReportsAndResolves) {
  std::unique_ptr<GameDir> g = makeGame(kLoopUntilGo);
  // A copy is run under its own name so that its file can be removed without touching the built
  // executable.
  std::string copy = g->file("plinkwell copy");
  std::filesystem::copy_file(harness::executable(), copy);
  // The size is taken before the file is removed, because stat fails once the path is gone, yet
  // the reporter must still receive this size.
  std::string size = failure::sizeArgument(copy);
  failure::adoptOrphans();
  std::vector<int> orphans;
  std::vector<std::string> out;
  {
    harness::Process p({copy, "--addr2line"}, g->path());
    ASSERT_TRUE(p.waitFor("looping")) << p.out();
    ASSERT_EQ(unlink(copy.c_str()), 0);
    g->write("go", "");
    EXPECT_EQ(p.wait(), 255);
    orphans = failure::waitOrphans();
    out = harness::lines(p.out());
  }
  int trace = harness::findLine(out, "Stacktracing");
  ASSERT_GE(trace, 0);
  ASSERT_LT(trace + 3u, out.size());
  // With --addr2line, the trace still resolves source files and function names even though the
  // executable's path no longer exists.
  EXPECT_TRUE(harness::contains(out[trace + 1], "/vrell/debug.cpp:")) << out[trace + 1];
  EXPECT_TRUE(harness::contains(out[trace + 1], " - PrintDebugStack()")) << out[trace + 1];
  EXPECT_TRUE(harness::contains(out[trace + 2], " - HandleFailure(char const*, int)"))
      << out[trace + 2];
  EXPECT_TRUE(harness::contains(out[trace + 3], "/vrell/core.cpp:")) << out[trace + 3];
  EXPECT_GE(harness::findLine(out, "data/stage.lua:5: told to fail"), 0);
  ASSERT_EQ(out[0], "looping");
  expectReport(out, *g, orphans, size, 1);
}

}  // namespace
