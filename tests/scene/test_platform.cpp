// The platform's images, textures and text frames in this process, with an
// OpenGL context on a hidden window of the test display.
#include <GL/gl.h>
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "platform/image.h"
#include "platform/text.h"
#include "platform/texture.h"
#include "platform/window.h"

namespace {

// Size of the hidden window, of the frame state each test sets, and of every pixel buffer read
// back.
const int kW = 320, kH = 200;

class Gl : public ::testing::Test {
 protected:
  // Runs once for the whole suite: a single window, GL context and font are shared by every test,
  // and the context made here stays current for all the GL calls that follow.
  static void SetUpTestSuite() {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("scene", 0, 0, kW, kH, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    context_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(context_, nullptr) << SDL_GetError();
    font_ = Font::Load(InputStream(harness::sourceDir() + "/game/aescrawl.ttf"));
    ASSERT_NE(font_, nullptr);
  }
  // Runs before each test, so the frame state and the font in style_ are fresh whatever an earlier
  // test changed.
  void SetUp() override {
    // The state the window sets up for every frame.
    SetFrameState(kW, kH);
    style_.font = font_;
  }
  // The back buffer, top row first, as RGB bytes.
  std::vector<unsigned char> pixels() const {
    std::vector<unsigned char> px(kW * kH * 3), flipped(px.size());
    // Alignment 1 keeps the rows tightly packed at kW*3 bytes, which the index arithmetic below
    // assumes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    // glReadPixels returns the bottom row first, so row kH-1-y is copied into row y; y=0 takes
    // bytes [199*960, 200*960).
    for (int y = 0; y < kH; ++y)
      std::copy(&px[(kH - 1 - y) * kW * 3], &px[(kH - y) * kW * 3], &flipped[y * kW * 3]);
    return flipped;
  }
  struct Box {
    // Starts inverted, so the first matching pixel sets all four edges; with no match, x1 > x2
    // stays true and empty() reports it.
    int x1 = kW, y1 = kH, x2 = -1, y2 = -1;
    bool empty() const { return x1 > x2; }
  };
  // Where pixels pass pred(r, g, b).
  template <typename Pred>
  Box box(Pred pred) const {
    std::vector<unsigned char> px = pixels();
    Box b;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const unsigned char* p = &px[(y * kW + x) * 3];
        if (pred(p[0], p[1], p[2])) {
          b.x1 = std::min(b.x1, x);
          b.y1 = std::min(b.y1, y);
          b.x2 = std::max(b.x2, x);
          b.y2 = std::max(b.y2, y);
        }
      }
    return b;
  }
  // A pixel counts as drawn when any component is above 60.
  static bool lit(int r, int g, int b) { return r > 60 || g > 60 || b > 60; }
  template <typename F>
  static void place(F& frame, int x, int y) {
    frame.UpdateSize(kW, kH);
    frame.SetPosition(x, y, 0, 0, kW, kH);
  }

  static SDL_Window* window_;
  static SDL_GLContext context_;
  static Font* font_;
  TextStyle style_;
};

SDL_Window* Gl::window_ = nullptr;
SDL_GLContext Gl::context_ = nullptr;
Font* Gl::font_ = nullptr;

void savePng(const std::string& path, int w, int h, const std::vector<unsigned char>& rgba) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  // Copied one row at a time because the surface pitch can be larger than w*4; RGBA32 stores bytes
  // in R, G, B, A order, matching the vector.
  for (int y = 0; y < h; ++y)
    std::copy(&rgba[y * w * 4], &rgba[(y + 1) * w * 4],
              static_cast<unsigned char*>(s->pixels) + y * s->pitch);
  ASSERT_EQ(IMG_SavePNG(s, path.c_str()), 0);
  SDL_FreeSurface(s);
}

// Pixel (x, y) of the fixture: distinct in every component.
std::vector<unsigned char> fixture(int w, int h) {
  std::vector<unsigned char> px;
  // Red grows with x, green with y, blue is fixed at 99 and alpha falls with x; for example, pixel
  // (4, 2) is 160, 60, 99, 215.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px.insert(px.end(), {(unsigned char)(40 * x), (unsigned char)(30 * y), 99,
                           (unsigned char)(255 - 10 * x)});
  return px;
}

}  // namespace

TEST_F(Gl, ImageLoadsPngTopRowFirstAndRejectsTheRest) {
  harness::TempDir dir;
  std::vector<unsigned char> px = fixture(5, 3);
  savePng(dir.file("a.png"), 5, 3, px);
  dir.write("text.png", "hello\n");
  std::unique_ptr<Image> image(Image::Load(InputStream(dir.file("a.png"))));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetWidth(), 5);
  EXPECT_EQ(image->GetHeight(), 3);
  // Compares all w*h*4 bytes, so the image must be RGBA with the top row first, exactly as it was
  // saved.
  EXPECT_EQ(std::vector<unsigned char>(image->GetPixels(), image->GetPixels() + px.size()), px);
  // A BMP is an image SDL could decode, but only PNG is taken.
  SDL_Surface* bmp = SDL_CreateRGBSurfaceWithFormat(0, 2, 2, 32, SDL_PIXELFORMAT_RGBA32);
  // The BMP is saved under a .png name, so it can be rejected only by its content, not by its
  // extension.
  SDL_SaveBMP(bmp, dir.file("b.png").c_str());
  SDL_FreeSurface(bmp);
  // A missing file, plain text and a BMP must each give nullptr.
  for (const char* bad : {"missing.png", "text.png", "b.png"})
    EXPECT_EQ(Image::Load(InputStream(dir.file(bad))), nullptr) << bad;
}

TEST_F(Gl, TextureHoldsTheImageInTheCornerOfAPowerOfTwo) {
  harness::TempDir dir;
  struct Case {
    int w, h, iw, ih;
  } cases[] = {{5, 3, 8, 4}, {4, 4, 4, 4}, {1, 17, 1, 32}};
  for (const Case& c : cases) {
    std::vector<unsigned char> px = fixture(c.w, c.h);
    savePng(dir.file("t.png"), c.w, c.h, px);
    std::unique_ptr<Image> image(Image::Load(InputStream(dir.file("t.png"))));
    ASSERT_NE(image, nullptr);
    // The two filters are given different values, so the parameter checks below can tell them
    // apart.
    Texture tex(image.get(), GL_LINEAR, GL_NEAREST);
    EXPECT_EQ(tex.GetWidth(), c.w);
    EXPECT_EQ(tex.GetHeight(), c.h);
    EXPECT_EQ(tex.GetInternalWidth(), c.iw);
    EXPECT_EQ(tex.GetInternalHeight(), c.ih);
    ASSERT_NE(tex.gl_id_, 0u);
    GlUtils::SetTexture(&tex);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLint bound = 0, minf = 0, magf = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minf);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magf);
    EXPECT_EQ(static_cast<unsigned>(bound), tex.gl_id_);
    EXPECT_EQ(minf, GL_LINEAR);
    EXPECT_EQ(magf, GL_NEAREST);
    // Filled with 7, so any byte that glGetTexImage leaves unwritten fails the comparison.
    std::vector<unsigned char> stored(c.iw * c.ih * 4, 7);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, stored.data());
    for (int y = 0; y < c.ih; ++y)
      for (int x = 0; x < c.iw; ++x)
        for (int k = 0; k < 4; ++k) {
          // Inside the image the fixture byte is expected, and the padding must be 0; for 5x3,
          // texel (6, 1) expects 0 in all four components.
          int want = x < c.w && y < c.h ? px[(y * c.w + x) * 4 + k] : 0;
          ASSERT_EQ(stored[(y * c.iw + x) * 4 + k], want)
              << x << "," << y << " of " << c.w << "x" << c.h;
        }
    GlUtils::SetNoTexture();
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  }
}

TEST_F(Gl, BindingATextureWithoutNameIsTheAssertion) {
  // Runs in a child process because the failed assertion ends the process with status 255, and its
  // message must name texture->gl_id_.
  harness::RunResult r = harness::runInChild([] {
    std::vector<unsigned char> px = fixture(2, 2);
    harness::TempDir dir;
    savePng(dir.file("t.png"), 2, 2, px);
    Image* image = Image::Load(InputStream(dir.file("t.png")));
    Texture tex(image, GL_LINEAR, GL_LINEAR);
    // Clearing the id makes a texture with no GL name, which SetTexture must refuse.
    tex.gl_id_ = 0;
    GlUtils::SetTexture(&tex);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(harness::contains(r.out + r.err, "texture->gl_id_")) << r.out << r.err;
}

// A text frame is as big as its laid-out text; sizes change only with the
// text or its size.
TEST_F(Gl, TextFrameSizeFollowsTextAndSize) {
  TextFrame one("A", style_), word("AAAA", style_), two_lines("AAAA\nA", style_), empty("", style_);
  for (TextFrame* f : {&one, &word, &two_lines, &empty}) f->UpdateSize(kW, kH);
  EXPECT_GT(one.GetWidth(), 0);
  EXPECT_GT(one.GetHeight(), 0);
  // More than three times one "A", so the width grows with each character.
  EXPECT_GT(word.GetWidth(), 3 * one.GetWidth());
  EXPECT_EQ(word.GetHeight(), one.GetHeight());
  EXPECT_EQ(two_lines.GetWidth(), word.GetWidth());
  // Two lines must be more than one and a half times as tall as one line.
  EXPECT_GT(two_lines.GetHeight(), one.GetHeight() * 3 / 2);
  EXPECT_EQ(empty.GetWidth(), 0);
  // Empty text has no width but still keeps the height of one line.
  EXPECT_EQ(empty.GetHeight(), one.GetHeight());

  // Setting the same text leaves the size clean; different text marks it dirty until UpdateSize
  // runs.
  word.SetText("AAAA");
  EXPECT_FALSE(word.IsSizeDirty());
  word.SetText("AA");
  EXPECT_TRUE(word.IsSizeDirty());
  EXPECT_EQ(word.GetText(), "AA");
  word.UpdateSize(kW, kH);
  EXPECT_LT(word.GetWidth(), 3 * one.GetWidth());
  int h = one.GetHeight();
  one.SetTextSize(40);
  EXPECT_TRUE(one.IsSizeDirty());
  one.UpdateSize(kW, kH);
  // A text size of 40 must make the frame more than one and a half times as tall as it was.
  EXPECT_GT(one.GetHeight(), h * 3 / 2);
}

// Drawn at the frame's position, inside its size, in its colour, leaving
// texturing off.
TEST_F(Gl, TextFrameDrawsInsideItsRectangleInItsColour) {
  TextFrame f("Hello", style_);
  place(f, 40, 50);
  f.Render();
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  Box b = box(lit);
  ASSERT_FALSE(b.empty());
  EXPECT_GE(b.x1, 40);
  EXPECT_GE(b.y1, 50);
  EXPECT_LT(b.x2, 40 + f.GetWidth());
  EXPECT_LT(b.y2, 50 + f.GetHeight());
  // The text must also start within 4 pixels of the frame's left edge, not just lie inside the
  // frame.
  EXPECT_LT(b.x1, 40 + 4);
  EXPECT_FALSE(box([](int r, int g, int b) { return r > 200 && g > 200 && b > 200; }).empty());

  glClear(GL_COLOR_BUFFER_BIT);
  f.SetColor(Color(1, 0, 0, 1));
  // A shifted texture matrix left by a script must not move the glyphs.
  glMatrixMode(GL_TEXTURE);
  glTranslatef(-0.25f, 0, 0);
  glMatrixMode(GL_MODELVIEW);
  f.Render();
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  Box red = box([](int r, int g, int b) { return r > 200 && g < 20 && b < 20; });
  EXPECT_FALSE(red.empty());
  // No pixel with green above 60 and any red, so nothing from the white rendering is left and only
  // red was drawn.
  EXPECT_TRUE(box([](int r, int g, int) { return g > 60 && r > 0; }).empty());
  // Same bounds as the untransformed rendering: the shifted texture matrix did not move the
  // glyphs.
  EXPECT_EQ(red.x1, b.x1);
  EXPECT_EQ(red.y1, b.y1);
  EXPECT_EQ(red.x2, b.x2);
  EXPECT_EQ(red.y2, b.y2);
}

// Markup: a colour switch colours what follows; other markup is skipped;
// an unclosed 0x01 ends the text.
TEST_F(Gl, FancyTextMarkup) {
  FancyTextFrame plain("AB", style_);
  place(plain, 0, 0);
  // Markup sits between two 0x01 bytes; each case must lay out to the same size as plain "AB",
  // because markup takes no space and a bad colour or unknown tag is skipped.
  struct Case {
    const char* what;
    std::string text;
  } same_size[] = {
      {"colour switch",
       "\x01"
       "Cff0000ff"
       "\x01"
       "A"
       "\x01"
       "C00ff00ff"
       "\x01"
       "B"},
      {"unknown markup",
       "\x01"
       "Zsomething"
       "\x01"
       "AB"},
      {"bad colour",
       "A"
       "\x01"
       "Cgg0000ff"
       "\x01"
       "B"},
      {"unclosed",
       "AB"
       "\x01"
       "C00ff00ff"},
  };
  for (const Case& c : same_size) {
    FancyTextFrame f(c.text, style_);
    f.UpdateSize(kW, kH);
    EXPECT_EQ(f.GetWidth(), plain.GetWidth()) << c.what;
    EXPECT_EQ(f.GetHeight(), plain.GetHeight()) << c.what;
  }
  FancyTextFrame f(same_size[0].text, style_);
  place(f, 20, 30);
  f.Render();
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  Box red = box([](int r, int g, int b) { return r > 150 && g < 30 && b < 30; });
  Box green = box([](int r, int g, int b) { return g > 150 && r < 30 && b < 30; });
  ASSERT_FALSE(red.empty());
  ASSERT_FALSE(green.empty());
  // The first switch colours A and the second colours B, so the red pixels start to the left of
  // the green ones.
  EXPECT_LT(red.x1, green.x1);
  EXPECT_GE(red.x1, 20);
  EXPECT_LT(green.x2, 20 + f.GetWidth());
  // Nothing else was drawn: no white, so the markup itself is not shown.
  EXPECT_TRUE(box([](int r, int g, int b) { return r > 100 && g > 100 && b > 100; }).empty());

  // Unclosed markup draws nothing further, however the frame was made.
  glClear(GL_COLOR_BUFFER_BIT);
  // Unclosed markup at the very start leaves nothing to draw, so the buffer must stay unlit.
  FancyTextFrame cut(
      "\x01"
      "C00ff00ff",
      style_);
  place(cut, 20, 30);
  cut.Render();
  EXPECT_TRUE(box(lit).empty());

  // SetText compares against the stored text including its markup, so the same markup string
  // leaves the size clean.
  f.SetText(same_size[0].text);
  EXPECT_FALSE(f.IsSizeDirty());
  f.SetText("B");
  EXPECT_TRUE(f.IsSizeDirty());
  EXPECT_EQ(f.GetText(), "B");
}
