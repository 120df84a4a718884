// The picture shown while a script error holds the scripts (the flag
// safereload): the last frame, dimmed, with the error and what to do over it.
#pragma once
#include <string>

#include "platform/frame.h"
#include "platform/text.h"

// A picture of the last frame shown, kept in a texture.
class FramePicture {
 public:
  // Take()s the picture. Needs the window's OpenGL context.
  FramePicture();
  // Copies the back buffer, which between frames (after a swap, before the
  // next frame clears it) holds the last frame shown.
  void Take();
  ~FramePicture();
  FramePicture(const FramePicture&) = delete;
  FramePicture& operator=(const FramePicture&) = delete;
  // Draws the picture over the window, at brightness (0 black, 1 as it was).
  void Draw(float brightness) const;

 private:
  unsigned texture_ = 0;         // 0 when the copy could not be had
  int shot_w_ = 0, shot_h_ = 0;  // its size in pixels
  int tex_w_ = 1, tex_h_ = 1;    // the power-of-two texture holding it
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
