// The cost of a gl call against the floor for any binding: a registered C
// function that does nothing, called with the same arguments, on one state
// in one run. Beside them the same OpenGL calls made from C in a loop: the
// driver's own cost, which no binding can take away. What is left of the gl
// time after the floor and the driver is the binding's own overhead.
//
//   bench_gl_calls [calls [row]]
//
// calls per measured loop, 1000000 by default; row 1, 2 or 3 measures only
// that line. Each column is timed in its own function, after one loop that
// is not timed, so that under callgrind the inclusive instruction count of
// time_gl, time_floor and time_driver divided by 5 x calls is the cost of one
// call of each column.
#include <GL/gl.h>
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

#include "glbinding/opengl.h"

namespace {

int noop(lua_State*) { return 0; }

constexpr int kRuns = 5;

template <typename F>
double best_of(F run) {
  double best_s = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) return -1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best_s) best_s = s;
  }
  return best_s;
}

// Seconds for the best run of a chunk; the chunk is compiled once, outside
// the timing, and run once before it.
double best_chunk(lua_State* L, const char* chunk, bool timed) {
  if (luaL_loadstring(L, chunk) != 0) {
    fprintf(stderr, "%s\n", lua_tostring(L, -1));
    return -1;
  }
  const int function = lua_gettop(L);
  auto run = [&] {
    lua_pushvalue(L, function);
    if (lua_pcall(L, 0, 0, 0) == 0) return true;
    fprintf(stderr, "%s\n", lua_tostring(L, -1));
    return false;
  };
  const double s = !run() ? -1 : timed ? best_of(run) : 0;
  lua_settop(L, function - 1);
  return s;
}

// Kept apart: not inlined, and not folded into one by the compiler although
// time_gl and time_floor have the same body.
#if defined(__GNUC__) && !defined(__clang__)
#define APART __attribute__((noipa))
#else
#define APART __attribute__((noinline))
#endif

APART double time_gl(lua_State* L, const char* chunk) { return best_chunk(L, chunk, true); }
APART double time_floor(lua_State* L, const char* chunk) { return best_chunk(L, chunk, true); }
APART double time_driver(void (*driver)(long), long calls) {
  return best_of([&] {
    driver(calls);
    return true;
  });
}

// The driver's side: the calls the gl functions end in, made from C with the
// values the Lua loops pass (the loop counter as a double for the vertex).
void driver_vertex(long calls) {
  glBegin(GL_POINTS);
  for (long i = 1; i <= calls; ++i) glVertex2d(static_cast<double>(i), static_cast<double>(i));
  glEnd();
}
void driver_enable(long calls) {
  for (long i = 0; i < calls; ++i) glEnable(GL_BLEND);
}
void driver_clear(long calls) {
  for (long i = 0; i < calls; ++i) glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

struct Row {
  const char* name;
  const char* gl;     // Lua loop over the gl function, %ld = calls
  const char* floor;  // the same loop over the empty function
  void (*driver)(long calls);
};

const Row kRows[] = {
    {"gl.Vertex(x, y)", "gl.Begin('POINTS') for i = 1, %ld do gl.Vertex(i, i) end gl.End()",
     "for i = 1, %ld do noop(i, i) end", driver_vertex},
    {"gl.Enable(\"BLEND\")", "for i = 1, %ld do gl.Enable('BLEND') end",
     "for i = 1, %ld do noop('BLEND') end", driver_enable},
    {"gl.Clear(\"COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT\")",
     "for i = 1, %ld do gl.Clear('COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT') end",
     "for i = 1, %ld do noop('COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT') end", driver_clear},
};

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  const long only = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  constexpr long kRowCount = sizeof kRows / sizeof kRows[0];
  if (calls <= 0 || only < 0 || only > kRowCount) {
    fprintf(stderr, "usage: %s [calls [row 1..%ld]]\n", argv[0], kRowCount);
    return 2;
  }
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

  printf("OpenGL: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  printf("ns per call, best of %d loops of %ld calls; overhead = gl - floor - driver\n", kRuns,
         calls);
  printf("%-46s %8s %8s %8s %9s %7s %8s\n", "gl call", "gl", "floor", "driver", "overhead", "ratio",
         "drv/flr");
  for (long row = 1; row <= kRowCount; ++row) {
    if (only != 0 && row != only) continue;
    const Row& r = kRows[row - 1];
    char gl_chunk[160], floor_chunk[160];
    snprintf(gl_chunk, sizeof gl_chunk, r.gl, calls);
    snprintf(floor_chunk, sizeof floor_chunk, r.floor, calls);
    // Untimed first loops: the driver builds its code for a state once.
    r.driver(calls);
    if (best_chunk(L, gl_chunk, false) < 0 || best_chunk(L, floor_chunk, false) < 0) return 1;
    const double g = time_gl(L, gl_chunk);
    const double f = time_floor(L, floor_chunk);
    const double d = time_driver(r.driver, calls);
    if (g < 0 || f < 0) return 1;
    const double ns = 1e9 / static_cast<double>(calls);
    printf("%-46s %8.1f %8.1f %8.1f %9.1f %7.2f %8.2f\n", r.name, g * ns, f * ns, d * ns,
           (g - f - d) * ns, g / f, d / f);
  }
  if (glGetError() != GL_NO_ERROR) fprintf(stderr, "OpenGL reported an error\n");
  lua_close(L);
  SDL_GL_DeleteContext(c);
  SDL_DestroyWindow(w);
  SDL_Quit();
  return 0;
}
