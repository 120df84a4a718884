// The failure road from a failed check or a fault to the exit: what it logs
// and in which order, the guard against failing while failing, the crash
// functions and the debug context stack.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "failure_fixture.h"
#include "vrell/debug.h"
#include "vrell/debug_911.h"
#include "vrell/os.h"

using failure::Ended;
using failure::errorAt;
using failure::faultLine;
using failure::runFailing;
using failure::sourceLine;

namespace {

// The expected error lines are built from this path, so it must be the name under which failing
// checks in this file are printed.
const char kThisFile[] = "tests/failure/road_test.cpp";

// The first lines of the output must be expected, line for line.
void expectStartsWith(const Ended& e, const std::vector<std::string>& expected) {
  // An ASSERT here leaves only this helper, not the test, and it stops the loop below from
  // indexing past the captured lines.
  ASSERT_GE(e.lines.size(), expected.size()) << e.out;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(e.lines[i], expected[i]) << "line " << i << "\n" << e.out;
}

// This holds the line of the CHECK in the function below, so that function has to stay on the very
// next line; the same holds for kBareCheckLine.
const int kCheckLine = __LINE__ + 1;
void failWithMessage() { CHECK(1 + 1 == 3, "extra %d and %s", 42, "text"); }
const int kBareCheckLine = __LINE__ + 1;
void failBare() { CHECK(false); }

TEST(FailureRoad, CheckLogsPlaceMessageStackAndTraceThenExits255) {
  struct Case {
    void (*fail)();
    std::string error, extra;
  } cases[] = {
      {failWithMessage, errorAt(kThisFile, kCheckLine, "1 + 1 == 3"), "extra 42 and text"},
      {failBare, errorAt(kThisFile, kBareCheckLine, "false"), ""},
  };
  for (const Case& c : cases) {
    Ended e = runFailing(c.fail);
    EXPECT_EQ(e.status, 255);
    expectStartsWith(e, {c.error, c.extra, "End of stack", "Stacktracing"});
    // One line per captured address, then a blank line that ends the output.
    size_t addresses = e.lines.size() - 5;
    // The four fixed lines plus the closing blank leave size minus five addresses, so three
    // addresses make eight lines. The capture keeps at most twenty.
    EXPECT_GE(addresses, 3u) << e.out;
    EXPECT_LE(addresses, 20u) << e.out;
    for (size_t i = 4; i + 1 < e.lines.size(); ++i)
      EXPECT_TRUE(testing::internal::RE::FullMatch(e.lines[i], "  [0-9a-f]{16}")) << e.lines[i];
    EXPECT_EQ(e.lines.back(), "");
    EXPECT_TRUE(e.orphans.empty());
  }
}

TEST(FailureRoad, ExtraArgumentsAreEvaluatedOnlyOnFailure) {
  int evaluated = 0;
  // The condition holds, so the format arguments, and with them the increment, must never run.
  // This runs in the test process itself, not through runFailing.
  CHECK(evaluated == 0, "%d", ++evaluated);
  EXPECT_EQ(evaluated, 0);
}

// Entries whose printing fails, to break the road while it runs.
struct FailingEntry : StackPrinter {
  // The string literal is a non-null pointer, so its negation is always false and the check fails
  // with that expression as its text.
  void Print() const override { CHECK(!"printing fails"); }
};
struct FaultingEntry : StackPrinter {
  void Print() const override { failure::writeThroughNull(); }
};

// An entry's Print runs while the road prints the stack. A failure or fault there logs its own
// line and ends the process at once with the abrupt line, with no end-of-stack line and no trace.
TEST(FailureRoad, FailureWhileFailingEndsAtOnce) {
  const std::string abrupt = "Error in crash handling somewhere, terminating extremely abruptly";
  int print_line = sourceLine(kThisFile, "struct FailingEntry", "CHECK(");
  struct Case {
    std::function<void()> fn;
    std::vector<std::string> expected;
  } cases[] = {
      {[] {
         FailingEntry entry;
         failBare();
       },
       {errorAt(kThisFile, kBareCheckLine, "false"), "",
        "Stack entry:", errorAt(kThisFile, print_line, "!\"printing fails\""), "", abrupt}},
      {[] {
         FaultingEntry entry;
         failBare();
       },
       {errorAt(kThisFile, kBareCheckLine, "false"), "", "Stack entry:", faultLine(), "", abrupt}},
  };
  for (Case& c : cases) {
    Ended e = runFailing([&] {
      // Reporting is switched on in the child, yet the expected lines stop at the abrupt line and
      // nothing is left in orphans.
      FLAGS_report = true;
      c.fn();
    });
    EXPECT_EQ(e.status, 255);
    EXPECT_EQ(e.lines, c.expected) << e.out;
    EXPECT_TRUE(e.orphans.empty());
  }
}

// A fault logs the fault line instead of an error at a source place, prints the debug stack and
// ends with no Stacktracing section, even when the stack has been used up.
TEST(FailureRoad, SegmentationFaultReportsWithoutNativeTrace) {
  struct Case {
    const char* name;
    void (*fault)();
  } cases[] = {
      {"null write", [] { failure::writeThroughNull(); }},
      {"raised", [] { raise(SIGSEGV); }},
      {"stack overflow", [] { failure::overflowTheStack(); }},
  };
  for (const Case& c : cases) {
    Ended e = runFailing([&] {
      StackString context("while faulting");
      c.fault();
    });
    EXPECT_EQ(e.status, 255) << c.name;
    EXPECT_EQ(e.lines, (std::vector<std::string>{
                           faultLine(), "", "Stack entry:", "  while faulting", "End of stack"}))
        << c.name << "\n"
        << e.out;
  }
}

// ---------------------------------------------------------------------------
// Crash functions

std::string calls;
void f() { calls += "f"; }
void g() { calls += "g"; }
void h() { calls += "h"; }

TEST(CrashFunctions, RunNewestFirstAndUnregisterTheFirstMatch) {
  calls.clear();
  // Registered as f, g, h, they run newest first, so calls reads hgf. CrashHandler returns here
  // instead of ending the process.
  registerCrashFunction(f);
  registerCrashFunction(g);
  registerCrashFunction(h);
  CrashHandler("x", 1);
  EXPECT_EQ(calls, "hgf");
  unregisterCrashFunction(h);
  unregisterCrashFunction(g);
  unregisterCrashFunction(f);

  calls.clear();
  registerCrashFunction(f);
  registerCrashFunction(g);
  registerCrashFunction(f);
  unregisterCrashFunction(f);  // the first f goes: g, f remain
  // Newest first over what remains gives fg, which shows the older f was the one removed. Once all
  // are unregistered, the handler calls nothing.
  CrashHandler("x", 1);
  EXPECT_EQ(calls, "fg");
  unregisterCrashFunction(g);
  unregisterCrashFunction(f);
  calls.clear();
  CrashHandler("x", 1);
  EXPECT_EQ(calls, "");
}

// An empty list fails the size check, and a list holding only g fails the count check. Each
// condition is also the text looked up in debug.cpp.
TEST(CrashFunctions, UnregisteringWhatIsNotThereIsFatal) {
  struct Case {
    void (*setup)();
    std::string condition;
  } cases[] = {
      {[] {}, "cfc.size()"},
      {[] { registerCrashFunction(g); }, "count(cfc.begin(), cfc.end(), fct) >= 1"},
  };
  for (const Case& c : cases) {
    Ended e = runFailing([&] {
      c.setup();
      unregisterCrashFunction(f);
    });
    int line =
        sourceLine("vrell/debug.cpp", "void unregisterCrashFunction", "CHECK(" + c.condition + ")");
    EXPECT_EQ(e.status, 255);
    expectStartsWith(
        e, {errorAt("vrell/debug.cpp", line, c.condition), "", "End of stack", "Stacktracing"});
  }
}

// ---------------------------------------------------------------------------
// The debug context stack

TEST(DebugStack, PrintsLiveEntriesInnermostFirst) {
  Ended e = runFailing([] {
    // The native trace is off, so each PrintDebugStack call gives only its entries and the
    // end-of-stack line, and the child exits with status 0.
    disableStackTrace();
    PrintDebugStack();
    StackString outer("outer work");
    {
      StackString inner("inner work");
      PrintDebugStack();
    }
    PrintDebugStack();
  });
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.lines, (std::vector<std::string>{"End of stack", "Stack entry:", "  inner work",
                                               "Stack entry:", "  outer work", "End of stack",
                                               "Stack entry:", "  outer work", "End of stack"}))
      << e.out;
}

TEST(DebugStack, TraceFollowsTheStackUntilSwitchedOff) {
  // The first call traces. disableStackTrace then holds for the second call, which prints only the
  // end-of-stack line.
  Ended e = runFailing([] {
    PrintDebugStack();
    disableStackTrace();
    PrintDebugStack();
  });
  EXPECT_EQ(e.status, 0);
  expectStartsWith(e, {"End of stack", "Stacktracing"});
  int blank = harness::findLine(e.lines, "");
  // The first blank ends the trace, so an index above two means at least one address stands
  // between Stacktracing and it.
  ASSERT_GT(blank, 2) << e.out;
  EXPECT_EQ(std::vector<std::string>(e.lines.begin() + blank + 1, e.lines.end()),
            std::vector<std::string>{"End of stack"});
}

TEST(DebugStack, DestroyingAnEntryThatIsNotInnermostIsFatal) {
  int line =
      sourceLine("vrell/debug.cpp", "StackPrinter::~StackPrinter", "dbgstack.back() == this");
  std::string error = errorAt("vrell/debug.cpp", line, "dbgstack.back() == this");
  struct Case {
    const char* name;
    void (*misuse)();
    std::vector<std::string> stack;  // what is printed of the stack after the error
  } cases[] = {
      {"outer destroyed first",
       [] {
         StackString* outer = new StackString("outer");
         // inner is never deleted, so it is still the innermost entry when outer's destructor
         // fails the check, and the stack printed after the error shows only inner.
         new StackString("inner");
         delete outer;
       },
       {"Stack entry:", "  inner", "End of stack"}},
      {"a copy never registered",
       [] {
         StackString original("original");
         // The copy is the point: made and destroyed, it must leave no entry.
         // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
         { StackString copy(original); }
       },
       {"Stack entry:", "  original", "End of stack"}},
      {"a copy on an empty stack",
       [] {
         StackString* original = new StackString("original");
         // original is deleted first and empties the stack. copy is destroyed when the lambda
         // returns and ends in the same error, with only the end-of-stack line after it.
         StackString copy(*original);
         delete original;
       },
       {"End of stack"}},
  };
  for (const Case& c : cases) {
    Ended e = runFailing([&] {
      disableStackTrace();
      c.misuse();
    });
    std::vector<std::string> expected = {error, ""};
    expected.insert(expected.end(), c.stack.begin(), c.stack.end());
    EXPECT_EQ(e.status, 255) << c.name;
    EXPECT_EQ(e.lines, expected) << c.name << "\n" << e.out;
  }
}

}  // namespace
