// Quads drawn together: the texts and boxes of a tableau, queued while the
// tableau draws and handed to OpenGL as one vertex-array draw per texture.
#pragma once
#include <vector>

#include "platform/frame.h"

// A texture quads are drawn from (0: none, the quads are their colour), and
// where it holds a white texel, so that quads of one colour can join quads
// drawn from it; white_u below 0 when it holds none.
struct BatchTexture {
  unsigned name = 0;
  float white_u = -1, white_v = -1;
};

// A quad in window pixels with its texture coordinates and colour.
struct BatchQuad {
  float x1, y1, x2, y2;
  float u1, v1, u2, v2;
  Color color;
};

// The window's one batch. Quads wait in it while it is held (a tableau holds
// it around children whose drawing is nothing but quads); a frame that draws
// ends with FlushUnlessHeld, so that outside a tableau its quads are drawn at
// once. Drawing leaves TEXTURE_2D disabled, the last texture drawn from
// bound, the colour white, and the texture matrix, matrix mode, texture
// environment and client arrays as they were.
class QuadBatch {
 public:
  static QuadBatch& Get();

  // Queues a textured quad, tinted by its colour.
  void Add(const BatchTexture& texture, const BatchQuad& quad);
  // Queues a quad of one colour: from the white texel of the texture of the
  // quads before it when it has one, else untextured.
  void AddSolid(float x1, float y1, float x2, float y2, const Color& color);
  // Draws what waits.
  void Flush();
  // Draws what waits unless the batch is held.
  void FlushUnlessHeld() {
    if (!held_) Flush();
  }

  // Holds quads (true) or draws each at once (false); returns the previous
  // setting. Releasing does not flush.
  bool SetHeld(bool held);
  bool IsHeld() const { return held_; }

 private:
  struct Vertex {
    float x, y, u, v;
    Color color;
  };
  struct Run {
    BatchTexture texture;
    size_t first, count;  // vertices
  };
  std::vector<Vertex> vertices_;
  std::vector<Run> runs_;
  bool held_ = false;
};
