#include "platform/texture.h"

#include <GL/gl.h>

namespace GlUtils {
void SetNoTexture() { glDisable(GL_TEXTURE_2D); }
}  // namespace GlUtils
