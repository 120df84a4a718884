// Textures made from images, and switching two-dimensional texturing.
#pragma once

class Texture;

namespace GlUtils {
// Enables TEXTURE_2D and binds the texture (which must have an OpenGL name).
void SetTexture(const Texture* texture);
// Disables TEXTURE_2D.
void SetNoTexture();
}  // namespace GlUtils
