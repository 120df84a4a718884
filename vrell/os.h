// Operating-system services: the fatal-signal handler, the native
// stack trace, the executable's path and size, temporary files, child
// processes and the per-user configuration directory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vrell/args.h"

DECLARE_bool(addr2line);

// Installs the handler of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, and
// the handler of uncaught C++ exceptions, when constructed; the program's
// one instance, `sighandler`, does so during static initialisation. The
// signal handler runs on an alternate signal stack, so that running out of
// stack is reported too.
class SignalHandler {
 public:
  SignalHandler();
  // Switches the native trace off, logs "Fatal signal NAME (NUMBER)" for
  // every signal but SIGSEGV, and fails a check "0".
  static void signal_h(int signal);
};
extern SignalHandler sighandler;

// The trace itself, dumpStackTrace, is declared in vrell/failure_road.h.

// Makes ready what traceInterrupted needs to trace the calling thread: call
// it on that thread, once, before the trace may be wanted.
void prepareThreadTrace();
// In a signal handler (SA_SIGINFO) running on the prepared thread, context
// being its third argument: the interrupted instruction's address, then the
// return addresses along the saved frame pointers, into out (at most max);
// their count, 0 when they cannot be had. Async-signal-safe.
size_t traceInterrupted(const void* context, const void** out, size_t max);
// From now on the failure road's native trace is addrs[0 .. count - 1] (at
// most 32 of them), a trace of another thread, instead of the walk of the
// failing thread's own stack.
void setRoadTrace(const void* const* addrs, size_t count);

// Records the return addresses of the active calls into out by walking the
// saved frame pointers. Member (step, depth) reads the frame depth levels
// above its own and hands on to member (step, depth + step); members (1, 20)
// and (2, 41) end the walk.
template <unsigned step, unsigned depth>
struct StackTracer {
  static void printStack(std::vector<const void*>* out);
};

// True when the tracer's calls were merged into one frame by inlining.
bool testInlined();
// Whether the return address of the caller's frame equals p; a real call.
bool verifyInlined(const void* p);
bool isUnoptimized();

// The path of the running executable, recorded at start-up by set_exename
// (initialiser, priority -100): "/proc/self/exe" where the system has it,
// else the program name from the command line.
extern std::string loc_exename;
void set_exename(int* argc, const char*** argv);
std::string exename();
// The size of the executable file; fatal when it cannot be examined.
int64_t exesize();

// A new, empty file "/tmp/vantu-XXXXXX" (owner read and write only); its
// path, or an empty string when no file could be made.
std::string getTempFilename();

// Starts program (from the working directory, else from /usr/games/) with
// args and returns at once. The child logs its progress and, when neither
// can be run, returns from here too, with exit processing switched off
// (disableExitProcessing): it ends with status 255 through _exit.
void SpawnProcess(const std::string& program, const std::vector<std::string>& args);
// The same with everything made ready: argv (null-terminated; its first
// element is the program's name) is run from the file program, else from
// fallback. Needs no memory, so the road after a fatal signal can use it.
void spawnPrepared(const char* const* argv, const char* program, const char* fallback);

// HOME + "/.vantu/". When HOME is not set, the home directory of the user in
// the password database stands in for it; when that is unknown too, the
// directory is ".vantu/" in the working directory.
std::string getConfigDirectory();
// Creates the configuration directory and every missing directory above it.
void makeConfigDirectory();
// The separator of path components: "/".
extern std::string directory_delimiter;
// mkdir with permissions 0700; the C library's result.
int wrap_mkdir(const std::string& path);

// Prints text and a newline unless text already ends with one.
void outputDebugString(const std::string& text);
