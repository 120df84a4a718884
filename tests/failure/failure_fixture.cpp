#include "failure_fixture.h"

#include <fcntl.h>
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

int lineStarting(const std::vector<std::string>& ls, const std::string& prefix, int from) {
  for (size_t i = from; i < ls.size(); ++i)
    if (ls[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  return -1;
}

__attribute__((no_sanitize("undefined"))) void writeThroughNull() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

int overflowTheStack(int depth) {
  if (depth < 0) return 0;
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  return overflowTheStack(depth + 1) + pad[0];
}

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
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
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
    _exit(0);
  }
  Ended e;
  int st = 0;
  waitpid(pid, &st, 0);
  e.status = decode(st);
  e.orphans = waitOrphans();
  e.out = slurp(out);
  e.lines = harness::lines(e.out);
  return e;
}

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

std::string sizeArgument(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(st.st_size)));
}

}  // namespace failure
