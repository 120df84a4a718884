// Abnormal ends other than a failed check or a segmentation fault: the
// other fatal signals, a second fault inside the failure road, an uncaught
// exception, the X display going away under a running game, and the
// signals that ask the game to quit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "failure_fixture.h"
#include "vrell/debug.h"
#include "vrell/debug_911.h"
#include "vrell/os.h"

using failure::Ended;
using failure::errorAt;
using failure::expectReport;
using failure::faultLine;
using failure::GameEnd;
using failure::kLoopUntilGo;
using failure::lineStarting;
using failure::makeGame;
using failure::runFailing;
using failure::signalRunningGame;
using failure::strikeRunningGame;
using harness::GameDir;
using harness::Process;

namespace {

const char kAbrupt[] = "Error in crash handling somewhere, terminating extremely abruptly";

std::string fatalLine(const char* name, int number) {
  return std::string("Fatal signal ") + name + " (" + std::to_string(number) + ")";
}

struct NamedSignal {
  int number;
  const char* name;
};
// A signal with its name: NAMED(SIGBUS) is {SIGBUS, "SIGBUS"}.
#define NAMED(sig) \
  NamedSignal { sig, #sig }

TEST(FatalSignal, FromOutsideTakesTheRoadAndNamesTheSignal) {
  const NamedSignal cases[] = {NAMED(SIGABRT), NAMED(SIGBUS), NAMED(SIGFPE), NAMED(SIGILL)};
  for (const NamedSignal& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<GameDir> g = makeGame(kLoopUntilGo);
    GameEnd e = signalRunningGame(*g, c.number);
    EXPECT_EQ(e.status, 255);
    ASSERT_EQ(harness::findLine(e.out, fatalLine(c.name, c.number)), 1);
    ASSERT_GE(e.out.size(), 6u);
    EXPECT_EQ(e.out[2], faultLine());
    EXPECT_EQ(e.out[3], "");
    EXPECT_EQ(e.out[4], "End of stack");
    EXPECT_EQ(e.out[5].compare(0, 20, "Wrote debug dump to "), 0) << "no native trace in between";
    expectReport(e.out, *g, e.orphans, failure::sizeArgument(harness::executable()), 1);
  }
}

// A debug-stack entry whose printing does something fatal: the road is
// already running when it happens.
struct EntryThat : StackPrinter {
  explicit EntryThat(void (*act)()) : act(act) {}
  void Print() const override { act(); }
  void (*act)();
};

TEST(FatalSignal, SecondFaultInsideTheRoadEndsAbruptly) {
  const std::string bus = fatalLine("SIGBUS", SIGBUS), fpe = fatalLine("SIGFPE", SIGFPE),
                    abrt = fatalLine("SIGABRT", SIGABRT), fault = faultLine();
  struct Case {
    const char* name;
    void (*first)();
    void (*second)();
    std::vector<std::string> expected;
  } cases[] = {
      {"a fault in the road of another signal",
       [] { raise(SIGBUS); },
       [] { failure::writeThroughNull(); },
       {bus, fault, "", "Stack entry:", fault, "", kAbrupt}},
      {"the same signal again",
       [] { raise(SIGFPE); },
       [] { raise(SIGFPE); },
       {fpe, fault, "", "Stack entry:", fpe, fault, "", kAbrupt}},
      {"abort in the road of a segmentation fault",
       [] { failure::writeThroughNull(); },
       [] { abort(); },
       {fault, "", "Stack entry:", abrt, fault, "", kAbrupt}},
  };
  for (const Case& c : cases) {
    Ended e = runFailing([&] {
      FLAGS_report = true;
      EntryThat entry(c.second);
      c.first();
    });
    EXPECT_EQ(e.status, 255) << c.name;
    EXPECT_EQ(e.lines, c.expected) << c.name << "\n" << e.out;
    EXPECT_TRUE(e.orphans.empty()) << c.name;
  }
}

TEST(FatalSignal, AbortFromAnExitHandlerAfterTheRoadEndsAbruptly) {
  Ended e = runFailing([] {
    atexit([] { abort(); });
    CHECK(getpid() == 0);
  });
  EXPECT_EQ(e.status, 255);
  ASSERT_GE(e.lines.size(), 4u) << e.out;
  EXPECT_EQ(std::vector<std::string>(e.lines.end() - 4, e.lines.end()),
            (std::vector<std::string>{fatalLine("SIGABRT", SIGABRT), faultLine(), "", kAbrupt}))
      << e.out;
}

TEST(FatalSignal, RoadOfASignalEndsWithoutTheExitHandlers) {
  Ended e = runFailing([] {
    atexit([] { Logf("exit handler ran\n"); });
    raise(SIGILL);
  });
  EXPECT_EQ(e.status, 255);
  EXPECT_EQ(e.lines, (std::vector<std::string>{fatalLine("SIGILL", SIGILL), faultLine(), "",
                                               "End of stack"}))
      << e.out;
}

// Exceptions leave through a function that may not throw: std::terminate
// runs at once, in the child, and no test framework catches them first.
void throwRuntimeError() { throw std::runtime_error("the widget broke"); }
void throwNumber() { throw 42; }
void callNoexcept(void (*fn)()) noexcept { fn(); }

TEST(UncaughtException, LogsItsTextThenTakesTheRoadWithATrace) {
  int line = failure::sourceLine("vrell/os.cpp", "void terminate_h", "CHECK(0)");
  struct Case {
    void (*thrower)();
    std::string message;
  } cases[] = {
      {throwRuntimeError, "Uncaught exception: the widget broke"},
      {throwNumber, "Uncaught exception that is not a std::exception"},
  };
  for (const Case& c : cases) {
    Ended e = runFailing([&] { callNoexcept(c.thrower); });
    EXPECT_EQ(e.status, 255);
    ASSERT_GE(e.lines.size(), 5u) << e.out;
    EXPECT_EQ(std::vector<std::string>(e.lines.begin(), e.lines.begin() + 5),
              (std::vector<std::string>{c.message, errorAt("vrell/os.cpp", line, "0"), "",
                                        "End of stack", "Stacktracing"}))
        << e.out;
  }
}

// A virtual display of the test's own, so that it can be taken away: Xvfb
// picks a free display number itself and writes it to its standard output.
class PrivateDisplay {
 public:
  PrivateDisplay()
      : server_({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                ".") {
    if (server_.waitFor("\n", 30)) name_ = ":" + harness::lines(server_.out()).front();
  }
  ~PrivateDisplay() {
    if (server_.running()) stop();
  }
  const std::string& name() const { return name_; }
  // Stops this server (and only it) and waits until it is gone.
  int stop() {
    server_.signal(SIGTERM);
    return server_.wait(30);
  }

 private:
  Process server_;
  std::string name_;
};

TEST(DisplayLost, KillingTheServerEndsTheGameThroughTheRoad) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  std::unique_ptr<GameDir> g = makeGame(kLoopUntilGo);
  GameEnd e = strikeRunningGame(*g, [&](Process&) { EXPECT_EQ(display.stop(), 0); },
                                {"DISPLAY=" + display.name()});
  EXPECT_EQ(e.status, 255);
  int lost = harness::findLine(e.out, "Lost the connection to the display " + display.name());
  ASSERT_EQ(lost, 1) << "the first word after the script's own";
  int error = lineStarting(e.out, "Error at vrell/core.cpp:");
  EXPECT_EQ(error, lost + 2);
  EXPECT_EQ(harness::findLine(e.out, "fuckshit"), lost + 1) << "the scripts had their say first";
  EXPECT_EQ(harness::findLine(e.out, "Stacktracing", error), error + 3);
  expectReport(e.out, *g, e.orphans, failure::sizeArgument(harness::executable()), 1);
}

TEST(QuitSignal, StopsAStuckCallAtOnceAndEndsAsBetweenFrames) {
  using clock = std::chrono::steady_clock;
  const NamedSignal cases[] = {NAMED(SIGTERM), NAMED(SIGINT), NAMED(SIGHUP)};
  for (const NamedSignal& c : cases) {
    SCOPED_TRACE(c.name);
    // Stuck in every frame, under the default limit of 5 s.
    std::unique_ptr<GameDir> g = makeGame(
        "local said = false\n"
        "function UI_Loop()\n"
        "  if not said then io.write('looping\\n') io.flush() said = true end\n"
        "  while true do end\n"
        "end\n");
    clock::time_point sent;
    GameEnd e = strikeRunningGame(*g, [&](Process& p) {
      p.signal(c.number);
      sent = clock::now();
    });
    double took = std::chrono::duration<double>(clock::now() - sent).count();
    EXPECT_EQ(e.status, 0);
    ASSERT_FALSE(e.out.empty());
    EXPECT_EQ(std::vector<std::string>(e.out.begin() + 1, e.out.end()),
              (std::vector<std::string>{"fuckshit", "lua closing", "lua closed", "exiting"}));
    // The stuck call at once, the one call of the last frame after a second.
    EXPECT_LT(took, 3);
    EXPECT_TRUE(e.orphans.empty());
  }
}

TEST(QuitSignal, HangUpEndsTheGameLikeTermAndInterrupt) {
  const NamedSignal cases[] = {NAMED(SIGTERM), NAMED(SIGINT), NAMED(SIGHUP)};
  for (const NamedSignal& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<GameDir> g = makeGame(kLoopUntilGo);
    GameEnd e = signalRunningGame(*g, c.number);
    EXPECT_EQ(e.status, 0);
    ASSERT_FALSE(e.out.empty());
    EXPECT_EQ(std::vector<std::string>(e.out.begin() + 1, e.out.end()),
              (std::vector<std::string>{"fuckshit", "lua closing", "lua closed", "exiting"}));
    EXPECT_TRUE(e.orphans.empty());
  }
}

}  // namespace
