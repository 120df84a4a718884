// What the scripts observe of the world, through one entry: the seeds, each
// frame's time and input, the script texts and data files loaded, the
// results of the library functions that look outside (the clock, the
// environment, files, commands) and the pads' sticks. The host asks here
// instead of asking the system.
//
// Every run records the answers in memory (and with --record=FILE into FILE,
// flushed at least once a second); a failure writes the recording beside the
// dump. With --replay=FILE the answers come from the recording instead, and
// at each frame's end a checksum of what the scripts did (the lines they
// printed, the heap size) is compared with the recorded one. The bytes are
// vrell/replay_format.h's.
#pragma once
#include <cstdint>
#include <string>

struct lua_State;

namespace observe {

// Replaying a recording (the flag replay).
bool replaying();

// The seed of math.random's generator: the time at recording, the recorded
// one at replay.
uint32_t randomSeed();

// Loads the script file at path like luaL_loadfile (the same chunk name, the
// same handling of a first line beginning with '#', the same message when it
// cannot be opened), the text read through the recording. mode is LuaJIT's
// loadfile mode ("t", "b", "bt"; null for either); Lua 5.1 has none.
int loadScript(lua_State* L, const char* path, const char* mode = nullptr);

// A data file (image, sound, font) is loaded from path: its size and hash
// are recorded the first time; at replay they were checked at start-up.
void asset(const std::string& path);

// The milliseconds UI_Loop gets: live, or the recorded ones.
int elapsed(int live);

// A line the scripts printed, for the frame's checksum.
void printed(const std::string& line);

// The end of a frame: the checksum of what the scripts did is recorded, or
// compared with the recorded one (state is the script state, or null).
void frameEnd(lua_State* state);

// The run ends normally: the recording gets its end (and, replaying, the
// recorded run must have ended here too).
void ended();

// Replaces, in a new script state, the library functions whose results come
// from outside the program with ones that record or replay them. During a
// replay the ones that change the system (os.execute, os.remove, os.rename,
// os.tmpname, io.popen, files opened for writing) do not touch it.
void wrapLibraries(lua_State* state);

// A host function whose answer comes from outside the program (kept data:
// "Keep_Read", "Keep_Write"): live pushes its results and returns true, or
// pushes the message of a failure and returns false. What it pushed and
// returned is recorded; a replay pushes and returns the recorded answer
// without calling live (so a replayed Keep_Write writes nothing).
bool hostAnswer(lua_State* state, const char* function, bool (*live)(lua_State*));

// The files whose save reloads the scripts this frame (live is
// watch::savedBurst's answer; empty for none): recorded when there are
// some; at replay the recorded saves come at their frames, live ignored.
std::string savedScripts(const std::string& live);

// The pads' left stick (Input::GetPadStick), through the recording.
void padStick(float* x, float* y);

}  // namespace observe
