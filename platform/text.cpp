#include "platform/text.h"

#include <GL/gl.h>
#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/batch.h"
#include "platform/texture.h"

TextStyle gGuiTextStyle;

// ---------------------------------------------------------------------------
// Glyph cache: every glyph of a font at a pixel size is rasterised once, the
// first time a text needs it, into a page texture shared by all text of that
// font and size. Pages are filled shelf by shelf; a full page starts another.
// Each page begins with a white block, from which the boxes drawn beside the
// texts take their colour without leaving the page.

namespace {

const int kPageSize = 512;
const int kWhiteSize = 2;  // texels a side of a page's white block

struct Glyph {
  BatchTexture page;  // name 0 for nothing to draw
  int w = 0, h = 0;   // bitmap size in pixels
  int off_x = 0;      // bitmap's left edge relative to the pen
  int off_y = 0;      // bitmap's top edge below the top of the line
  int advance = 0;
  float u1 = 0, v1 = 0, u2 = 0, v2 = 0;
};

struct GlyphCache {
  TTF_Font* font = nullptr;
  std::vector<unsigned> pages;
  BatchTexture newest;         // the newest page
  int page_w = 0, page_h = 0;  // size of the newest page
  int pen_x = 0, pen_y = 0, shelf_h = 0;
  std::map<Uint32, Glyph> glyphs;

  ~GlyphCache() {
    for (unsigned id : pages) {
      GLuint name = id;
      glDeleteTextures(1, &name);
    }
  }

  void newPage(int w, int h) {
    // The first shelf starts right of the white block.
    page_w = GlUtils::NextPowerOfTwo(std::max(kPageSize, w + kWhiteSize + 1));
    page_h = GlUtils::NextPowerOfTwo(std::max(kPageSize, h));
    GLuint id = 0;
    glGenTextures(1, &id);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, id);
    // Glyphs are drawn texel for pixel, so no filtering.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    std::vector<unsigned char> clear(static_cast<size_t>(page_w) * page_h * 4, 0);
    for (int y = 0; y < kWhiteSize; ++y)
      std::fill_n(&clear[static_cast<size_t>(y) * page_w * 4], kWhiteSize * 4, 255);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, page_w, page_h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 clear.data());
    glBindTexture(GL_TEXTURE_2D, previous);
    pages.push_back(id);
    // The white block's centre: a texel boundary, white on both sides.
    newest = BatchTexture{id, static_cast<float>(kWhiteSize / 2) / page_w,
                          static_cast<float>(kWhiteSize / 2) / page_h};
    pen_x = kWhiteSize + 1;
    pen_y = 0;
    shelf_h = kWhiteSize + 1;
  }

  const Glyph& get(Uint32 ch) {
    auto it = glyphs.find(ch);
    if (it != glyphs.end()) return it->second;
    Glyph g;
    int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
    if (TTF_GlyphMetrics32(font, ch, &minx, &maxx, &miny, &maxy, &advance) == 0)
      g.advance = advance;
    // The rendered bitmap spans the whole line height from the top of the
    // line, and starts left of the pen when the glyph reaches back (negative
    // minx). Only its inked part is kept: the transparent rest would cost
    // fill and change no pixel.
    g.off_x = std::min(0, minx);
    SDL_Color white = {255, 255, 255, 255};
    SDL_Surface* s = TTF_RenderGlyph32_Blended(font, ch, white);
    SDL_Surface* rgba = s ? SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    if (s) SDL_FreeSurface(s);
    if (rgba) {
      SDL_Rect ink = inked(rgba);
      if (ink.w > 0) {
        g.off_x += ink.x;
        g.off_y = ink.y;
        place(g, rgba, ink);
      }
      SDL_FreeSurface(rgba);
    }
    return glyphs.emplace(ch, g).first->second;
  }

  // The smallest rectangle holding every texel of the bitmap that is not
  // fully transparent; empty (w 0) when there is none.
  static SDL_Rect inked(SDL_Surface* rgba) {
    SDL_Rect r = {0, 0, 0, 0};
    int x1 = rgba->w, y1 = rgba->h, x2 = -1, y2 = -1;
    SDL_LockSurface(rgba);
    for (int y = 0; y < rgba->h; ++y) {
      const Uint8* row = static_cast<const Uint8*>(rgba->pixels) + y * rgba->pitch;
      for (int x = 0; x < rgba->w; ++x) {
        if (row[x * 4 + 3] == 0) continue;
        x1 = std::min(x1, x);
        x2 = std::max(x2, x);
        y1 = std::min(y1, y);
        y2 = y;
      }
    }
    SDL_UnlockSurface(rgba);
    if (x2 >= 0) r = SDL_Rect{x1, y1, x2 - x1 + 1, y2 - y1 + 1};
    return r;
  }

  // Copies the part ink of the bitmap into a page, leaving a one-texel gap
  // around it.
  void place(Glyph& g, SDL_Surface* rgba, const SDL_Rect& ink) {
    const int w = ink.w, h = ink.h;
    if (pages.empty() || w + 1 > page_w || h + 1 > page_h) {
      newPage(w + 1, h + 1);
    } else if (pen_x + w + 1 > page_w) {
      pen_x = 0;
      pen_y += shelf_h;
      shelf_h = 0;
    }
    if (pen_y + h + 1 > page_h) newPage(w + 1, h + 1);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, pages.back());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba->pitch / 4);
    SDL_LockSurface(rgba);
    const Uint8* first = static_cast<const Uint8*>(rgba->pixels) + ink.y * rgba->pitch + ink.x * 4;
    glTexSubImage2D(GL_TEXTURE_2D, 0, pen_x, pen_y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, first);
    SDL_UnlockSurface(rgba);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, previous);
    g.page = newest;
    g.w = w;
    g.h = h;
    g.u1 = static_cast<float>(pen_x) / page_w;
    g.v1 = static_cast<float>(pen_y) / page_h;
    g.u2 = static_cast<float>(pen_x + w) / page_w;
    g.v2 = static_cast<float>(pen_y + h) / page_h;
    pen_x += w + 1;
    shelf_h = std::max(shelf_h, h + 1);
  }
};

struct CacheKey {
  const Font* font;
  int size;
  bool operator<(const CacheKey& o) const {
    return font != o.font ? std::less<const Font*>()(font, o.font) : size < o.size;
  }
};

// Never destroyed: a font may be deleted during the program's exit, after
// function statics are gone, and still looks here for its caches.
std::map<CacheKey, GlyphCache*>& caches() {
  static auto* all = new std::map<CacheKey, GlyphCache*>;
  return *all;
}

GlyphCache* cacheFor(const Font* font, int size) {
  auto& all = caches();
  auto it = all.find(CacheKey{font, size});
  if (it != all.end()) return it->second;
  TTF_Font* ttf = font->AtSize(size);
  if (!ttf) return nullptr;
  GlyphCache* cache = new GlyphCache;
  cache->font = ttf;
  all[CacheKey{font, size}] = cache;
  return cache;
}

// The next character of text at i: a UTF-8 sequence when it is a valid one,
// otherwise the byte itself as a Latin-1 character.
Uint32 nextChar(const std::string& text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
  if (c < 0x80 || len == 1 || i + len > text.size()) {
    ++i;
    return c;
  }
  Uint32 cp = c & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) {
    unsigned char d = byte(i + k);
    if ((d & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += len;
  return cp;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "C" and eight hex digits rrggbbaa: the colour; false for anything else.
bool parseColour(const std::string& tag, Color* out) {
  if (tag.size() != 9 || tag[0] != 'C') return false;
  float v[4];
  for (int k = 0; k < 4; ++k) {
    int hi = hexDigit(tag[1 + 2 * k]), lo = hexDigit(tag[2 + 2 * k]);
    if (hi < 0 || lo < 0) return false;
    v[k] = (hi * 16 + lo) / 255.0f;
  }
  *out = Color(v[0], v[1], v[2], v[3]);
  return true;
}

int pixelSize(float size) { return std::max(1, static_cast<int>(std::lround(size))); }

}  // namespace

Font* Font::Load(const InputStream& stream, std::string* why) {
  if (!TTF_WasInit() && TTF_Init() != 0) {
    if (why) *why = TTF_GetError();
    return nullptr;
  }
  // Opening once proves the file is a font the library can read.
  TTF_Font* probe = TTF_OpenFont(stream.path().c_str(), 20);
  if (!probe) {
    if (why) *why = TTF_GetError();
    return nullptr;
  }
  Font* font = new Font(stream.path());
  font->sizes_[20] = probe;
  return font;
}

Font::~Font() {
  auto& all = caches();
  for (auto it = all.begin(); it != all.end();) {
    if (it->first.font == this) {
      delete it->second;
      it = all.erase(it);
    } else {
      ++it;
    }
  }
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

// ---------------------------------------------------------------------------
// Layout and drawing

void TextLayout::Build(const Font* font, int size, const std::string& text, const Color& color,
                       bool markup) {
  quads.clear();
  width = height = 0;
  GlyphCache* cache = font ? cacheFor(font, size) : nullptr;
  if (!cache) return;
  const int line_height = TTF_FontHeight(cache->font);
  const int line_skip = TTF_FontLineSkip(cache->font);
  Color current = color;
  int pen_x = 0, top = 0;
  Uint32 previous = 0;
  height = line_height;
  size_t i = 0;
  while (i < text.size()) {
    if (markup && text[i] == '\x01') {
      size_t close = text.find('\x01', i + 1);
      if (close == std::string::npos) break;  // unclosed: nothing further
      Color c;
      if (parseColour(text.substr(i + 1, close - i - 1), &c)) current = c;
      i = close + 1;
      continue;
    }
    if (text[i] == '\n') {
      ++i;
      pen_x = 0;
      top += line_skip;
      height = top + line_height;
      previous = 0;
      continue;
    }
    Uint32 ch = nextChar(text, i);
    if (previous) pen_x += TTF_GetFontKerningSizeGlyphs32(cache->font, previous, ch);
    previous = ch;
    const Glyph& g = cache->get(ch);
    if (g.page.name) {
      Quad q;
      q.x1 = static_cast<float>(pen_x + g.off_x);
      q.y1 = static_cast<float>(top + g.off_y);
      q.x2 = q.x1 + g.w;
      q.y2 = q.y1 + g.h;
      q.u1 = g.u1;
      q.v1 = g.v1;
      q.u2 = g.u2;
      q.v2 = g.v2;
      q.page = g.page;
      q.color = current;
      quads.push_back(q);
    }
    pen_x += g.advance;
    width = std::max(width, pen_x);
  }
}

void TextLayout::Draw(int x, int y, const Color& tint) const {
  QuadBatch& batch = QuadBatch::Get();
  for (const Quad& q : quads) {
    const Color c(q.color.r * tint.r, q.color.g * tint.g, q.color.b * tint.b, q.color.a * tint.a);
    batch.Add(q.page, BatchQuad{x + q.x1, y + q.y1, x + q.x2, y + q.y2, q.u1, q.v1, q.u2, q.v2, c});
  }
  batch.FlushUnlessHeld();
}

// ---------------------------------------------------------------------------
// The text of text frames

bool LaidOutText::SetText(const std::string& text) {
  if (text == text_) return false;
  text_ = text;
  dirty_ = true;
  return true;
}

void LaidOutText::SetSize(float size) {
  style_.size = size;
  dirty_ = true;
}

const TextLayout& LaidOutText::layout() const {
  if (dirty_) {
    layout_.Build(style_.font, pixelSize(style_.size), text_,
                  markup_ ? style_.color : Color(1, 1, 1, 1), markup_);
    dirty_ = false;
  }
  return layout_;
}

void LaidOutText::Draw(int x, int y) const {
  layout().Draw(x, y, markup_ ? Color(1, 1, 1, 1) : style_.color);
}
