/*
 * Helpers for tests that drive the program into its failure handling. runFailing forks a child
 * that sets up the program's log function, flags and executable name, runs a function, and sends
 * its combined output to a temporary file. It then waits for the child and for any processes the
 * child left behind. Those processes can be collected only because this process is made a child
 * subreaper, so adoptOrphans must come before the failing run and waitOrphans after it. Other
 * helpers build a game folder with the fixture reporter, run or signal the real game, find line
 * numbers in the sources, and check a dump and the reporter's recorded arguments against the
 * output.
 */
#include "failure_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "vrell/core.h"
#include "vrell/debug.h"
#include "vrell/debug_911.h"
#include "vrell/os.h"

namespace failure {

namespace {

// Gives the exit code, or 128 plus the signal for a killed process, as a shell reports it; for
// example SIGSEGV (11) gives 139, and any other state gives -1.
int decode(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The attribute keeps the undefined-behaviour sanitizer from reporting the store instead of
// faulting, and volatile on both pointer and pointee keeps the store from being removed.
__attribute__((no_sanitize("undefined"))) void writeThroughNull() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

// Each frame holds a 4 KiB volatile array that is read after the recursive call returns, so the
// call is not a tail call and its frames cannot be dropped.
int overflowTheStack(int depth) {
  if (depth < 0) return 0;
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  return overflowTheStack(depth + 1) + pad[0];
}

// With PR_SET_CHILD_SUBREAPER, descendants whose parent exits are reparented to this process
// rather than to init, so waitpid here can collect them.
void adoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<int> waitOrphans() {
  std::vector<int> statuses;
  int st = 0;
  while (waitpid(-1, &st, 0) > 0) statuses.push_back(decode(st));
  return statuses;
}

Ended runFailing(const std::function<void()>& fn, const std::string& cwd) {
  adoptOrphans();
  harness::TempDir capture;
  std::string out = capture.file("out");
  // Flushing before fork keeps the parent's buffered output from being written a second time by
  // the child.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Standard output and error share one file, and O_APPEND lets the child and its descendants
    // write to it without overwriting each other.
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    // Exit code 126 separates a failed chdir from the function's own outcomes.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    LogToFunction(log_to_debugstring, false);
    FLAGS_report = false;
    FLAGS_addr2line = false;
    int argc = 1;
    const char* args[] = {"failure-test", nullptr};
    const char** argv = args;
    set_exename(&argc, &argv);
    fn();
    fflush(nullptr);
    // _exit skips the static destructors and atexit handlers copied from the test process.
    _exit(0);
  }
  Ended e;
  int st = 0;
  waitpid(pid, &st, 0);
  e.status = decode(st);
  // The child has been reaped, so anything it started, such as the reporter, is now a child of
  // this process.
  e.orphans = waitOrphans();
  e.out = slurp(out);
  e.lines = harness::lines(e.out);
  return e;
}

// Lines count from 1, and the search for text starts on the line that holds after, so if both are
// on one line, that line's number is returned. The result is -1 if text is never found or the file
// can't be read.
int sourceLine(const std::string& rel, const std::string& after, const std::string& text) {
  std::ifstream in(harness::sourceDir() + "/" + rel);
  std::string line;
  bool searching = after.empty();
  for (int n = 1; std::getline(in, line); ++n) {
    if (!searching && line.find(after) != std::string::npos) searching = true;
    if (searching && line.find(text) != std::string::npos) return n;
  }
  return -1;
}

std::string errorAt(const std::string& file, int line, const std::string& cond) {
  return "Error at " + file + ":" + std::to_string(line) + " - " + cond;
}

std::string faultLine() {
  return errorAt("vrell/os.cpp",
                 sourceLine("vrell/os.cpp", "void SignalHandler::signal_h", "CHECK(0)"), "0");
}

void placeReporter(const harness::TempDir& dir) {
  std::filesystem::copy_file(REPORTER_FIXTURE, dir.file("reporter"));
  chmod(dir.file("reporter").c_str(), 0755);
}

std::vector<std::string> reporterArgs(const harness::TempDir& dir) {
  if (!dir.exists("reporter-args.txt")) return {};
  return harness::lines(dir.read("reporter-args.txt"));
}

std::string dumpPath(const std::vector<std::string>& lines) {
  const std::string prefix = "Wrote debug dump to ";
  for (const std::string& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) return l.substr(prefix.size());
  return "";
}

// The size is cut to 32 bits and read as signed; for example, 3,000,000,000 bytes gives
// "-1294967296". An empty string is returned when stat fails.
std::string sizeArgument(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(st.st_size)));
}

const char* const kLoopUntilGo =
    "local said = false\n"
    "function UI_Loop(ms)\n"
    "  if not said then io.write('looping\\n') io.flush() said = true end\n"
    "  local t = os.clock() while os.clock() - t < 0.02 do end\n"
    "  local f = io.open('go') if f then f:close() error('told to fail') end\n"
    "end\n";

std::unique_ptr<harness::GameDir> makeGame(const std::string& stage) {
  std::unique_ptr<harness::GameDir> g(new harness::GameDir);
  g->write("vrell/wrap.lua", "function generic_wrap(f, ...) return f(...) end\n");
  g->write("data/stage.lua", stage +
                                 "function gcstep() end\n"
                                 "function render() end\n"
                                 "function fuckshit() print('fuckshit') return '' end\n");
  placeReporter(*g);
  return g;
}

GameEnd strikeRunningGame(const harness::GameDir& g,
                          const std::function<void(harness::Process&)>& strike,
                          const std::vector<std::string>& env) {
  adoptOrphans();
  GameEnd end;
  harness::Process p(g.command({}), g.path(), env);
  if (!p.waitFor("looping")) {
    ADD_FAILURE() << "the game did not start:\n" << p.out() << p.err();
    return end;
  }
  strike(p);
  end.status = p.wait();
  // A status of -1 is taken to mean the game is still running; it is killed and waited for so that
  // no process is left behind.
  if (end.status == -1) {
    ADD_FAILURE() << "the game did not end:\n" << p.out();
    p.signal(SIGKILL);
    p.wait();
  }
  end.orphans = waitOrphans();
  end.out = harness::lines(p.out());
  return end;
}

GameEnd signalRunningGame(const harness::GameDir& g, int number) {
  return strikeRunningGame(g, [number](harness::Process& p) { p.signal(number); });
}

namespace {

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

}  // namespace

void expectReport(const std::vector<std::string>& out, const harness::GameDir& g,
                  const std::vector<int>& orphans, const std::string& exe_size, int unlogged) {
  int wrote = lineStarting(out, "Wrote debug dump to ");
  ASSERT_GE(wrote, 0);
  // 20 is the length of "Wrote debug dump to ".
  std::string path = out[wrote].substr(20);
  std::vector<std::string> dump = harness::lines(slurp(path));
  // The dump must equal the output from the first logged line up to, but not including, the line
  // that names the dump.
  EXPECT_EQ(dump, std::vector<std::string>(out.begin() + unlogged, out.begin() + wrote));
  std::string file, line;
  ASSERT_TRUE(errorPlace(out, &file, &line));
  // Exactly one adopted process, the reporter, is expected, and it must have exited with 0.
  EXPECT_EQ(orphans, std::vector<int>{0});
  EXPECT_EQ(reporterArgs(g), (std::vector<std::string>{"reporter", "plinkwell", path,
                                                       "plinkwell-1.0", file, line, exe_size}));
  // The dump is removed from /tmp once it has been checked.
  unlink(path.c_str());
}

}  // namespace failure
