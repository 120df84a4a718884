// The host: start-up, the frame loop, the one script state and the calls
// into the scripts.
#pragma once
#include <string>

struct lua_State;
class TableauFrame;
class Layer;

// The script state; null when none exists.
extern lua_State* L;
// The world tableau, made once at start-up; every scene object lives in it.
extern TableauFrame* world;
// The UI layer of the current script state.
extern Layer* uilayer;
// Set by TriggerExit; the frame loop ends after the pass in which it is set.
extern bool exiting;
// What the scripts' emergency hook last returned; handed to de_fuckshit.
extern std::string last_preserved_token;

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
