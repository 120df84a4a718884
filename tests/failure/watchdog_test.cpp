// The watchdog: a game stuck in a C function for good is reported through
// the failure road; fuckshit looping inside the road is interrupted; a road
// that does not finish is ended; a quit signal stops a stuck call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include "lauxlib.h"
}

#include "failure_fixture.h"
#include "vrell/debug.h"
#include "vrell/watchdog.h"

using failure::Ended;
using failure::errorAt;
using failure::GameEnd;
using failure::lineStarting;
using failure::makeGame;
using harness::GameDir;
using harness::inOrder;
using harness::Process;

namespace {

double seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Says "looping" (a write of the script's own, not logged) at its first
// frame, then does what `stuck` says every frame.
std::string stuckEveryFrame(const std::string& stuck) {
  return "local said = false\n"
         "function UI_Loop()\n"
         "  if not said then io.write('looping\\n') io.flush() said = true end\n"
         "  " +
         stuck +
         "\n"
         "end\n";
}

TEST(Watchdog, ACFunctionStuckForGoodIsReportedWithTheMainThreadsTrace) {
  // Opening a pipe that nobody writes to waits in the C library for good,
  // where no hook of the interpreter runs.
  std::unique_ptr<GameDir> g = makeGame(stuckEveryFrame("io.open('fifo', 'r')"));
  ASSERT_EQ(mkfifo(g->file("fifo").c_str(), 0600), 0);
  g->write("vrell/settings", "scriptlimit=1\n");
  double began = 0;
  GameEnd e = failure::strikeRunningGame(*g, [&](Process&) { began = seconds(); });
  double took = seconds() - began;
  EXPECT_EQ(e.status, 255);
  ASSERT_GE(e.out.size(), 8u);
  int line = failure::sourceLine("vrell/watchdog.cpp", "void reportStuck()", "CHECK(0)");
  EXPECT_EQ(std::vector<std::string>(e.out.begin(), e.out.begin() + 6),
            (std::vector<std::string>{"looping", "The frame loop has not moved for 3 s",
                                      errorAt("vrell/watchdog.cpp", line, "0"), "", "End of stack",
                                      "Stacktracing"}));
  // The main thread's trace: at least where it waits.
  EXPECT_TRUE(testing::internal::RE::FullMatch(e.out[6], "  [0-9a-f]{16}")) << e.out[6];
  EXPECT_GE(took, 2.9);
  EXPECT_LT(took, 6);
  failure::expectReport(e.out, *g, e.orphans, failure::sizeArgument(harness::executable()), 1);
}

TEST(Watchdog, FuckshitLoopingInsideTheRoadIsInterruptedAndTheRoadGoesOn) {
  std::unique_ptr<GameDir> g = makeGame(stuckEveryFrame("error('told to fail')"));
  // After the makeGame stage's own fuckshit.
  g->write("data/stage.lua", g->read("data/stage.lua") +
                                 "function fuckshit() print('fuckshit') while true do end end\n");
  int loop_line = static_cast<int>(harness::lines(g->read("data/stage.lua")).size());
  g->write("vrell/settings", "scriptlimit=1\n");
  GameEnd e = failure::strikeRunningGame(*g, [](Process&) {});
  EXPECT_EQ(e.status, 255);
  std::string out;
  for (const std::string& l : e.out) out += l + "\n";
  EXPECT_TRUE(inOrder(out, {"looping", "Crash", "data/stage.lua:4: told to fail", "fuckshit"}));
  int error = lineStarting(e.out, "Error at vrell/core.cpp:");
  ASSERT_GT(error, 0) << out;
  EXPECT_EQ(e.out[error + 1],
            "data/stage.lua:" + std::to_string(loop_line) + ": script did not return within 1 s");
  EXPECT_FALSE(harness::contains(out, "The frame loop has not moved")) << out;
  failure::expectReport(e.out, *g, e.orphans, failure::sizeArgument(harness::executable()), 1);
}

const int kCheckLine = __LINE__ + 1;
void failHere() { CHECK(getpid() == 0); }

TEST(Watchdog, AFailureRoadThatDoesNotFinishEndsAfterThreeLimits) {
  Ended e = failure::runFailing([] {
    FLAGS_scriptlimit = 1;
    lua_State* state = luaL_newstate();
    { ScriptCall first(state); }  // starts the watchdog
    // An exit handler that never returns: the 46 minutes the sanitizer
    // build once waited at exit for a lock taken before a fork.
    atexit([] {
      Logf("exit handler waits\n");
      for (;;) pause();
    });
    failHere();
  });
  EXPECT_EQ(e.status, 255);
  ASSERT_GE(e.lines.size(), 4u) << e.out;
  EXPECT_EQ(e.lines.front(),
            errorAt("tests/failure/watchdog_test.cpp", kCheckLine, "getpid() == 0"));
  EXPECT_EQ(std::vector<std::string>(e.lines.end() - 2, e.lines.end()),
            (std::vector<std::string>{"exit handler waits", "The failure road did not finish"}))
      << e.out;
}

}  // namespace
