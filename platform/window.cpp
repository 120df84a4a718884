#include "platform/window.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "platform/frame.h"
#include "platform/log.h"
#include "platform/system.h"

// After SDL_syswm.h, which includes Xlib: its macros (None, Bool) must not
// meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

KeshWindow* window() {
  static KeshWindow the_window;
  return &the_window;
}

void KeshWindow::SetTitle(const std::string& title) {
  title_ = title;
  if (sdl_) SDL_SetWindowTitle(sdl_, title.c_str());
}

namespace {

// The framebuffer-object entry points (OpenGL 3.0, or ARB_framebuffer_object
// before it), looked up once a context exists.
struct FboApi {
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
  PFNGLGENRENDERBUFFERSPROC GenRenderbuffers = nullptr;
  PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers = nullptr;
  PFNGLBINDRENDERBUFFERPROC BindRenderbuffer = nullptr;
  PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
  PFNGLBLITFRAMEBUFFERPROC BlitFramebuffer = nullptr;

  // False when the context has no framebuffer objects.
  bool load() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    bool core = version && std::atoi(version) >= 3;
    if (!core && !SDL_GL_ExtensionSupported("GL_ARB_framebuffer_object")) return false;
    auto get = [](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(SDL_GL_GetProcAddress(name));
      return fn != nullptr;
    };
    return get(GenFramebuffers, "glGenFramebuffers") &&
           get(DeleteFramebuffers, "glDeleteFramebuffers") &&
           get(BindFramebuffer, "glBindFramebuffer") &&
           get(GenRenderbuffers, "glGenRenderbuffers") &&
           get(DeleteRenderbuffers, "glDeleteRenderbuffers") &&
           get(BindRenderbuffer, "glBindRenderbuffer") &&
           get(RenderbufferStorage, "glRenderbufferStorage") &&
           get(FramebufferRenderbuffer, "glFramebufferRenderbuffer") &&
           get(CheckFramebufferStatus, "glCheckFramebufferStatus") &&
           get(BlitFramebuffer, "glBlitFramebuffer");
  }
} fbo;

// Whether a window manager runs on the window's X display: one that follows
// the desktop conventions names itself on the root window. Other systems
// always have one.
bool hasWindowManager(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  Display* d = info.info.x11.display;
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == 0) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                  &format, &count, &after, &data) == Success &&
               data && count == 1;
  if (data) XFree(data);
  return found;
}

}  // namespace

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
  scalable_ = fbo.load();
  if (scalable_) {
    SDL_SetWindowResizable(sdl_, SDL_TRUE);
    SDL_SetWindowMinimumSize(sdl_, std::max(1, width / 2), std::max(1, height / 2));
  } else {
    Logf("No framebuffer objects: the window keeps its size of %dx%d", width, height);
  }
  return true;
}

// Made when the window first differs from the frame in size (a window kept
// at the frame's size needs no memory for it). The frame's buffers match
// the window's own: the same depth and stencil bits, and alpha only where
// the window has it, so that blending with the destination's alpha and
// reading pixels back give what they would in the window. A framebuffer
// that cannot be made complete is given up for good, with a log line: the
// frame then stays unscaled in a corner of the window.
bool KeshWindow::makeFrameBuffer() {
  fbo.BindFramebuffer(GL_FRAMEBUFFER, 0);
  GLint alpha_bits = 0;
  glGetIntegerv(GL_ALPHA_BITS, &alpha_bits);
  fbo.GenRenderbuffers(1, &color_rb_);
  fbo.BindRenderbuffer(GL_RENDERBUFFER, color_rb_);
  fbo.RenderbufferStorage(GL_RENDERBUFFER, alpha_bits > 0 ? GL_RGBA8 : GL_RGB8, width_, height_);
  fbo.GenRenderbuffers(1, &depth_rb_);
  fbo.BindRenderbuffer(GL_RENDERBUFFER, depth_rb_);
  fbo.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width_, height_);
  fbo.BindRenderbuffer(GL_RENDERBUFFER, 0);
  fbo.GenFramebuffers(1, &fbo_);
  fbo.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
  fbo.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_rb_);
  fbo.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              depth_rb_);
  // Completeness alone decides: the error flags are the scripts' to read.
  if (fbo.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
  Logf("Cannot make the frame's framebuffer: the frame is not scaled");
  scalable_ = false;
  fbo.BindFramebuffer(GL_FRAMEBUFFER, 0);
  fbo.DeleteFramebuffers(1, &fbo_);
  fbo.DeleteRenderbuffers(1, &color_rb_);
  fbo.DeleteRenderbuffers(1, &depth_rb_);
  fbo_ = color_rb_ = depth_rb_ = 0;
  return false;
}

KeshWindow::Rect KeshWindow::viewIn(int w, int h) const {
  Rect r;
  if (width_ <= 0 || height_ <= 0 || w <= 0 || h <= 0) return r;
  // The larger picture that fits: whole-window width when the window is
  // relatively wider than the frame is tall, whole height otherwise.
  if (static_cast<int64_t>(w) * height_ <= static_cast<int64_t>(h) * width_) {
    r.w = w;
    r.h = static_cast<int>((static_cast<int64_t>(w) * height_ + width_ / 2) / width_);
  } else {
    r.h = h;
    r.w = static_cast<int>((static_cast<int64_t>(h) * width_ + height_ / 2) / height_);
  }
  r.x = (w - r.w) / 2;
  r.y = (h - r.h) / 2;
  return r;
}

KeshWindow::Rect KeshWindow::GetView() const {
  if (!sdl_) return viewIn(width_, height_);
  if (!scalable_) return Rect{0, 0, width_, height_};
  int w = 0, h = 0;
  SDL_GetWindowSize(sdl_, &w, &h);
  return viewIn(w, h);
}

void KeshWindow::WindowToFrame(int wx, int wy, int* fx, int* fy) const {
  if (!sdl_) {
    *fx = wx;
    *fy = wy;
    return;
  }
  Rect v = GetView();
  // The frame pixel under the centre of the window pixel.
  auto map = [](int p, int origin, int extent, int size) {
    if (extent <= 0) return 0;
    int64_t f = ((2 * static_cast<int64_t>(p - origin) + 1) * size) / (2 * extent);
    return static_cast<int>(std::clamp<int64_t>(f, 0, size - 1));
  };
  *fx = map(wx, v.x, v.w, width_);
  *fy = map(wy, v.y, v.h, height_);
}

void KeshWindow::ReadFromFrame() const {
  if (offscreen_) {
    fbo.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
  } else {
    glReadBuffer(GL_BACK);
  }
}

void KeshWindow::SetFullscreen(bool on) {
  if (!sdl_ || on == fullscreen_) return;
  if (!scalable_) {
    Logf("Fullscreen needs framebuffer objects: the window keeps its size");
    return;
  }
  if (hasWindowManager(sdl_)) {
    if (SDL_SetWindowFullscreen(sdl_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
      Logf("Cannot switch fullscreen %s: %s", on ? "on" : "off", SDL_GetError());
      return;
    }
  } else if (on) {
    // Nothing would resize the window for SDL: it covers the screen itself.
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(sdl_)), &bounds) != 0) {
      Logf("Cannot switch fullscreen on: %s", SDL_GetError());
      return;
    }
    SDL_GetWindowPosition(sdl_, &before_cover_.x, &before_cover_.y);
    SDL_GetWindowSize(sdl_, &before_cover_.w, &before_cover_.h);
    SDL_SetWindowPosition(sdl_, bounds.x, bounds.y);
    SDL_SetWindowSize(sdl_, bounds.w, bounds.h);
    SDL_RaiseWindow(sdl_);
    covering_ = true;
  } else if (covering_) {
    SDL_SetWindowSize(sdl_, before_cover_.w, before_cover_.h);
    SDL_SetWindowPosition(sdl_, before_cover_.x, before_cover_.y);
    covering_ = false;
  }
  fullscreen_ = on;
  if (fullscreen_listener_) fullscreen_listener_(on);
}

void KeshWindow::SetVSync(bool on) {
  if (sdl_) SDL_GL_SetSwapInterval(on ? 1 : 0);
}

// The frames are not deleted here: the host's objects may still refer to them
// while it shuts down after the window has gone.
void KeshWindow::Destroy() {
  if (!sdl_) return;
  if (fbo_) {
    fbo.BindFramebuffer(GL_FRAMEBUFFER, 0);
    fbo.DeleteFramebuffers(1, &fbo_);
    fbo.DeleteRenderbuffers(1, &color_rb_);
    fbo.DeleteRenderbuffers(1, &depth_rb_);
    fbo_ = color_rb_ = depth_rb_ = 0;
  }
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

// At the frame's own size the frames draw straight into the window, as they
// would without a framebuffer object: the same pixels at no extra cost.
// Otherwise they draw off screen and the picture is scaled into the window.
void KeshWindow::Draw() {
  {
    PhaseMark phase("render");
    SDL_GL_MakeCurrent(sdl_, gl_);
    int dw = width_, dh = height_;
    if (scalable_) SDL_GL_GetDrawableSize(sdl_, &dw, &dh);
    offscreen_ = scalable_ && (dw != width_ || dh != height_) && (fbo_ || makeFrameBuffer());
    if (fbo_) fbo.BindFramebuffer(GL_FRAMEBUFFER, offscreen_ ? fbo_ : 0);
    drawing_ = true;
    SetFrameState(width_, height_);
    for (const Entry& e : frames_) {
      KeshFrame* f = e.frame;
      f->UpdateSize(width_, height_);
      f->SetPosition((width_ - f->GetWidth()) / 2, (height_ - f->GetHeight()) / 2, 0, 0, width_,
                     height_);
      if (f->IsVisible()) f->Render();
    }
    if (offscreen_) present(dw, dh);
    drawing_ = false;
  }
  PhaseMark phase("swap");
  SDL_GL_SwapWindow(sdl_);
}

// Copies the frame into the window's back buffer, scaled to fit, with black
// bars around it. The scissor test and the colour mask would clip the copy
// and the clear; they are the frames' state, so they are put back after.
// Then the frame is bound again, so that what the scripts draw or read
// between two frames still meets the frame.
void KeshWindow::present(int dw, int dh) {
  Rect v = viewIn(dw, dh);
  GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  fbo.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  fbo.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  if (v.w != dw || v.h != dh) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // At the frame's own size (between bars) every pixel is copied as it is.
  bool same = v.w == width_ && v.h == height_;
  fbo.BlitFramebuffer(0, 0, width_, height_, v.x, dh - v.y - v.h, v.x + v.w, dh - v.y,
                      GL_COLOR_BUFFER_BIT, linear_ && !same ? GL_LINEAR : GL_NEAREST);
  fbo.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glColorMask(mask[0], mask[1], mask[2], mask[3]);
  if (scissor) glEnable(GL_SCISSOR_TEST);
}
