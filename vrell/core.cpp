// The host core: start-up and frame loop, the script state and its calling
// protocol, the interface registered for the scripts, and the scene objects
// the scripts create.
#include "vrell/core.h"

#include <GL/gl.h>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

#include <sys/stat.h>

#include <algorithm>
#include <boost/random/lagged_fibonacci.hpp>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <luabind/luabind.hpp>
#include <luabind/operator.hpp>
#include <map>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "glbinding/opengl.h"
#include "platform/image.h"
#include "platform/kesh.h"
#include "platform/sound.h"
#include "platform/texture.h"
#include "vrell/args.h"
#include "vrell/debug.h"
#include "vrell/error_screen.h"
#include "vrell/init.h"
#include "vrell/perfbar.h"
#include "vrell/util.h"
#include "vrell/watchdog.h"

DEFINE_bool(safereload, false, "Survive script errors: show them and reload with F12");
DEFINE_bool(pacing, true, "Pace the frames where the display does not");

lua_State* L = nullptr;
TableauFrame* world = nullptr;
// The window's one top-level frame. Like the world and the performance bar it
// lives until the process ends; the host never deletes it.
static FocusFrame* focus = nullptr;
Layer* uilayer = nullptr;
bool exiting = false;
std::string last_preserved_token;

// The generator behind math.random: it belongs to the host, so a reload
// neither resets nor reseeds it.
static boost::lagged_fibonacci9689 rngstate(static_cast<uint32_t>(time(nullptr)));

// ---------------------------------------------------------------------------
// The log

// How many messages have been logged: where a script call's own messages
// begin in the recent-log record.
static uint64_t messages_logged = 0;

void log_to_debugstring(const std::string& message) {
  ++messages_logged;
  LogToStdout(message);
  std::deque<std::string>& record = dbgrecord();
  record.push_back(message);
  if (record.size() > 10000) record.pop_front();
}

void TriggerExit() { exiting = true; }

// ---------------------------------------------------------------------------
// Calling into the scripts

// The text of the error value on top of the stack. Values that are neither
// strings nor numbers have no text of their own; their type is named instead.
static std::string errorText(lua_State* state) {
  size_t len = 0;
  const char* s = lua_tolstring(state, -1, &len);
  if (s) return std::string(s, len);
  return std::string("(error object is a ") + luaL_typename(state, -1) + " value)";
}

// Pushes generic_wrap and the named target: the first half of every call.
static void pushWrapped(const char* target) {
  lua_getglobal(L, "generic_wrap");
  lua_getglobal(L, target);
}

static void debugstack_annotated(lua_State* s);

// ---------------------------------------------------------------------------
// Failed script calls, and holding them under safereload

// With safereload on, a failed call stops the scripts instead of ending the
// program: the error is logged and held, the frame loop closes the state and
// shows the error over the last frame, and F12 loads the scripts again.
// Escape, or closing the window, then reports the held error as the failure
// it would have been.
namespace {

struct HeldFailure {
  bool pending = false;    // a call failed; the scripts are stopped
  std::string text;        // its error text
  std::string traceback;   // where it was raised
};
HeldFailure held;
ErrorScreen* error_screen = nullptr;
const char kWhatToDo[] = "Fix the script and press F12 to reload it, or Escape to quit.";
ListId error_screen_id;

// Where a call began in the log, and the traceback its message handler took.
uint64_t call_first_message = 0;
std::string handler_traceback;

// The message handler of every call under safereload: keeps the traceback of
// where the error was raised and leaves the error as it is.
int keepTraceback(lua_State* s) {
  int top = lua_gettop(s);
  debugstack_annotated(s);
  handler_traceback = lua_tostring(s, -1);
  lua_settop(s, top);
  return 1;
}

// The last traceback the scripts logged during the failed call (a wrapper
// that reports its errors prints one), or empty.
std::string loggedTraceback() {
  const std::deque<std::string>& record = dbgrecord();
  uint64_t during = std::min<uint64_t>(messages_logged - call_first_message, record.size());
  for (uint64_t i = 0; i < during; ++i) {
    const std::string& m = record[record.size() - 1 - i];
    if (m.compare(0, 16, "stack traceback:") == 0) return m;
  }
  return std::string();
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

// Calls what is on the stack: the function under the nargs arguments on top.
// Under safereload a message handler keeps the traceback of a failure.
static int protectedCall(int nargs, int nresults) {
  if (!FLAGS_safereload) return limitedPcall(L, nargs, nresults, 0);
  int function = lua_gettop(L) - nargs;
  lua_pushcfunction(L, keepTraceback);
  lua_insert(L, function);
  call_first_message = messages_logged;
  handler_traceback.clear();
  int status = limitedPcall(L, nargs, nresults, function);
  lua_remove(L, function);
  return status;
}

// Whether the scripts are running: a state exists and no failure holds it.
static bool scriptsRunning() { return L && !held.pending; }

// Holds a failed call's error (safereload). The first failure is the one
// held; one that follows it while the scripts stop is only logged. With
// save_state, the scripts' emergency hook runs first, as it would before the
// program ended, so that F12 hands its newest token on.
static void holdFailure(const std::string& text, bool save_state) {
  if (held.pending) {
    Logf("And then: %s", text.c_str());
    return;
  }
  held.pending = true;
  held.text = text;
  held.traceback = loggedTraceback();
  Logf("Script error, the scripts are stopped: %s", text.c_str());
  if (held.traceback.empty()) {
    // The scripts did not log one: the message handler's is the traceback.
    held.traceback = handler_traceback;
    if (!held.traceback.empty()) Logf("%s", held.traceback.c_str());
  }
  Logf("%s", kWhatToDo);
  if (save_state) meltdown();
}

// Which of the specified failure sequences a failed call takes.
enum class Caller {
  kLoop,      // UI_Loop, gcstep: "Crash", the error text, meltdown, check
  kCallback,  // render, UI_Key: the error text, meltdown, check
  kLoad,      // loading, de_fuckshit, fuckshit: the check with the error text
};

// A failed call with its error text. Without safereload the caller's failure
// sequence ends the program; with it the error is held.
static void callFailed(Caller caller, const std::string& text) {
  if (lastCallQuit()) return;  // interrupted to quit: the quit goes on
  if (FLAGS_safereload) {
    holdFailure(text, caller != Caller::kLoad);
    return;
  }
  switch (caller) {
    case Caller::kLoop:
      Logf("Crash\n");
      [[fallthrough]];
    case Caller::kCallback:
      Logf("%s", text.c_str());
      meltdown();
      CHECK(0);
      break;
    case Caller::kLoad:
      CHECK(0, "%s", text.c_str());
      break;
  }
}

// The same for the error value on top of the stack, which is popped when the
// program goes on.
static void callFailed(Caller caller) {
  callFailed(caller, errorText(L));
  lua_pop(L, 1);
}

// Escape or a closed window while an error is held: the failure the error
// would have been without safereload, reported now.
[[noreturn]] static void failHeld() {
  Logf("Crash\n");
  Logf("%s", held.text.c_str());
  CHECK(0);
  __builtin_unreachable();
}

// Closes the state of a held failure and shows the error.
static void stopScripts() {
  luashutdown();
  std::string shown = "Script error: " + held.text;
  if (!held.traceback.empty()) shown += "\n\n" + held.traceback;
  shown += std::string("\n\n") + kWhatToDo;
  error_screen = new ErrorScreen(shown);
  error_screen_id = world->AddChild(error_screen, 0);
  world->MoveChild(error_screen_id, 200000);
}

// F12 while the scripts are stopped: the error goes, the scripts load again.
static void restartScripts(int argc, const char** argv) {
  world->RemoveChildNoDelete(error_screen_id);
  delete error_screen;
  error_screen = nullptr;
  held = HeldFailure();
  luainit(argc, argv);
}

// ---------------------------------------------------------------------------
// Loading the scripts

void meltdown() {
  EmergencyHookCall emergency;
  pushWrapped("fuckshit");
  if (protectedCall(1, 1) != 0) {
    callFailed(Caller::kLoad);
    return;
  }
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
    last_preserved_token = lua_tostring(L, -1);  // up to the first zero byte
  lua_pop(L, 1);
}

void loadfile(lua_State* state, const char* name) {
  lua_getglobal(state, "core__loadfile");
  lua_pushstring(state, name);
  if (limitedPcall(state, 1, 0, 0) != 0) CHECK(0, "%s", errorText(state).c_str());
}

// A file that exists but failed to load or run: its error is logged, so that
// a later folder's attempt (or its failure) does not hide it.
static void logExistingFailure(const std::string& path, const std::string& text,
                               std::string* first_real) {
  if (!fileExists(path)) return;
  Logf("%s", text.c_str());
  if (first_real->empty()) *first_real = text;
}

// No folder held a script that loads. The check's message is the last
// attempt's error, on top of the stack; a held failure shows the first real
// one (from a file that exists) instead.
static void loadFailed(const std::string& first_real) {
  callFailed(Caller::kLoad, FLAGS_safereload && !first_real.empty() ? first_real : errorText(L));
}

void adaptaload(const std::string& name) {
  int top = lua_gettop(L);
  std::string real;
  for (const char* folder : {"data/", "vrell/"}) {
    std::string path = folder + name;
    if (luaL_loadfile(L, path.c_str()) == 0 && limitedPcall(L, 0, 0, 0) == 0) {
      lua_settop(L, top);
      return;
    }
    if (folder[0] == 'v')
      loadFailed(real);
    else
      logExistingFailure(path, errorText(L), &real);
    lua_settop(L, top);
  }
}

// Runs a chunk of Lua source; true when it compiled and ran. On failure the
// error is left on the stack.
static bool runChunk(const std::string& source) {
  return luaL_loadstring(L, source.c_str()) == 0 && limitedPcall(L, 0, 0, 0) == 0;
}

void adaptaload_wrapped(const std::string& name, int argc, const char** argv) {
  static const char* const folders[] = {"data/", "vrell/", ""};
  static const char* const loaders[] = {
      "file_temp, file_err = loadfile(\"data/",
      "file_temp, file_err = loadfile(\"vrell/",
      "file_temp, file_err = loadfile(\"",
  };
  int top = lua_gettop(L);
  bool loaded = false;
  std::string real;
  for (int i = 0; i < 3; ++i) {
    lua_settop(L, top);
    if (runChunk(std::string(loaders[i]) + name + "\"); assert(file_temp, file_err)")) {
      loaded = true;
      break;
    }
    // The file's own message, as loadfile gave it; the chunk's error adds
    // the chunk's place in front of it. The last attempt's error is the
    // check's message, so only the earlier ones are logged here.
    lua_getglobal(L, "file_err");
    std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : errorText(L);
    lua_pop(L, 1);
    if (i < 2)
      logExistingFailure(folders[i] + name, text, &real);
    else if (real.empty() && fileExists(name))
      real = text;
  }
  if (!loaded) {
    loadFailed(real);
    lua_settop(L, top);
    return;
  }
  lua_getglobal(L, "generic_wrap");
  lua_getglobal(L, "file_temp");
  for (int i = 0; i < argc; ++i) lua_pushstring(L, argv[i]);
  if (protectedCall(argc + 1, 0) != 0 || !runChunk("file_temp, file_err = nil, nil")) {
    callFailed(Caller::kLoad);
    lua_settop(L, top);
  }
}

// ---------------------------------------------------------------------------
// The libraries

#ifdef PLINKWELL_LUAJIT
// require("bit"): the library's table without the global that opening it
// makes.
static int requireBit(lua_State* state) {
  lua_pushcfunction(state, luaopen_bit);
  lua_pushstring(state, LUA_BITLIBNAME);
  lua_call(state, 1, 1);
  lua_pushnil(state);
  lua_setglobal(state, LUA_BITLIBNAME);
  return 1;
}
#endif

// coroutine.cstacksize([size]): coroutines share the one C stack here, so a
// size is only kept: the call returns the size kept before and keeps a
// positive new one.
static int host_cstacksize(lua_State* state) {
  lua_Integer previous = lua_tointeger(state, lua_upvalueindex(1));
  lua_Integer size = luaL_optinteger(state, 1, 0);
  if (size > 0) {
    lua_pushinteger(state, size);
    lua_replace(state, lua_upvalueindex(1));
  }
  lua_pushinteger(state, previous);
  return 1;
}

// The C stack size that coroutine.cstacksize reports before one is given.
constexpr lua_Integer kDefaultCStackSize = 61440;

// The standard libraries as globals, in the order of luaL_openlibs, then
// LuaJIT's jit. LuaJIT's bit and ffi are reached through require only.
static void openLibraries() {
  static const luaL_Reg globals[] = {
      {"", luaopen_base},
      {LUA_LOADLIBNAME, luaopen_package},
      {LUA_TABLIBNAME, luaopen_table},
      {LUA_IOLIBNAME, luaopen_io},
      {LUA_OSLIBNAME, luaopen_os},
      {LUA_STRLIBNAME, luaopen_string},
      {LUA_MATHLIBNAME, luaopen_math},
      {LUA_DBLIBNAME, luaopen_debug},
#ifdef PLINKWELL_LUAJIT
      {LUA_JITLIBNAME, luaopen_jit},
#endif
  };
  for (const luaL_Reg& lib : globals) {
    lua_pushcfunction(L, lib.func);
    lua_pushstring(L, lib.name);
    lua_call(L, 1, 0);
  }
#ifdef PLINKWELL_LUAJIT
  luaL_findtable(L, LUA_REGISTRYINDEX, "_PRELOAD", 2);
  lua_pushcfunction(L, requireBit);
  lua_setfield(L, -2, LUA_BITLIBNAME);
  lua_pushcfunction(L, luaopen_ffi);
  lua_setfield(L, -2, LUA_FFILIBNAME);
  lua_pop(L, 1);
#endif
  lua_getglobal(L, LUA_COLIBNAME);
  lua_pushinteger(L, kDefaultCStackSize);
  lua_pushcclosure(L, host_cstacksize, 1);
  lua_setfield(L, -2, "cstacksize");
  lua_pop(L, 1);
}

// ---------------------------------------------------------------------------
// The replaced standard functions

// print: the arguments through tostring, joined by tabs, as one log message.
static int host_print(lua_State* state) {
  int n = lua_gettop(state);
  lua_getglobal(state, "tostring");
  std::string line;
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(state, -1);
    lua_pushvalue(state, i);
    lua_call(state, 1, 1);
    size_t len;
    const char* s = lua_tolstring(state, -1, &len);
    if (!s) return luaL_error(state, "'tostring' must return a string to 'print'");
    if (i > 1) line += '\t';
    line.append(s, len);
    lua_pop(state, 1);
  }
  Logf("%s", line.c_str());
  return 0;
}

static int host_random(lua_State* state) {
  double r = rngstate();
  switch (lua_gettop(state)) {
    case 0:
      lua_pushnumber(state, r);
      break;
    case 1: {
      int u = luaL_checkint(state, 1);
      luaL_argcheck(state, 1 <= u, 1, "interval is empty");
      lua_pushnumber(state, std::floor(r * u) + 1);
      break;
    }
    case 2: {
      int l = luaL_checkint(state, 1);
      int u = luaL_checkint(state, 2);
      luaL_argcheck(state, l <= u, 2, "interval is empty");
      // The width of the interval wraps in 32 bits, as the interpreter's does.
      int32_t width = static_cast<int32_t>(static_cast<uint32_t>(u) - static_cast<uint32_t>(l) + 1u);
      lua_pushnumber(state, l + std::floor(r * width));
      break;
    }
    default:
      return luaL_error(state, "wrong number of arguments");
  }
  return 1;
}

static int host_randomseed(lua_State* state) {
  rngstate = boost::lagged_fibonacci9689(static_cast<uint32_t>(luaL_checkint(state, 1)));
  return 0;
}

static void replaceStandardFunctions() {
  lua_register(L, "print", host_print);
  lua_getglobal(L, "math");
  lua_pushcfunction(L, host_random);
  lua_setfield(L, -2, "random");
  lua_pushcfunction(L, host_randomseed);
  lua_setfield(L, -2, "randomseed");
  lua_pop(L, 1);
}

// ---------------------------------------------------------------------------
// Scene objects: frames that live in the world tableau

// A frame that is a child of the world for exactly as long as it lives.
template <typename T>
class Destroyable : public T {
 public:
  template <typename... Args>
  explicit Destroyable(Args&&... args) : T(std::forward<Args>(args)...) {
    id = world->AddChild(this, 0);
  }
  ~Destroyable() override { world->RemoveChildNoDelete(id); }
  void SetLayer(int depth) { world->MoveChild(id, depth); }
  void Move(float x, float y) { world->MoveChild(id, x, y); }

  ListId id;
};

// The frame through which the scripts draw: its drawing calls render.
class Layer : public Destroyable<KeshFrame> {
 public:
  void Render() const override {
    if (!scriptsRunning()) return;
    PerfStack section(0.5f, 0, 0);
    pushWrapped("render");
    if (protectedCall(1, 0) != 0) callFailed(Caller::kCallback);
  }
};

// ---------------------------------------------------------------------------
// Checks inside the host functions that scripts call

// Fails like CHECK(cond) with message as its extra line. Under safereload it
// raises a script error with the same text instead, which the scripts'
// wrapper and the host treat like any other script error.
#define SCRIPT_CHECK(cond, message)                                       \
  do {                                                                    \
    if (!(cond)) scriptCheckFailed(__FILE__, __LINE__, #cond, message);   \
  } while (0)

// The one way a host function that luabind calls raises a script error:
// luabind turns the exception into the error "std::logic_error: 'TEXT'".
// (The functions registered directly with the interpreter use luaL_error.)
[[noreturn]] static void raiseScriptError(const std::string& text) {
  throw std::invalid_argument(text);
}

[[noreturn]] static void scriptCheckFailed(const char* file, int line, const char* text,
                                           const std::string& message) {
  if (FLAGS_safereload) {
    raiseScriptError(StringPrintf("Error at %s:%d - %s%s%s", file, line, text,
                                  message.empty() ? "" : ": ", message.c_str()));
  }
  logCheckContext();
  Logf("Error at %s:%d - %s\n", file, line, text);
  Logf("%s", message.c_str());
  HandleFailure(file, line);
}

// ---------------------------------------------------------------------------
// Script diagnostics: tracebacks that name the objects methods run on

// Pushes the description of one level: "src:line: in function 'name'" and
// the like, as the standard traceback words it.
static void pushLevel(lua_State* s, lua_Debug& ar) {
  int parts = 1;
  lua_pushfstring(s, "%s:", ar.short_src);
  if (ar.currentline > 0) {
    lua_pushfstring(s, "%d:", ar.currentline);
    ++parts;
  }
  if (*ar.namewhat != '\0')
    lua_pushfstring(s, " in function '%s'", ar.name);
  else if (*ar.what == 'm')
    lua_pushliteral(s, " in main chunk");
  else if (*ar.what == 'C' || *ar.what == 't')
    lua_pushliteral(s, " ?");
  else
    lua_pushfstring(s, " in function <%s:%d>", ar.short_src, ar.linedefined);
  lua_concat(s, parts + 1);
}

// Pushes " in frame (NAME)" when the level's first local is a table whose
// __name (read with metamethods) is a string or number; else nothing.
static void pushFrameAnnotation(lua_State* s, lua_Debug& ar) {
  if (!lua_getlocal(s, &ar, 1)) return;
  if (lua_istable(s, -1)) {
    lua_getfield(s, -1, "__name");
    if (lua_type(s, -1) == LUA_TSTRING || lua_type(s, -1) == LUA_TNUMBER) {
      lua_pushfstring(s, " in frame (%s)", lua_tostring(s, -1));
      lua_replace(s, -3);
      lua_pop(s, 1);
      return;
    }
    lua_pop(s, 1);
  }
  lua_pop(s, 1);
}

// The standard traceback with its limits (the first 11 levels, then the last
// 10). The text is built on the script stack, so an error raised by a __name
// metamethod leaves nothing of ours behind.
static void debugstack_annotated(lua_State* s) {
  const int kFirst = 12, kLast = 10;
  int top = lua_gettop(s);
  lua_pushliteral(s, "stack traceback:");
  lua_Debug ar;
  int level = 1;
  bool firstpart = true;
  while (lua_getstack(s, level++, &ar)) {
    if (level > kFirst && firstpart) {
      if (!lua_getstack(s, level + kLast, &ar)) {
        level--;
      } else {
        lua_pushliteral(s, "\n\t...");
        while (lua_getstack(s, level + kLast, &ar)) level++;
      }
      firstpart = false;
      continue;
    }
    lua_pushliteral(s, "\n\t");
    lua_getinfo(s, "Snl", &ar);
    pushLevel(s, ar);
    pushFrameAnnotation(s, ar);
    lua_concat(s, lua_gettop(s) - top);
  }
  lua_concat(s, lua_gettop(s) - top);
}

static void get_stack_entry(lua_State* L, int level) {
  lua_Debug ar;
  SCRIPT_CHECK(lua_getstack(L, level, &ar), std::string());
  lua_getinfo(L, "Snl", &ar);
  pushLevel(L, ar);
}

// The context of a failed check: when a script is running (the check is in a
// function it called), its traceback. Built in protected mode, so that an
// error raised while describing a level cannot jump out of the failing road.
static int pushScriptTraceback(lua_State* s) {
  debugstack_annotated(s);
  return 1;
}

static void logScriptPlace() {
  lua_Debug ar;
  if (!L || !lua_getstack(L, 0, &ar)) return;
  int top = lua_gettop(L);
  lua_pushcfunction(L, pushScriptTraceback);
  if (limitedPcall(L, 0, 1, 0) == 0 && lua_isstring(L, -1)) {
    Logf("In a host function called by a script:");
    Logf("%s", lua_tostring(L, -1));
  }
  lua_settop(L, top);
}

void stackDump(lua_State* state) {
  Logf("stackdump");
  int top = lua_gettop(state);
  for (int i = 1; i <= top; ++i) {
    switch (lua_type(state, i)) {
      case LUA_TSTRING: Logf("`%s'", lua_tostring(state, i)); break;
      case LUA_TBOOLEAN: Logf("%s", lua_toboolean(state, i) ? "true" : "false"); break;
      case LUA_TNUMBER: Logf("%g", lua_tonumber(state, i)); break;
      default: Logf("%s", lua_typename(state, lua_type(state, i))); break;
    }
    Logf("  ");
  }
  Logf("\n");
}

// ---------------------------------------------------------------------------
// Textures and display lists

// An image loaded from data/NAME.png and the texture made from it. The host
// keeps every one until the process ends.
class WrappedTex {
 public:
  WrappedTex(Image* image_, const std::string& name)
      : texture(new Texture(image_, GL_LINEAR, GL_LINEAR)), image(image_), fname(name) {}
  ~WrappedTex() {
    delete texture;
    delete image;
  }
  WrappedTex(const WrappedTex&) = delete;
  WrappedTex& operator=(const WrappedTex&) = delete;
  int GetWidth() const { return texture->GetWidth(); }
  int GetHeight() const { return texture->GetHeight(); }
  int GetInternalWidth() const { return texture->GetInternalWidth(); }
  int GetInternalHeight() const { return texture->GetInternalHeight(); }
  // Binds the texture, shifts texture coordinates half a texel toward the
  // origin and magnifies without filtering.
  void SetTexture() {
    GlUtils::SetTexture(texture);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glTranslatef(-1.0f / GetInternalWidth() / 2, -1.0f / GetInternalHeight() / 2, 0);
    glMatrixMode(GL_MODELVIEW);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  const std::string& getfname() const { return fname; }

 private:
  Texture* texture;
  Image* image;
  std::string fname;
};

std::ostream& operator<<(std::ostream& os, const WrappedTex& tex) {
  return os << "<texture \"" << tex.getfname() << ">";
}

// Every texture the scripts have made, oldest first. Nothing looks textures
// up here (each call loads the file again); the list is what keeps them.
static std::vector<WrappedTex*>& keptTextures() {
  static auto* all = new std::vector<WrappedTex*>;
  return *all;
}

static WrappedTex* GetTex(const std::string& name) {
  std::string path = "data/" + name + ".png", why;
  Image* image = Image::Load(InputStream(path), &why);
  if (!image) {
    Logf("Texture(\"%s\"): cannot load %s: %s", name.c_str(), path.c_str(), why.c_str());
    return nullptr;
  }
  keptTextures().push_back(new WrappedTex(image, name));
  return keptTextures().back();
}

static void SetNoTex() {
  GlUtils::SetNoTexture();
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
}

// One display-list name, deleted with the object.
class GlListID {
 public:
  GlListID() : id(glGenLists(1)) {}
  ~GlListID() { glDeleteLists(id, 1); }
  GlListID(const GlListID&) = delete;
  GlListID& operator=(const GlListID&) = delete;
  int get() const { return static_cast<int>(id); }

 private:
  uint32_t id;
};

// ---------------------------------------------------------------------------
// Text and fader

// The colour switch to opaque white that every text begins with.
static const char kTextPrefix[] = "\x01" "Cffffffff" "\x01";

// A line of text in the world, placed in a 640 by 480 space.
class Text : public Destroyable<FancyTextFrame> {
 public:
  explicit Text(const std::string& text)
      : Destroyable<FancyTextFrame>(std::string("hi hi hi hi hi"), gGuiTextStyle) {
    WrappedText(text);
  }
  ~Text() override { Logf("Obliterating text"); }
  void Render() const override { FancyTextFrame::Render(); }
  void ScaledMove(float x, float y) { Move(x / 640.0f, y / 480.0f); }
  void WrappedText(const std::string& text) { SetText(kTextPrefix + text); }
};

// A black box over the world whose opacity the scripts set.
class Fader : public Destroyable<SolidBoxFrame> {
 public:
  Fader() : Destroyable<SolidBoxFrame>(Color(0, 0, 0, 0)) {}
  void SetOpacity(float alpha) { SetColor(Color(0, 0, 0, alpha)); }
};

static void tsc(TextFrame* frame, float r, float g, float b, float a) {
  // A nil frame arrives as null: a script error rather than a crash.
  if (!frame) raiseScriptError("Text_SetColor: the frame is nil");
  frame->SetColor(Color(r, g, b, a));
}

// A script section of the performance bar, open until Destroy.
class PerfBarManager {
 public:
  PerfBarManager(float r, float g, float b) : section(new PerfStack(r, g, b)) {}
  PerfBarManager(const PerfBarManager&) = delete;
  PerfBarManager& operator=(const PerfBarManager&) = delete;
  void Destroy() {
    delete section;
    section = nullptr;
  }

 private:
  PerfStack* section;
};

// ---------------------------------------------------------------------------
// Sound

// Loaded samples by name and quantised volume; kept for the whole process,
// so never destroyed: the mixer may still read them while the program exits.
static std::map<std::pair<std::string, float>, SoundSample*>& sounds =
    *new std::map<std::pair<std::string, float>, SoundSample*>;
// The fire-and-forget sources, until a sweep finds them stopped.
static std::vector<SoundSource> ss;

static SoundSample* SSLoad(const std::string& name, float volume) {
  SoundSample* sample = SoundSample::Load(InputStream("data/" + name + ".ogg"), false, volume);
  if (!sample) sample = SoundSample::Load(InputStream("data/" + name + ".wav"), false, volume);
  if (!sample) {
    Logf("Cannot load the sound %s: neither data/%s.ogg nor data/%s.wav could be read",
         name.c_str(), name.c_str(), name.c_str());
    SCRIPT_CHECK(0, name);
  }
  return sample;
}

static SoundSource SoundCore(const std::string& name, float volume, bool looping) {
  ss.erase(std::remove_if(ss.begin(), ss.end(),
                          [](SoundSource& s) {
                            if (!s.IsStopped()) return false;
                            s.Stop();
                            return true;
                          }),
           ss.end());
  float q = std::ceil(16.0f * volume) / 16.0f;
  SoundSample*& sample = sounds[std::make_pair(name, q)];
  if (!sample) sample = SSLoad(name, q);
  Logf("Looping: %d\n", looping ? 1 : 0);
  return sample->Play(looping, false);
}

static void DoASound(const std::string& name, float volume) {
  ss.push_back(SoundCore(name, volume, false));
}

static SoundSource ControllableSound(const std::string& name, float volume, bool looping) {
  return SoundCore(name, volume, looping);
}

// The performance bar's frame: draws what was recorded since its last draw
// (when enabled), then restarts the recording.
class Perfbar : public KeshFrame {
 public:
  void Render() const override {
    if (perfbar_enabled) drawPerformanceBar();
    startPerformanceBar();
  }
};

// ---------------------------------------------------------------------------
// Input

// Turns every key event into a call of the scripts' UI_Key.
class KeyList : public KeyListener {
 public:
  KeyList() : KeyListener(true) {}
  void OnKeyEvent(const KeyEvent& event) override;
};

namespace {

struct KeyName {
  const char* name;
  int index;
};

// The names UI_Key gives to keys other than letters, digits and the backquote.
const KeyName kEventNames[] = {
    {"mouse_left", kesh_keys::kMouseLeft},     {"mouse_right", kesh_keys::kMouseRight},
    {"mouse_middle", kesh_keys::kMouseMiddle}, {"mouse_wheel_up", kesh_keys::kWheelUp},
    {"mouse_wheel_down", kesh_keys::kWheelDown}, {"arrow_left", kesh_keys::kLeft},
    {"arrow_right", kesh_keys::kRight},        {"arrow_up", kesh_keys::kUp},
    {"arrow_down", kesh_keys::kDown},          {"f2", kesh_keys::kF2},
    {"delete", kesh_keys::kDelete},            {"enter", kesh_keys::kEnter},
    {"escape", kesh_keys::kEscape},
};

// The names the key queries accept, in the order they are tried.
const KeyName kLookupNames[] = {
    {"arrow_left", kesh_keys::kLeft},          {"arrow_right", kesh_keys::kRight},
    {"arrow_up", kesh_keys::kUp},              {"arrow_down", kesh_keys::kDown},
    {"enter", kesh_keys::kEnter},              {"mouse_left", kesh_keys::kMouseLeft},
    {"mouse_right", kesh_keys::kMouseRight},   {"mouse_middle", kesh_keys::kMouseMiddle},
    {"mouse_wheel_up", kesh_keys::kWheelUp},   {"mouse_wheel_down", kesh_keys::kWheelDown},
    {"shift", kesh_keys::kShiftLeft},          {"shift_left", kesh_keys::kShiftLeft},
    {"shift_right", kesh_keys::kShiftRight},   {"ctrl", kesh_keys::kCtrl},
    {"escape", kesh_keys::kEscape},
};

}  // namespace

void KeyList::OnKeyEvent(const KeyEvent& event) {
  KeshKey key = event.GetMainKey();
  if (!scriptsRunning()) {
    // While an error holds the scripts, Escape reports it and ends the program.
    if (held.pending && key == KeshKey(kesh_keys::kEscape, -1) && event.IsNonRepeatPress())
      failHeld();
    return;
  }
  std::string name;
  for (const KeyName& k : kEventNames) {
    if (key == KeshKey(k.index, -1)) {
      name = k.name;
      break;
    }
  }
  if (name.empty() && key.IsNamedByCharacter()) name = std::string(1, static_cast<char>(key.index));
  char c = input()->GetAsciiValue(key);
  if (name.empty() && c == 0) return;
  const char* kind = event.IsDoublePress()       ? "press_double"
                     : event.IsRepeatPress()     ? "press_repeat"
                     : event.IsNonRepeatPress()  ? "press"
                     : event.IsRelease()         ? "release"
                     : event.IsNothing()         ? "nothing"
                                                 : "";
  pushWrapped("UI_Key");
  if (name.empty())
    lua_pushnil(L);
  else
    lua_pushstring(L, name.c_str());
  if (c)
    lua_pushlstring(L, &c, 1);
  else
    lua_pushnil(L);
  lua_pushstring(L, kind);
  if (protectedCall(4, 0) != 0) callFailed(Caller::kCallback);
}

static KeshKey adapt(const std::string& id) {
  SCRIPT_CHECK(id.size() > 0, std::string());
  for (const KeyName& k : kLookupNames)
    if (id == k.name) return KeshKey(k.index, -1);
  return KeshKey(static_cast<signed char>(id[0]), -1);
}

static bool IsKeyDownFrameAdapter(const std::string& name) {
  const KeyState* s = input()->GetKeyState(adapt(name));
  return s && s->IsDownFrame();
}

static bool WasKeyPressedAdapter(const std::string& name) {
  const KeyState* s = input()->GetKeyState(adapt(name));
  return s && s->WasPressed(false);
}

static int gmx() { return input()->GetMouseX(); }
static int gmy() { return input()->GetMouseY(); }
static void sms(bool show) { input()->ShowMouseCursor(show); }

// ---------------------------------------------------------------------------
// The scripts' interface

// Members that the classes inherit from the platform's frames are bound one
// by one, through these forwarders: no class is registered with a base.
template <typename T>
struct FrameMethods {
  static int GetX(const T& f) { return f.GetX(); }
  static int GetY(const T& f) { return f.GetY(); }
  static int GetClipX1(const T& f) { return f.GetClipX1(); }
  static int GetClipY1(const T& f) { return f.GetClipY1(); }
  static int GetClipX2(const T& f) { return f.GetClipX2(); }
  static int GetClipY2(const T& f) { return f.GetClipY2(); }
  static int GetWidth(const T& f) { return f.GetWidth(); }
  static int GetHeight(const T& f) { return f.GetHeight(); }
  static void SetPosition(T& f, int x, int y, int x1, int y1, int x2, int y2) {
    f.SetPosition(x, y, x1, y1, x2, y2);
  }
  static void UpdateSize(T& f, int w, int h) { f.UpdateSize(w, h); }
  static void Render(const T& f) { f.Render(); }
  static void Show(T& f) { f.Show(); }
  static void Hide(T& f) { f.Hide(); }
  static void SetLayer(T& f, int depth) { f.SetLayer(depth); }

  // The groups of methods that several classes share, each added in the
  // order the scripts' interface lists them.
  typedef luabind::class_<T> Class;
  // The position and the clipping rectangle of a bare text frame.
  static Class& addPlace(Class& c) {
    return c.def("GetX", &GetX)
        .def("GetY", &GetY)
        .def("GetClipX1", &GetClipX1)
        .def("GetClipY1", &GetClipY1)
        .def("GetClipX2", &GetClipX2)
        .def("GetClipY2", &GetClipY2);
  }
  // Placing, sizing and drawing a bare text frame by hand.
  static Class& addDrawing(Class& c) {
    return c.def("SetPosition", &SetPosition).def("UpdateSize", &UpdateSize).def("Render", &Render);
  }
  // Hiding, showing and the depth of an object of the world.
  static Class& addVisibility(Class& c) {
    return c.def("Hide", &Hide).def("Show", &Show).def("SetLayer", &SetLayer);
  }
};

static void registerInterface() {
  using luabind::class_;
  using luabind::constructor;
  using luabind::def;
  typedef FrameMethods<FancyTextFrame> Fancy;
  typedef FrameMethods<TextFrame> Plain;

  class_<FancyTextFrame> fancy("FancyTextFrame_Make");
  fancy.def(constructor<const std::string&>());
  Fancy::addPlace(fancy);
  Fancy::addDrawing(fancy);
  fancy.def("SetText", &FancyTextFrame::SetText).def("GetText", &FancyTextFrame::GetText);

  class_<TextFrame> plain("TextFrame_Make");
  plain.def(constructor<const std::string&>());
  Plain::addPlace(plain);
  plain.def("GetWidth", &Plain::GetWidth).def("GetHeight", &Plain::GetHeight);
  Plain::addDrawing(plain);
  plain.def("SetTextSize", &TextFrame::SetTextSize)
      .def("SetColor", &TextFrame::SetColor)
      .def("SetText", &TextFrame::SetText)
      .def("GetText", &TextFrame::GetText);

  class_<Fader> fader("Fader_Make");
  fader.def(constructor<>()).def("SetOpacity", &Fader::SetOpacity);
  FrameMethods<Fader>::addVisibility(fader);

  class_<Text> text("Text_Make");
  text.def(constructor<const std::string&>()).def("Move", &Text::ScaledMove);
  FrameMethods<Text>::addVisibility(text);
  text.def("SetText", &Text::WrappedText);

  luabind::module(L)[
      def("debugstack_annotated", &debugstack_annotated),
      def("get_stack_entry", &get_stack_entry),
      def("Perfbar_Set", &set_perfbar),
      def("ShowMouseCursor", &sms),
      def("GetMouseY", &gmy),
      def("GetMouseX", &gmx),
      def("TriggerExit", &TriggerExit),
      def("ControlSound_Core", &ControllableSound),
      def("PlaySound_Core", &DoASound),
      def("WasKeyPressed_Frame", &WasKeyPressedAdapter),
      def("IsKeyDownFrame", &IsKeyDownFrameAdapter),
      def("SetNoTexture", &SetNoTex),
      def("Text_SetColor", &tsc),
      def("Texture", &GetTex),
      class_<GlListID>("GlListID")
          .def(constructor<>())
          .def("get", &GlListID::get),
      class_<SoundSource>("SourceSource_Make")
          .def("Stop", &SoundSource::Stop),
      fancy,
      plain,
      class_<PerfBarManager>("Perfbar_Init")
          .def(constructor<float, float, float>())
          .def("Destroy", &PerfBarManager::Destroy),
      class_<WrappedTex>("WrappedTex_Internal")
          .def("GetWidth", &WrappedTex::GetWidth)
          .def("GetHeight", &WrappedTex::GetHeight)
          .def("GetInternalWidth", &WrappedTex::GetInternalWidth)
          .def("GetInternalHeight", &WrappedTex::GetInternalHeight)
          .def("SetTexture", &WrappedTex::SetTexture)
          .def(luabind::tostring(luabind::const_self)),
      fader,
      text
  ];
}

// ---------------------------------------------------------------------------
// The script state

void luainit(int argc, const char** argv) {
  L = luaL_newstate();
  openLibraries();
  lua_pushcfunction(L, luaopen_opengl);
  lua_call(L, 0, 0);
  replaceStandardFunctions();
  luabind::open(L);
  registerInterface();
  adaptaload("wrap.lua");
  if (held.pending) return;
  adaptaload_wrapped("stage.lua", argc, argv);
  if (held.pending) return;
  if (!last_preserved_token.empty()) {
    pushWrapped("de_fuckshit");
    lua_pushstring(L, last_preserved_token.c_str());
    if (protectedCall(2, 0) != 0) {
      callFailed(Caller::kLoad);
      return;
    }
  }
  uilayer = new Layer;
}

void luashutdown() {
  Logf("lua closing");
  lua_close(L);
  Logf("lua closed");
  L = nullptr;
  delete uilayer;
  uilayer = nullptr;
}

// ---------------------------------------------------------------------------
// Start-up and the frame loop

// The display went away: a failure like a failed script call, the scripts
// saving first.
[[noreturn]] static void displayLost(const char* display) {
  Logf("Lost the connection to the display %s\n", display);
  if (L) meltdown();
  CHECK(0);
  __builtin_unreachable();
}

void vrell_init(const std::string& title, const std::string& font_file, int width, int height,
                int argc, const char** argv) {
  LogToFunction(log_to_debugstring, false);
  system()->Init();
  setInitFlagFile("vrell/settings");
  initProgram(&argc, &argv);
  system()->SetFramePacing(FLAGS_pacing);
  setCheckContextLogger(logScriptPlace);
  window()->SetTitle(title);
  KeshWindowSettings gws;
  gws.fullscreen = false;
  gws.ratio_wh = static_cast<float>(width) / static_cast<float>(height);
  gws.ratio_hw = static_cast<float>(height) / static_cast<float>(width);
  if (!window()->Create(width, height, false, gws))
    __AssertionFailure(__FILE__, __LINE__, "window()->Create(width, height, false, gws)");
  SetDisplayLostHandler(displayLost);
  window()->SetVSync(true);
  std::string why;
  Font* font = Font::Load(InputStream(font_file), &why);
  if (!font) Logf("Cannot load the font %s: %s", font_file.c_str(), why.c_str());
  CHECK(font);
  InitDefaultFrameStyle(font);
  world = new TableauFrame;
  Perfbar* perfbar = new Perfbar;
  world->MoveChild(world->AddChild(perfbar, 0), 100000);
  focus = new FocusFrame(world);
  window()->AddFrame(focus, 0);
  luainit(argc, argv);
  KeyList keys;
  int previous = System::GetTime();

  const KeshKey reload_key(kesh_keys::kF12, -1);
  while (window()->IsCreated()) {
    system()->Think();
    if (scriptsRunning()) {
      PerfStack section(0, 0, 0.5f);
      int now = System::GetTime();
      pushWrapped("UI_Loop");
      lua_pushnumber(L, now - previous);
      previous = now;
      if (protectedCall(2, 0) != 0) callFailed(Caller::kLoop);
    }
    if (input()->IsKeyDownFrame(reload_key)) {
      if (scriptsRunning()) {
        meltdown();
        if (!held.pending) {
          luashutdown();
          luainit(argc, argv);
        }
      } else if (!L) {
        restartScripts(argc, argv);
      }
    }
    if (scriptsRunning()) {
      PerfStack section(0, 0.5f, 0);
      pushWrapped("gcstep");
      if (protectedCall(1, 0) != 0) callFailed(Caller::kLoop);
    }
    if (held.pending && L) stopScripts();
    if (exiting) window()->Destroy();
    frameFinished();
  }
  if (held.pending) failHeld();
  meltdown();
  luashutdown();
  Logf("exiting");
}
