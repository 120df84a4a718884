// The picture shown while a script error holds the scripts (the flag
// safereload): the last frame, dimmed, with the error and what to do over it.
#pragma once
#include <string>

#include "platform/frame.h"
#include "platform/text.h"

class ErrorScreen : public KeshFrame {
 public:
  // Takes the picture now on the screen (the last frame shown) as the
  // background, and lays out text wrapped to the window's width. Needs the
  // window's OpenGL context and the default text style's font.
  explicit ErrorScreen(const std::string& text);
  ~ErrorScreen() override;
  std::string GetType() const override { return "ErrorScreen"; }
  void Render() const override;
  // The text as laid out, with the line breaks the wrapping made.
  const std::string& GetWrappedText() const { return wrapped_; }

 private:
  unsigned texture_ = 0;               // the last frame; 0 when it could not be had
  int shot_w_ = 0, shot_h_ = 0;        // its size in pixels
  int tex_w_ = 1, tex_h_ = 1;          // the power-of-two texture holding it
  std::string wrapped_;
  LaidOutText text_;
};
