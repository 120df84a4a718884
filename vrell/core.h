// The host: start-up, the frame loop, the one script state and the calls
// into the scripts.
//
// The script host (a type of core.cpp's own) owns the script state, its UI
// layer, the token handed across reloads and the phase: no state, running,
// holding a failure (safereload), stopped. Every call into the scripts takes
// its one call path, with the caller's failure sequence as a parameter.
//
// Raising an error into the scripts from a host function, one rule for each
// way a function is registered:
// - Through luabind (the interface registered in core.cpp): throw. A text is
//   thrown as std::invalid_argument (raiseScriptError, SCRIPT_CHECK), which
//   luabind raises as "std::logic_error: 'TEXT'"; an error value the
//   interpreter left on the stack is thrown as luabind::error, which luabind
//   raises as it is. Never lua_error there: Lua 5.1 unwinds with longjmp,
//   which would skip luabind's frames.
// - Directly with the interpreter (print, math.random, math.randomseed,
//   coroutine.cstacksize, the gl table): luaL_error or lua_error (the gl
//   table's gl_arg_error and gl_string_error), with no object of ours that
//   has a destructor alive at the raise or across a call that may raise,
//   for the same reason.
// - A broken precondition inside a host function is SCRIPT_CHECK: a script
//   error with the check's text under safereload, else the failure road.
#pragma once
#include <string>

struct lua_State;
class TableauFrame;

// The world tableau, made once at start-up; every scene object lives in it.
extern TableauFrame* world;

// The script state; null when none exists (before the first load, inside a
// reload, while a held failure stops the scripts, and at the end).
lua_State* scriptState();

// Starts the platform, the window and the scripts, and runs the frame loop
// until the window goes away. Returns after the scripts are shut down.
void vrell_init(const std::string& title, const std::string& font_file, int width, int height,
                int argc, const char** argv);

// The program's log function: prints the message (adding a newline unless it
// ends in one) and keeps it in the recent-log record.
void log_to_debugstring(const std::string& message);

// Asks the frame loop to end after the current pass.
void TriggerExit();

// Creates the script state, registers the host's interface and loads
// wrap.lua and stage.lua; hands the preserved token to de_fuckshit.
void luainit(int argc, const char** argv);
// Closes the script state and destroys the UI layer.
void luashutdown();
// Calls the scripts' emergency hook and keeps the string it returns.
void meltdown();
// Runs data/NAME, or vrell/NAME if that fails; fatal if both fail.
void adaptaload(const std::string& name);
// Compiles the stage script from data/, vrell/ or the working directory and
// calls it through generic_wrap with the command line.
void adaptaload_wrapped(const std::string& name, int argc, const char** argv);
// Logs the values on the stack of state, one message each.
void stackDump(lua_State* state);
// Calls the script global core__loadfile with name.
void loadfile(lua_State* state, const char* name);
