#include "vrell/debug.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vrell/failure_road.h"
#include "vrell/keep_frame.h"

namespace {

// The thread whose failure road runs; zero before any failure.
std::atomic<pthread_t> road_owner{0};
bool stack_trace_enabled = true;
void (*check_context_logger)() = nullptr;
bool exit_processing_enabled = true;
void (*volatile road_start_hook)() = nullptr;
void (*volatile road_recording_hook)() = nullptr;

bool failing() { return road_owner.load() != 0; }

// The messages logged without memory: their bytes one after another, and
// where each one begins and ends. Room is taken with one atomic addition,
// so two threads may log at once; what does not fit is only written out.
constexpr size_t kQuietBytes = 64 * 1024;
constexpr size_t kQuietMessages = 1024;
char quiet_text[kQuietBytes];
struct QuietMessage {
  size_t begin, length;
};
QuietMessage quiet_messages[kQuietMessages];
std::atomic<size_t> quiet_used{0};
std::atomic<size_t> quiet_count{0};

void quietLog(const char* text, size_t length) {
  // Standard output, ended by a newline unless the text has one.
  struct iovec parts[2] = {{const_cast<char*>(text), length}, {const_cast<char*>("\n"), 1}};
  bool newline = length > 0 && text[length - 1] == '\n';
  ssize_t ignored = writev(1, parts, newline ? 1 : 2);
  (void)ignored;
  size_t at = quiet_used.fetch_add(length);
  size_t index = quiet_count.fetch_add(1);
  if (index >= kQuietMessages || at + length > kQuietBytes) return;
  memcpy(quiet_text + at, text, length);
  quiet_messages[index] = {at, length};
}
void (*failure_hook)(const char*, int) = nullptr;

}  // namespace

static std::vector<void (*)()> cfc;
std::vector<StackPrinter*> dbgstack;

// Never destroyed: a failure may still be logged while the exit runs the
// static destructors (abort() from an exit handler, for one).
std::deque<std::string>& dbgrecord() {
  static std::deque<std::string>* record = new std::deque<std::string>;
  return *record;
}

void seriouslyCrash() {
  if (!exit_processing_enabled) _exit(255);
  exit(-1);
}

void disableStackTrace() { stack_trace_enabled = false; }

void setCheckContextLogger(void (*logger)()) { check_context_logger = logger; }

void logCheckContext() {
  if (check_context_logger && !failing() && stack_trace_enabled) check_context_logger();
}

void setRoadStartHook(void (*hook)()) { road_start_hook = hook; }

void setRoadRecordingHook(void (*hook)()) { road_recording_hook = hook; }

void logWithoutMemory() { LogToRawFunction(quietLog); }

void forEachLogged(void (*fn)(const char* text, size_t length, void* data), void* data) {
  const std::deque<std::string>& record = dbgrecord();
  size_t quiet = std::min(quiet_count.load(), kQuietMessages);
  size_t skip = record.size() + quiet > 10000 ? record.size() + quiet - 10000 : 0;
  for (size_t i = skip; i < record.size(); ++i) fn(record[i].data(), record[i].size(), data);
  for (size_t i = skip > record.size() ? skip - record.size() : 0; i < quiet; ++i) {
    const QuietMessage& m = quiet_messages[i];
    fn(quiet_text + m.begin, m.length, data);
  }
}

void setFailureHook(void (*hook)(const char*, int)) { failure_hook = hook; }

void disableExitProcessing() { exit_processing_enabled = false; }

VRELL_KEEP_FRAME void HandleFailure(const char* file, int line) {
  pthread_t self = pthread_self(), owner = 0;
  if (!road_owner.compare_exchange_strong(owner, self)) {
    // Another thread's road ends the process; this one waits for that.
    if (!pthread_equal(owner, self))
      for (;;) pause();
    Logf("Error in crash handling somewhere, terminating extremely abruptly");
    seriouslyCrash();
  }
  if (void (*hook)() = road_start_hook) hook();
  PrintDebugStack();
  if (void (*hook)() = road_recording_hook) hook();
  if (failure_hook) failure_hook(file, line);
  Prepare911(file, line);
  seriouslyCrash();
}

void registerCrashFunction(void (*fct)()) { cfc.push_back(fct); }

void unregisterCrashFunction(void (*fct)()) {
  CHECK(cfc.size());
  CHECK(count(cfc.begin(), cfc.end(), fct) >= 1);
  cfc.erase(std::find(cfc.begin(), cfc.end(), fct));
}

void CrashHandler(const char*, int) {
  for (auto it = cfc.rbegin(); it != cfc.rend(); ++it) (*it)();
}

// ---------------------------------------------------------------------------
// The debug context stack

StackPrinter::StackPrinter() { dbgstack.push_back(this); }

// An entry destroyed out of order is taken off the stack before the check
// fails: its own part is already gone (its Print would be a call of the pure
// function) and every other entry is still alive to be printed. One that
// never registered (a copy) may meet an empty stack, whose back() is not to
// be read; it fails the same check.
StackPrinter::~StackPrinter() {
  if (dbgstack.empty() || dbgstack.back() != this) {
    auto self = std::find(dbgstack.begin(), dbgstack.end(), this);
    if (self != dbgstack.end()) dbgstack.erase(self);
    VRELL_CHECK_FAILED("dbgstack.back() == this");
  }
  dbgstack.pop_back();
}

StackString::StackString(const std::string& text) : text_(text) {}

void StackString::Print() const { Logf("  %s", text_.c_str()); }

VRELL_KEEP_FRAME void PrintDebugStack() {
  for (auto it = dbgstack.rbegin(); it != dbgstack.rend(); ++it) {
    Logf("Stack entry:\n");
    (*it)->Print();
  }
  Logf("End of stack\n");
  if (stack_trace_enabled) dumpStackTrace();
  VRELL_NO_TAIL_CALL();
}
