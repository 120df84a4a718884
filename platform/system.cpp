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

// SIGTERM, SIGINT and SIGHUP (the terminal went away) ask the program to
// quit: the handler only notes it, and the next tick turns it into a quit
// event, since nothing in SDL may be called from a signal handler. The
// three are ours rather than SDL's (which would catch the first two the
// same way) so that the host can hear of them at once, through the hook,
// even while the main thread is busy in a script call.
volatile sig_atomic_t g_quit_signalled = 0;
void (*volatile g_quit_hook)() = nullptr;

void onQuitSignal(int) {
  g_quit_signalled = 1;
  if (void (*hook)() = g_quit_hook) hook();
}

void (*g_phase_begin)(const char*) = nullptr;
void (*g_phase_end)() = nullptr;

// Only where the signal was left to its default, as SDL does, so that a
// program started to ignore hang-ups (nohup) still does.
void catchQuitSignals() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa = {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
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
  catchQuitSignals();
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0)
    Logf("SDL could not start: %s", SDL_GetError());
  // A pad is not the keyboard: it plays the game whichever window has the
  // keyboard's focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    Logf("No pads: %s", SDL_GetError());
    return;
  }
  // Mappings for pads SDL does not know, in the format of SDL's game
  // controller database, from the game folder when it has them.
  SDL_RWops* db = SDL_RWFromFile("gamecontrollerdb.txt", "rb");
  if (db && SDL_GameControllerAddMappingsFromRW(db, 1) < 0)
    Logf("gamecontrollerdb.txt: %s", SDL_GetError());
}

// Alt+Enter and F11 switch fullscreen; the keys do nothing else. The Enter
// of an Alt+Enter is not a key of the game, so its release is kept back too.
bool System::TakeWindowKey(const void* raw) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return false;
  SDL_Keycode k = e.key.keysym.sym;
  bool enter = k == SDLK_RETURN || k == SDLK_KP_ENTER;
  if (e.type == SDL_KEYUP) {
    if (k == SDLK_F11) return true;
    if (enter && enter_taken_) {
      enter_taken_ = false;
      return true;
    }
    return false;
  }
  bool alt_enter = enter && (e.key.keysym.mod & KMOD_ALT) != 0;
  if (k != SDLK_F11 && !alt_enter) return false;
  if (alt_enter) enter_taken_ = true;
  if (!e.key.repeat) window()->ToggleFullscreen();
  return true;
}

void System::SetQuitSignalHook(void (*hook)()) { g_quit_hook = hook; }

void System::Think() {
  {
    PhaseMark phase("input");
    input()->BeginFrame();
    SDL_Event e;
    if (g_quit_signalled) {
      g_quit_signalled = 0;
      SDL_Event quit = {};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
    Input* in = input();
    // Fed, the live events are only drained (the window must keep answering
    // its display); a quit signal still ends the run.
    if (in->IsFed()) in->Feed();
    while (window()->IsCreated() && SDL_PollEvent(&e)) {
      if (in->IsFed()) {
        if (e.type == SDL_QUIT) window()->Destroy();
        continue;
      }
      if (e.type == SDL_QUIT ||
          (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
        InputHappening quit;
        quit.type = InputHappening::kQuit;
        in->Tap(quit);
        window()->Destroy();
        break;
      }
      if (TakeWindowKey(&e)) continue;
      in->HandleSdlEvent(&e);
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
  struct timespec ts = {static_cast<time_t>(wait / 1000000),
                        static_cast<long>(wait % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int System::GetTime() { return static_cast<int>(GetTimeMicro() / 1000); }

int64_t System::GetTimeMicro() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now() - g_start).count();
}
