// The scene objects through the real game: scripts make texts, faders,
// textures and performance-bar sections, and the test looks at the window.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cmath>

#include "harness.h"
#include "scene_util.h"

using scene::Game;
using scene::Shot;

namespace {

// A full-window quad of one colour, drawn by render (the UI layer).
std::string fillRender(const std::string& rgb) {
  return "function render()\n"
         "  gl.Color(" +
         rgb +
         ") gl.Begin('QUADS')\n"
         "  gl.Vertex(0, 0) gl.Vertex(1024, 0) gl.Vertex(1024, 768) gl.Vertex(0, 768)\n"
         "  gl.End() gl.Color(1, 1, 1)\n"
         "end\n";
}

bool isBright(uint32_t c) {
  return scene::red(c) > 128 || scene::green(c) > 128 || scene::blue(c) > 128;
}
bool isRed(uint32_t c) {
  return scene::red(c) > 150 && scene::green(c) < 80 && scene::blue(c) < 80;
}
bool isGreen(uint32_t c) {
  return scene::green(c) > 150 && scene::red(c) < 80 && scene::blue(c) < 80;
}
bool isYellow(uint32_t c) {
  return scene::red(c) > 150 && scene::green(c) > 150 && scene::blue(c) < 80;
}
bool isMagenta(uint32_t c) {
  return scene::red(c) > 150 && scene::blue(c) > 150 && scene::green(c) < 80;
}

}  // namespace

TEST(Scene, RenderIsCalledOncePerDrawnFrameWithNoArguments) {
  Game g(
      "local loops, renders = 0, 0\n"
      "function render(...)\n"
      "  renders = renders + 1\n"
      "  if select('#', ...) ~= 0 then print('render got arguments') end\n"
      "end\n"
      "function UI_Loop()\n"
      "  loops = loops + 1\n"
      "  if renders ~= loops then print('frame ' .. loops .. ' renders ' .. renders) end\n"
      "  if loops == 50 then print('done', renders) TriggerExit() end\n"
      "end\n");
  harness::RunResult r = g.dir().run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(harness::contains(r.out, "done\t50")) << r.out;
  EXPECT_FALSE(harness::contains(r.out, "renders ")) << r.out;
  EXPECT_FALSE(harness::contains(r.out, "arguments")) << r.out;
}

// Move takes 640 by 480 script coordinates onto the window; the text is
// centred on the point it is moved to.
TEST(Scene, TextIsCentredOnItsScriptPosition) {
  Game g(
      "t = Text_Make('Hello') t:Move(320, 240)\n"
      "local spots = {{0, 0}, {640, 480}, {160, 360}}\n"
      "UI_Loop = phased_shots(3, function() t:Move(spots[phase][1], spots[phase][2]) end)\n");
  ASSERT_TRUE(g.start());
  struct Case {
    double fx, fy;  // the point as fractions of the window
  } cases[] = {{0.5, 0.5}, {0, 0}, {1, 1}, {0.25, 0.75}};
  int width = -1, height = -1;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(g.waitFor("shot " + std::to_string(i)));
    Shot s = g.grab();
    ASSERT_EQ(s.w, 1024);
    ASSERT_EQ(s.h, 768);
    Shot::Box b = s.box(isBright);
    ASSERT_FALSE(b.empty()) << "case " << i;
    double cx = cases[i].fx * s.w, cy = cases[i].fy * s.h;
    if (i == 0) {
      width = b.x2 - b.x1 + 1;
      height = b.y2 - b.y1 + 1;
      EXPECT_GT(width, 20);
      EXPECT_GT(height, 5);
      EXPECT_LT(height, 40);
    }
    if (cases[i].fx == 0) {
      // Half the text hangs off the window: what is left starts at the edge.
      // (the first letter's ink may start a few pixels right of its origin)
      EXPECT_LT(b.x1, 6);
      EXPECT_LT(b.y1, 6);
      EXPECT_LT(b.x2, width / 2 + 8);
    } else if (cases[i].fx == 1) {
      EXPECT_GT(b.x2, s.w - 6);
      EXPECT_GT(b.y2, s.h - 6);
      EXPECT_GT(b.x1, s.w - width / 2 - 8);
    } else {
      EXPECT_NEAR((b.x1 + b.x2) / 2.0, cx, 8) << "case " << i;
      EXPECT_NEAR((b.y1 + b.y2) / 2.0, cy, 8) << "case " << i;
    }
    g.release();
  }
}

// render fills the window with blue at depth 0. Texts above it show, texts
// below it do not; Hide and Show keep depth and position; texts made while
// loading are in the world before the UI layer, later ones after it.
TEST(Scene, DepthsHideShowAndLoadingOrderAroundTheUiLayer) {
  Game g(
      fillRender("0, 0, 1") +
      "front = Text_Make('\\1Cff0000ff\\1Front') front:SetLayer(5) front:Move(160, 240)\n"
      "back = Text_Make('\\1C00ff00ff\\1Back') back:SetLayer(-5) back:Move(480, 240)\n"
      "early = Text_Make('\\1Cffff00ff\\1Early') early:Move(320, 60)\n"
      "UI_Loop = phased_shots(3, function()\n"
      "  if phase == 1 then front:Hide() back:Hide() end\n"
      "  if phase == 2 then front:Show() end\n"
      "  if phase == 3 then back:Show() back:SetLayer(10) late = Text_Make('\\1Cff00ffff\\1Late') late:Move(320, 420) end\n"
      "end)\n");
  ASSERT_TRUE(g.start());
  Shot s[4];
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(g.waitFor("shot " + std::to_string(i)));
    s[i] = g.grab();
    g.release();
  }
  EXPECT_EQ(s[0].at(5, 5), 0x0000FFu);
  Shot::Box red0 = s[0].box(isRed);
  ASSERT_FALSE(red0.empty());
  EXPECT_NEAR((red0.x1 + red0.x2) / 2.0, 256, 8);
  EXPECT_NEAR((red0.y1 + red0.y2) / 2.0, 384, 8);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s[i].box(isGreen).empty()) << "shot " << i;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(s[i].box(isYellow).empty()) << "shot " << i;
  EXPECT_TRUE(s[1].box(isRed).empty());
  Shot::Box red2 = s[2].box(isRed);
  EXPECT_EQ(red2.x1, red0.x1);
  EXPECT_EQ(red2.y1, red0.y1);
  EXPECT_EQ(red2.x2, red0.x2);
  EXPECT_EQ(red2.y2, red0.y2);
  Shot::Box green3 = s[3].box(isGreen);
  ASSERT_FALSE(green3.empty());
  EXPECT_NEAR((green3.x1 + green3.x2) / 2.0, 768, 8);
  EXPECT_NEAR((green3.y1 + green3.y2) / 2.0, 384, 8);
  Shot::Box late = s[3].box(isMagenta);
  ASSERT_FALSE(late.empty());
  EXPECT_NEAR((late.y1 + late.y2) / 2.0, 672, 8);
}

// Forty texts on two layers, created alternately, a text under render's
// drawing, a half-opaque fader between the layers, and a bare text that
// render draws before covering its left half: everything lands in depth
// order, and the bare text within render's own order.
TEST(Scene, ManyTextsOnLayersKeepTheirOrderAroundRender) {
  Game g(
      "bare = TextFrame_Make('MMMMMMMMMMMM')\n"
      "function render()\n"
      "  gl.Color(0, 0, 1) gl.Begin('QUADS')\n"
      "  gl.Vertex(0, 0) gl.Vertex(1024, 0) gl.Vertex(1024, 768) gl.Vertex(0, 768) gl.End()\n"
      "  bare:UpdateSize(1024, 768) bare:SetPosition(400, 700, 0, 0, 1024, 768) bare:Render()\n"
      "  gl.Color(0, 0, 0) gl.Begin('QUADS')\n"
      "  gl.Vertex(0, 690) gl.Vertex(512, 690) gl.Vertex(512, 768) gl.Vertex(0, 768) gl.End()\n"
      "  gl.Color(1, 1, 1)\n"
      "end\n"
      "texts = {}\n"
      "for k = 0, 19 do\n"
      "  local x, y = 40 + (k % 5) * 50, 40 + math.floor(k / 5) * 60\n"
      "  local low = Text_Make('\\1C00ff00ff\\1##') low:SetLayer(1) low:Move(x, y)\n"
      "  local high = Text_Make('\\1Cffff00ff\\1##') high:SetLayer(5) high:Move(x + 320, y)\n"
      "  texts[#texts + 1] = low texts[#texts + 1] = high\n"
      "end\n"
      "under = Text_Make('\\1Cff0000ff\\1Under') under:SetLayer(-3) under:Move(320, 300)\n"
      "fader = Fader_Make() fader:SetLayer(3) fader:SetOpacity(0.5)\n"
      "UI_Loop = phased_shots(3, function() end)\n");
  ASSERT_TRUE(g.start());
  ASSERT_TRUE(g.waitFor("shot 0"));
  Shot s = g.grab();
  ASSERT_EQ(s.w, 1024);
  ASSERT_EQ(s.h, 768);
  // Pixels of [x1, x2) x [y1, y2) for which pred holds.
  auto count = [&](int x1, int y1, int x2, int y2, auto pred) {
    int n = 0;
    for (int y = y1; y < y2; ++y)
      for (int x = x1; x < x2; ++x) n += pred(s.at(x, y)) ? 1 : 0;
    return n;
  };
  auto dimGreen = [](uint32_t c) {
    return scene::green(c) > 100 && scene::green(c) < 140 && scene::red(c) < 30 &&
           scene::blue(c) < 30;
  };
  auto brightGreen = [](uint32_t c) { return scene::green(c) > 150; };
  auto grey = [](uint32_t c) {
    return scene::red(c) > 100 && scene::green(c) > 100 && scene::blue(c) > 100;
  };
  auto dark = [](uint32_t c) {
    return scene::red(c) < 30 && scene::green(c) < 30 && scene::blue(c) < 30;
  };
  auto anyRed = [](uint32_t c) {
    return scene::red(c) > 60 && scene::green(c) < 40 && scene::blue(c) < 40;
  };
  EXPECT_TRUE(s.box(anyRed).empty()) << "the text under render shows";
  for (int k = 0; k < 20; ++k) {
    // Script (x, y) is window (1.6 x, 1.6 y); each text spans a few dozen pixels.
    const int x = static_cast<int>((40 + (k % 5) * 50) * 1.6),
              y = static_cast<int>((40 + (k / 5) * 60) * 1.6);
    EXPECT_GT(count(x - 24, y - 16, x + 24, y + 16, dimGreen), 0)
        << "layer 1 text " << k << " under the fader";
    EXPECT_EQ(count(x - 24, y - 16, x + 24, y + 16, brightGreen), 0)
        << "layer 1 text " << k << " over the fader";
    EXPECT_GT(count(x + 512 - 24, y - 16, x + 512 + 24, y + 16, isYellow), 0)
        << "layer 5 text " << k << " not over the fader";
  }
  EXPECT_EQ(count(400, 690, 512, 768, grey), 0) << "the bare text was drawn after render's box";
  EXPECT_EQ(count(400, 690, 512, 768, dark), 112 * 78) << "render's box is not where it was drawn";
  EXPECT_GT(count(512, 690, 1024, 768, grey), 0) << "the bare text is missing";
}

// A fader covers the whole window, above a white render at depth 1.
TEST(Scene, FaderTintsTheWholeWindow) {
  Game g(fillRender("1, 1, 1") +
         "f = Fader_Make() f:SetLayer(1)\n"
         "local steps = {function() f:SetOpacity(1) end, function() f:SetOpacity(0.5) end,\n"
         "               function() f:Hide() end, function() f:Show() end}\n"
         "UI_Loop = phased_shots(3, function() steps[phase]() end)\n");
  ASSERT_TRUE(g.start());
  struct Case {
    const char* what;
    int low, high;  // every pixel's grey level lies in [low, high]
  } cases[] = {{"never given an opacity", 255, 255},
               {"opacity 1", 0, 0},
               {"opacity 0.5", 126, 129},
               {"hidden", 255, 255},
               {"shown again at 0.5", 126, 129}};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(g.waitFor("shot " + std::to_string(i)));
    Shot s = g.grab();
    int lo = 255, hi = 0;
    for (uint32_t c : s.px)
      for (int v : {scene::red(c), scene::green(c), scene::blue(c)}) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    EXPECT_GE(lo, cases[i].low) << cases[i].what;
    EXPECT_LE(hi, cases[i].high) << cases[i].what;
    g.release();
  }
}

// The bar's geometry on a 1024 by 768 window: lane d spans x from
// 0.981 - 0.01 d to 0.99 - 0.01 d, the white mark y from 6/7 to 6/7 + 0.009
// and x from 0.99 - 0.01 lanes to 1.
TEST(Scene, PerformanceBarLanesAndMark) {
  Game g(
      "Perfbar_Set(true)\n"
      "function render() end\n"
      "local next_shot = phased_shots(4, function() Perfbar_Set(false) end)\n"
      "function UI_Loop()\n"
      "  local p = Perfbar_Init(1, 1, 0)\n"
      "  local t = os.clock() while os.clock() - t < 0.003 do end\n"
      "  p:Destroy() p:Destroy()\n"
      "  next_shot()\n"
      "end\n");
  ASSERT_TRUE(g.startUntil("shot 0"));
  Shot on = g.grab();
  g.release();
  ASSERT_TRUE(g.waitFor("shot 1"));
  Shot off = g.grab();

  Shot::Box yellow = on.box(isYellow);
  ASSERT_FALSE(yellow.empty());
  EXPECT_EQ(yellow.x1, 994);  // pixel centres inside 0.971 * 1024 .. 0.98 * 1024
  EXPECT_EQ(yellow.x2, 1003);
  EXPECT_GT(yellow.y2 - yellow.y1, 60);  // 3 ms is about 118 pixels
  // The script section lies inside the loop's dark blue section in lane 0.
  Shot::Box loop = on.box([](uint32_t c) { return c == 0x000080u; });
  ASSERT_FALSE(loop.empty());
  EXPECT_EQ(loop.x1, 1005);
  EXPECT_EQ(loop.x2, 1013);
  EXPECT_LE(loop.y1, yellow.y1);
  EXPECT_GE(loop.y2, yellow.y2);
  Shot::Box white = on.box([](uint32_t c) { return c == 0xFFFFFFu; });
  ASSERT_FALSE(white.empty());
  EXPECT_EQ(white.x1, 993);  // 0.97 * 1024 = 993.28
  EXPECT_EQ(white.x2, 1023);
  EXPECT_EQ(white.y1, 658);  // 6/7 * 768 = 658.3
  EXPECT_EQ(white.y2, 664);  // (6/7 + 0.009) * 768 = 665.2
  // Nothing else anywhere on the window.
  Shot::Box all = on.box([](uint32_t c) { return c != 0; });
  EXPECT_GE(all.x1, 993);

  EXPECT_TRUE(off.box([](uint32_t c) { return c != 0; }).empty());
}

// A script section left open: opened outside every section it is still open
// when the bar draws; opened inside the loop's section it is still on top
// when that one closes.
TEST(Scene, ScriptSectionNeverEndedIsFatal) {
  struct Case {
    const char* stage;
    std::string condition;
  } cases[] = {
      {"p = Perfbar_Init(1, 0, 0)\n", "pstack.empty()"},
      {"function UI_Loop() if not p then p = Perfbar_Init(1, 0, 0) end end\n",
       "pstack.top().first == this"},
  };
  for (const Case& c : cases) {
    Game g(c.stage);
    harness::RunResult r = g.dir().run();
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    bool found = false;
    for (const auto& l : harness::lines(r.out))
      found |= l.rfind("Error at vrell/perfbar.cpp:", 0) == 0 && l.size() > c.condition.size() &&
               l.compare(l.size() - c.condition.size(), std::string::npos, c.condition) == 0;
    EXPECT_TRUE(found) << c.condition << " in\n" << r.out;
  }
}

namespace {

// A 3 by 5 picture whose pixel (x, y) is (120 x, 60 y, 200).
void writeBall(const std::string& path) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 3, 5, 32, SDL_PIXELFORMAT_RGBA32);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x) {
      unsigned char* p = static_cast<unsigned char*>(s->pixels) + y * s->pitch + x * 4;
      p[0] = static_cast<unsigned char>(120 * x);
      p[1] = static_cast<unsigned char>(60 * y);
      p[2] = 200;
      p[3] = 255;
    }
  ASSERT_EQ(IMG_SavePNG(s, path.c_str()), 0) << IMG_GetError();
  SDL_FreeSurface(s);
}

}  // namespace

// Texture reads data/NAME.png; binding and unbinding leave the texture
// matrix, matrix mode and enable state the scripts count on; the image is
// drawn from the corner of its power-of-two texture.
TEST(Scene, TexturesFromDataFolder) {
  Game g(
      "local function show(...) print(table.concat({...}, ' ')) end\n"
      "local t = Texture('ball')\n"
      "show('size', t:GetWidth(), t:GetHeight(), t:GetInternalWidth(), t:GetInternalHeight())\n"
      "show('text', tostring(t))\n"
      "show('missing', tostring(Texture('nothing')), tostring(Texture('ball.png')),\n"
      "     tostring(Texture('junk')), tostring(Texture('sub/ball') ~= nil))\n"
      "local t2 = Texture('ball')\n"
      "t:SetTexture() local n1 = gl.Get('TEXTURE_BINDING_2D')\n"
      "t2:SetTexture() local n2 = gl.Get('TEXTURE_BINDING_2D')\n"
      "show('names', tostring(n1 ~= n2), tostring(n1 > 0 and n2 > 0))\n"
      "gl.MatrixMode('PROJECTION') t:SetTexture()\n"
      "local m = {gl.Get('TEXTURE_MATRIX')}\n"
      "show('bound', gl.GetConst('MATRIX_MODE'), tostring(gl.IsEnabled('TEXTURE_2D')), m[13], m[14], m[1])\n"
      "gl.MatrixMode('PROJECTION') SetNoTexture()\n"
      "m = {gl.Get('TEXTURE_MATRIX')}\n"
      "show('unbound', gl.GetConst('MATRIX_MODE'), tostring(gl.IsEnabled('TEXTURE_2D')), m[13], m[14], m[1])\n"
      "local l = GlListID() local id = l:get()\n"
      "gl.NewList(id, 'COMPILE') gl.EndList()\n"
      "show('list', tostring(id == l:get()), tostring(gl.IsList(id)))\n"
      "l = nil collectgarbage('collect') collectgarbage('collect')\n"
      "show('collected', tostring(gl.IsList(id)))\n"
      "function render()\n"
      "  t:SetTexture() gl.Color(1, 1, 1) gl.Begin('QUADS')\n"
      "  gl.TexCoord(0, 0) gl.Vertex(100, 100) gl.TexCoord(0.75, 0) gl.Vertex(160, 100)\n"
      "  gl.TexCoord(0.75, 0.625) gl.Vertex(160, 200) gl.TexCoord(0, 0.625) gl.Vertex(100, 200)\n"
      "  gl.End() SetNoTexture()\n"
      "end\n"
      "local n = 0\n"
      "function UI_Loop() n = n + 1 if n == 3 then shot(0) end end\n");
  writeBall(g.dir().file("data/ball.png"));
  g.dir().write("data/sub/keep", "");
  writeBall(g.dir().file("data/sub/ball.png"));
  g.dir().write("data/junk.png", "not a picture\n");
  ASSERT_TRUE(g.startUntil("shot 0"));
  Shot s = g.grab();
  std::string out = g.out();
  EXPECT_TRUE(harness::contains(out, "size 3 5 4 8\n")) << out;
  EXPECT_TRUE(harness::contains(out, "text <texture \"ball>\n")) << out;
  EXPECT_TRUE(harness::contains(out, "missing nil nil nil true\n")) << out;
  EXPECT_TRUE(harness::contains(out, "names true true\n")) << out;
  EXPECT_TRUE(harness::contains(out, "bound MODELVIEW true -0.125 -0.0625 1\n")) << out;
  EXPECT_TRUE(harness::contains(out, "unbound MODELVIEW false 0 0 1\n")) << out;
  EXPECT_TRUE(harness::contains(out, "list true true\n")) << out;
  EXPECT_TRUE(harness::contains(out, "collected false\n")) << out;
  // Each texel is a 20 by 20 block; a point a quarter into a block lies in
  // that texel with or without the half-texel shift.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x) {
      uint32_t c = s.at(100 + 20 * x + 15, 100 + 20 * y + 15);
      EXPECT_NEAR(scene::red(c), 120 * x, 2) << x << "," << y;
      EXPECT_NEAR(scene::green(c), 60 * y, 2) << x << "," << y;
      EXPECT_NEAR(scene::blue(c), 200, 2) << x << "," << y;
    }
}

// "Obliterating text" once per text that the collector frees, and once per
// live text when F12 closes the script state.
TEST(Scene, TextsSayGoodbyeWhenCollectedAndAtReload) {
  Game g(
      "a, b, c = Text_Make('a'), Text_Make('b'), Text_Make('c')\n"
      "function fuckshit() return 'again' end\n"
      "function de_fuckshit(s) reloaded = s print('handed over') end\n"
      "local n = 0\n"
      "function UI_Loop()\n"
      "  n = n + 1\n"
      "  if n == 3 and not reloaded then a = nil collectgarbage('collect') print('collected') shot(0) end\n"
      "  if n == 3 and reloaded then print('reloaded') TriggerExit() end\n"
      "end\n");
  ASSERT_TRUE(g.startUntil("shot 0"));
  // Press until the reload is seen.
  harness::pressUntil(
      g.window(), "F12", [&g] { return harness::contains(g.out(), "reloaded"); }, 10);
  ASSERT_TRUE(g.waitFor("reloaded"));
  ASSERT_EQ(g.process().wait(30), 0);
  std::vector<std::string> ls = harness::lines(g.out());
  int collected = harness::findLine(ls, "collected");
  // F12 may stay down for more than one frame, and each such frame reloads:
  // count up to the first new state only.
  int reloaded = harness::findLine(ls, "handed over");
  ASSERT_GE(collected, 0);
  ASSERT_GT(reloaded, collected);
  auto between = [&](int from, int to) {
    int n = 0;
    for (int i = from; i < to; ++i) n += ls[i] == "Obliterating text";
    return n;
  };
  EXPECT_EQ(between(0, collected), 1) << g.out();
  EXPECT_EQ(between(collected, reloaded), 2) << g.out();
  // The last state, closed at the end, holds three live texts.
  int last = static_cast<int>(ls.size());
  int exit_line = harness::findLine(ls, "reloaded");
  ASSERT_GT(exit_line, reloaded);
  EXPECT_EQ(between(exit_line, last), 3) << g.out();
}
