// The gl table: fixed-function OpenGL 1.1 for the scripts, enumerants passed
// as constant names ("TRIANGLES", "COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT").
#pragma once

struct lua_State;

// Installs the functions into the global table gl (and package.loaded.gl),
// leaving the table on the stack. Needs a current OpenGL context to be called.
extern "C++" int luaopen_opengl(lua_State* L);
