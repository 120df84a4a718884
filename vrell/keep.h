// Keeping small texts between runs: the scripts' Keep_Read and Keep_Write.
//
// A game's kept files live in storage::UserDataFolder() + "/" + its name:
// the gamename flag (the shipped game sets it in vrell/settings), or the
// name of the game folder, the working directory, when the flag is empty.
// A name must stay inside that folder: it may not be empty, begin with a dot
// (".", ".." and the writes' temporary files), hold a "/" or a control
// character, or be longer than kMaxKeepName bytes.
#pragma once
#include <string>

struct lua_State;

// The longest name of a kept file, in bytes: with the temporary file's
// additions it still fits a file name of the common file systems (255).
constexpr size_t kMaxKeepName = 200;

// Registers Keep_Read and Keep_Write as globals of the state.
void openKeep(lua_State* state);

// Why name cannot name a kept file (or a game's folder); empty when it can.
std::string keepNameProblem(const std::string& name);

// The folder of the running game's kept files; empty, with the reason in
// *why, when there is none.
std::string keepFolder(std::string* why);
