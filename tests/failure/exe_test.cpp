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

using failure::lineStarting;
using harness::GameDir;

namespace {

const char kWrap[] = "function generic_wrap(f, ...) return f(...) end\n";
const char kQuietRest[] =
    "function gcstep() end\n"
    "function render() end\n"
    "function fuckshit() return '' end\n";
// Says "looping" once, spends its frames in the interpreter, and fails once
// a file "go" appears in the working directory.
const char kLoopUntilGo[] =
    "local said = false\n"
    "function UI_Loop(ms)\n"
    "  if not said then io.write('looping\\n') io.flush() said = true end\n"
    "  local t = os.clock() while os.clock() - t < 0.02 do end\n"
    "  local f = io.open('go') if f then f:close() error('told to fail') end\n"
    "end\n";

std::unique_ptr<GameDir> makeGame(const std::string& stage) {
  std::unique_ptr<GameDir> g(new GameDir);
  g->write("vrell/wrap.lua", kWrap);
  g->write("data/stage.lua", stage + kQuietRest);
  failure::placeReporter(*g);
  return g;
}

// The place named by the first "Error at FILE:LINE - " line.
bool errorPlace(const std::vector<std::string>& ls, std::string* file, std::string* line) {
  int i = lineStarting(ls, "Error at ");
  if (i < 0) return false;
  const std::string& l = ls[i];
  size_t colon = l.find(':'), dash = l.find(" - ");
  if (colon == std::string::npos || dash == std::string::npos) return false;
  *file = l.substr(9, colon - 9);
  *line = l.substr(colon + 1, dash - colon - 1);
  return true;
}

// With a report: the dump holds every message logged before it was named,
// one line each, and the reporter got the place of the failure. The first
// `unlogged` lines of out are the script's own writes, not log messages.
void expectReport(const std::vector<std::string>& out, const GameDir& g, const std::vector<int>& orphans,
                  const std::string& exe_size, int unlogged = 0) {
  int wrote = lineStarting(out, "Wrote debug dump to ");
  ASSERT_GE(wrote, 0);
  std::string path = out[wrote].substr(20);
  std::vector<std::string> dump = harness::lines(failure::slurp(path));
  EXPECT_EQ(dump, std::vector<std::string>(out.begin() + unlogged, out.begin() + wrote));
  std::string file, line;
  ASSERT_TRUE(errorPlace(out, &file, &line));
  EXPECT_EQ(orphans, std::vector<int>{0});
  EXPECT_EQ(failure::reporterArgs(g),
            (std::vector<std::string>{"reporter", "plinkwell", path, "plinkwell-1.0", file, line, exe_size}));
  unlink(path.c_str());
}

TEST(ExecutableFailure, BadFlagsAndSettingsEndBeforeTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string settings;
    std::string where;  // the line naming the settings line, or empty
    std::string message;
    bool report;
  } cases[] = {
      {"flag", {"--bogusflag", "rest"}, "", "", "Invalid commandline argument bogusflag", true},
      {"settings line", {}, "# comment\nbogus\n", "vrell/settings:2: bogus",
       "Invalid commandline argument bogus", true},
      {"flag without report", {"--noreport", "--bogusflag"}, "", "",
       "Invalid commandline argument bogusflag", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<GameDir> g = makeGame("function UI_Loop() end\n");
    g->write("vrell/settings", c.settings);
    failure::adoptOrphans();
    harness::RunResult r = g->run(c.args);
    std::vector<int> orphans = failure::waitOrphans();
    EXPECT_EQ(r.status, 255) << r.out;
    std::vector<std::string> out = harness::lines(r.out);
    int first = c.where.empty() ? 0 : 1;
    ASSERT_GE(out.size(), 4u + first) << r.out;
    if (first) EXPECT_EQ(out[0], c.where);
    EXPECT_EQ(out[first], c.message);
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
  int crash = harness::findLine(out, "Crash");
  ASSERT_GE(crash, 0) << r.out;
  ASSERT_LT(crash + 5u, out.size()) << r.out;
  EXPECT_EQ(out[crash + 1], "data/stage.lua:1: script broke");
  int error = lineStarting(out, "Error at vrell/core.cpp:", crash);
  ASSERT_GT(error, crash + 1) << r.out;
  EXPECT_EQ(out[error + 1], "");
  EXPECT_EQ(out[error + 2], "End of stack");
  EXPECT_EQ(out[error + 3], "Stacktracing");
  expectReport(out, *g, orphans, failure::sizeArgument(harness::executable()));
}

TEST(ExecutableFailure, SegmentationFaultFromOutside) {
  std::unique_ptr<GameDir> g = makeGame(kLoopUntilGo);
  failure::adoptOrphans();
  std::vector<int> orphans;
  std::vector<std::string> out;
  {
    harness::Process p(g->command({}), g->path());
    ASSERT_TRUE(p.waitFor("looping")) << p.out();
    p.signal(SIGSEGV);
    EXPECT_EQ(p.wait(), 255);
    orphans = failure::waitOrphans();
    out = harness::lines(p.out());
  }
  int handler = failure::sourceLine("vrell/os.cpp", "void SignalHandler::signal_h", "CHECK(0)");
  int error = harness::findLine(out, "Error at vrell/os.cpp:" + std::to_string(handler) + " - 0");
  ASSERT_GE(error, 0);
  ASSERT_LT(error + 3u, out.size());
  EXPECT_EQ(out[error + 1], "");
  EXPECT_EQ(out[error + 2], "End of stack");
  EXPECT_EQ(out[error + 3].compare(0, 20, "Wrote debug dump to "), 0) << "no native trace in between";
  ASSERT_EQ(out[0], "looping");
  expectReport(out, *g, orphans, failure::sizeArgument(harness::executable()), 1);
}

TEST(ExecutableFailure, ExecutableRemovedWhileRunningStillReportsAndResolves) {
  std::unique_ptr<GameDir> g = makeGame(kLoopUntilGo);
  std::string copy = g->file("plinkwell copy");
  std::filesystem::copy_file(harness::executable(), copy);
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
  EXPECT_TRUE(harness::contains(out[trace + 1], "/vrell/debug.cpp:")) << out[trace + 1];
  EXPECT_TRUE(harness::contains(out[trace + 1], " - PrintDebugStack()")) << out[trace + 1];
  EXPECT_TRUE(harness::contains(out[trace + 2], " - HandleFailure(char const*, int)")) << out[trace + 2];
  EXPECT_TRUE(harness::contains(out[trace + 3], "/vrell/core.cpp:")) << out[trace + 3];
  EXPECT_GE(harness::findLine(out, "data/stage.lua:5: told to fail"), 0);
  ASSERT_EQ(out[0], "looping");
  expectReport(out, *g, orphans, size, 1);
}

}  // namespace
