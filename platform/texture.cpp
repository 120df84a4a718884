/*
 * Uploads an image into an OpenGL texture padded to powers of two, the image at texel (0, 0) over
 * a cleared rest, and leaves the caller's texture binding as it was. The GlUtils helpers switch
 * texturing on and off; the sprite pair also sets and resets the texture matrix, so they are
 * called in pairs.
 */
#include "platform/texture.h"

#include <GL/gl.h>

#include <vector>

#include "platform/image.h"
#include "platform/log.h"

Texture::Texture(Image* image, int min_filter, int mag_filter)
    : width_(image->GetWidth()),
      height_(image->GetHeight()),
      internal_width_(GlUtils::NextPowerOfTwo(image->GetWidth())),
      internal_height_(GlUtils::NextPowerOfTwo(image->GetHeight())) {
  GLuint id = 0;
  glGenTextures(1, &id);
  // With no name, gl_id_ stays 0 and SetTexture refuses the texture.
  if (!id) return;
  gl_id_ = id;
  GLint previous = 0;
  // The previous binding is put back at the end, so making a texture does not change which texture
  // the caller has bound.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // The texels outside the image are transparent black, not whatever the
  // driver's fresh memory holds, so linear filtering at the image's edge
  // blends with nothing visible.
  std::vector<unsigned char> clear(static_cast<size_t>(internal_width_) * internal_height_ * 4, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, internal_width_, internal_height_, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, clear.data());
  if (width_ > 0 && height_ > 0)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE,
                    image->GetPixels());
  glBindTexture(GL_TEXTURE_2D, previous);
}

Texture::~Texture() {
  if (gl_id_) {
    GLuint id = gl_id_;
    glDeleteTextures(1, &id);
  }
}

namespace GlUtils {
int NextPowerOfTwo(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

void SetTexture(const Texture* texture) {
  if (!texture || !texture->gl_id_) __AssertionFailure(__FILE__, __LINE__, "texture->gl_id_");
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture->gl_id_);
}

void SetNoTexture() { glDisable(GL_TEXTURE_2D); }

void SetSpriteTexture(const Texture* texture) {
  SetTexture(texture);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  // With an internal width of 128 the shift is 1/256 of the texture.
  glTranslatef(-1.0f / texture->GetInternalWidth() / 2, -1.0f / texture->GetInternalHeight() / 2,
               0);
  glMatrixMode(GL_MODELVIEW);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

void SetNoSpriteTexture() {
  SetNoTexture();
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
}
}  // namespace GlUtils
