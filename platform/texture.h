// Textures made from images, and switching two-dimensional texturing.
#pragma once

class Image;

// An OpenGL texture holding an image. OpenGL 1.1 wants sizes that are powers
// of two, so the stored texture is the next power of two in each direction
// and the image sits in its corner at texel (0, 0); the rest is transparent
// black.
class Texture {
 public:
  // Uploads the image (which the caller keeps) with the given minification
  // and magnification filters (GL_LINEAR, GL_NEAREST ...).
  Texture(Image* image, int min_filter, int mag_filter);
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  // The image's size.
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  // The stored texture's size.
  int GetInternalWidth() const { return internal_width_; }
  int GetInternalHeight() const { return internal_height_; }

  unsigned gl_id_ = 0;  // the OpenGL texture name; 0 when none could be had

 private:
  int width_ = 0, height_ = 0;
  int internal_width_ = 0, internal_height_ = 0;
};

namespace GlUtils {
// The smallest power of two not below n (1 for n below 1).
int NextPowerOfTwo(int n);
// Enables TEXTURE_2D and binds the texture (which must have an OpenGL name).
void SetTexture(const Texture* texture);
// Disables TEXTURE_2D.
void SetNoTexture();
// Binds the texture for drawing an image texel for pixel: SetTexture, the
// texture matrix shifted half a texel toward the origin, matrix mode left at
// MODELVIEW, and the texture magnifying without filtering from now on.
void SetSpriteTexture(const Texture* texture);
// Undoes SetSpriteTexture: SetNoTexture, the texture matrix the identity,
// matrix mode left at MODELVIEW.
void SetNoSpriteTexture();
}  // namespace GlUtils
