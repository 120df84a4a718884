// The game run in a temporary folder with a stage script, stepped through
// phases by the test, and pictures of its window grabbed from the X server.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace scene {

// A picture of a window, pixels as 0xRRGGBB, top row first.
struct Shot {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
  // Bounding box of the pixels for which pred holds; empty (x1 > x2) if none.
  struct Box {
    int x1, y1, x2, y2;
    bool empty() const { return x1 > x2; }
  };
  template <typename Pred>
  Box box(Pred pred) const {
    Box b{w, h, -1, -1};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (pred(at(x, y))) {
          b.x1 = std::min(b.x1, x);
          b.y1 = std::min(b.y1, y);
          b.x2 = std::max(b.x2, x);
          b.y2 = std::max(b.y2, y);
        }
    return b;
  }
  void save(const std::string& png_path) const;  // for looking at a failure
};

inline int red(uint32_t c) { return (c >> 16) & 255; }
inline int green(uint32_t c) { return (c >> 8) & 255; }
inline int blue(uint32_t c) { return c & 255; }

// Runs the game with data/stage.lua = kPrelude + stage. The prelude gives the
// script `phase` (0 at start) and `advance()`, true once when the test has
// released the next phase; `shot(n)` prints "shot n" for the test to grab.
// `phased_shots(frames, step)` makes a loop function that calls shot(phase)
// frames frames after the start and after each new phase, which it begins
// by calling step().
class Game {
 public:
  explicit Game(const std::string& stage, const std::vector<std::string>& args = {});
  ~Game();
  harness::GameDir& dir() { return dir_; }
  // Starts the game; false (with a test failure) if no window appears.
  bool start();
  // Waits for the script to print text.
  bool waitFor(const std::string& text, double timeout = 30);
  // start, then waitFor(text).
  bool startUntil(const std::string& text);
  Shot grab();
  // Lets the script enter its next phase.
  void release();
  harness::Process& process() { return *proc_; }
  std::string out() const { return proc_ ? proc_->out() : ""; }
  const std::string& window() const { return window_; }

 private:
  harness::GameDir dir_;
  std::vector<std::string> args_;
  std::unique_ptr<harness::Process> proc_;
  std::string window_;
  int released_ = 0;
  int grabs_ = 0;
};

}  // namespace scene
