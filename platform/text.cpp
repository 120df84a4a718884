#include "platform/text.h"

#include <SDL_ttf.h>

TextStyle gGuiTextStyle;

Font* Font::Load(const InputStream& stream) {
  if (!TTF_WasInit() && TTF_Init() != 0) return nullptr;
  // Opening once proves the file is a font the library can read.
  TTF_Font* probe = TTF_OpenFont(stream.path().c_str(), 20);
  if (!probe) return nullptr;
  Font* font = new Font(stream.path());
  font->sizes_[20] = probe;
  return font;
}

Font::~Font() {
  for (auto& s : sizes_) TTF_CloseFont(s.second);
}

TTF_Font* Font::AtSize(int pixel_size) const {
  auto it = sizes_.find(pixel_size);
  if (it != sizes_.end()) return it->second;
  TTF_Font* f = TTF_OpenFont(path_.c_str(), pixel_size);
  if (f) sizes_[pixel_size] = f;
  return f;
}

void InitDefaultFrameStyle(Font* font) { gGuiTextStyle.font = font; }
