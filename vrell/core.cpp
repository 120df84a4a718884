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

#include <boost/random/lagged_fibonacci.hpp>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <deque>
#include <luabind/luabind.hpp>
#include <luabind/operator.hpp>
#include <map>
#include <memory>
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
#include "vrell/keep.h"
#include "vrell/observe.h"
#include "vrell/perfbar.h"
#include "vrell/profile.h"
#include "vrell/script_files.h"
#include "vrell/util.h"
#include "vrell/watch.h"
#include "vrell/watchdog.h"
#include "vrell/window_settings.h"

DEFINE_bool(safereload, false, "Survive script errors: show them and reload with F12");
DEFINE_bool(pacing, true, "Pace the frames where the display does not");

TableauFrame* world = nullptr;
// The window's one top-level frame. Like the world and the performance bar it
// lives until the process ends; the host never deletes it.
static FocusFrame* focus = nullptr;
// Set by TriggerExit; the frame loop ends after the pass in which it is set.
static bool exiting = false;

// The generator behind math.random: it belongs to the host, so a reload
// neither resets nor reseeds it. Start-up seeds it again with the seed the
// recording holds (observe::randomSeed).
static boost::lagged_fibonacci9689 rngstate(static_cast<uint32_t>(time(nullptr)));

// ---------------------------------------------------------------------------
// The log

static void noteCallMessage(const std::string& message);

void log_to_debugstring(const std::string& message) {
  noteCallMessage(message);
  LogToStdout(message);
  std::deque<std::string>& record = dbgrecord();
  record.push_back(message);
  if (record.size() > 10000) record.pop_front();
}

void TriggerExit() { exiting = true; }

// ---------------------------------------------------------------------------
// The script host

class Layer;

namespace {

// Which of the specified failure sequences a failed call takes.
enum class Caller {
  kLoop,      // UI_Loop, gcstep: "Crash", the error text, meltdown, check
  kCallback,  // render, UI_Key: the error text, meltdown, check
  kLoad,      // loading, de_fuckshit, fuckshit: the check with the error text
};

// Whether a protected call keeps the traceback of its failure.
enum class Handler {
  kNone,           // the loads: the error as it is, no message handler
  kKeepTraceback,  // the wrapped calls: under safereload, where it was raised
};

// The one script state of the process, its phase, and the one path every
// call into the scripts takes. With safereload on, a failed call stops the
// scripts instead of ending the program: the error is held, the state is
// closed at the end of the frame and the error shown over the last frame,
// and F12 loads the scripts again. Escape, or closing the window, then
// reports the held error as the failure it would have been.
class ScriptHost {
 public:
  enum class Phase {
    kNone,     // no state: before the first load, inside a reload, at the end
    kRunning,  // a state exists (loading or loaded) and its calls go through
    kHolding,  // a call failed under safereload; the state closes at the end of the frame
    kStopped,  // the held failure's state is closed and its error shown
  };

  Phase phase() const { return phase_; }
  bool running() const { return phase_ == Phase::kRunning; }
  // Holding or stopped: a failure is held.
  bool holdsFailure() const { return phase_ == Phase::kHolding || phase_ == Phase::kStopped; }
  // The state, or null when none exists.
  lua_State* state() const { return state_; }
  // What the scripts' emergency hook last returned; handed to de_fuckshit.
  const std::string& token() const { return token_; }

  // No state -> running: a new state, filled and loaded (luainit). A load
  // that fails under safereload leaves it holding.
  void open(int argc, const char** argv);
  // Any phase with a state -> no state: closes it (luashutdown).
  void close();
  // Running -> running: the emergency hook, then a fresh state (F12).
  void reload(int argc, const char** argv);
  // Holding -> stopped: closes the state and shows the error.
  void stop();
  // Stopped -> running: the error goes and the scripts load again (F12).
  void restart(int argc, const char** argv);
  // Holding or stopped -> the end: the held error fails as it would have
  // without safereload.
  [[noreturn]] void failHeld();

  // The one call path: every protected call into the scripts, the function
  // under nargs arguments on the stack. Returns the interpreter's status; on
  // failure the error value is on top.
  int pcall(int nargs, int nresults, Handler handler);
  // The calling protocol: generic_wrap, the global target, then the
  // arguments push_args pushes (it returns their number), called for
  // nresults results. A failure takes the caller's sequence, and false is
  // returned (with nothing of the call on the stack) when the program goes on.
  template <typename PushArgs>
  bool call(Caller caller, const char* target, int nresults, PushArgs push_args);
  // A failed call with its error text: the caller's failure sequence ends
  // the program, or under safereload the failure is held.
  void failed(Caller caller, const std::string& text);
  // The same for the error value on top of the stack, popped when the
  // program goes on.
  void failed(Caller caller);

  // The emergency hook (meltdown): the scripts' fuckshit, whose string or
  // number becomes the token.
  void saveState();
  // The traceback the scripts took during the current call (their wrapper's
  // report of a failure).
  void keepScriptTraceback(const std::string& traceback) { script_traceback_ = traceback; }
  // The message handler's traceback of the current call.
  void keepHandlerTraceback(const std::string& traceback) { handler_traceback_ = traceback; }
  // A message logged; kept while a call runs, as what may have caused its
  // failure.
  void noteLogged(const std::string& message);
  // A frame was drawn with the scripts running: a later failure shows that
  // one, not the picture an earlier failure kept.
  void frameShown() { picture_.reset(); }
  // A script file was read (by the host's loads or the scripts' loadfile,
  // dofile and require): the one place the host learns of it.
  void fileRead(const std::string& path) { watch::fileRead(path); }

 private:
  void hold(const std::string& text, bool save_state);
  std::string causeOf(const std::string& text) const;

  Phase phase_ = Phase::kNone;
  lua_State* state_ = nullptr;
  Layer* layer_ = nullptr;  // the UI layer of the state
  std::string token_;
  // The held failure: its error text, where it was raised, and the lines
  // logged before it.
  std::string held_text_, held_traceback_, held_cause_;
  // The last frame drawn with the scripts running, taken at the failure and
  // kept while restarts fail, so that each shows the same picture.
  std::unique_ptr<FramePicture> picture_;
  ErrorScreen* error_screen_ = nullptr;
  ListId error_screen_id_;
  // The tracebacks of the current call: the scripts' own, the handler's.
  std::string script_traceback_, handler_traceback_;
  // The newest messages logged during the current call, while one runs.
  std::deque<std::string> call_log_;
  bool in_call_ = false;
};

ScriptHost host;

const char kWhatToDo[] = "Fix the script and press F12 to reload it, or Escape to quit.";

// The text of the error value on top of the stack. Values that are neither
// strings nor numbers have no text of their own; their type is named instead.
std::string errorText(lua_State* state) {
  size_t len = 0;
  const char* s = lua_tolstring(state, -1, &len);
  if (s) return std::string(s, len);
  return std::string("(error object is a ") + luaL_typename(state, -1) + " value)";
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

lua_State* scriptState() { return host.state(); }

static void debugstack_annotated(lua_State* s);

// The message handler of the wrapped calls under safereload: keeps the
// traceback of where the error was raised and leaves the error as it is.
static int keepTraceback(lua_State* s) {
  int top = lua_gettop(s);
  debugstack_annotated(s);
  host.keepHandlerTraceback(lua_tostring(s, -1));
  lua_settop(s, top);
  return 1;
}

static void noteCallMessage(const std::string& message) { host.noteLogged(message); }

void ScriptHost::noteLogged(const std::string& message) {
  if (!in_call_) return;
  call_log_.push_back(message);
  if (call_log_.size() > 16) call_log_.pop_front();
}

int ScriptHost::pcall(int nargs, int nresults, Handler handler) {
  call_log_.clear();
  in_call_ = FLAGS_safereload;
  int status;
  if (handler == Handler::kNone || !FLAGS_safereload) {
    status = limitedPcall(state_, nargs, nresults, 0);
  } else {
    int function = lua_gettop(state_) - nargs;
    lua_pushcfunction(state_, keepTraceback);
    lua_insert(state_, function);
    script_traceback_.clear();
    handler_traceback_.clear();
    status = limitedPcall(state_, nargs, nresults, function);
    lua_remove(state_, function);
  }
  in_call_ = false;
  return status;
}

// At most the last five lines the failed call logged, leaving out the
// report of the error itself (the lines that hold its text, and the
// tracebacks shown anyway).
std::string ScriptHost::causeOf(const std::string& text) const {
  std::vector<std::string> lines;
  for (const std::string& m : call_log_) {
    if (m == script_traceback_ || m == handler_traceback_) continue;
    if (!text.empty() && m.find(text) != std::string::npos) continue;
    size_t begin = 0;
    while (begin < m.size()) {
      size_t end = m.find('\n', begin);
      if (end == std::string::npos) end = m.size();
      lines.push_back(m.substr(begin, end - begin));
      begin = end + 1;
    }
  }
  const size_t kLines = 5;
  size_t first = lines.size() > kLines ? lines.size() - kLines : 0;
  std::string cause;
  for (size_t i = first; i < lines.size(); ++i) cause += (i > first ? "\n" : "") + lines[i];
  return cause;
}

static std::string sectionLeftOpen(int depth);

// Under safereload the performance-bar sections a call opens end with it: a
// failed call's are closed, and one left open by a call that returned is a
// failure of that call. (Without safereload the bar's own checks stand.)
template <typename PushArgs>
bool ScriptHost::call(Caller caller, const char* target, int nresults, PushArgs push_args) {
  const int sections = openSections();
  lua_getglobal(state_, "generic_wrap");
  lua_getglobal(state_, target);
  int nargs = push_args(state_);
  if (pcall(nargs + 1, nresults, Handler::kKeepTraceback) != 0) {
    if (FLAGS_safereload) closeSectionsFrom(sections);
    failed(caller);
    return false;
  }
  if (!FLAGS_safereload || openSections() == sections) return true;
  std::string text = sectionLeftOpen(sections);
  closeSectionsFrom(sections);
  lua_pop(state_, nresults);
  failed(caller, text);
  return false;
}

// The first failure is the one held; one that follows it while the scripts
// stop is only logged. With save_state, the emergency hook runs first, as it
// would before the program ended, so that F12 hands its newest token on.
void ScriptHost::hold(const std::string& text, bool save_state) {
  if (holdsFailure()) {
    Logf("And then: %s", text.c_str());
    return;
  }
  phase_ = Phase::kHolding;
  held_text_ = text;
  held_cause_ = causeOf(text);
  if (!picture_) picture_.reset(new FramePicture);
  held_traceback_ = script_traceback_;
  Logf("Script error, the scripts are stopped: %s", text.c_str());
  if (held_traceback_.empty()) {
    // The scripts took none (their wrapper logs the one it takes): the
    // message handler's is the traceback.
    held_traceback_ = handler_traceback_;
    if (!held_traceback_.empty()) Logf("%s", held_traceback_.c_str());
  }
  Logf("%s", kWhatToDo);
  if (save_state) saveState();
}

void ScriptHost::failed(Caller caller, const std::string& text) {
  if (lastCallQuit()) return;  // interrupted to quit: the quit goes on
  if (FLAGS_safereload) {
    hold(text, caller != Caller::kLoad);
    return;
  }
  switch (caller) {
    case Caller::kLoop: Logf("Crash\n"); [[fallthrough]];
    case Caller::kCallback:
      Logf("%s", text.c_str());
      saveState();
      CHECK(0);
      break;
    case Caller::kLoad: CHECK(0, "%s", text.c_str()); break;
  }
}

void ScriptHost::failed(Caller caller) {
  failed(caller, errorText(state_));
  lua_pop(state_, 1);
}

void ScriptHost::saveState() {
  EmergencyHookCall emergency;
  if (!call(Caller::kLoad, "fuckshit", 1, [](lua_State*) { return 0; })) return;
  if (lua_type(state_, -1) == LUA_TSTRING || lua_type(state_, -1) == LUA_TNUMBER)
    token_ = lua_tostring(state_, -1);  // up to the first zero byte
  lua_pop(state_, 1);
}

void ScriptHost::failHeld() {
  Logf("Crash\n");
  Logf("%s", held_text_.c_str());
  CHECK(0);
  __builtin_unreachable();
}

void meltdown() { host.saveState(); }

// ---------------------------------------------------------------------------
// Loading the scripts

void loadfile(lua_State* state, const char* name) {
  lua_getglobal(state, "core__loadfile");
  lua_pushstring(state, name);
  int status = state == host.state() ? host.pcall(1, 0, Handler::kNone) : lua_pcall(state, 1, 0, 0);
  if (status != 0) CHECK(0, "%s", errorText(state).c_str());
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
  lua_State* L = host.state();
  host.failed(Caller::kLoad, FLAGS_safereload && !first_real.empty() ? first_real : errorText(L));
}

void adaptaload(const std::string& name) {
  lua_State* L = host.state();
  int top = lua_gettop(L);
  std::string real;
  for (const char* folder : {"data/", "vrell/"}) {
    std::string path = folder + name;
    if (fileExists(path)) host.fileRead(path);
    if (observe::loadScript(L, path.c_str()) == 0 && host.pcall(0, 0, Handler::kNone) == 0) {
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
  lua_State* L = host.state();
  return luaL_loadstring(L, source.c_str()) == 0 && host.pcall(0, 0, Handler::kNone) == 0;
}

void adaptaload_wrapped(const std::string& name, int argc, const char** argv) {
  static const char* const folders[] = {"data/", "vrell/", ""};
  static const char* const loaders[] = {
      "file_temp, file_err = loadfile(\"data/",
      "file_temp, file_err = loadfile(\"vrell/",
      "file_temp, file_err = loadfile(\"",
  };
  lua_State* L = host.state();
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
  bool called = host.call(Caller::kLoad, "file_temp", 0, [argc, argv](lua_State* s) {
    for (int i = 0; i < argc; ++i) lua_pushstring(s, argv[i]);
    return argc;
  });
  if (called && !runChunk("file_temp, file_err = nil, nil")) host.failed(Caller::kLoad);
  lua_settop(L, top);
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
static void openLibraries(lua_State* L) {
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
// The line is built in the interpreter's buffer: tostring may raise, and
// nothing of ours may be left behind when it does.
static int host_print(lua_State* state) {
  int n = lua_gettop(state);
  lua_getglobal(state, "tostring");
  luaL_Buffer line;
  luaL_buffinit(state, &line);
  for (int i = 1; i <= n; ++i) {
    // Before the value is pushed: adding a character may push the buffer.
    if (i > 1) luaL_addchar(&line, '\t');
    lua_pushvalue(state, n + 1);
    lua_pushvalue(state, i);
    lua_call(state, 1, 1);
    if (!lua_isstring(state, -1))
      return luaL_error(state, "'tostring' must return a string to 'print'");
    // A number becomes its text, as lua_tolstring would make it.
    lua_tostring(state, -1);
    luaL_addvalue(&line);
  }
  luaL_pushresult(&line);
  observe::printed(lua_tostring(state, -1));
  Logf("%s", lua_tostring(state, -1));
  return 0;
}

static int host_random(lua_State* state) {
  double r = rngstate();
  switch (lua_gettop(state)) {
    case 0: lua_pushnumber(state, r); break;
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
      int32_t width =
          static_cast<int32_t>(static_cast<uint32_t>(u) - static_cast<uint32_t>(l) + 1u);
      lua_pushnumber(state, l + std::floor(r * width));
      break;
    }
    default: return luaL_error(state, "wrong number of arguments");
  }
  return 1;
}

static int host_randomseed(lua_State* state) {
  rngstate = boost::lagged_fibonacci9689(static_cast<uint32_t>(luaL_checkint(state, 1)));
  return 0;
}

static void replaceStandardFunctions(lua_State* L) {
  lua_register(L, "print", host_print);
  replaceFileReaders(L, [](const std::string& path) { host.fileRead(path); });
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
    if (!host.running()) return;
    PerfStack section(0.5f, 0, 0);
    host.call(Caller::kCallback, "render", 0, [](lua_State*) { return 0; });
  }
};

// ---------------------------------------------------------------------------
// Checks inside the host functions that scripts call

// Fails like CHECK(cond) with message as its extra line. Under safereload it
// raises a script error with the same text instead, which the scripts'
// wrapper and the host treat like any other script error.
#define SCRIPT_CHECK(cond, message) \
  do { \
    if (!(cond)) scriptCheckFailed(__FILE__, __LINE__, #cond, message); \
  } while (0)

// How a function that luabind calls raises a script error (the rule is in
// vrell/core.h): luabind turns the exception into "std::logic_error: 'TEXT'".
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

// The standard traceback of the levels from first on, with its limits (the
// first 11 levels, then the last 10). The text is built on the script stack,
// so an error raised by a __name metamethod leaves nothing of ours behind.
static void pushTraceback(lua_State* s, int first) {
  const int kFirst = 12, kLast = 10;
  int top = lua_gettop(s);
  lua_pushliteral(s, "stack traceback:");
  lua_Debug ar;
  int level = first;
  bool firstpart = true;
  while (lua_getstack(s, level++, &ar)) {
    if (level - first + 1 > kFirst && firstpart) {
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

// The traceback from the caller of the running function on: what a message
// handler, or a host function asked for one, describes.
static void debugstack_annotated(lua_State* s) { pushTraceback(s, 1); }

// The traceback from level 2 on, for the scripts' debugstack_annotated
// called through the protected call below: its levels 0 and 1 are this
// function and the host function the script called.
static int pushCallersTraceback(lua_State* s) {
  pushTraceback(s, 2);
  return 1;
}

// debugstack_annotated for the scripts: the same text, built in protected
// mode (an error raised while describing a level goes on as luabind's error,
// not through luabind's frames), and kept by the host as the traceback of
// the current call.
static void scriptTraceback(lua_State* s) {
  lua_pushcfunction(s, pushCallersTraceback);
  if (lua_pcall(s, 0, 1, 0) != 0) throw luabind::error(s);
  host.keepScriptTraceback(lua_tostring(s, -1));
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
  lua_State* L = host.state();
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
  void SetTexture() { GlUtils::SetSpriteTexture(texture); }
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
  observe::asset(path);
  Image* image = Image::Load(InputStream(path), &why);
  if (!image) {
    Logf("Texture(\"%s\"): cannot load %s: %s", name.c_str(), path.c_str(), why.c_str());
    return nullptr;
  }
  keptTextures().push_back(new WrappedTex(image, name));
  return keptTextures().back();
}

static void SetNoTex() { GlUtils::SetNoSpriteTexture(); }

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
static const char kTextPrefix[] =
    "\x01"
    "Cffffffff"
    "\x01";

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

// Where each open script section was begun ("data/stage.lua:12"), kept
// under safereload to name a section a call leaves open.
static std::map<const PerfStack*, std::string>& sectionOrigins() {
  static std::map<const PerfStack*, std::string> origins;
  return origins;
}

// The script line that called the running host function (the first level
// with a line: luabind's own functions stand before it), or empty.
static std::string callingLine() {
  lua_State* L = host.state();
  lua_Debug ar;
  for (int level = 1; L && lua_getstack(L, level, &ar); ++level)
    if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0)
      return StringPrintf("%s:%d", ar.short_src, ar.currentline);
  return std::string();
}

// A script section of the performance bar, open until Destroy.
class PerfBarManager {
 public:
  // An unnamed section is named by its colour in the frame profile.
  PerfBarManager(float r, float g, float b) : PerfBarManager(r, g, b, std::string()) {}
  PerfBarManager(float r, float g, float b, const std::string& name)
      : section(new PerfStack(r, g, b, name)) {
    if (FLAGS_safereload) sectionOrigins()[section] = callingLine();
  }
  PerfBarManager(const PerfBarManager&) = delete;
  PerfBarManager& operator=(const PerfBarManager&) = delete;
  // A section still open stays open (the bar's check reports it); one that
  // closed with the call that opened it is let go with its manager.
  ~PerfBarManager() {
    if (!section || isOpen()) return;
    sectionOrigins().erase(section);
    delete section;
  }
  void Destroy() {
    if (!section) return;
    // Closed out of order: under safereload a script error, else the bar's
    // own check.
    if (FLAGS_safereload && isOpen() && !isInnermostSection(section))
      raiseScriptError("Destroy: a performance bar section begun after this one is still open");
    sectionOrigins().erase(section);
    delete section;
    section = nullptr;
  }

 private:
  // False once the section was closed with the call that opened it.
  bool isOpen() const {
    for (int d = 0; d < openSections(); ++d)
      if (openSection(d) == section) return true;
    return false;
  }
  PerfStack* section;
};

static std::string sectionLeftOpen(int depth) {
  auto found = sectionOrigins().find(openSection(depth));
  std::string where = found == sectionOrigins().end() ? std::string() : found->second;
  return (where.empty() ? std::string() : where + ": ") +
         "a performance bar section (Perfbar_Init) is still open when the call returns: "
         "Destroy it before";
}

// ---------------------------------------------------------------------------
// Sound

// Plays data/NAME.ogg or .wav from the cache; a name that neither file
// loads for is a failed check.
static SoundSource SoundCore(const std::string& name, float volume, bool looping) {
  sound::SweepStopped();
  const std::string stem = "data/" + name;
  observe::asset(fileExists(stem + ".ogg") ? stem + ".ogg" : stem + ".wav");
  SoundSample* sample = sound::CachedSample("data/" + name, volume);
  if (!sample) {
    Logf("Cannot load the sound %s: neither data/%s.ogg nor data/%s.wav could be read",
         name.c_str(), name.c_str(), name.c_str());
    SCRIPT_CHECK(0, name);
  }
  Logf("Looping: %d\n", looping ? 1 : 0);
  return sample->Play(looping, false);
}

static void DoASound(const std::string& name, float volume) {
  sound::KeepUntilStopped(SoundCore(name, volume, false));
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

void KeyList::OnKeyEvent(const KeyEvent& event) {
  if (!host.running()) {
    // While an error holds the scripts, Escape reports it and ends the program.
    if (host.holdsFailure() && event.GetMainKey() == KeshKey(kesh_keys::kEscape, -1) &&
        event.IsNonRepeatPress())
      host.failHeld();
    return;
  }
  const std::string& name = event.GetName();
  const char c = event.GetCharacter();
  if (name.empty() && c == 0) return;
  host.call(Caller::kCallback, "UI_Key", 0, [&](lua_State* s) {
    if (name.empty())
      lua_pushnil(s);
    else
      lua_pushstring(s, name.c_str());
    if (c)
      lua_pushlstring(s, &c, 1);
    else
      lua_pushnil(s);
    lua_pushstring(s, event.GetKindName());
    return 3;
  });
}

static KeshKey adapt(const std::string& id) {
  SCRIPT_CHECK(id.size() > 0, std::string());
  return KeyNamed(id);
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

// GetPadStick(): the pads' left stick as two numbers, x and y.
static int padStick(lua_State* s) {
  float x, y;
  observe::padStick(&x, &y);
  lua_pushnumber(s, x);
  lua_pushnumber(s, y);
  return 2;
}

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

static void registerInterface(lua_State* L) {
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

  luabind::module(
      L)[def("debugstack_annotated", &scriptTraceback), def("get_stack_entry", &get_stack_entry),
         def("Perfbar_Set", &set_perfbar), def("ShowMouseCursor", &sms), def("GetMouseY", &gmy),
         def("GetMouseX", &gmx), def("TriggerExit", &TriggerExit),
         def("ControlSound_Core", &ControllableSound), def("PlaySound_Core", &DoASound),
         def("WasKeyPressed_Frame", &WasKeyPressedAdapter),
         def("IsKeyDownFrame", &IsKeyDownFrameAdapter), def("SetNoTexture", &SetNoTex),
         def("Text_SetColor", &tsc), def("Texture", &GetTex),
         class_<GlListID>("GlListID").def(constructor<>()).def("get", &GlListID::get),
         class_<SoundSource>("SourceSource_Make").def("Stop", &SoundSource::Stop), fancy, plain,
         class_<PerfBarManager>("Perfbar_Init")
             .def(constructor<float, float, float>())
             .def(constructor<float, float, float, const std::string&>())
             .def("Destroy", &PerfBarManager::Destroy),
         class_<WrappedTex>("WrappedTex_Internal")
             .def("GetWidth", &WrappedTex::GetWidth)
             .def("GetHeight", &WrappedTex::GetHeight)
             .def("GetInternalWidth", &WrappedTex::GetInternalWidth)
             .def("GetInternalHeight", &WrappedTex::GetInternalHeight)
             .def("SetTexture", &WrappedTex::SetTexture)
             .def(luabind::tostring(luabind::const_self)),
         fader, text];
  lua_register(L, "GetPadStick", padStick);
}

// ---------------------------------------------------------------------------
// The script state

void ScriptHost::open(int argc, const char** argv) {
  watch::loadBegins();
  state_ = luaL_newstate();
  phase_ = Phase::kRunning;
  openLibraries(state_);
  lua_pushcfunction(state_, luaopen_opengl);
  lua_call(state_, 0, 0);
  replaceStandardFunctions(state_);
  observe::wrapLibraries(state_);
  luabind::open(state_);
  registerInterface(state_);
  openKeep(state_);
  adaptaload("wrap.lua");
  if (!running()) return;
  adaptaload_wrapped("stage.lua", argc, argv);
  if (!running()) return;
  if (!token_.empty()) {
    if (!call(Caller::kLoad, "de_fuckshit", 0, [this](lua_State* s) {
          lua_pushstring(s, token_.c_str());
          return 1;
        }))
      return;
  }
  layer_ = new Layer;
}

void ScriptHost::close() {
  Logf("lua closing");
  lua_close(state_);
  Logf("lua closed");
  state_ = nullptr;
  if (phase_ == Phase::kRunning) phase_ = Phase::kNone;
  delete layer_;
  layer_ = nullptr;
}

void ScriptHost::reload(int argc, const char** argv) {
  saveState();
  if (!running()) return;
  close();
  open(argc, argv);
}

void ScriptHost::stop() {
  close();
  phase_ = Phase::kStopped;
  std::string shown = "Script error: " + held_text_;
  if (!held_traceback_.empty()) shown += "\n\n" + held_traceback_;
  shown += std::string("\n\n") + kWhatToDo;
  error_screen_ = new ErrorScreen(held_cause_, shown, picture_.get());
  error_screen_id_ = world->AddChild(error_screen_, 0);
  world->MoveChild(error_screen_id_, 200000);
}

void ScriptHost::restart(int argc, const char** argv) {
  world->RemoveChildNoDelete(error_screen_id_);
  delete error_screen_;
  error_screen_ = nullptr;
  held_text_.clear();
  held_traceback_.clear();
  held_cause_.clear();
  phase_ = Phase::kNone;
  open(argc, argv);
}

void luainit(int argc, const char** argv) { host.open(argc, argv); }

void luashutdown() { host.close(); }

// ---------------------------------------------------------------------------
// Start-up and the frame loop

// The display went away: a failure like a failed script call, the scripts
// saving first.
[[noreturn]] static void displayLost(const char* display) {
  Logf("Lost the connection to the display %s\n", display);
  if (host.state()) meltdown();
  CHECK(0);
  __builtin_unreachable();
}

void vrell_init(const std::string& title, const std::string& font_file, int width, int height,
                int argc, const char** argv) {
  LogToFunction(log_to_debugstring, false);
  system()->Init();
  setInitFlagFile("vrell/settings");
  initProgram(&argc, &argv);
  rngstate.seed(observe::randomSeed());
  profile::start();
  // A replay runs as fast as the frames go.
  system()->SetFramePacing(FLAGS_pacing && !observe::replaying());
  setCheckContextLogger(logScriptPlace);
  window()->SetTitle(windowTitle(title));
  KeshWindowSettings gws;
  gws.fullscreen = false;
  gws.ratio_wh = static_cast<float>(width) / static_cast<float>(height);
  gws.ratio_hw = static_cast<float>(height) / static_cast<float>(width);
  if (!window()->Create(width, height, false, gws))
    __AssertionFailure(__FILE__, __LINE__, "window()->Create(width, height, false, gws)");
  SetDisplayLostHandler(displayLost);
  window()->SetVSync(!observe::replaying());
  applyWindowFlags("vrell/settings");
  std::string why;
  observe::asset(font_file);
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
  auto noArgs = [](lua_State*) { return 0; };

  const KeshKey reload_key(kesh_keys::kF12, -1);
  while (window()->IsCreated()) {
    profile::Scope frame("frame");
    system()->Think();
    if (host.running()) host.frameShown();
    if (host.running()) {
      profile::Scope phase("UI_Loop");
      PerfStack section(0, 0, 0.5f);
      int now = System::GetTime();
      int elapsed = observe::elapsed(now - previous);
      previous = now;
      host.call(Caller::kLoop, "UI_Loop", 0, [elapsed](lua_State* s) {
        lua_pushnumber(s, elapsed);
        return 1;
      });
    }
    // A save seen by watch reloads as F12 does; one that comes while a
    // failure is being held waits until it is shown.
    std::string saved;
    if (host.running() || host.phase() == ScriptHost::Phase::kStopped)
      saved = observe::savedScripts(watch::savedBurst(System::GetTimeMicro()));
    if (!saved.empty()) Logf("Reloading: %s changed", saved.c_str());
    if (input()->IsKeyDownFrame(reload_key) || !saved.empty()) {
      profile::Scope phase("reload");
      if (host.running())
        host.reload(argc, argv);
      else if (host.phase() == ScriptHost::Phase::kStopped)
        host.restart(argc, argv);
    }
    if (host.running()) {
      profile::Scope phase("gcstep");
      PerfStack section(0, 0.5f, 0);
      host.call(Caller::kLoop, "gcstep", 0, noArgs);
    }
    if (host.phase() == ScriptHost::Phase::kHolding) host.stop();
    if (profile::on() && host.state())
      profile::counter("Lua heap", lua_gc(host.state(), LUA_GCCOUNT, 0) +
                                       lua_gc(host.state(), LUA_GCCOUNTB, 0) / 1024.0);
    frame.close();  // the window's teardown is not a frame's work
    if (exiting) window()->Destroy();
    observe::frameEnd(host.state());
    frameFinished();
  }
  if (host.holdsFailure()) host.failHeld();
  meltdown();
  // A hook that fails here under safereload is a failure like any other.
  if (host.holdsFailure()) host.failHeld();
  luashutdown();
  profile::finish();
  Logf("exiting");
  observe::ended();
}
