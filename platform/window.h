// The one window and its OpenGL context.
//
// Every frame is drawn in this OpenGL state, set up by the window before the
// frames render (and in force when the scripts' render callback runs):
//   - viewport (0, 0, width, height) of the window;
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
  // Opens the window with an OpenGL context; false when no display or no
  // context can be had (one log line says why).
  bool Create(int width, int height, bool resizable, const KeshWindowSettings& settings);
  void SetVSync(bool on);
  bool IsCreated() const { return sdl_ != nullptr; }
  // Closes the window. Safe to call when it is already closed.
  void Destroy();
  // Adds a top-level frame, centred, at the given layer (lower drawn first).
  void AddFrame(KeshFrame* frame, int layer);
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }

  // True while Draw runs: the frames are drawing the next picture.
  bool IsDrawing() const { return drawing_; }
  // The picture the window shows, read from the display: 0xAARRGGBB words
  // (BGRA bytes), the bottom row first, as glReadPixels gives them. False
  // where the display cannot give it (not X11, another pixel format).
  bool ReadShownPicture(std::vector<uint32_t>* bgra) const;

  // Platform internals: the SDL window, and drawing one picture.
  SDL_Window* sdl() const { return sdl_; }
  void Draw();

 private:
  struct Entry {
    KeshFrame* frame;
    int layer;
  };
  std::string title_ = "Kesh";
  SDL_Window* sdl_ = nullptr;
  void* gl_ = nullptr;
  int width_ = 0, height_ = 0;
  bool drawing_ = false;
  std::vector<Entry> frames_;
};

KeshWindow* window();

// Sets the state above for a window of width x height in the current
// context and clears the colour, depth and stencil buffers: what Draw does
// before the frames render.
void SetFrameState(int width, int height);

// After Create: fn(display name) runs when the X connection breaks, and must not return.
void SetDisplayLostHandler(void (*fn)(const char* display));
