// The standard functions through which the scripts read script files of
// their own (loadfile, dofile and require's loader of Lua files), replaced by
// ones that do the same and tell the host which file they read.
#pragma once
#include <string>

struct lua_State;

// Replaces them in state L's libraries (opened before); read(path) is told
// of every file one of them is about to read, with the path as the script
// named it (for require, the file found on package.path).
void replaceFileReaders(lua_State* L, void (*read)(const std::string& path));
