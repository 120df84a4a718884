// Fonts and the default text style of text frames.
#pragma once
#include <map>
#include <string>

#include "platform/frame.h"
#include "platform/stream.h"

typedef struct _TTF_Font TTF_Font;

class Font {
 public:
  // The TrueType font in the stream, or null when it cannot be read.
  static Font* Load(const InputStream& stream);
  ~Font();
  // The font at a pixel size (opened once per size and kept for the life of
  // the font).
  TTF_Font* AtSize(int pixel_size) const;
  const std::string& path() const { return path_; }

 private:
  explicit Font(const std::string& path) : path_(path) {}
  std::string path_;
  mutable std::map<int, TTF_Font*> sizes_;
};

// How a text frame draws its text unless told otherwise.
struct TextStyle {
  Font* font = nullptr;
  float size = 20;  // pixel height of a line
  Color color = Color(1, 1, 1, 1);
};

extern TextStyle gGuiTextStyle;

// Makes font the font of every text frame made from then on.
void InitDefaultFrameStyle(Font* font);
