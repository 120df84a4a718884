// Every function of the gl table, called with argument lists made from the
// input, on a live OpenGL context (a hidden SDL window under the X display).
// A call may succeed or raise a script error; it must never touch memory it
// does not own, and OpenGL may only report its own errors.
//
// The input is read as a program: a byte picks the function (by its place in
// the sorted names), a byte the number of arguments, then each argument is a
// kind byte followed by its payload. Up to 32 calls per input.
#include <GL/gl.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fatal_check.h"
#include "glbinding/gl_support.h"
#include "glbinding/opengl.h"

extern "C" {
#include "lualib.h"
}

namespace {

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool empty() const { return p >= end; }
  uint8_t byte() { return p < end ? *p++ : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  double raw() {
    uint8_t b[8] = {};
    for (uint8_t& x : b) x = byte();
    double d;
    memcpy(&d, b, sizeof d);
    return d;
  }
};

const double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                           HUGE_VAL,
                           -HUGE_VAL,
                           1e300,
                           -1e300,
                           2147483648.0,
                           4294967296.0,
                           -2147483649.0,
                           0,
                           -1,
                           9007199254740992.0,
                           1e-300,
                           65536,
                           1 << 20,
                           -65536,
                           0.5};

double number(Reader& r) {
  uint8_t k = r.byte();
  if (k < 128) return static_cast<int8_t>(r.byte());
  if (k < 224) return kSpecial[k % (sizeof kSpecial / sizeof kSpecial[0])];
  return r.raw();
}

std::string enumName(Reader& r) { return gl_enum_row(r.word() % gl_enum_row_count()).name; }

void pushArgument(lua_State* L, Reader& r, int depth) {
  switch (r.byte() % 10) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushboolean(L, r.byte() & 1); break;
    case 2: lua_pushnumber(L, static_cast<int8_t>(r.byte())); break;
    case 3: lua_pushnumber(L, number(r)); break;
    case 4: lua_pushstring(L, enumName(r).c_str()); break;
    case 5: {  // comma list of names
      std::string s = enumName(r);
      for (int n = r.byte() % 4; n > 0; n--) s += "," + enumName(r);
      lua_pushlstring(L, s.data(), s.size());
      break;
    }
    case 6: {  // raw bytes, zero bytes included
      size_t n = r.byte();
      std::string s;
      while (n-- > 0 && !r.empty()) s += static_cast<char>(r.byte());
      lua_pushlstring(L, s.data(), s.size());
      break;
    }
    case 7: {  // a string of bits
      std::string s;
      for (int n = r.byte() % 40; n > 0; n--) s += (r.byte() & 1) ? '1' : '0';
      lua_pushstring(L, s.c_str());
      break;
    }
    case 8: {  // a flat table, sometimes with holes and strings in it
      int n = r.byte() % 70;
      lua_createtable(L, n, 0);
      for (int i = 1; i <= n && !r.empty(); i++) {
        if (r.byte() % 16 == 0)
          lua_pushstring(L, "x");
        else
          lua_pushnumber(L, number(r));
        lua_rawseti(L, -2, i + (r.byte() % 32 == 0 ? 1 : 0));
      }
      break;
    }
    default: {  // a table of rows (or of arguments again)
      int n = r.byte() % 6;
      lua_createtable(L, n, 0);
      for (int i = 1; i <= n && !r.empty(); i++) {
        if (depth < 2)
          pushArgument(L, r, depth + 1);
        else
          lua_pushnumber(L, number(r));
        lua_rawseti(L, -2, i);
      }
      break;
    }
  }
}

struct Context {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  std::vector<std::string> names;
};

Context& context() {
  static Context c = [] {
    Context c;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
      abort();
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    c.window =
        SDL_CreateWindow("gl_calls_fuzz", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!c.window || !(c.gl = SDL_GL_CreateContext(c.window))) {
      fprintf(stderr, "no OpenGL context: %s\n", SDL_GetError());
      abort();
    }
    lua_State* L = luaL_newstate();
    luaopen_opengl(L);
    lua_getglobal(L, "gl");
    lua_pushnil(L);
    while (lua_next(L, -2)) {
      if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TFUNCTION)
        c.names.push_back(lua_tostring(L, -2));
      lua_pop(L, 1);
    }
    lua_close(L);
    std::sort(c.names.begin(), c.names.end());
    if (c.names.empty()) abort();
    return c;
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Context& c = context();
  lua_State* L = luaL_newstate();
  luaopen_opengl(L);
  lua_settop(L, 0);
  Reader r{data, data + size};
  bool inside_begin = false;
  for (int call = 0; call < 32 && !r.empty(); call++) {
    const std::string& name = c.names[r.byte() % c.names.size()];
    lua_getglobal(L, "gl");
    lua_getfield(L, -1, name.c_str());
    lua_remove(L, -2);
    int argc = r.byte() % 9;
    for (int i = 0; i < argc; i++) pushArgument(L, r, 0);
    if (lua_pcall(L, argc, LUA_MULTRET, 0) != 0)
      FUZZ_EXPECT(lua_isstring(L, -1));  // a script error carries its text
    lua_settop(L, 0);
    if (name == "Begin") inside_begin = true;
    if (name == "End") inside_begin = false;
  }
  // The next input starts from a context that is not drawing, has no list
  // open, and holds no error.
  if (inside_begin) glEnd();
  glEndList();
  GLenum e;
  int errors = 0;
  while ((e = glGetError()) != GL_NO_ERROR && errors++ < 16) {
    FUZZ_EXPECT(e == GL_INVALID_ENUM || e == GL_INVALID_VALUE || e == GL_INVALID_OPERATION ||
                e == GL_STACK_OVERFLOW || e == GL_STACK_UNDERFLOW || e == GL_OUT_OF_MEMORY);
  }
  lua_close(L);
  return 0;
}
