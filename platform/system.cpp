#include "platform/system.h"

#include <SDL.h>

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
  if (window()->IsCreated()) window()->Draw();
}

int System::GetTime() { return static_cast<int>(GetTimeMicro() / 1000); }

int64_t System::GetTimeMicro() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now() - g_start).count();
}
