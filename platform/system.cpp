#include "platform/system.h"

#include <SDL.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>

#include "platform/input.h"
#include "platform/log.h"
#include "platform/window.h"

namespace {
std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

// A hang-up (the terminal went away) ends the program as SIGTERM and SIGINT
// do under SDL: the handler only notes it, and the next tick turns it into
// a quit event, since nothing in SDL may be called from a signal handler.
volatile sig_atomic_t g_hung_up = 0;

void (*g_phase_begin)(const char*) = nullptr;
void (*g_phase_end)() = nullptr;

void onHangUp(int) { g_hung_up = 1; }

// As SDL does for its two: only where the signal was left to its default,
// so a program started to ignore hang-ups (nohup) still does.
void catchHangUp() {
  struct sigaction old = {};
  if (sigaction(SIGHUP, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction sa = {};
  sa.sa_handler = onHangUp;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace

PhaseMark::PhaseMark(const char* name) : marked_(g_phase_begin != nullptr) {
  if (marked_) g_phase_begin(name);
}

PhaseMark::~PhaseMark() {
  if (marked_) g_phase_end();
}

void System::SetPhaseMarks(void (*begin)(const char* name), void (*end)()) {
  g_phase_begin = begin;
  g_phase_end = end;
}

System* system() {
  static System the_system;
  return &the_system;
}

void System::Init() {
  g_start = std::chrono::steady_clock::now();
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0)
    Logf("SDL could not start: %s", SDL_GetError());
  catchHangUp();
}

void System::Think() {
  {
    PhaseMark phase("input");
    input()->BeginFrame();
    SDL_Event e;
    if (g_hung_up) {
      g_hung_up = 0;
      SDL_Event quit = {};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
    while (window()->IsCreated() && SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT ||
          (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
        window()->Destroy();
        break;
      }
      input()->HandleSdlEvent(&e);
    }
  }
  if (window()->IsCreated()) {
    window()->Draw();
    PhaseMark phase("pace");
    Pace();
  }
}

// The deadline, when the next tick may begin, advances one frame time per
// tick. A waiting swap leaves the tick at or past it, so nothing is added; a
// swap that returns at once is followed by a sleep until it. After a tick
// that ran late by more than a frame the deadline starts afresh, so slow
// frames are not followed by a burst of fast ones.
void System::Pace() {
  if (!pacing_) return;
  if (interval_us_ == 0) {
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(window()->sdl());
    int hz = 0;
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0) hz = mode.refresh_rate;
    interval_us_ = 1000000 / (hz > 0 ? hz : 60);
  }
  int64_t now = GetTimeMicro();
  if (deadline_us_ == 0) deadline_us_ = now;
  deadline_us_ += interval_us_;
  if (now >= deadline_us_) {
    if (now - deadline_us_ > interval_us_) deadline_us_ = now;
    return;
  }
  int64_t wait = deadline_us_ - now;
  struct timespec ts = {static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int System::GetTime() { return static_cast<int>(GetTimeMicro() / 1000); }

int64_t System::GetTimeMicro() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now() - g_start).count();
}
