// The gl table: fixed-function OpenGL 1.1 for the scripts, enumerants passed
// as constant names ("TRIANGLES", "COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT").
#pragma once

struct lua_State;

// Installs the functions into the global table gl (and package.loaded.gl),
// leaving the table on the stack. Needs a current OpenGL context to be called.
extern "C++" int luaopen_opengl(lua_State* L);

// Set by the host when the frame may be drawn into a framebuffer object
// (and shown scaled): while one is bound, the window's buffer names given
// to DrawBuffer and ReadBuffer choose the frame's picture, and the queries
// of the chosen buffers answer with the names given.
extern bool gl_frame_in_framebuffer;
