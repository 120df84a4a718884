#include "vrell/watchdog.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

extern "C" {
#include "lua.h"
}

#include "platform/system.h"
#include "vrell/debug.h"
#include "vrell/os.h"

DEFINE_int(scriptlimit, 5, "Seconds a call into the scripts may run (0: no limit, no watchdog)");

// How it works. The main thread marks each call into the scripts (its
// number and when it began) and each finished frame in atomics, and reads
// no clock besides. The watchdog thread sleeps until the running call's
// deadline, or one limit when none runs (a call that begins meanwhile has
// its deadline later than that), or until a quit signal wakes it. To
// interrupt the call it sends SIGURG to the main thread, whose handler sets
// a count hook of one instruction on the thread that runs, the way the
// standalone interpreters stop a script on Ctrl-C: the hook raises the
// error at the next instruction. The engines are patched so that the hook
// reaches LuaJIT's compiled loops and the pattern matcher too (see
// lua/luajit/patches and lua/lua51/patches). A call that keeps catching
// the error is interrupted again every second.
//
// Why a signal to the main thread, not lua_sethook from the watchdog: the
// handler runs between two instructions of the main thread, so the hook's
// fields (and LuaJIT's dispatch table, which lua_sethook rewrites) are
// never written while the interpreter is halfway through changing them.
//
// When neither a frame has finished nor an interrupted call has returned
// for three limits, the main thread is stuck where no hook reaches (a C
// function, the driver, a lock): the watchdog takes the failure road itself
// with the main thread's native trace. Any failure road that has not ended
// three limits after it began (a lock taken before a fork, a signal that
// landed inside the allocator) is ended by SIGALRM with one line and
// _exit(255).

namespace {

enum Reason { kNone = 0, kLimit = 1, kQuit = 2 };

constexpr int64_t kSecond = 1000000000;
// How long after an interruption a call that still runs is interrupted again.
constexpr int64_t kAgain = kSecond;
constexpr size_t kTraceMax = 32;

int64_t now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// Fixed at start.
bool started = false;
bool on = false;
int limit_s = 0;
int64_t limit_ns = 0;
pthread_t main_thread;
sem_t wake;         // posted to wake the watchdog before its time
sem_t trace_taken;  // posted by the handler when the main thread's trace is taken
const char* limit_message = nullptr;

// Written by the main thread; read by the watchdog and the handler.
std::atomic<uint64_t> call{0};  // the running call's number, 0 when none
std::atomic<int64_t> call_began{0};
std::atomic<bool> call_emergency{false};  // the running call is the emergency hook's
bool in_emergency_hook = false;
std::atomic<int64_t> moved{0};  // a frame finished, or an interrupted call returned
uint64_t calls_made = 0;

// Written by the watchdog; read by the handler and the hook.
std::atomic<uint64_t> interrupt_call{0};  // the call to interrupt
std::atomic<int> interrupt_reason{kNone};

// Written by signal handlers; read by the watchdog.
std::atomic<int64_t> quit_at{0};  // the latest quit signal
std::atomic<int64_t> road_at{0};  // when the failure road began

// The main thread's trace, taken by the handler on the watchdog's request.
std::atomic<bool> trace_wanted{false};
const void* trace[kTraceMax];
size_t trace_count = 0;

// The main thread and its handler only: the running call's state, the hook
// the handler set (on which thread, over which hook of the scripts' own),
// and why the hook interrupted the call.
lua_State* call_state = nullptr;
lua_State* hooked = nullptr;
lua_Hook hooked_over = nullptr;
int hooked_over_mask = 0, hooked_over_count = 0;
volatile sig_atomic_t interrupted = kNone;
bool last_call_quit = false;

// The thread that runs: hooks belong to a thread in Lua 5.1 (and a
// coroutine may run), to the whole state in LuaJIT.
lua_State* runningThread(lua_State* state) {
#ifdef PLINKWELL_LUAJIT
  return state;
#else
  return lua_runningthread(state);
#endif
}

// Whether the hook set on thread s may be taken off from the main thread
// after the call: the state's own, always alive; a coroutine may have been
// collected, so its hook is left to take itself off when it runs.
bool hookReachable(lua_State* s) {
#ifdef PLINKWELL_LUAJIT
  (void)s;
  return true;
#else
  return s == call_state;
#endif
}

// Pushes "SOURCE:LINE: " of the innermost level that runs a line of a
// script (the matcher's C function is not one), or "".
void pushPlace(lua_State* s) {
  lua_Debug ar;
  for (int level = 0; lua_getstack(s, level, &ar); ++level) {
    lua_getinfo(s, "Sl", &ar);
    if (ar.currentline > 0) {
      lua_pushfstring(s, "%s:%d: ", ar.short_src, ar.currentline);
      return;
    }
  }
  lua_pushliteral(s, "");
}

void interruptHook(lua_State* s, lua_Debug*) {
  // Off again first, the hook of the scripts' own back, if they had one.
  // The handler must not set it again halfway through.
  sigset_t urgent, before;
  sigemptyset(&urgent);
  sigaddset(&urgent, SIGURG);
  pthread_sigmask(SIG_BLOCK, &urgent, &before);
#ifdef PLINKWELL_LUAJIT
  const bool set_here = true;  // one hook for every thread
#else
  const bool set_here = s == hooked;
#endif
  if (set_here) {
    lua_sethook(s, hooked_over, hooked_over_mask, hooked_over_count);
    hooked = nullptr;
  } else {
    lua_sethook(s, nullptr, 0, 0);
  }
  uint64_t running = call.load();
  bool wanted = running != 0 && interrupt_call.load() == running;
  int reason = interrupt_reason.load();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // A hook left on a coroutine by an earlier call that was not interrupted.
  if (!wanted) return;
  interrupted = reason;
  pushPlace(s);
  lua_pushstring(s, reason == kQuit ? "script stopped: the program is quitting" : limit_message);
  lua_concat(s, 2);
  lua_error(s);
}

// SIGURG, sent by the watchdog to the main thread: the trace it wants, and
// the hook of an interruption.
void onUrgent(int, siginfo_t*, void* context) {
  int saved_errno = errno;
  if (trace_wanted.exchange(false)) {
    trace_count = traceInterrupted(context, trace, kTraceMax);
    sem_post(&trace_taken);
  }
  uint64_t running = call.load();
  if (running != 0 && interrupt_call.load() == running && call_state) {
    // On the thread that runs now, unless it has the hook already (a
    // coroutine that got it may have stopped running before it fired).
    lua_State* target = runningThread(call_state);
    lua_Hook present = lua_gethook(target);
    if (present != interruptHook) {
      hooked_over = present;
      hooked_over_mask = lua_gethookmask(target);
      hooked_over_count = lua_gethookcount(target);
      hooked = target;
      lua_sethook(target, interruptHook, LUA_MASKCOUNT, 1);
    }
  }
  errno = saved_errno;
}

// SIGALRM: the failure road ran out of time.
void onRoadTimeout(int) {
  static const char line[] = "The failure road did not finish\n";
  ssize_t ignored = write(1, line, sizeof line - 1);
  (void)ignored;
  _exit(255);
}

unsigned roadSeconds() {
  return limit_s > INT_MAX / 3 ? INT_MAX : static_cast<unsigned>(3 * limit_s);
}

// The failure road began (on any thread, perhaps in a signal handler).
void roadStarted() {
  int64_t none = 0;
  if (!road_at.compare_exchange_strong(none, now())) return;
  alarm(roadSeconds());
  sem_post(&wake);
}

// A quit signal arrived (inside its handler).
void onQuit() {
  quit_at.store(now());
  sem_post(&wake);
}

// The main thread has not moved: the failure road, taken here, with the
// main thread's trace in place of this thread's own. The log goes without
// memory and the end without exit processing: the main thread may hold any
// lock. The scripts' state is the main thread's, so no traceback of it.
[[noreturn]] void reportStuck() {
  roadStarted();
  logWithoutMemory();
  setCheckContextLogger(nullptr);
  Logf("The frame loop has not moved for %u s", roadSeconds());
  trace_wanted.store(true);
  pthread_kill(main_thread, SIGURG);
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += 1;
  bool taken = false;
  while (!(taken = sem_clockwait(&trace_taken, CLOCK_MONOTONIC, &until) == 0) && errno == EINTR) {
  }
  if (taken && trace_count > 0)
    setRoadTrace(trace, trace_count);
  else
    disableStackTrace();
  disableExitProcessing();
  CHECK(0);
  __builtin_unreachable();
}

void sleepUntil(int64_t when) {
  timespec until = {static_cast<time_t>(when / kSecond), static_cast<long>(when % kSecond)};
  while (sem_clockwait(&wake, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
  }
}

void* watch(void*) {
  uint64_t seen = 0;           // the call last looked at
  int64_t interrupted_at = 0;  // when it was last interrupted (0: not yet)
  int64_t quit_seen = 0;       // the last quit signal acted on
  for (;;) {
    if (road_at.load()) {
      // SIGALRM ends the road if it does not end itself.
      sem_wait(&wake);
      continue;
    }
    int64_t t = now();
    int64_t next = t + limit_ns;
    uint64_t running = call.load();
    int64_t began = call_began.load();
    if (running != 0 && running == call.load()) {
      if (running != seen) {
        seen = running;
        interrupted_at = 0;
      }
      int64_t quit = quit_at.load();
      int64_t due = interrupted_at ? interrupted_at + kAgain : began + limit_ns;
      // A quit signal stops at once the call it found running; while the
      // program quits, a call may run for a second, but the emergency hook
      // keeps the limit.
      if (quit != quit_seen && began <= quit)
        due = t;
      else if (quit && !interrupted_at && !call_emergency.load() && began + kSecond < due)
        due = began + kSecond;
      if (t >= due) {
        quit_seen = quit;
        interrupt_reason.store(quit ? kQuit : kLimit);
        interrupt_call.store(running);
        pthread_kill(main_thread, SIGURG);
        interrupted_at = t;
        due = t + kAgain;
      }
      if (due < next) next = due;
    } else {
      quit_seen = quit_at.load();
    }
    int64_t stuck = moved.load() + 3 * limit_ns;
    if (t >= stuck) reportStuck();
    if (stuck < next) next = stuck;
    sleepUntil(next);
  }
  return nullptr;
}

void start() {
  started = true;
  if (FLAGS_scriptlimit <= 0) return;
  limit_s = FLAGS_scriptlimit;
  limit_ns = static_cast<int64_t>(limit_s) * kSecond;
  main_thread = pthread_self();
  prepareThreadTrace();
  sem_init(&wake, 0, 0);
  sem_init(&trace_taken, 0, 0);
  static char message[64];
  snprintf(message, sizeof message, "script did not return within %d s", limit_s);
  limit_message = message;
  moved.store(now());

  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  sa.sa_sigaction = onUrgent;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGURG, &sa, nullptr);
  struct sigaction alarm_sa = {};
  sigemptyset(&alarm_sa.sa_mask);
  alarm_sa.sa_handler = onRoadTimeout;
  sigaction(SIGALRM, &alarm_sa, nullptr);
  setRoadStartHook(roadStarted);
  system()->SetQuitSignalHook(onQuit);

  // The watchdog takes no signal meant for the program (the quit signals
  // are to reach the main thread) but the fatal ones and the road's alarm.
  sigset_t all, before;
  sigfillset(&all);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM}) sigdelset(&all, s);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  pthread_t thread;
  on = pthread_create(&thread, nullptr, watch, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (on) pthread_detach(thread);
}

}  // namespace

ScriptCall::ScriptCall(lua_State* state) {
  if (!started) start();
  on_ = on;
  if (!on_) return;
  outer_call_ = call.load();
  outer_start_ = call_began.load();
  outer_state_ = call_state;
  outer_interrupted_ = interrupted;
  outer_emergency_ = call_emergency.load();
  call_emergency.store(in_emergency_hook);
  call_state = state;
  interrupted = kNone;
  last_call_quit = false;
  call_began.store(now());
  call.store(++calls_made);
}

ScriptCall::~ScriptCall() {
  if (!on_) return;
  // From here the handler leaves the call alone.
  call.store(0);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (hooked) {
    if (hookReachable(hooked))
      lua_sethook(hooked, hooked_over, hooked_over_mask, hooked_over_count);
    hooked = nullptr;
  }
  int reason = interrupted;
  if (reason != kNone) moved.store(now());
  last_call_quit = reason == kQuit;
  call_state = outer_state_;
  interrupted = outer_interrupted_;
  call_began.store(outer_start_);
  call_emergency.store(outer_emergency_);
  call.store(outer_call_);
}

EmergencyHookCall::EmergencyHookCall() : outer_(in_emergency_hook) { in_emergency_hook = true; }

EmergencyHookCall::~EmergencyHookCall() { in_emergency_hook = outer_; }

int limitedPcall(lua_State* state, int nargs, int nresults, int errfunc) {
  ScriptCall limit(state);
  return lua_pcall(state, nargs, nresults, errfunc);
}

bool lastCallQuit() { return last_call_quit; }

void frameFinished() {
  if (on) moved.store(now());
}
