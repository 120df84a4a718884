#include "platform/window.h"

#include <GL/gl.h>
#include <SDL.h>

#include <algorithm>
#include <cstdlib>

#include "platform/frame.h"
#include "platform/log.h"
#include "platform/system.h"

KeshWindow* window() {
  static KeshWindow the_window;
  return &the_window;
}

void KeshWindow::SetTitle(const std::string& title) {
  title_ = title;
  if (sdl_) SDL_SetWindowTitle(sdl_, title.c_str());
}

static bool set(const char* name) {
  const char* v = getenv(name);
  return v && *v;
}

bool KeshWindow::Create(int width, int height, bool resizable, const KeshWindowSettings& settings) {
  // SDL would fall back to drawing off screen; a game with no screen to show
  // on is an error, unless a video driver was asked for by name.
  if (!set("SDL_VIDEODRIVER") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    Logf("Cannot open the window: no display (DISPLAY is not set)");
    return false;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    Logf("Cannot open the window: %s", SDL_GetError());
    return false;
  }
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  if (settings.multisample > 0) {
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, settings.multisample);
  }
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
  if (resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
  sdl_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                          height, flags);
  if (!sdl_) {
    Logf("Cannot open the window: %s", SDL_GetError());
    return false;
  }
  gl_ = SDL_GL_CreateContext(sdl_);
  if (!gl_) {
    Logf("Cannot make an OpenGL context: %s", SDL_GetError());
    SDL_DestroyWindow(sdl_);
    sdl_ = nullptr;
    return false;
  }
  width_ = width;
  height_ = height;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  return true;
}

void KeshWindow::SetVSync(bool on) {
  if (sdl_) SDL_GL_SetSwapInterval(on ? 1 : 0);
}

// The frames are not deleted here: the host's objects may still refer to them
// while it shuts down after the window has gone.
void KeshWindow::Destroy() {
  if (!sdl_) return;
  SDL_GL_DeleteContext(gl_);
  SDL_DestroyWindow(sdl_);
  gl_ = nullptr;
  sdl_ = nullptr;
}

void KeshWindow::AddFrame(KeshFrame* frame, int layer) {
  frames_.push_back(Entry{frame, layer});
  std::stable_sort(frames_.begin(), frames_.end(),
                   [](const Entry& a, const Entry& b) { return a.layer < b.layer; });
  frame->SetWindow(this);
}

void SetFrameState(int width, int height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, width, height, 0, -1, 1);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1, 1, 1, 1);
  glClearColor(0, 0, 0, 1);
  // Depth and stencil share one buffer: clearing only the depth would keep
  // the stencil bits of every pixel, which costs a read and a write where
  // clearing both is one fill.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void KeshWindow::Draw() {
  {
    PhaseMark phase("render");
    SDL_GL_MakeCurrent(sdl_, gl_);
    drawing_ = true;
    SetFrameState(width_, height_);
    for (const Entry& e : frames_) {
      KeshFrame* f = e.frame;
      f->UpdateSize(width_, height_);
      f->SetPosition((width_ - f->GetWidth()) / 2, (height_ - f->GetHeight()) / 2, 0, 0, width_,
                     height_);
      if (f->IsVisible()) f->Render();
    }
    drawing_ = false;
  }
  PhaseMark phase("swap");
  SDL_GL_SwapWindow(sdl_);
}
