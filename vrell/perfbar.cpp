/*
 * Times nested sections of a frame and draws them as coloured bars on the right edge of the
 * screen. Each PerfStack pushes its start time onto a shared stack when constructed and, when
 * destroyed, pops itself into the chunk list, opening and ending a profile event as well when the
 * named constructor started one. closeSectionsFrom can end sections early; it remembers them so
 * that their later destruction does nothing. startPerformanceBar clears the chunks and sets the
 * time origin, and drawPerformanceBar, called with no section open, draws each chunk and a line
 * marking one 60 Hz frame.
 */
#include "vrell/perfbar.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <stack>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "platform/texture.h"
#include "vrell/debug.h"
#include "vrell/profile.h"

namespace {

struct PerfChunk {
  float begin;
  float end;
  float r, g, b;
  int depth;
  bool traced;  // an event of the frame profile too
};

// The open sections, innermost on top; a section at any depth can be read.
struct SectionStack : std::stack<std::pair<PerfStack*, PerfChunk>> {
  const value_type& at(size_t depth) const { return c[depth]; }
};
SectionStack pstack;
std::vector<PerfChunk> chunks;
// Markers whose sections closeSectionsFrom has closed, until they are destroyed.
std::set<const PerfStack*> unwound;
float start = 0;

// Microseconds as a float; only differences from start are drawn.
float now() { return static_cast<float>(system()->GetTimeMicro()); }

// One 60 Hz frame spans 6/7 of the bar's height.
const float kScale = 5.142857e-5f;

}  // namespace

bool perfbar_enabled = false;

void set_perfbar(bool on) { perfbar_enabled = on; }

PerfStack::PerfStack(float r, float g, float b) {
  PerfChunk c;
  c.begin = now();
  c.end = 0;
  c.r = r;
  c.g = g;
  c.b = b;
  // The count of sections already open, so the outermost section has depth 0.
  c.depth = static_cast<int>(pstack.size());
  c.traced = false;
  pstack.push(std::make_pair(this, c));
}

// "#rrggbb", each component from 0 to 1 rounded to a byte.
static std::string colourName(float r, float g, float b) {
  auto byte = [](float v) {
    return static_cast<int>(std::lround((v < 0 ? 0 : v > 1 ? 1 : v) * 255));
  };
  char name[8];
  snprintf(name, sizeof name, "#%02x%02x%02x", byte(r), byte(g), byte(b));
  return name;
}

PerfStack::PerfStack(float r, float g, float b, const std::string& name) : PerfStack(r, g, b) {
  if (!profile::on()) return;
  profile::begin(name.empty() ? colourName(r, g, b) : name);
  pstack.top().second.traced = true;
}

// Records the innermost open section as ending now.
static void closeInnermost() {
  PerfChunk c = pstack.top().second;
  pstack.pop();
  c.end = now();
  if (c.traced) profile::end();
  chunks.push_back(c);
}

PerfStack::~PerfStack() {
  // A section closed by closeSectionsFrom was recorded already, so erase returns 1 and its
  // destructor stops here.
  if (unwound.erase(this)) return;
  // Otherwise sections must be destroyed innermost first.
  CHECK(pstack.top().first == this);
  closeInnermost();
}

int openSections() { return static_cast<int>(pstack.size()); }

const PerfStack* openSection(int depth) {
  if (depth < 0 || depth >= openSections()) return nullptr;
  return pstack.at(static_cast<size_t>(depth)).first;
}

bool isInnermostSection(const PerfStack* section) {
  return !pstack.empty() && pstack.top().first == section;
}

void closeSectionsFrom(int depth) {
  while (openSections() > depth && depth >= 0) {
    unwound.insert(pstack.top().first);
    closeInnermost();
  }
}

void startPerformanceBar() {
  CHECK(pstack.empty());
  chunks.clear();
  start = now();
}

void drawPerformanceBar() {
  CHECK(pstack.empty());
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 1, 1, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  GlUtils::SetNoTexture();
  glBegin(GL_QUADS);
  int lanes = 0;
  for (const PerfChunk& c : chunks) {
    // Each depth has a lane 0.01 wide, moving left from 0.99; depth 2 spans 0.961 to 0.97.
    float right = 0.99f - 0.01f * c.depth;
    float left = right - 0.009f;
    // A chunk beginning 8000 µs after start begins about 0.41 of the way down.
    float top = kScale * (c.begin - start);
    float bottom = kScale * (c.end - start);
    glColor3f(c.r, c.g, c.b);
    glVertex2f(right, top);
    glVertex2f(left, top);
    glVertex2f(left, bottom);
    glVertex2f(right, bottom);
    if (c.depth + 1 > lanes) lanes = c.depth + 1;
  }
  // lanes is one more than the deepest depth drawn, so the frame line spans every lane.
  float x0 = 0.99f - 0.01f * lanes;
  glColor3f(1, 1, 1);
  // 0.8571429 is 6/7, where one 60 Hz frame ends; the line is 0.009 thick.
  glVertex2f(1, 0.8571429f);
  glVertex2f(1, 0.8661429f);
  glVertex2f(x0, 0.8661429f);
  glVertex2f(x0, 0.8571429f);
  glEnd();
}
