/*
 * Queues quads as four vertices each in one shared vector and groups consecutive quads of one
 * texture name into runs of a first vertex and a count. Flush hands the whole vector to OpenGL
 * once as interleaved arrays, draws each run with one glDrawArrays, puts back the state it changed
 * and empties both vectors.
 */
#include "platform/batch.h"

#include <GL/gl.h>

QuadBatch& QuadBatch::Get() {
  // Never destroyed: frames may still draw while the program exits.
  static QuadBatch* batch = new QuadBatch;
  return *batch;
}

void QuadBatch::Add(const BatchTexture& texture, const BatchQuad& q) {
  // A run opens only when the texture name changes: quads from textures 5, 5, 7 give runs {5,
  // first 0, count 8} and {7, first 8, count 4}.
  if (runs_.empty() || runs_.back().texture.name != texture.name)
    runs_.push_back(Run{texture, vertices_.size(), 0});
  vertices_.push_back(Vertex{q.x1, q.y1, q.u1, q.v1, q.color});
  vertices_.push_back(Vertex{q.x2, q.y1, q.u2, q.v1, q.color});
  vertices_.push_back(Vertex{q.x2, q.y2, q.u2, q.v2, q.color});
  vertices_.push_back(Vertex{q.x1, q.y2, q.u1, q.v2, q.color});
  runs_.back().count += 4;
}

void QuadBatch::AddSolid(float x1, float y1, float x2, float y2, const Color& color) {
  BatchTexture texture;
  // A white texel times the quad's colour gives the flat colour, and keeping the last run's name
  // lets the quad join that run; otherwise name 0 opens an untextured run.
  if (!runs_.empty() && runs_.back().texture.white_u >= 0) texture = runs_.back().texture;
  const float u = texture.white_u < 0 ? 0 : texture.white_u;
  const float v = texture.white_v < 0 ? 0 : texture.white_v;
  Add(texture, BatchQuad{x1, y1, x2, y2, u, v, u, v, color});
}

void QuadBatch::Flush() {
  if (runs_.empty()) return;
  // The scripts may leave a shifted texture matrix, another texture
  // environment or client arrays of their own behind; the quads need the
  // identity, modulation by colour and exactly their own three arrays.
  GLint mode = GL_MODELVIEW, env = GL_MODULATE;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glLoadIdentity();
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_INDEX_ARRAY);
  glDisableClientState(GL_EDGE_FLAG_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  const GLsizei stride = sizeof(Vertex);
  // A non-empty runs_ means at least four vertices were pushed, so vertices_[0] exists; the
  // pointers stay valid because nothing is pushed until the draws end.
  glVertexPointer(2, GL_FLOAT, stride, &vertices_[0].x);
  glTexCoordPointer(2, GL_FLOAT, stride, &vertices_[0].u);
  glColorPointer(4, GL_FLOAT, stride, &vertices_[0].color.r);
  for (const Run& run : runs_) {
    if (run.texture.name) {
      glEnable(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, run.texture.name);
    } else {
      glDisable(GL_TEXTURE_2D);
    }
    glDrawArrays(GL_QUADS, static_cast<GLint>(run.first), static_cast<GLsizei>(run.count));
  }
  glPopClientAttrib();
  glDisable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, env);
  glPopMatrix();
  glMatrixMode(mode);
  // The colour array leaves the current colour undefined after drawing, so it is set to white.
  glColor4f(1, 1, 1, 1);
  vertices_.clear();
  runs_.clear();
}

bool QuadBatch::SetHeld(bool held) {
  const bool previous = held_;
  held_ = held;
  return previous;
}
