// The picture shown while a script error holds the scripts (the flag
// safereload): the last frame, dimmed, with the error and what to do over it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/frame.h"
#include "platform/text.h"

// A picture of the last frame shown, kept in a texture.
class FramePicture {
 public:
  // Copies the last frame shown. Between frames that is the back buffer,
  // which after a swap still holds it; while the window draws the next frame
  // (the back buffer then holds part of that), the picture on the display,
  // or the back buffer as it stands where the display cannot give it. Needs
  // the window's OpenGL context.
  FramePicture();
  ~FramePicture();
  FramePicture(const FramePicture&) = delete;
  FramePicture& operator=(const FramePicture&) = delete;
  // Draws the picture over the window, at brightness (0 black, 1 as it was).
  void Draw(float brightness) const;

 private:
  std::vector<uint32_t> pixels_;  // BGRA, the bottom row first
  int shot_w_ = 0, shot_h_ = 0;   // the picture's size in pixels
  mutable bool stale_ = true;     // the texture does not hold the pixels yet
  mutable unsigned texture_ = 0;  // the pixels in a power-of-two texture
  mutable int tex_w_ = 1, tex_h_ = 1;
};

class ErrorScreen : public KeshFrame {
 public:
  // The picture, dimmed, under the cause (what the failed call logged before
  // its error, in a colour of its own) and the text, wrapped to the window's
  // width. The picture is the caller's and outlives the screen. Needs the
  // window's OpenGL context and the default text style's font.
  ErrorScreen(const std::string& cause, const std::string& text, const FramePicture* picture);
  std::string GetType() const override { return "ErrorScreen"; }
  void Render() const override;
  // The text as laid out, with the line breaks the wrapping made.
  const std::string& GetWrappedText() const { return wrapped_; }

 private:
  const FramePicture* picture_;
  std::string wrapped_;
  LaidOutText text_;
};
