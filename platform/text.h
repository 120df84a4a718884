// Fonts, the default text style, and the frames that draw text.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/batch.h"
#include "platform/frame.h"
#include "platform/stream.h"

typedef struct _TTF_Font TTF_Font;

class Font {
 public:
  // The TrueType font in the stream, or null when it cannot be read (the
  // library's reason in why, when asked for).
  static Font* Load(const InputStream& stream, std::string* why = nullptr);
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

// Text laid out once into textured quads over the glyph cache, drawn as
// often as wanted without touching the font again.
struct TextLayout {
  struct Quad {
    float x1, y1, x2, y2;  // pixels, relative to the top-left of the text
    float u1, v1, u2, v2;  // texture coordinates in the glyph page
    BatchTexture page;     // the glyph page
    Color color;
  };
  std::vector<Quad> quads;
  int width = 0, height = 0;

  // Lays out text in font at pixel size: lines break at '\n', each line one
  // line height of the font below the last. With markup, 0x01 'C' rrggbbaa
  // 0x01 switches the colour of what follows, other markup between two 0x01
  // bytes is skipped, and an unclosed 0x01 ends the visible text.
  void Build(const Font* font, int size, const std::string& text, const Color& color, bool markup);
  // Draws the quads with (x, y) at the top-left, tinted by tint, through the
  // quad batch (at once unless the batch is held).
  void Draw(int x, int y, const Color& tint) const;
};

// A frame's text with its layout, rebuilt at the next use after the text or
// its size changed. In plain text the style's colour tints the whole text;
// with markup it is the colour until the first colour switch.
class LaidOutText {
 public:
  LaidOutText(const std::string& text, const TextStyle& style, bool markup)
      : text_(text), style_(style), markup_(markup) {}
  // False, and nothing changes, when text is the current text.
  bool SetText(const std::string& text);
  const std::string& GetText() const { return text_; }
  void SetSize(float size);
  void SetColor(const Color& color) { style_.color = color; }
  int GetWidth() const { return layout().width; }
  int GetHeight() const { return layout().height; }
  void Draw(int x, int y) const;

 private:
  const TextLayout& layout() const;
  std::string text_;
  TextStyle style_;
  bool markup_;
  mutable TextLayout layout_;
  mutable bool dirty_ = true;
};

// A text in one colour; its size is the extent of the laid-out text.
class TextFrame : public KeshFrame {
 public:
  explicit TextFrame(const std::string& text, const TextStyle& style = gGuiTextStyle)
      : text_(text, style, false) {}
  std::string GetType() const override { return "TextFrame"; }
  void Render() const override { text_.Draw(GetX(), GetY()); }
  bool DrawsOnlyQuads() const override { return true; }
  void RecomputeSize(int, int) override { SetSize(text_.GetWidth(), text_.GetHeight()); }
  // Replaces the text; marks the size dirty only when the text changes.
  void SetText(const std::string& text) {
    if (text_.SetText(text)) DirtySize();
  }
  const std::string& GetText() const { return text_.GetText(); }
  // Sets the pixel size of the text and marks the size dirty.
  void SetTextSize(float size) {
    text_.SetSize(size);
    DirtySize();
  }
  void SetColor(const Color& color) { text_.SetColor(color); }

 private:
  LaidOutText text_;
};

// A text with markup (see TextLayout::Build); its size is the extent of the
// laid-out text.
class FancyTextFrame : public KeshFrame {
 public:
  explicit FancyTextFrame(const std::string& text, const TextStyle& style = gGuiTextStyle)
      : text_(text, style, true) {}
  std::string GetType() const override { return "FancyTextFrame"; }
  void Render() const override { text_.Draw(GetX(), GetY()); }
  bool DrawsOnlyQuads() const override { return true; }
  void RecomputeSize(int, int) override { SetSize(text_.GetWidth(), text_.GetHeight()); }
  // Replaces the text; marks the size dirty only when the text changes.
  void SetText(const std::string& text) {
    if (text_.SetText(text)) DirtySize();
  }
  const std::string& GetText() const { return text_.GetText(); }

 private:
  LaidOutText text_;
};
