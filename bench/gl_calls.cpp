// The cost of a gl call against the floor for any binding: a registered C
// function that does nothing, called with the same arguments, on one state
// in one run. Prints one line per call form with both times and the ratio.
#include <GL/gl.h>
#include <SDL.h>

#include <chrono>
#include <cstdio>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

#include "glbinding/opengl.h"

static int noop(lua_State*) { return 0; }

// Seconds for the best of five runs of a chunk.
static double best(lua_State* L, const char* chunk) {
  double best_s = 1e9;
  for (int run = 0; run < 5; ++run) {
    if (luaL_loadstring(L, chunk) != 0) {
      fprintf(stderr, "%s\n", lua_tostring(L, -1));
      return -1;
    }
    auto t0 = std::chrono::steady_clock::now();
    if (lua_pcall(L, 0, 0, 0) != 0) {
      fprintf(stderr, "%s\n", lua_tostring(L, -1));
      return -1;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best_s) best_s = s;
  }
  return best_s;
}

int main() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    fprintf(stderr, "no display: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* w = SDL_CreateWindow("bench", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext c = w ? SDL_GL_CreateContext(w) : nullptr;
  if (!c) {
    fprintf(stderr, "no OpenGL context: %s\n", SDL_GetError());
    return 1;
  }
  // Clearing must cost next to nothing, so that the binding is measured.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 1, 1);
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_pushcfunction(L, luaopen_opengl);
  lua_call(L, 0, 0);
  lua_register(L, "noop", noop);
  struct Row {
    const char* name;
    const char* gl;
    const char* floor;
  } rows[] = {
      {"gl.Vertex(x, y)",
       "gl.Begin('POINTS') for i = 1, 1000000 do gl.Vertex(i, i) end gl.End()",
       "for i = 1, 1000000 do noop(i, i) end"},
      {"gl.Enable(\"BLEND\")", "for i = 1, 1000000 do gl.Enable('BLEND') end",
       "for i = 1, 1000000 do noop('BLEND') end"},
      {"gl.Clear(\"COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT\")",
       "for i = 1, 1000000 do gl.Clear('COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT') end",
       "for i = 1, 1000000 do noop('COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT') end"},
  };
  printf("%-48s %12s %12s %8s\n", "gl call (1e6 calls)", "gl ns/call", "floor ns", "ratio");
  for (const Row& r : rows) {
    double g = best(L, r.gl), f = best(L, r.floor);
    if (g < 0 || f < 0) return 1;
    printf("%-48s %12.1f %12.1f %8.2f\n", r.name, g * 1e3, f * 1e3, g / f);
  }
  lua_close(L);
  SDL_GL_DeleteContext(c);
  SDL_DestroyWindow(w);
  SDL_Quit();
  return 0;
}
