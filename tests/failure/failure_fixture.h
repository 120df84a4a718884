// Running code that ends through the failure road, in a child process, and
// reading what it left behind.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace failure {

struct Ended {
  int status = -1;  // the child's exit status (128 + signal)
  std::string out;  // its standard output, with that of its descendants
  std::vector<std::string> lines;
  std::vector<int> orphans;  // exit statuses of processes it left running
};

// Runs fn in a forked child in cwd (unless empty) with the program's log
// function installed, the executable recorded and both flags off; waits for
// the child and then for every process the child started.
Ended runFailing(const std::function<void()>& fn, const std::string& cwd = "");

// Makes the processes that this program's children leave running (the
// reporter) its own children, so that waitOrphans can wait for them.
void adoptOrphans();
// Waits for every adopted process; their exit statuses, none if there were none.
std::vector<int> waitOrphans();

// The number of the first line of the source file rel (relative to the
// repository) that contains text, searching from the first line that
// contains after.
int sourceLine(const std::string& rel, const std::string& after, const std::string& text);

// "Error at FILE:LINE - CONDITION".
std::string errorAt(const std::string& file, int line, const std::string& cond);
// The error line of the check in the fatal-signal handler.
std::string faultLine();

// Places the fixture reporter in dir as "reporter".
void placeReporter(const harness::TempDir& dir);

// The argument vector the fixture reporter recorded in dir (empty if none).
std::vector<std::string> reporterArgs(const harness::TempDir& dir);

// The dump path of a "Wrote debug dump to PATH" line, or empty.
std::string dumpPath(const std::vector<std::string>& lines);

std::string slurp(const std::string& path);

using harness::lineStarting;

// Stores through a null pointer: the fault itself, not a report of it, even
// in a build that checks for undefined behaviour.
void writeThroughNull();

// Recurses until the stack runs out.
int overflowTheStack(int depth = 0);

// The size of the file at path, as the reporter receives it.
std::string sizeArgument(const std::string& path);

// ---------------------------------------------------------------------------
// The real executable failing

// Says "looping" once (written by the script, not logged), spends its frames
// in the interpreter, and fails once a file "go" appears in the working
// directory.
extern const char* const kLoopUntilGo;

// A game folder with the fixture reporter, a wrap that passes every call on,
// and data/stage.lua made of stage (which defines UI_Loop) and empty gcstep
// and render; its fuckshit prints "fuckshit" and keeps nothing.
std::unique_ptr<harness::GameDir> makeGame(const std::string& stage);

// How a game run ended: its status, its output, and the statuses of the
// processes it left (the reporter).
struct GameEnd {
  int status = -1;
  std::vector<std::string> out;
  std::vector<int> orphans;
};

// Runs the game of g (with extra environment entries) until it says
// "looping", then does what `strike` does to it, and waits for the end.
GameEnd strikeRunningGame(const harness::GameDir& g,
                          const std::function<void(harness::Process&)>& strike,
                          const std::vector<std::string>& env = {});
// The same, the strike being the signal number sent to the game.
GameEnd signalRunningGame(const harness::GameDir& g, int number);

// With a report: the dump holds every message logged before it was named,
// one line each, and the reporter got the place of the failure. The first
// `unlogged` lines of out are the script's own writes, not log messages.
void expectReport(const std::vector<std::string>& out, const harness::GameDir& g,
                  const std::vector<int>& orphans, const std::string& exe_size, int unlogged = 0);

}  // namespace failure
