#include "vrell/error_screen.h"

#include <GL/gl.h>

#include <algorithm>
#include <vector>

#include "platform/texture.h"
#include "platform/window.h"

namespace {

const int kMargin = 24;      // pixels between the text and the window's edges
const float kTextSize = 16;  // pixel size of the text
const float kDim = 0.3f;     // how bright the last frame stays
// The colours of the cause and of the error, as text markup.
const char kCauseColor[] =
    "\x01"
    "Cffd27aff"
    "\x01";
const char kTextColor[] =
    "\x01"
    "Cffe6d9ff"
    "\x01";

TextStyle screenStyle() {
  TextStyle style = gGuiTextStyle;
  style.size = kTextSize;
  style.color = Color(1, 0.9f, 0.85f, 1);
  return style;
}

// Width in pixels of one line of text in the screen's style.
int widthOf(const std::string& line) {
  LaidOutText probe(line, screenStyle(), false);
  return probe.GetWidth();
}

// Appends to out the lines that line breaks into to fit width: at spaces
// where it can, inside a word that alone is too wide.
void wrapLine(const std::string& line, int width, std::vector<std::string>* out) {
  std::string rest = line;
  while (!rest.empty() && widthOf(rest) > width) {
    // The longest prefix that fits, ending at a space if there is one.
    size_t fit = 1;
    while (fit < rest.size() && widthOf(rest.substr(0, fit + 1)) <= width) ++fit;
    size_t space = rest.rfind(' ', fit);
    size_t cut = (space != std::string::npos && space > 0) ? space : fit;
    out->push_back(rest.substr(0, cut));
    rest.erase(0, cut);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  }
  out->push_back(rest);
}

// The text with tabs as spaces, wrapped to width, cut to at most max_lines
// lines (the last of them then says that more follows).
std::string wrap(const std::string& text, int width, int max_lines) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    for (size_t tab; (tab = line.find('\t')) != std::string::npos;) line.replace(tab, 1, "    ");
    wrapLine(line, width, &lines);
    begin = end + 1;
  }
  if (static_cast<int>(lines.size()) > max_lines) {
    lines.resize(std::max(1, max_lines - 1));
    lines.push_back("...");
  }
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  return joined;
}

// The text with the markup byte shown as a question mark.
std::string plain(std::string text) {
  std::replace(text.begin(), text.end(), '\x01', '?');
  return text;
}

}  // namespace

FramePicture::FramePicture() {
  KeshWindow* w = window();
  shot_w_ = std::max(0, w->GetWidth());
  shot_h_ = std::max(0, w->GetHeight());
  if (w->IsDrawing() && w->ReadShownPicture(&pixels_)) return;
  // Read into memory; the texture is made at the first Draw.
  pixels_.resize(static_cast<size_t>(shot_w_) * shot_h_);
  if (pixels_.empty()) return;
  w->ReadFromFrame();
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, shot_w_, shot_h_, GL_BGRA, GL_UNSIGNED_BYTE, pixels_.data());
}

FramePicture::~FramePicture() {
  if (texture_) glDeleteTextures(1, &texture_);
}

void FramePicture::Draw(float brightness) const {
  if (pixels_.empty()) return;
  if (stale_) {
    stale_ = false;
    tex_w_ = GlUtils::NextPowerOfTwo(shot_w_);
    tex_h_ = GlUtils::NextPowerOfTwo(shot_h_);
    if (!texture_) glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tex_w_, tex_h_, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, shot_w_, shot_h_, GL_BGRA, GL_UNSIGNED_BYTE,
                    pixels_.data());
  }
  if (!texture_) return;
  // Rows are read bottom first, so the picture is drawn upside down.
  float u = static_cast<float>(shot_w_) / tex_w_;
  float v = static_cast<float>(shot_h_) / tex_h_;
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glColor4f(brightness, brightness, brightness, 1);
  glBegin(GL_QUADS);
  glTexCoord2f(0, v);
  glVertex2i(0, 0);
  glTexCoord2f(u, v);
  glVertex2i(shot_w_, 0);
  glTexCoord2f(u, 0);
  glVertex2i(shot_w_, shot_h_);
  glTexCoord2f(0, 0);
  glVertex2i(0, shot_h_);
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  glColor4f(1, 1, 1, 1);
}

ErrorScreen::ErrorScreen(const std::string& cause, const std::string& text,
                         const FramePicture* picture)
    : picture_(picture), text_(std::string(), screenStyle(), true) {
  KeshWindow* w = window();
  int width = std::max(1, w->GetWidth() - 2 * kMargin);
  int line_height = std::max(1, LaidOutText("Ag", screenStyle(), false).GetHeight());
  int max_lines = std::max(1, (w->GetHeight() - 2 * kMargin) / line_height);
  // The cause first, in its colour; the error below it. The texts are the
  // scripts', so a markup byte in them is shown as a question mark.
  std::string shown;
  int lines = 0;
  if (!cause.empty()) {
    std::string wrapped = wrap(plain(cause), width, max_lines);
    lines = 1 + static_cast<int>(std::count(wrapped.begin(), wrapped.end(), '\n'));
    shown = kCauseColor + wrapped + "\n\n";
    wrapped_ = wrapped + "\n\n";
    lines += 1;
  }
  std::string wrapped = wrap(plain(text), width, std::max(1, max_lines - lines));
  wrapped_ += wrapped;
  text_.SetText(shown + kTextColor + wrapped);
}

void ErrorScreen::Render() const {
  // In the frame's pixels: what drew before may have left another
  // projection (the performance bar leaves its own).
  KeshWindow* w = window();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, w->GetWidth(), w->GetHeight(), 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  if (picture_) picture_->Draw(kDim);
  text_.Draw(kMargin, kMargin);
}
