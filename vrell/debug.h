// The fatal check, the one failure road of the program, the crash-function
// list, the recent-log record and the debug context stack.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "platform/log.h"

// Logs "Error at FILE:LINE - CONDITION", then the extra message (printf-style
// arguments, evaluated only on failure; an empty log call when there are
// none), then ends the process through HandleFailure. The platform assertion
// after it is a backstop that HandleFailure never lets run.
#define CHECK(cond, ...) \
  do { \
    if (!(cond)) VRELL_CHECK_FAILED(#cond, __VA_ARGS__); \
  } while (0)

// The failing half of CHECK, for a condition that cannot be written as one
// safe expression; text is the condition as the message should show it.
#define VRELL_CHECK_FAILED(text, ...) \
  do { \
    logCheckContext(); \
    Logf("Error at %s:%d - %s\n", __FILE__, __LINE__, text); \
    Logf(__VA_ARGS__); \
    HandleFailure(__FILE__, __LINE__); \
    __AssertionFailure(__FILE__, __LINE__, text); \
  } while (0)

// What the program was doing when a check failed, logged before its "Error
// at" line: the host installs a logger of the scripts' traceback, so that a
// check inside a function a script called names the script's place. Not
// called while the program is already failing or after a fault (the state
// it would read may be the broken one).
void setCheckContextLogger(void (*logger)());
void logCheckContext();

// Prints the debug stack and the native trace, sends the crash report and
// exits with status 255. A second call (a failure while failing) logs one
// line and exits at once. A call from another thread while one thread's
// road runs waits for that road to end the process. Does not return.
[[noreturn]] void HandleFailure(const char* file, int line);

// hook runs first when the failure road begins, on the failing thread and
// perhaps inside a signal handler, so it must be async-signal-safe: the
// watchdog starts the road's deadline there.
void setRoadStartHook(void (*hook)());
// hook runs on the failure road, after the debug stack is printed and before
// the report, whether or not a report is made: the run's recording is
// finished there. It must be async-signal-safe. Null for none.
void setRoadRecordingHook(void (*hook)());

// Switches the log, for the rest of the process, to a way that needs no
// memory and no lock: each message goes to standard output in one system
// call and into a buffer made at start-up, after the recent-log record. The
// fatal-signal handler and the watchdog do this before their road: the code
// they interrupted may hold the allocator's or the standard streams' lock.
// Async-signal-safe.
void logWithoutMemory();

// Every kept message, oldest first: those of the recent-log record, then
// those of logWithoutMemory, the newest 10000 of them in all. fn gets each
// message's bytes, as logged. Async-signal-safe.
void forEachLogged(void (*fn)(const char* text, size_t length, void* data), void* data);
// A step of the road for a part that keeps something until the end (the
// frame profile): HandleFailure calls hook(file, line) once, after the debug
// stack and before the report. One hook; a later call replaces it.
void setFailureHook(void (*hook)(const char* file, int line));

// exit(-1): the process ends with status 255 after the normal exit processing,
// or, once disableExitProcessing was called, with _exit(255) without it.
[[noreturn]] void seriouslyCrash();

// Switches the native trace of PrintDebugStack off for good. The fault
// handler does this: the stack it would walk is the one that faulted.
void disableStackTrace();

// Makes the final exit skip the exit handlers and static destructors for
// good. The fatal-signal handler does this: the code it interrupted may hold
// locks that they take (Xlib's, for one), and the process would hang.
void disableExitProcessing();

// Crash functions: kept for a host that wants them run; the failure road
// itself does not call them.
void registerCrashFunction(void (*fct)());
// Removes the first registration of fct; fatal if there is none.
void unregisterCrashFunction(void (*fct)());
// Calls every registered function, the most recently registered first.
void CrashHandler(const char* file, int line);

// The newest log messages, oldest first (the log function keeps at most 10000);
// made on first use and never destroyed.
std::deque<std::string>& dbgrecord();

// An entry of the debug context stack: it is on the stack while it lives.
// Entries live in automatic storage, one scope inside another; destroying
// one that is not the innermost is fatal.
class StackPrinter {
 public:
  StackPrinter();
  // Logs what the entry describes.
  virtual void Print() const = 0;
  virtual ~StackPrinter();
};

// An entry with a fixed text, printed as "  TEXT".
class StackString : public StackPrinter {
 public:
  explicit StackString(const std::string& text);
  void Print() const override;

 private:
  std::string text_;
};

// The live entries, outermost first. They add and remove themselves.
extern std::vector<StackPrinter*> dbgstack;

// Logs "Stack entry:" and the text of every live entry, innermost first,
// then "End of stack" and, unless switched off, the native stack trace.
void PrintDebugStack();
