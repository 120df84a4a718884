// The host core: start-up and frame loop, the script state and its calling
// protocol, the interface registered for the scripts, and the scene objects
// the scripts create.
#include "vrell/core.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

#include <boost/random/lagged_fibonacci.hpp>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <luabind/luabind.hpp>

#include "glbinding/opengl.h"
#include "platform/kesh.h"
#include "vrell/args.h"
#include "vrell/debug.h"
#include "vrell/init.h"
#include "vrell/perfbar.h"

lua_State* L = nullptr;
TableauFrame* world = nullptr;
Layer* uilayer = nullptr;
bool exiting = false;
std::string last_preserved_token;

// The generator behind math.random: it belongs to the host, so a reload
// neither resets nor reseeds it.
static boost::lagged_fibonacci9689 rngstate(static_cast<uint32_t>(time(nullptr)));

// ---------------------------------------------------------------------------
// The log

void log_to_debugstring(const std::string& message) {
  fwrite(message.data(), 1, message.size(), stdout);
  if (message.empty() || message.back() != '\n') fputc('\n', stdout);
  fflush(stdout);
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

// The frame loop's failure sequence after a failed script call.
[[noreturn]] static void loopCrash() {
  Logf("Crash\n");
  Logf("%s", errorText(L).c_str());
  meltdown();
  CHECK(0);
  __builtin_unreachable();
}

// A failed call from the render pass or the key listener.
[[noreturn]] static void callbackCrash() {
  Logf("%s", errorText(L).c_str());
  meltdown();
  CHECK(0);
  __builtin_unreachable();
}

void meltdown() {
  pushWrapped("fuckshit");
  if (lua_pcall(L, 1, 1, 0) != 0) CHECK(0, "%s", errorText(L).c_str());
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
    last_preserved_token = lua_tostring(L, -1);  // up to the first zero byte
  lua_pop(L, 1);
}

void loadfile(lua_State* state, const char* name) {
  lua_getglobal(state, "core__loadfile");
  lua_pushstring(state, name);
  if (lua_pcall(state, 1, 0, 0) != 0) CHECK(0, "%s", errorText(state).c_str());
}

void adaptaload(const std::string& name) {
  int top = lua_gettop(L);
  for (const char* folder : {"data/", "vrell/"}) {
    std::string path = folder + name;
    if (luaL_loadfile(L, path.c_str()) == 0 && lua_pcall(L, 0, 0, 0) == 0) {
      lua_settop(L, top);
      return;
    }
    if (folder[0] == 'v') CHECK(0, "%s", errorText(L).c_str());
    lua_settop(L, top);
  }
}

// Runs a chunk of Lua source; true when it compiled and ran. On failure the
// error is left on the stack.
static bool runChunk(const std::string& source) {
  return luaL_loadstring(L, source.c_str()) == 0 && lua_pcall(L, 0, 0, 0) == 0;
}

void adaptaload_wrapped(const std::string& name, int argc, const char** argv) {
  static const char* const loaders[] = {
      "file_temp, file_err = loadfile(\"data/",
      "file_temp, file_err = loadfile(\"vrell/",
      "file_temp, file_err = loadfile(\"",
  };
  int top = lua_gettop(L);
  bool loaded = false;
  for (const char* loader : loaders) {
    lua_settop(L, top);
    if (runChunk(std::string(loader) + name + "\"); assert(file_temp, file_err)")) {
      loaded = true;
      break;
    }
  }
  if (!loaded) CHECK(0, "%s", errorText(L).c_str());
  lua_getglobal(L, "generic_wrap");
  lua_getglobal(L, "file_temp");
  for (int i = 0; i < argc; ++i) lua_pushstring(L, argv[i]);
  if (lua_pcall(L, argc + 1, 0, 0) != 0 || !runChunk("file_temp, file_err = nil, nil"))
    CHECK(0, "%s", errorText(L).c_str());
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
    PerfStack section(0.5f, 0, 0);
    pushWrapped("render");
    if (lua_pcall(L, 1, 0, 0) != 0) callbackCrash();
  }
};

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
    {"arrow_down", kesh_keys::kDown},          {"f2", kesh_keys::kF1 + 1},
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
  std::string name;
  for (const KeyName& k : kEventNames) {
    if (key == KeshKey(k.index, -1)) {
      name = k.name;
      break;
    }
  }
  if (name.empty() && key.IsKeyboardKey() &&
      ((key.index >= 97 && key.index <= 122) || (key.index >= 48 && key.index <= 57) ||
       key.index == 96))
    name = std::string(1, static_cast<char>(key.index));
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
  if (lua_pcall(L, 4, 0, 0) != 0) callbackCrash();
}

static KeshKey adapt(const std::string& id) {
  CHECK(id.size() > 0);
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

static void registerInterface() {
  using luabind::def;
  luabind::module(L)[
      def("Perfbar_Set", &set_perfbar),
      def("ShowMouseCursor", &sms),
      def("GetMouseY", &gmy),
      def("GetMouseX", &gmx),
      def("TriggerExit", &TriggerExit),
      def("WasKeyPressed_Frame", &WasKeyPressedAdapter),
      def("IsKeyDownFrame", &IsKeyDownFrameAdapter)
  ];
}

// ---------------------------------------------------------------------------
// The script state

void luainit(int argc, const char** argv) {
  L = luaL_newstate();
  luaL_openlibs(L);
  lua_pushcfunction(L, luaopen_opengl);
  lua_call(L, 0, 0);
  replaceStandardFunctions();
  luabind::open(L);
  registerInterface();
  adaptaload("wrap.lua");
  adaptaload_wrapped("stage.lua", argc, argv);
  if (!last_preserved_token.empty()) {
    pushWrapped("de_fuckshit");
    lua_pushstring(L, last_preserved_token.c_str());
    if (lua_pcall(L, 2, 0, 0) != 0) CHECK(0, "%s", errorText(L).c_str());
  }
  uilayer = new Layer;
}

void luashutdown() {
  Logf("lua closing");
  lua_close(L);
  Logf("lua closed");
  L = nullptr;
  if (uilayer) delete uilayer;
}

// ---------------------------------------------------------------------------
// Start-up and the frame loop

void vrell_init(const std::string& title, const std::string& font_file, int width, int height,
                int argc, const char** argv) {
  LogToFunction(log_to_debugstring, false);
  system()->Init();
  setInitFlagFile("vrell/settings");
  initProgram(&argc, &argv);
  window()->SetTitle(title);
  KeshWindowSettings gws;
  gws.fullscreen = false;
  gws.ratio_wh = static_cast<float>(width) / static_cast<float>(height);
  gws.ratio_hw = static_cast<float>(height) / static_cast<float>(width);
  if (!window()->Create(width, height, false, gws))
    __AssertionFailure(__FILE__, __LINE__, "window()->Create(width, height, false, gws)");
  window()->SetVSync(true);
  Font* font = Font::Load(InputStream(font_file));
  CHECK(font);
  InitDefaultFrameStyle(font);
  world = new TableauFrame;
  Perfbar* perfbar = new Perfbar;
  world->MoveChild(world->AddChild(perfbar, 0), 100000);
  window()->AddFrame(new FocusFrame(world), 0);
  luainit(argc, argv);
  KeyList keys;
  int previous = System::GetTime();

  const KeshKey reload_key(kesh_keys::kF12, -1);
  while (window()->IsCreated()) {
    system()->Think();
    {
      PerfStack section(0, 0, 0.5f);
      int now = System::GetTime();
      pushWrapped("UI_Loop");
      lua_pushnumber(L, now - previous);
      previous = now;
      if (lua_pcall(L, 2, 0, 0) != 0) loopCrash();
    }
    if (input()->IsKeyDownFrame(reload_key)) {
      meltdown();
      luashutdown();
      luainit(argc, argv);
    }
    {
      PerfStack section(0, 0.5f, 0);
      pushWrapped("gcstep");
      if (lua_pcall(L, 1, 0, 0) != 0) loopCrash();
    }
    if (exiting) window()->Destroy();
  }
  meltdown();
  luashutdown();
  Logf("exiting");
}
