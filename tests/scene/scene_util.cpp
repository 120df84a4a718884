/*
 * Runs the game from a temporary folder with a wrapper script and a stage script that has a Lua
 * prelude in front of it. The test steps the script through phases by creating files named go1,
 * go2 and so on, which the prelude's advance() looks for. start launches the process and finds its
 * window. grab reads that window's pixels from the X server into a Shot. The destructor closes the
 * window and ends the process.
 */
#include "scene_util.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdlib>

// After gtest: Xlib defines macros (None, Bool) that gtest uses as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace scene {

// Written as vrell/wrap.lua: it calls f with the remaining arguments when f is set, and does
// nothing when f is nil.
static const char kWrap[] = "function generic_wrap(f, ...) if f then return f(...) end end\n";

// advance looks for go<phase+1>, and release numbers its files from 1, so the first release moves
// phase from 0 to 1. With phased_shots(3, step), the third call after the start (or after a new
// phase) prints "shot <phase>".
static const char kPrelude[] =
    "phase = 0\n"
    "function advance()\n"
    "  local f = io.open('go' .. (phase + 1))\n"
    "  if f then f:close() phase = phase + 1 return true end\n"
    "  return false\n"
    "end\n"
    "function shot(n) print('shot ' .. n) io.stdout:flush() end\n"
    "function phased_shots(frames, step)\n"
    "  local wait = frames\n"
    "  return function()\n"
    "    if advance() then step() wait = frames end\n"
    "    wait = wait - 1\n"
    "    if wait == 0 then shot(phase) end\n"
    "  end\n"
    "end\n";

Game::Game(const std::string& stage, const std::vector<std::string>& args) : args_(args) {
  dir_.write("vrell/wrap.lua", kWrap);
  dir_.write("data/stage.lua", std::string(kPrelude) + stage);
}

Game::~Game() {
  if (proc_ && proc_->running()) {
    if (!window_.empty()) harness::closeWindow(window_);
    // A negative result from wait means the process did not end in time, so it is killed with
    // signal 9.
    if (proc_->wait(20) < 0) proc_->signal(9);
  }
}

bool Game::start() {
  proc_.reset(new harness::Process(dir_.command(args_), dir_.path()));
  // This game's own window: another test's game may still be closing.
  window_ = harness::findWindow("Plinkwell", proc_->pid(), 40);
  if (window_.empty())
    ADD_FAILURE() << "the game " << (proc_->running() ? "runs" : "ended") << ":\n"
                  << proc_->out() << proc_->err();
  return !window_.empty();
}

bool Game::waitFor(const std::string& text, double timeout) {
  bool ok = proc_->waitFor(text, timeout);
  if (!ok) ADD_FAILURE() << "no \"" << text << "\" in\n" << proc_->out() << proc_->err();
  return ok;
}

bool Game::startUntil(const std::string& text) { return start() && waitFor(text); }

void Game::release() {
  ++released_;
  dir_.write("go" + std::to_string(released_), "");
}

Shot Game::grab() {
  Shot s;
  Display* d = harness::openDisplay();
  if (!d) {
    ADD_FAILURE() << "no X display";
    return s;
  }
  // window_ holds the window id as decimal text.
  Window w = static_cast<Window>(std::stoul(window_));
  XWindowAttributes attr;
  XGetWindowAttributes(d, w, &attr);
  XImage* img = XGetImage(d, w, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
  if (img) {
    s.w = attr.width;
    s.h = attr.height;
    s.px.resize(static_cast<size_t>(s.w) * s.h);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        s.px[static_cast<size_t>(y) * s.w + x] = XGetPixel(img, x, y) & 0xFFFFFF;
    XDestroyImage(img);
  } else {
    ADD_FAILURE() << "XGetImage failed";
  }
  XCloseDisplay(d);
  // SCENE_SHOTS=folder keeps every picture for looking at.
  if (const char* keep = getenv("SCENE_SHOTS"))
    s.save(std::string(keep) + "/" + std::to_string(grabs_++) + ".png");
  return s;
}

void Shot::save(const std::string& png_path) const {
  SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      static_cast<uint32_t*>(surf->pixels)[y * surf->pitch / 4 + x] = at(x, y);
  IMG_SavePNG(surf, png_path.c_str());
  SDL_FreeSurface(surf);
}

}  // namespace scene
