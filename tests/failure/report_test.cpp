// The crash report: the dump file's lines, the reporter's argument vector,
// and the roads on which no report, or only part of one, can be made.
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "failure_fixture.h"
#include "vrell/debug.h"
#include "vrell/debug_911.h"
#include "vrell/os.h"

using failure::dumpPath;
using failure::Ended;
using failure::lineStarting;
using failure::reporterArgs;
using failure::runFailing;
using failure::slurp;
using failure::sourceLine;

namespace {

const char kThisFile[] = "tests/failure/report_test.cpp";
const char kAbrupt[] = "Error in crash handling somewhere, terminating extremely abruptly";

// __LINE__ + 1 is the line of the CHECK in failHere, which the error place and the reporter's
// arguments must name.
const int kCheckLine = __LINE__ + 1;
// getpid() never returns 0 in a running process, so this check always fails.
void failHere() { CHECK(getpid() == 0); }

std::vector<std::string> dumpLines(const std::string& path) { return harness::lines(slurp(path)); }

TEST(CrashReport, DumpHoldsOneLinePerMessageAndReporterGetsThePlace) {
  int fault_line = sourceLine("vrell/os.cpp", "void SignalHandler::signal_h", "CHECK(0)");
  struct Case {
    const char* name;
    void (*fail)();
    std::string file;
    int line;
  } cases[] = {
      {"failed check", failHere, kThisFile, kCheckLine},
      {"stack overflow", [] { failure::overflowTheStack(); }, "vrell/os.cpp", fault_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::TempDir cwd;
    failure::placeReporter(cwd);
    Ended e = runFailing(
        [&] {
          FLAGS_report = true;
          Logf("first\n");
          Logf("second");
          Logf("third\n\n");
          Logf("in\nside\n");
          Logf("%s", "");
          Logf("\n\n");
          c.fail();
        },
        cwd.path());
    EXPECT_EQ(e.status, 255);
    std::string path = dumpPath(e.lines);
    // The path is read from the "Wrote debug dump to" line and must have the same /tmp pattern
    // that getTempFilename produces.
    ASSERT_TRUE(testing::internal::RE::FullMatch(path, "/tmp/vantu-[A-Za-z0-9]{6}")) << e.out;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The logged messages with their trailing newlines folded into one, then
    // the failure's own messages exactly as they were logged, up to but not
    // including the line that names the dump.
    std::string text = slurp(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> dump = harness::lines(text);
    std::string error = "Error at " + c.file + ":" + std::to_string(c.line) + " - ";
    int dump_error = lineStarting(dump, error);
    ASSERT_EQ(dump_error, 7) << text;
    EXPECT_EQ(std::vector<std::string>(dump.begin(), dump.begin() + 7),
              (std::vector<std::string>{"first", "second", "third", "in", "side", "", ""}));
    int out_error = lineStarting(e.lines, error);
    int wrote = lineStarting(e.lines, "Wrote debug dump to ");
    // The error place comes before the dump line in the output, and the dump from its error line
    // onward must equal the output from there up to that line.
    ASSERT_LT(out_error, wrote);
    EXPECT_EQ(std::vector<std::string>(dump.begin() + dump_error, dump.end()),
              std::vector<std::string>(e.lines.begin() + out_error, e.lines.begin() + wrote));

    // The reporter ran from the working directory (the child logged its try
    // and nothing after) with the seven arguments.
    EXPECT_EQ(std::vector<std::string>(e.lines.begin() + wrote + 1, e.lines.end()),
              std::vector<std::string>{"trying to execv"});
    EXPECT_EQ(e.orphans, std::vector<int>{0});
    EXPECT_EQ(reporterArgs(cwd),
              (std::vector<std::string>{"reporter", "plinkwell", path, "plinkwell-1.0", c.file,
                                        std::to_string(c.line),
                                        failure::sizeArgument("/proc/self/exe")}));
    unlink(path.c_str());
  }
}

// 10050 messages must leave exactly 10000 dump lines: the newest messages followed by the
// failure's own lines. last is the index of message 10050, so the dump starts at message 10050 -
// last. For example, if the failure adds 3 lines, last is 9996 and the first message kept is
// message 54.
TEST(CrashReport, DumpKeepsTheNewestTenThousandMessages) {
  harness::TempDir cwd;
  failure::placeReporter(cwd);
  Ended e = runFailing(
      [] {
        FLAGS_report = true;
        for (int i = 1; i <= 10050; ++i) Logf("message %d\n", i);
        failHere();
      },
      cwd.path());
  EXPECT_EQ(e.status, 255);
  std::string path = dumpPath(e.lines);
  // Only the last 2000 characters of the long output are shown when the path is missing.
  ASSERT_FALSE(path.empty()) << e.out.substr(e.out.size() > 2000 ? e.out.size() - 2000 : 0);
  std::vector<std::string> dump = dumpLines(path);
  ASSERT_EQ(dump.size(), 10000u);
  int last = harness::findLine(dump, "message 10050");
  ASSERT_GT(last, 0);
  for (int i = 0; i <= last; ++i) ASSERT_EQ(dump[i], "message " + std::to_string(10050 - last + i));
  EXPECT_EQ(lineStarting(dump, "Error at "), last + 1);
  unlink(path.c_str());
}

std::set<std::string> dumpsInTmp() {
  std::set<std::string> found;
  glob_t g;
  if (glob("/tmp/vantu-*", 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) found.insert(g.gl_pathv[i]);
  globfree(&g);
  return found;
}

TEST(CrashReport, NoReportWritesNothingAndStartsNothing) {
  harness::TempDir cwd;
  failure::placeReporter(cwd);
  // The token carries the pid and the working directory, so this run's messages can be recognised
  // in any dump.
  std::string token = "no report " + std::to_string(getpid()) + " " + cwd.path();
  std::set<std::string> before = dumpsInTmp();
  Ended e = runFailing(
      [&] {
        FLAGS_report = false;
        Logf("%s\n", token.c_str());
        failHere();
      },
      cwd.path());
  EXPECT_EQ(e.status, 255);
  EXPECT_EQ(lineStarting(e.lines, "Wrote debug dump"), -1);
  EXPECT_EQ(e.lines.back(), "") << "the trace's blank line ends the output";
  EXPECT_TRUE(e.orphans.empty());
  EXPECT_FALSE(cwd.exists("reporter-args.txt"));
  // Other programs may make dumps meanwhile; none of the new ones is ours.
  for (const std::string& p : dumpsInTmp()) {
    if (before.count(p)) continue;
    EXPECT_FALSE(harness::contains(slurp(p), token)) << p;
  }
}

// With no reporter in the working directory, the child prints both failed execv attempts and exits
// 255, which is collected as the only orphan. The test is skipped when /usr/games/reporter exists.
TEST(CrashReport, MissingReporterIsTriedTwiceByTheChild) {
  if (access("/usr/games/reporter", F_OK) == 0)
    GTEST_SKIP() << "a reporter is installed in /usr/games";
  harness::TempDir cwd;
  Ended e = runFailing(
      [] {
        FLAGS_report = true;
        failHere();
      },
      cwd.path());
  EXPECT_EQ(e.status, 255);
  int wrote = lineStarting(e.lines, "Wrote debug dump to ");
  ASSERT_GE(wrote, 0) << e.out;
  EXPECT_EQ(
      std::vector<std::string>(e.lines.begin() + wrote + 1, e.lines.end()),
      (std::vector<std::string>{"trying to execv", "execv failed :(", "execv *really* failed"}));
  EXPECT_EQ(e.orphans, std::vector<int>{255});
  unlink(dumpPath(e.lines).c_str());
}

TEST(CrashReport, UnwritableDumpStartsNoReporter) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors and fail without them";
#endif
  harness::TempDir cwd;
  failure::placeReporter(cwd);
  Ended e = runFailing(
      [] {
        FLAGS_report = true;
        // No descriptor can be opened any more: the temporary file cannot be made.
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_NOFILE, &none);
        failHere();
      },
      cwd.path());
  EXPECT_EQ(e.status, 255);
  // The failed write ends the output with this line, and no reporter is started.
  EXPECT_EQ(e.lines.back(), "Failed to write file, aborting with a vengeance") << e.out;
  EXPECT_TRUE(e.orphans.empty());
  EXPECT_FALSE(cwd.exists("reporter-args.txt"));
}

TEST(CrashReport, ExecutableGoneWhileReportingEndsAbruptlyAfterTheDump) {
  harness::TempDir cwd;
  failure::placeReporter(cwd);
  std::string gone = cwd.file("program");
  std::filesystem::copy_file("/proc/self/exe", gone);
  Ended e = runFailing(
      [&] {
        FLAGS_report = true;
        // The recorded executable is a copy that is removed before the failure, so the size lookup
        // made while reporting fails after the dump is written.
        loc_exename = gone;
        unlink(gone.c_str());
        failHere();
      },
      cwd.path());
  EXPECT_EQ(e.status, 255);
  std::string path = dumpPath(e.lines);
  ASSERT_FALSE(path.empty()) << e.out;
  int wrote = lineStarting(e.lines, "Wrote debug dump to ");
  int stat_line = sourceLine("vrell/os.cpp", "int64_t exesize()", "CHECK(0)");
  // That lookup's own failed check ends the run with kAbrupt rather than starting a second report.
  EXPECT_EQ(std::vector<std::string>(e.lines.begin() + wrote + 1, e.lines.end()),
            (std::vector<std::string>{"Couldn't stat file " + gone,
                                      "Error at vrell/os.cpp:" + std::to_string(stat_line) + " - 0",
                                      "", kAbrupt}));
  // The dump was complete; no reporter, no second dump.
  std::vector<std::string> dump = dumpLines(path);
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(dump.back(), "");
  // Nothing was logged, so "End of stack" is the third dump line, after the error place and its
  // blank line.
  EXPECT_EQ(harness::findLine(dump, "End of stack"), 2);
  EXPECT_TRUE(e.orphans.empty());
  EXPECT_FALSE(cwd.exists("reporter-args.txt"));
  unlink(path.c_str());
}

}  // namespace
