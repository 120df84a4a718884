#include "glbinding/opengl.h"

#include "glbinding/gl_functions.h"

namespace {

#define GL_REGISTER(name) {#name, gl_##name},
const luaL_Reg gl_functions[] = {
    GL_FUNCTIONS(GL_REGISTER){nullptr, nullptr},
};
#undef GL_REGISTER

}  // namespace

int luaopen_opengl(lua_State* L) {
  // A new state may come with a new context: what the client arrays cover
  // is read from OpenGL again before the next draw.
  gl_arrays_changed();
  luaL_openlib(L, "gl", gl_functions, 0);
  return 1;
}
