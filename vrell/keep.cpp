#include "vrell/keep.h"

#include <unistd.h>

#include <string>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "platform/storage.h"
#include "vrell/args.h"
#include "vrell/observe.h"

DEFINE_string(gamename, "",
              "The name of the game's folder of kept data (default: the game folder's name)");

namespace {

// The name of the working directory, the game folder; empty for "/" or when
// it cannot be told.
std::string gameFolderName() {
  char buffer[4096];
  if (!getcwd(buffer, sizeof buffer)) return "";
  std::string cwd = buffer;
  return cwd.substr(cwd.find_last_of('/') + 1);
}

// The name as a message quotes it: on one line, control characters written
// as Lua escapes (\10), and a long name cut short.
std::string shown(const std::string& name) {
  constexpr size_t kShown = 40;
  std::string out;
  for (size_t i = 0; i < name.size() && i < kShown; ++i) {
    unsigned char c = name[i];
    if (c < 0x20 || c == 0x7f)
      out += "\\" + std::to_string(c);
    else
      out += static_cast<char>(c);
  }
  if (name.size() > kShown) out += "...";
  return out;
}

// The script engine may raise errors with longjmp, past C++ destructors: the
// functions below do their work in a scope of their own, leave the message
// of a failure on the stack, and raise it only once that scope is closed.

// The argument at index as a string: a string only, as the host's other
// functions take them (a number is not turned into one). False, with the
// message pushed, when it is not one.
bool getText(lua_State* state, int index, const char* function, const char* what,
             std::string* text) {
  if (lua_type(state, index) != LUA_TSTRING) {
    lua_pushfstring(state, "%s: the %s must be a string, not %s", function, what,
                    luaL_typename(state, index));
    return false;
  }
  size_t len;
  const char* s = lua_tolstring(state, index, &len);
  text->assign(s, len);
  return true;
}

// The folder for the kept file name. False, with the message pushed, when
// the name does not stay inside it or there is no folder.
bool getFolder(lua_State* state, const char* function, const std::string& name,
               std::string* folder) {
  std::string problem = keepNameProblem(name);
  if (!problem.empty()) {
    lua_pushfstring(state, "%s: the name \"%s\" %s", function, shown(name).c_str(),
                    problem.c_str());
    return false;
  }
  std::string why;
  *folder = keepFolder(&why);
  if (folder->empty()) {
    lua_pushfstring(state, "%s(\"%s\"): %s", function, shown(name).c_str(), why.c_str());
    return false;
  }
  return true;
}

// Raises the message on top of the stack, with the script's position in
// front, as luaL_error does.
int raise(lua_State* state) {
  luaL_where(state, 1);
  lua_insert(state, -2);
  lua_concat(state, 2);
  return lua_error(state);
}

// Keep_Read(name): the kept text, or nil when nothing is kept under name.
// Pushes the result, or the message of a failure; true for a result.
bool readKept(lua_State* state) {
  const char* function = "Keep_Read";
  if (lua_gettop(state) != 1) {
    lua_pushfstring(state, "%s takes one argument, the name", function);
    return false;
  }
  std::string name, folder, text, why;
  if (!getText(state, 1, function, "name", &name) || !getFolder(state, function, name, &folder))
    return false;
  switch (storage::ReadFile(folder, name, &text, &why)) {
    case storage::ReadResult::kRead: lua_pushlstring(state, text.data(), text.size()); return true;
    case storage::ReadResult::kMissing: lua_pushnil(state); return true;
    case storage::ReadResult::kFailed: break;
  }
  lua_pushfstring(state, "%s(\"%s\"): %s", function, shown(name).c_str(), why.c_str());
  return false;
}

// Keep_Write(name, text): replaces what is kept under name, atomically and
// durably. Pushes the message of a failure and returns false.
bool writeKept(lua_State* state) {
  const char* function = "Keep_Write";
  if (lua_gettop(state) != 2) {
    lua_pushfstring(state, "%s takes two arguments, the name and the text", function);
    return false;
  }
  std::string name, text, folder, why;
  if (!getText(state, 1, function, "name", &name) || !getText(state, 2, function, "text", &text) ||
      !getFolder(state, function, name, &folder))
    return false;
  if (!storage::WriteFile(folder, name, text, &why)) {
    lua_pushfstring(state, "%s(\"%s\"): %s", function, shown(name).c_str(), why.c_str());
    return false;
  }
  return true;
}

// A read brings the outside world into the game, as the clock and the input
// do, and a write changes it: both go through the recording, so that a
// replay gets what the recorded run got and writes nothing.
int keepRead(lua_State* state) {
  return observe::hostAnswer(state, "Keep_Read", readKept) ? 1 : raise(state);
}
int keepWrite(lua_State* state) {
  return observe::hostAnswer(state, "Keep_Write", writeKept) ? 0 : raise(state);
}

}  // namespace

std::string keepNameProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  if (name[0] == '.') return "begins with a dot";
  if (name.size() > kMaxKeepName)
    return "is longer than " + std::to_string(kMaxKeepName) + " bytes";
  for (unsigned char c : name) {
    if (c == '/') return "holds a \"/\"";
    if (c < 0x20 || c == 0x7f) return "holds a control character";
  }
  return "";
}

std::string keepFolder(std::string* why) {
  std::string base = storage::UserDataFolder();
  if (base.empty()) {
    *why =
        "no folder for kept data: neither XDG_DATA_HOME nor HOME is set, and the user has no home";
    return "";
  }
  std::string game = FLAGS_gamename.empty() ? gameFolderName() : FLAGS_gamename;
  std::string problem = keepNameProblem(game);
  if (!problem.empty()) {
    *why =
        "the game's name \"" + shown(game) + "\" " + problem + " (set gamename in vrell/settings)";
    return "";
  }
  return base + "/" + game;
}

void openKeep(lua_State* state) {
  lua_register(state, "Keep_Read", keepRead);
  lua_register(state, "Keep_Write", keepWrite);
}
