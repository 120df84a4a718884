#include "platform/system.h"

#include <SDL.h>
#include <time.h>

#include <cerrno>
#include <chrono>

#include "platform/input.h"
#include "platform/log.h"
#include "platform/window.h"

namespace {
std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();
}

System* system() {
  static System the_system;
  return &the_system;
}

void System::Init() {
  g_start = std::chrono::steady_clock::now();
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0)
    Logf("SDL could not start: %s", SDL_GetError());
}

void System::Think() {
  input()->BeginFrame();
  SDL_Event e;
  while (window()->IsCreated() && SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT ||
        (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
      window()->Destroy();
      break;
    }
    input()->HandleSdlEvent(&e);
  }
  if (window()->IsCreated()) {
    window()->Draw();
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
