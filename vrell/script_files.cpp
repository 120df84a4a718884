#include "vrell/script_files.h"

#include "vrell/observe.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

// Where a file read is told.
void (*file_read)(const std::string& path) = nullptr;

// The file a script is about to read, when it names one that exists.
void noteScriptFile(const char* path) {
  struct stat st;
  if (path && stat(path, &st) == 0) file_read(path);
}

// loadfile and dofile as the engine has them, but telling the host which
// file they read.
// A script file loaded through the recording (observe::loadScript), or the
// standard input, which is the running machine's own and not recorded.
int loadScriptFile(lua_State* state, const char* path, const char* mode) {
  if (path) return observe::loadScript(state, path, mode);
#ifdef PLINKWELL_LUAJIT
  return luaL_loadfilex(state, nullptr, mode);
#else
  (void)mode;
  return luaL_loadfile(state, nullptr);
#endif
}

int host_loadfile(lua_State* state) {
  const char* path = luaL_optstring(state, 1, nullptr);
  noteScriptFile(path);
#ifdef PLINKWELL_LUAJIT
  // LuaJIT's form: loadfile(path [, mode [, env]]).
  const char* mode = luaL_optstring(state, 2, nullptr);
  lua_settop(state, 3);
  int status = loadScriptFile(state, path, mode);
  if (status == 0 && lua_istable(state, 3)) {
    lua_pushvalue(state, 3);
    lua_setfenv(state, -2);
  }
#else
  int status = loadScriptFile(state, path, nullptr);
#endif
  if (status == 0) return 1;
  lua_pushnil(state);
  lua_insert(state, -2);
  return 2;
}

int host_dofile(lua_State* state) {
  const char* path = luaL_optstring(state, 1, nullptr);
  noteScriptFile(path);
  lua_settop(state, 1);
  if (loadScriptFile(state, path, nullptr) != 0) lua_error(state);
  lua_call(state, 0, LUA_MULTRET);
  return lua_gettop(state) - 1;
}

// The next template of a package.path, pushed, and the rest of the path
// after it; null at the end.
const char* pushNextTemplate(lua_State* state, const char* path) {
  while (*path == ';') ++path;
  if (*path == '\0') return nullptr;
  const char* end = strchr(path, ';');
  if (!end) end = path + strlen(path);
  lua_pushlstring(state, path, static_cast<size_t>(end - path));
  return end;
}

// The search of require's loader of Lua files: the first readable file of
// package.path's templates (package under upvalue 1) with '?' replaced by
// the module's name (argument 1, its dots as slashes), pushed, and true; or
// the list of the files tried, pushed, and false.
bool searchLuaModule(lua_State* state) {
  const char* name = lua_tostring(state, 1);
  lua_getfield(state, lua_upvalueindex(1), "path");
  const char* path = lua_tostring(state, -1);
  const char* slashed = luaL_gsub(state, name, ".", LUA_DIRSEP);
  lua_pushliteral(state, "");
  bool found = false;
  while (!found && (path = pushNextTemplate(state, path)) != nullptr) {
    const char* candidate = luaL_gsub(state, lua_tostring(state, -1), LUA_PATH_MARK, slashed);
    lua_remove(state, -2);
    if (FILE* f = fopen(candidate, "r")) {
      fclose(f);
      found = true;
      break;
    }
    lua_pushfstring(state, "\n\tno file " LUA_QS, candidate);
    lua_remove(state, -2);
    lua_concat(state, 2);
  }
  // Only the answer stays: the file found or the files tried.
  lua_replace(state, 2);
  lua_settop(state, 2);
  return found;
}

// require's loader of Lua files (the second of package.loaders), as the
// engine has it, but telling the host which file it read. Which file the
// search finds is an answer from outside, recorded like the other
// libraries' (at replay the recorded file is loaded, though the disk may
// hold others), and the file is loaded through the recording.
int host_loadLuaModule(lua_State* state) {
  luaL_checkstring(state, 1);
  lua_settop(state, 1);
  lua_getfield(state, lua_upvalueindex(1), "path");
  if (!lua_isstring(state, -1)) luaL_error(state, LUA_QL("package.%s") " must be a string", "path");
  lua_pop(state, 1);
  if (!observe::hostAnswer(state, "require", searchLuaModule)) return 1;
  const char* file = lua_tostring(state, -1);
  file_read(file);
  if (observe::loadScript(state, file, nullptr) != 0)
    luaL_error(state, "error loading module " LUA_QS " from file " LUA_QS ":\n\t%s",
               lua_tostring(state, 1), file, lua_tostring(state, -1));
  return 1;
}

}  // namespace

void replaceFileReaders(lua_State* L, void (*read)(const std::string& path)) {
  file_read = read;
  lua_register(L, "loadfile", host_loadfile);
  lua_register(L, "dofile", host_dofile);
  lua_getglobal(L, LUA_LOADLIBNAME);
  lua_getfield(L, -1, "loaders");
  lua_pushvalue(L, -2);
  lua_pushcclosure(L, host_loadLuaModule, 1);
  lua_rawseti(L, -2, 2);
  lua_pop(L, 2);
}
