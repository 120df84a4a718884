#include "vrell/os.h"

#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

#include "vrell/debug.h"
#include "vrell/failure_road.h"
#include "vrell/init.h"
#include "vrell/keep_frame.h"

DEFINE_bool(addr2line, false, "Call addr2line for stack traces");

std::string loc_exename;
std::string directory_delimiter = "/";

extern char** environ;

// ---------------------------------------------------------------------------
// The fatal-signal handler

namespace {

// The handler runs the whole failure road (log, heap, files, fork), so its
// stack is generous. It lives apart from the main stack: a fault caused by
// running out of stack has no stack left to run a handler on.
constexpr size_t kAltStackSize = 256 * 1024;
alignas(16) char alt_stack[kAltStackSize];

// The signals that mean the program itself went wrong: its faults, and
// abort(), which a failed library assertion and std::terminate raise.
struct FatalSignal {
  int number;
  const char* name;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"},
};

const char* signalName(int signal) {
  for (const FatalSignal& s : kFatalSignals)
    if (s.number == signal) return s.name;
  return "unknown";
}

// An exception nobody caught: its text, then the failure road. The stack is
// still the thrower's (nothing was unwound), so the native trace shows where
// it came from.
[[noreturn]] void terminate_h() {
  if (std::exception_ptr caught = std::current_exception()) {
    try {
      std::rethrow_exception(caught);
    } catch (const std::exception& e) {
      Logf("Uncaught exception: %s\n", e.what());
    } catch (...) {
      Logf("Uncaught exception that is not a std::exception\n");
    }
  } else {
    Logf("std::terminate called without an exception\n");
  }
  CHECK(0);
  __builtin_unreachable();
}

}  // namespace

SignalHandler sighandler;

SignalHandler::SignalHandler() {
  stack_t ss = {};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  // The handler stays installed and runs on the alternate stack. No signal
  // is blocked while it runs, its own included: a second fault inside the
  // road (or abort() from an exit handler) comes back here and ends with the
  // road's "failure while failing" line instead of the system's default
  // action, which would end the process with nothing said.
  struct sigaction sa = {};
  sa.sa_handler = &SignalHandler::signal_h;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_ONSTACK | SA_NODEFER;
  for (const FatalSignal& s : kFatalSignals) sigaction(s.number, &sa, nullptr);
  std::set_terminate(terminate_h);
}

// The faulting stack is not to be walked: the trace goes off first. The
// interrupted code may hold any lock, so the log goes on without memory and
// the road ends without the exit handlers, which take some of them. A segmentation fault is what
// the "Error at" line of this handler means without more words; the other signals are named before
// it.
void SignalHandler::signal_h(int signal) {
  // The first entry takes the road, a second ends it abruptly; should even
  // that fault, nothing is left that could safely be logged.
  static volatile sig_atomic_t entries = 0;
  if (++entries > 2) _exit(255);
  logWithoutMemory();
  disableStackTrace();
  disableExitProcessing();
  if (signal != SIGSEGV) Logf("Fatal signal %s (%d)\n", signalName(signal), signal);
  CHECK(0);
}

// ---------------------------------------------------------------------------
// The native stack trace

namespace {

// Where the walk may read: the thread's stack. A caller's frame lies above
// its callee's, so every saved frame pointer must point higher than the one
// before and stay inside the stack. Code built without frame pointers (the C
// library's start-up, for one) and LuaJIT's interpreter, which keeps its own
// values in the frame-pointer register, leave other values there: the first
// link that fails ends the walk, so it never reads outside the stack.
uintptr_t stack_begin = 0;
uintptr_t stack_end = UINTPTR_MAX;

// The calling thread's stack into begin and end; unchanged when unknown.
void findStackBounds(uintptr_t* begin, uintptr_t* end) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &base, &size) == 0) {
    *begin = reinterpret_cast<uintptr_t>(base);
    *end = *begin + size;
  }
  pthread_attr_destroy(&attr);
}

void findStackBounds() { findStackBounds(&stack_begin, &stack_end); }

// Whether a frame (its saved frame pointer and return address) lies inside
// the stack from begin to end.
bool inStack(uintptr_t fp, uintptr_t begin, uintptr_t end) {
  return fp >= begin && fp % sizeof(void*) == 0 && fp <= end - 2 * sizeof(void*);
}

bool inStack(uintptr_t fp) { return inStack(fp, stack_begin, stack_end); }

// The stack of the thread prepared for a trace taken from a signal handler
// (prepareThreadTrace): found in advance, since finding it is no work for a
// signal handler.
uintptr_t traced_begin = 0;
uintptr_t traced_end = 0;

// A trace of another thread that the failure road prints instead of the
// failing thread's own (setRoadTrace).
constexpr size_t kRoadTraceMax = 32;
const void* road_trace[kRoadTraceMax];
size_t road_trace_count = 0;
bool road_trace_set = false;

// The frame `levels` saved frame pointers above frame, or null where the
// chain ends (a null link, or one that cannot be a caller's frame).
void* const* frameAbove(void* frame, unsigned levels) {
  uintptr_t fp = reinterpret_cast<uintptr_t>(frame);
  if (!inStack(fp)) return nullptr;
  for (unsigned i = 0; i < levels; ++i) {
    uintptr_t next = *reinterpret_cast<const uintptr_t*>(fp);
    if (next <= fp || !inStack(next)) return nullptr;
    fp = next;
  }
  return reinterpret_cast<void* const*>(fp);
}

}  // namespace

// A frame holds the caller's frame pointer, then the return address.
template <unsigned step, unsigned depth>
VRELL_KEEP_FRAME void StackTracer<step, depth>::printStack(std::vector<const void*>* out) {
  void* const* frame = frameAbove(__builtin_frame_address(0), depth);
  if (!frame) return;
  const void* ret = frame[1];
  if (!ret) return;
  out->push_back(ret);
  StackTracer<step, depth + step>::printStack(out);
  VRELL_NO_TAIL_CALL();
}

template <>
void StackTracer<1, 20>::printStack(std::vector<const void*>*) {}
template <>
void StackTracer<2, 41>::printStack(std::vector<const void*>*) {}

// Depth 1 reads the caller's frame, which every function here has.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wframe-address"
VRELL_KEEP_FRAME bool verifyInlined(const void* p) { return __builtin_return_address(1) == p; }

VRELL_KEEP_FRAME bool testInlined() {
  bool inlined = verifyInlined(__builtin_return_address(1));
  VRELL_NO_TAIL_CALL();
  return inlined;
}
#pragma GCC diagnostic pop

bool isUnoptimized() { return !testInlined(); }

namespace {

// Runs argv (found on the search path) with standard output in the file out
// (created or truncated first) and standard input empty, and waits for it.
// True when it ran and exited with status 0. No shell: every argument
// reaches the tool as it is.
bool runTool(const std::vector<std::string>& argv, const char* out) {
  int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int firstObject(struct dl_phdr_info* info, size_t, void* data) {
  *static_cast<uintptr_t*>(data) = info->dlpi_addr;
  return 1;
}

// The executable's load bias: what its code addresses are moved by at run
// time (non-zero for a position-independent executable).
uintptr_t loadBias() {
  uintptr_t bias = 0;
  dl_iterate_phdr(firstObject, &bias);
  return bias;
}

// The file addr2line reads. "/proc/self/exe" would name addr2line itself in
// its own process; "/proc/PID/exe" names this program's file, even after it
// was removed from the file system.
std::string toolExecutable() {
  std::string exe = exename();
  if (exe == "/proc/self/exe") exe = "/proc/" + std::to_string(getpid()) + "/exe";
  return exe;
}

// Resolves and logs the addresses; false (after logging why) when a tool
// could not be run. addr2line gets each return address less one, relative
// to the load address: the call instruction itself, so that a call ending
// a function is not read as the start of the next one.
bool logResolved(const std::vector<const void*>& addrs) {
  const char* const a2l_file = "addr2linetmp.txt";
  const char* const filt_file = "cppfilttmp.txt";
  std::vector<std::string> a2l = {"addr2line", "-f", "-e", toolExecutable()};
  uintptr_t bias = loadBias();
  for (const void* a : addrs) {
    char buf[32];
    snprintf(buf, sizeof buf, "%016" PRIxPTR, reinterpret_cast<uintptr_t>(a) - 1 - bias);
    a2l.push_back(buf);
  }
  if (!runTool(a2l, a2l_file)) {
    Logf("Couldn't call addr2line\n");
    return false;
  }
  std::vector<std::pair<std::string, std::string>> resolved;
  {
    std::ifstream in(a2l_file);
    std::string name, location;
    while (std::getline(in, name)) {
      if (!std::getline(in, location)) location.clear();
      resolved.emplace_back(name, location);
    }
  }
  remove(a2l_file);

  std::vector<std::string> filt = {"c++filt", "-n", "-s", "gnu-v3"};
  for (const auto& r : resolved) filt.push_back(r.first);
  if (!runTool(filt, filt_file)) {
    Logf("Couldn't call c++filt\n");
    return false;
  }
  {
    std::ifstream in(filt_file);
    std::string line;
    for (size_t k = 0; std::getline(in, line); ++k) {
      if (k >= resolved.size()) continue;
      if (!line.empty() && line[0] == '_') line.erase(0, 1);
      Logf("  %s - %s", resolved[k].second.c_str(), line.c_str());
    }
  }
  remove(filt_file);
  return true;
}

}  // namespace

namespace {

// The trace's lines after its heading: one address a line, or, with the
// flag addr2line, the resolved places; then a blank line.
void logAddresses(const void* const* addrs, size_t count) {
  if (!FLAGS_addr2line) {
    for (size_t i = 0; i < count; ++i)
      Logf("  %016" PRIxPTR, reinterpret_cast<uintptr_t>(addrs[i]));
  } else if (!logResolved(std::vector<const void*>(addrs, addrs + count))) {
    return;
  }
  Logf("\n");
}

}  // namespace

// Addresses are printed with 16 hexadecimal digits, the width of a 64-bit
// address, so that every line of a trace has the same width.
VRELL_KEEP_FRAME void dumpStackTrace() {
  if (road_trace_set) {
    Logf("Stacktracing\n");
    logAddresses(road_trace, road_trace_count);
    return;
  }
  findStackBounds();
  std::vector<const void*> addrs;
  if (testInlined()) {
    Logf("Stacktracing (inlined)\n");
    StackTracer<1, 1>::printStack(&addrs);
  } else {
    Logf("Stacktracing\n");
    StackTracer<2, 1>::printStack(&addrs);
  }
  logAddresses(addrs.data(), addrs.size());
}

void prepareThreadTrace() { findStackBounds(&traced_begin, &traced_end); }

// The interrupted instruction, then the return address of each frame along
// the saved frame pointers, with the links that the walk of the own stack
// follows. Reads only the thread's stack, found in advance.
size_t traceInterrupted(const void* context, const void** out, size_t max) {
  size_t n = 0;
#if defined(__x86_64__)
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  uintptr_t fp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
  if (max == 0 || traced_end == 0) return 0;
  out[n++] = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
  while (n < max && inStack(fp, traced_begin, traced_end)) {
    const uintptr_t* frame = reinterpret_cast<const uintptr_t*>(fp);
    if (frame[1] == 0) break;
    out[n++] = reinterpret_cast<const void*>(frame[1]);
    if (frame[0] <= fp) break;
    fp = frame[0];
  }
#else
  (void)context;
  (void)out;
  (void)max;
#endif
  return n;
}

void setRoadTrace(const void* const* addrs, size_t count) {
  road_trace_count = std::min(count, kRoadTraceMax);
  std::copy(addrs, addrs + road_trace_count, road_trace);
  road_trace_set = true;
}

// ---------------------------------------------------------------------------
// The executable

void set_exename(int* argc, const char*** argv) {
  CHECK(*argc >= 1);
  struct stat st;
  loc_exename = "/proc/self/exe";
  if (stat(loc_exename.c_str(), &st) != 0) {
    loc_exename = (*argv)[0];
    if (stat(loc_exename.c_str(), &st) != 0) loc_exename += ".exe";
  }
  exesize();
}

static InitterRegister set_exename_register(set_exename, -100);

std::string exename() { return loc_exename; }

int64_t exesize() {
  CHECK(loc_exename.size());
  struct stat st;
  if (stat(loc_exename.c_str(), &st) == 0) return st.st_size;
  Logf("Couldn't stat file %s\n", loc_exename.c_str());
  CHECK(0);
}

// ---------------------------------------------------------------------------
// Files and processes

std::string getTempFilename() {
  char path[] = "/tmp/vantu-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return std::string();
  close(fd);
  return path;
}

void SpawnProcess(const std::string& program, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.push_back(program.c_str());
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::string fallback = "/usr/games/" + program;
  spawnPrepared(argv.data(), program.c_str(), fallback.c_str());
}

namespace {

// The child's lines, each in one system call: after a fork in a program with
// threads, a lock that another thread held (the standard streams', the
// allocator's) stays taken in the child for good.
void childSays(const char* line) {
  ssize_t ignored = write(1, line, strlen(line));
  (void)ignored;
}

}  // namespace

// The child runs no fork handlers (_Fork, where the C library has it: fork
// is no function for a signal handler) and no exit processing: it ends in
// execv, or, when both fail, with status 255 through _exit once it has
// returned into the failure road, so it never runs the parent's exit
// handlers, which may wait for a lock taken before the fork.
void spawnPrepared(const char* const* argv, const char* program, const char* fallback) {
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
  if (_Fork() != 0) return;
#else
  if (fork() != 0) return;
#endif
  childSays("trying to execv\n");
  execv(program, const_cast<char* const*>(argv));
  childSays("execv failed :(\n");
  execv(fallback, const_cast<char* const*>(argv));
  childSays("execv *really* failed\n");
  disableExitProcessing();
}

std::string getConfigDirectory() {
  const char* home = getenv("HOME");
  if (!home) {
    struct passwd* pw = getpwuid(getuid());
    if (!pw || !pw->pw_dir || !*pw->pw_dir) return ".vantu" + directory_delimiter;
    home = pw->pw_dir;
  }
  return std::string(home) + directory_delimiter + ".vantu" + directory_delimiter;
}

void makeConfigDirectory() {
  CHECK(directory_delimiter.size() == 1);
  std::string dir = getConfigDirectory();
  const char delim = directory_delimiter[0];
  std::string path = dir.size() && dir[0] == delim ? directory_delimiter : std::string();
  bool first = true;
  size_t pos = 0;
  while (pos < dir.size()) {
    size_t end = dir.find(delim, pos);
    if (end == std::string::npos) end = dir.size();
    if (end > pos) {
      if (!first) path += delim;
      path.append(dir, pos, end - pos);
      first = false;
      wrap_mkdir(path);
    }
    pos = end + 1;
  }
}

int wrap_mkdir(const std::string& path) { return mkdir(path.c_str(), 0700); }

void outputDebugString(const std::string& text) {
  printf("%s", text.c_str());
  if (text.empty() || text.back() != '\n') printf("\n");
}
