// The native stack trace: raw addresses, their bound, and resolution by the
// real addr2line and c++filt against this very program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "failure_fixture.h"
#include "vrell/debug.h"
#include "vrell/os.h"

using failure::Ended;
using failure::runFailing;
using failure::sourceLine;

namespace fs = std::filesystem;

const char kThisFile[] = "tests/failure/trace_test.cpp";

// Failing functions with frames of their own, so that they show in the trace.
__attribute__((noinline)) void failureTraceFixture() { CHECK(getpid() == 0); }
extern "C" __attribute__((noinline)) void _failure_underscored() { CHECK(getpid() == 0); }

__attribute__((noinline)) int failDeep(int n) {
  if (n == 0) {
    failureTraceFixture();
    return 0;
  }
  int r = failDeep(n - 1);
  __asm__ __volatile__("" ::: "memory");
  return r + 1;
}

namespace {

struct Entry {
  std::string file;  // as addr2line names it
  int line = 0;
  std::string function;
};

// "  FILE:LINE[ (discriminator N)] - FUNCTION"
bool parseEntry(const std::string& text, Entry* e) {
  if (text.compare(0, 2, "  ") != 0) return false;
  size_t sep = text.find(" - ");
  if (sep == std::string::npos) return false;
  std::string location = text.substr(2, sep - 2);
  e->function = text.substr(sep + 3);
  size_t disc = location.find(" (discriminator");
  if (disc != std::string::npos) location.erase(disc);
  size_t colon = location.rfind(':');
  if (colon == std::string::npos) return false;
  e->file = location.substr(0, colon);
  e->line = atoi(location.c_str() + colon + 1);
  return true;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void expectEntry(const std::string& text, const std::string& file, int line, const std::string& function) {
  Entry e;
  ASSERT_TRUE(parseEntry(text, &e)) << text;
  EXPECT_TRUE(endsWith(e.file, "/" + file)) << text;
  EXPECT_EQ(e.line, line) << text;
  EXPECT_EQ(e.function, function) << text;
}

TEST(NativeTrace, CaptureStopsAtTwentyAddresses) {
  Ended e = runFailing([] { failDeep(40); });
  EXPECT_EQ(e.status, 255);
  int start = harness::findLine(e.lines, "Stacktracing");
  ASSERT_GE(start, 0) << e.out;
  ASSERT_EQ(e.lines.size(), static_cast<size_t>(start) + 22) << e.out;
  EXPECT_EQ(e.lines.back(), "");
}

TEST(NativeTrace, Addr2lineNamesTheFailureRoadWithFilesAndLines) {
  fs::path link_dir = fs::temp_directory_path() / ("trace dir 'q' $(x);" + std::to_string(getpid()));
  fs::create_directories(link_dir);
  fs::path link = link_dir / "the program";
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), link);

  int print_line = sourceLine("vrell/debug.cpp", "void PrintDebugStack", "dumpStackTrace();");
  int handle_line = sourceLine("vrell/debug.cpp", "void HandleFailure", "PrintDebugStack();");
  struct Case {
    const char* name;
    std::string exe;  // empty: as recorded at start-up (/proc/self/exe)
    void (*fail)();
    std::string failing;  // the failing function as printed
    std::string source;   // the text of its line here
  } cases[] = {
      {"recorded path", "", failureTraceFixture, "failureTraceFixture()", "void failureTraceFixture()"},
      {"path with blanks and shell characters", link.string(), failureTraceFixture, "failureTraceFixture()",
       "void failureTraceFixture()"},
      {"leading underscore dropped", "", _failure_underscored, "failure_underscored",
       "void _failure_underscored()"},
  };
  for (const Case& c : cases) {
    harness::TempDir cwd;
    Ended e = runFailing(
        [&] {
          if (!c.exe.empty()) loc_exename = c.exe;
          FLAGS_addr2line = true;
          c.fail();
        },
        cwd.path());
    SCOPED_TRACE(c.name);
    EXPECT_EQ(e.status, 255);
    int start = harness::findLine(e.lines, "Stacktracing");
    ASSERT_GE(start, 0) << e.out;
    ASSERT_GE(e.lines.size(), static_cast<size_t>(start) + 5) << e.out;
    expectEntry(e.lines[start + 1], "vrell/debug.cpp", print_line, "PrintDebugStack()");
    expectEntry(e.lines[start + 2], "vrell/debug.cpp", handle_line, "HandleFailure(char const*, int)");
    expectEntry(e.lines[start + 3], kThisFile, sourceLine(kThisFile, "", c.source),
                c.failing);
    for (size_t i = start + 1; i + 1 < e.lines.size(); ++i) {
      Entry entry;
      EXPECT_TRUE(parseEntry(e.lines[i], &entry)) << e.lines[i];
    }
    EXPECT_EQ(e.lines.back(), "");
    // The scratch files go once read.
    EXPECT_FALSE(cwd.exists("addr2linetmp.txt"));
    EXPECT_FALSE(cwd.exists("cppfilttmp.txt"));
  }
  fs::remove_all(link_dir);
}

TEST(NativeTrace, MissingToolEndsTheTraceWithOneLine) {
  harness::TempDir tools;
  fs::create_directories(tools.file("none"));
  fs::create_directories(tools.file("only-addr2line"));
  fs::create_symlink("/usr/bin/addr2line", tools.file("only-addr2line/addr2line"));
  struct Case {
    std::string path;
    std::string last;
  } cases[] = {
      {tools.file("none"), "Couldn't call addr2line"},
      {tools.file("only-addr2line"), "Couldn't call c++filt"},
  };
  for (const Case& c : cases) {
    harness::TempDir cwd;
    Ended e = runFailing(
        [&] {
          setenv("PATH", c.path.c_str(), 1);
          FLAGS_addr2line = true;
          failureTraceFixture();
        },
        cwd.path());
    EXPECT_EQ(e.status, 255);
    ASSERT_GE(e.lines.size(), 2u) << e.out;
    EXPECT_EQ(e.lines[e.lines.size() - 2], "Stacktracing") << e.out;
    EXPECT_EQ(e.lines.back(), c.last) << e.out;
  }
}

}  // namespace
