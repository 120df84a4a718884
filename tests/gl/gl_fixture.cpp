/*
 * Gives each test a current OpenGL context on one window shared by the whole process, and a fresh
 * Lua state with the standard libraries, the gl table and a show() formatter. run and eval both
 * run script text against that state. Each puts the Lua stack back to its old height, so calls can
 * follow one another without piling up values. pixel reads OpenGL directly, without going through
 * the script. expectEffects chains run and eval for table-driven tests. SetUp must have succeeded
 * before any other member is used, since they all use L or the context.
 */
#include "gl_fixture.h"

#include <cstdio>

#include "glbinding/opengl.h"

namespace {

SDL_Window* sharedWindow() {
  // The window is made once, by a function-local static, and is never destroyed. A failed SDL_Init
  // or SDL_CreateWindow leaves it nullptr for every later test, and SetUp's assertion reports
  // that.
  static SDL_Window* window = [] {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return static_cast<SDL_Window*>(nullptr);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    return SDL_CreateWindow("gl_tests", 0, 0, kWindowSize, kWindowSize, SDL_WINDOW_OPENGL);
  }();
  return window;
}

// show formats each argument and joins them with blanks. For example, show(1793, {0.5, true},
// 'NO_ERROR') gives "1793 {0.5,true} NO_ERROR". Numbers go through %.4g, so a large number such as
// 41400 would print as 4.14e+04.
const char kPrelude[] = R"(
  local function fmt(v)
    if type(v) == 'number' then return string.format('%.4g', v) end
    if type(v) == 'table' then
      local t = {}
      for i = 1, #v do t[i] = fmt(v[i]) end
      return '{' .. table.concat(t, ',') .. '}'
    end
    return tostring(v)
  end
  function show(...)
    local out = {}
    for i = 1, select('#', ...) do out[i] = fmt((select(i, ...))) end
    return table.concat(out, ' ')
  end
)";

}  // namespace

void GlTest::SetUp() {
  SDL_Window* window = sharedWindow();
  ASSERT_NE(window, nullptr) << SDL_GetError();
  context = SDL_GL_CreateContext(window);
  ASSERT_NE(context, nullptr) << SDL_GetError();
  ASSERT_EQ(SDL_GL_MakeCurrent(window, context), 0) << SDL_GetError();
  glViewport(0, 0, kWindowSize, kWindowSize);
  L = luaL_newstate();
  luaL_openlibs(L);
  luaopen_opengl(L);
  // Discards whatever the library openers left on the stack, so run and eval start from an empty
  // stack.
  lua_settop(L, 0);
  ASSERT_EQ(run(kPrelude), "");
}

void GlTest::TearDown() {
  if (L != nullptr) lua_close(L);
  if (context != nullptr) SDL_GL_DeleteContext(context);
}

std::string GlTest::run(const std::string& code) {
  const int top = lua_gettop(L);
  std::string result;
  // A load or runtime error leaves its value on top of the stack. A non-string value gives a null
  // pointer, and an empty message is replaced, so "" always means success to callers.
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    result = message ? message : "(no message)";
    if (result.empty()) result = "(empty message)";
  }
  // Drops the error value, if any, so the stack is back to where it started.
  lua_settop(L, top);
  return result;
}

std::string GlTest::eval(const std::string& expressions) {
  const int top = lua_gettop(L);
  std::string code = "return show(" + expressions + ")";
  std::string result;
  // Asks for exactly one result: the string that show builds from every value of the expression
  // list.
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    result = std::string("error: ") + (message ? message : "");
  } else {
    result = lua_tostring(L, -1);
  }
  lua_settop(L, top);
  return result;
}

std::string GlTest::pixel(int x, int y) {
  GLubyte rgba[4] = {};
  // Packs rows with no padding before the read, and leaves the pack alignment at 1 afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Uses window coordinates with the origin at the lower left, so pixel(0, 0) is the bottom-left
  // pixel.
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  char text[32];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", rgba[0], rgba[1], rgba[2], rgba[3]);
  return text;
}

void GlTest::expectEffects(const std::vector<EffectCase>& cases) {
  for (const EffectCase& c : cases) {
    ASSERT_EQ(run(c.setup), "") << c.setup;
    EXPECT_EQ(eval(c.query), c.expect) << c.setup << "  =>  " << c.query;
    // Runs after the query, so an error raised by either the setup or the query would show up
    // here.
    EXPECT_EQ(eval("gl.GetError()"), "NO_ERROR") << c.setup;
  }
}

// For example, argError("Vertex") gives "incorrect argument to function 'gl.Vertex'".
std::string argError(const std::string& name) {
  return "incorrect argument to function 'gl." + name + "'";
}

std::string stringError(const std::string& name) {
  return "incorrect string argument to function 'gl." + name + "'";
}
