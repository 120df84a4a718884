// Decoded images.
#pragma once
#include <string>
#include <vector>

#include "platform/stream.h"

class Image {
 public:
  // The PNG image in the stream, or null when the file is missing or is not
  // a PNG image (the reason in why, when asked for).
  static Image* Load(const InputStream& stream, std::string* why = nullptr);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  // RGBA, 8 bits a component, rows packed, the top row first.
  const unsigned char* GetPixels() const { return pixels_.data(); }

 private:
  Image() = default;
  int width_ = 0, height_ = 0;
  std::vector<unsigned char> pixels_;
};
