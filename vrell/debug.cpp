#include "vrell/debug.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "vrell/failure_road.h"
#include "vrell/keep_frame.h"

namespace {

bool failing = false;
bool stack_trace_enabled = true;
void (*check_context_logger)() = nullptr;
bool exit_processing_enabled = true;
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
  if (check_context_logger && !failing && stack_trace_enabled) check_context_logger();
}

void setFailureHook(void (*hook)(const char*, int)) { failure_hook = hook; }

void disableExitProcessing() { exit_processing_enabled = false; }

VRELL_KEEP_FRAME void HandleFailure(const char* file, int line) {
  if (failing) {
    Logf("Error in crash handling somewhere, terminating extremely abruptly");
    seriouslyCrash();
  }
  failing = true;
  PrintDebugStack();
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
