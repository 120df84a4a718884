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

// Resolved entries are matched against the end of this path.
const char kThisFile[] = "tests/failure/trace_test.cpp";

// Failing functions with frames of their own, so that they show in the trace.
__attribute__((noinline)) void failureTraceFixture() { CHECK(getpid() == 0); }
// This is a C name with a leading underscore, and the trace prints it with that underscore
// dropped.
extern "C" __attribute__((noinline)) void _failure_underscored() { CHECK(getpid() == 0); }

// Recursion 40 deep gives more frames than the capture keeps. noinline, the use of r after the
// call and the empty asm with a memory clobber keep each level a real call with its own frame, not
// a loop or a tail call.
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
  // atoi gives 0 where no number follows the colon, so such an entry parses but then fails a line
  // comparison.
  e->line = atoi(location.c_str() + colon + 1);
  return true;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void expectEntry(const std::string& text, const std::string& file, int line,
                 const std::string& function) {
  Entry e;
  ASSERT_TRUE(parseEntry(text, &e)) << text;
  // The leading slash makes the match cover whole path parts: xvrell/debug.cpp does not end with
  // /vrell/debug.cpp.
  EXPECT_TRUE(endsWith(e.file, "/" + file)) << text;
  EXPECT_EQ(e.line, line) << text;
  EXPECT_EQ(e.function, function) << text;
}

TEST(NativeTrace, CaptureStopsAtTwentyAddresses) {
  Ended e = runFailing([] { failDeep(40); });
  EXPECT_EQ(e.status, 255);
  int start = harness::findLine(e.lines, "Stacktracing");
  ASSERT_GE(start, 0) << e.out;
  // Stacktracing, twenty addresses and the closing blank make the output end exactly start + 22
  // lines, so the cap holds with more than 40 frames below.
  ASSERT_EQ(e.lines.size(), static_cast<size_t>(start) + 22) << e.out;
  EXPECT_EQ(e.lines.back(), "");
}

TEST(NativeTrace, Addr2lineNamesTheFailureRoadWithFilesAndLines) {
  // The directory name holds a space, quotes, $( ) and a semicolon, so the path handed to
  // addr2line must come through intact. The pid keeps concurrent runs apart.
  fs::path link_dir =
      fs::temp_directory_path() / ("trace dir 'q' $(x);" + std::to_string(getpid()));
  fs::create_directories(link_dir);
  fs::path link = link_dir / "the program";
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), link);

  // The first two resolved frames are the road itself: the dumpStackTrace call in PrintDebugStack,
  // then the PrintDebugStack call in HandleFailure.
  int print_line = sourceLine("vrell/debug.cpp", "void PrintDebugStack", "dumpStackTrace();");
  int handle_line = sourceLine("vrell/debug.cpp", "void HandleFailure", "PrintDebugStack();");
  struct Case {
    const char* name;
    std::string exe;  // empty: as recorded at start-up (/proc/self/exe)
    void (*fail)();
    std::string failing;  // the failing function as printed
    std::string source;   // the text of its line here
  } cases[] = {
      {"recorded path", "", failureTraceFixture, "failureTraceFixture()",
       "void failureTraceFixture()"},
      {"path with blanks and shell characters", link.string(), failureTraceFixture,
       "failureTraceFixture()", "void failureTraceFixture()"},
      {"leading underscore dropped", "", _failure_underscored, "failure_underscored",
       "void _failure_underscored()"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh working directory, which is where the scratch files are checked to be
    // gone afterwards.
    harness::TempDir cwd;
    Ended e = runFailing(
        [&] {
          // loc_exename is replaced in the child only, so addr2line reads the program through the
          // symlink path.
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
    expectEntry(e.lines[start + 2], "vrell/debug.cpp", handle_line,
                "HandleFailure(char const*, int)");
    // The third frame is the failing function itself, at the line of its one-line definition. It
    // is printed with parentheses for the C++ function and without them for the C one.
    expectEntry(e.lines[start + 3], kThisFile, sourceLine(kThisFile, "", c.source), c.failing);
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

// With PATH pointing at an empty directory, or at one holding only addr2line, the trace stops
// right after Stacktracing with one line naming the missing tool.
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
          // PATH is changed in the child, so only the road's tool lookups see it.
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

// A check that fails in a host function the scripts call: the walk goes up
// from the road through the binding into the engine's interpreter, which
// keeps its own values in the frame-pointer register, and must end there
// inside the stack. Through the real executable, from several ways in.
TEST(NativeTrace, WalkThroughTheScriptEngineEndsInsideTheStack) {
  struct Case {
    const char* name;
    const char* stage;  // calls get_stack_entry beyond the stack
  } cases[] = {
      {"stage", "get_stack_entry(1000)"},
      {"coroutine", "coroutine.wrap(function() get_stack_entry(1000) end)()"},
      {"metamethod",
       "local t = setmetatable({}, {__index = function() get_stack_entry(1000) end})\n"
       "local x = t.x"},
      {"sort comparator",
       "table.sort({3, 1, 2}, function(a, b) get_stack_entry(1000) return a < b end)"},
      {"after a hot loop",
       "local s = 0\n"
       "for i = 1, 100000 do s = s + i % 7 if i == 99999 then get_stack_entry(1000) end end"},
  };
  int print_line = sourceLine("vrell/debug.cpp", "void PrintDebugStack", "dumpStackTrace();");
  int handle_line = sourceLine("vrell/debug.cpp", "void HandleFailure", "PrintDebugStack();");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::GameDir g;
    // The stage runs the case when loaded, and its UI_Loop calls TriggerExit, so the game would
    // exit normally if nothing failed.
    g.write("vrell/wrap.lua", "function generic_wrap(f, ...) if f then return f(...) end end");
    g.write("data/stage.lua", std::string(c.stage) + "\nfunction UI_Loop() TriggerExit() end\n");
    harness::RunResult r = g.run({"--noreport", "--addr2line"});
    EXPECT_EQ(r.status, 255) << r.out;
    std::vector<std::string> ls = harness::lines(r.out);
    int start = harness::findLine(ls, "Stacktracing");
    ASSERT_GE(start, 0) << r.out;
    ASSERT_GE(ls.size(), static_cast<size_t>(start) + 5) << r.out;
    expectEntry(ls[start + 1], "vrell/debug.cpp", print_line, "PrintDebugStack()");
    expectEntry(ls[start + 2], "vrell/debug.cpp", handle_line, "HandleFailure(char const*, int)");
    Entry entry;
    ASSERT_TRUE(parseEntry(ls[start + 3], &entry)) << ls[start + 3];
    // The frame above HandleFailure must be scriptCheckFailed. rfind at position 0 is a prefix
    // test that ignores the parameter list.
    EXPECT_EQ(entry.function.rfind("scriptCheckFailed(", 0), 0u) << ls[start + 3];
    bool host_function = false;
    for (size_t i = start + 1; i + 1 < ls.size(); ++i) {
      ASSERT_TRUE(parseEntry(ls[i], &entry)) << ls[i];
      // The host function's frame must appear somewhere in the walk, which shows the walk climbed
      // out of the road into the binding.
      host_function |= entry.function == "get_stack_entry(lua_State*, int)";
    }
    EXPECT_TRUE(host_function) << r.out;
    // The trace ran to its end: no fault in the walk took the road again.
    EXPECT_EQ(ls.back(), "") << r.out;
    // A second failure during the walk would print the abrupt line instead of finishing the trace.
    EXPECT_FALSE(harness::contains(r.out, "Error in crash handling")) << r.out;
  }
}

}  // namespace
