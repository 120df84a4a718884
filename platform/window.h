// The one window and its OpenGL context.
//
// The frames draw into a frame of a fixed size, the size given to Create,
// whatever the window's size. Where the driver has framebuffer objects (the
// usual case), the window may be resized (down to half the frame) and made
// fullscreen: while its size is not the frame's, the frame is drawn off
// screen and shown scaled to the window, keeping its aspect, with black bars
// where the window's shape differs; at the frame's size the frame is drawn
// straight into the window. Where the driver has none, the frame is always
// the window itself and the window keeps its size.
//
// Every frame is drawn in this OpenGL state, set up by the window before the
// frames render (and in force when the scripts' render callback runs):
//   - viewport (0, 0, width, height) of the frame;
//   - PROJECTION: glOrtho(0, width, height, 0, -1, 1): one unit per pixel,
//     origin at the top-left corner, y growing downwards;
//   - MODELVIEW and TEXTURE: identity, matrix mode MODELVIEW;
//   - BLEND enabled with SRC_ALPHA, ONE_MINUS_SRC_ALPHA; DEPTH_TEST, LIGHTING,
//     CULL_FACE and TEXTURE_2D disabled; colour white;
//   - the colour buffer cleared to opaque black before the first frame.
// A frame that changes this state must not count on it being restored.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class KeshFrame;
struct SDL_Window;

// Window options, in this field order. Only the fields the host uses have a
// meaning here: fullscreen (the second field) and the two ratios, kept for
// the callers that compute them.
struct KeshWindowSettings {
  int multisample = 0;
  bool fullscreen = true;
  int min_width = 128;
  int min_height = 128;
  float ratio_wh = 0.4f;
  float ratio_hw = 0.225f;
};

class KeshWindow {
 public:
  void SetTitle(const std::string& title);
  // Opens the window with an OpenGL context and a frame of width x height;
  // false when no display or no context can be had (one log line says why).
  // resizable lets the window be resized even when the frame cannot be
  // scaled (it then keeps its size in a corner of the window); a window
  // that can scale its frame is always resizable.
  bool Create(int width, int height, bool resizable, const KeshWindowSettings& settings);
  void SetVSync(bool on);
  bool IsCreated() const { return sdl_ != nullptr; }
  // Closes the window. Safe to call when it is already closed.
  void Destroy();
  // Adds a top-level frame, centred, at the given layer (lower drawn first).
  void AddFrame(KeshFrame* frame, int layer);
  // The frame's size, which the frames draw in: fixed at Create.
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }

  // True while Draw runs: the frames are drawing the next picture.
  bool IsDrawing() const { return drawing_; }
  // The picture the window shows, read from the display: 0xAARRGGBB words
  // (BGRA bytes), the bottom row first, as glReadPixels gives them. False
  // where the display cannot give it (not X11, another pixel format, or the
  // frame shown scaled).
  bool ReadShownPicture(std::vector<uint32_t>* bgra) const;
  // Whether the frame can be shown scaled: the context has framebuffer
  // objects to draw it in while the window's size is not the frame's.
  bool IsScaled() const { return scalable_; }
  // Whether the last frame was drawn off screen (the framebuffer object is
  // bound from then until the next Draw).
  bool IsOffscreen() const { return offscreen_; }
  // How the scaled frame is filtered: linear (smooth) or nearest (sharp
  // pixels). Linear until set.
  void SetSmoothScaling(bool linear) { linear_ = linear; }
  // Desktop fullscreen on or off. On a display without a window manager
  // the window itself is made to cover the screen, and gets its size and
  // place back when switched off. Needs a scaled frame: without one, a log
  // line says so and the window stays as it is.
  void SetFullscreen(bool on);
  void ToggleFullscreen() { SetFullscreen(!fullscreen_); }
  bool IsFullscreen() const { return fullscreen_; }
  // fn(on) runs after every change of fullscreen (not for a request that
  // changes nothing).
  void SetFullscreenListener(void (*fn)(bool on)) { fullscreen_listener_ = fn; }

  // Where the frame is shown in the window, in window coordinates.
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
  };
  Rect GetView() const;
  // A point of the window (in window coordinates) as a pixel of the frame;
  // a point outside the frame's picture (in the bars, or off the window) is
  // taken to the nearest edge pixel. Unchanged while there is no window.
  void WindowToFrame(int wx, int wy, int* fx, int* fy) const;
  // Makes the frame's last picture what glReadPixels and glCopyTexImage2D
  // read, until the next Draw.
  void ReadFromFrame() const;

  // Platform internals: the SDL window, and drawing one picture.
  SDL_Window* sdl() const { return sdl_; }
  void Draw();

 private:
  struct Entry {
    KeshFrame* frame;
    int layer;
  };
  bool makeFrameBuffer();
  void present(int drawable_w, int drawable_h);
  // The picture's place in a window or drawable of w x h.
  Rect viewIn(int w, int h) const;
  std::string title_ = "Kesh";
  SDL_Window* sdl_ = nullptr;
  void* gl_ = nullptr;
  int width_ = 0, height_ = 0;
  bool drawing_ = false;
  std::vector<Entry> frames_;
  // Whether the context has framebuffer objects (and the frame's could be
  // made, once it was needed).
  bool scalable_ = false;
  // The off-screen frame: its framebuffer and the buffers behind it (0 until
  // the window first differs from the frame in size).
  unsigned fbo_ = 0, color_rb_ = 0, depth_rb_ = 0;
  bool offscreen_ = false;
  bool linear_ = true;
  bool fullscreen_ = false;
  // Without a window manager: where the window was before it covered the screen.
  bool covering_ = false;
  Rect before_cover_;
  void (*fullscreen_listener_)(bool) = nullptr;
};

KeshWindow* window();

// Sets the state above for a window of width x height in the current
// context and clears the colour, depth and stencil buffers: what Draw does
// before the frames render.
void SetFrameState(int width, int height);

// After Create: fn(display name) runs when the X connection breaks, and must not return.
void SetDisplayLostHandler(void (*fn)(const char* display));
