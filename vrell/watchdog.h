// The time limit on the calls into the scripts, and the watchdog that
// keeps it: a thread of the host that interrupts a call that has not
// returned within the limit, hands a quit signal on to the running call,
// ends the program through the failure road when the frame loop stops
// moving, and ends a failure road that does not finish.
#pragma once
#include "vrell/args.h"

struct lua_State;

// Seconds a call into the scripts may run; 0 turns the limit and the
// watchdog off.
DECLARE_int(scriptlimit);

// Holds the limit over one protected call into the scripts on the main
// state (on the main thread) for as long as it lives: put one around every
// such call. A call that has not returned within the limit is interrupted
// with a script error raised where the script is; so is the call that runs
// when SIGTERM, SIGINT or SIGHUP arrives, at once, and from then on any
// call that runs for a second. The first one starts the watchdog.
// Calls may nest (a host function that calls into the scripts again).
class ScriptCall {
 public:
  explicit ScriptCall(lua_State* state);
  ~ScriptCall();
  ScriptCall(const ScriptCall&) = delete;
  ScriptCall& operator=(const ScriptCall&) = delete;

 private:
  // The outer call's state, kept only while the watchdog is on.
  bool on_ = false;
  unsigned long long outer_call_ = 0;
  long long outer_start_ = 0;
  lua_State* outer_state_ = nullptr;
  int outer_interrupted_ = 0;
  bool outer_emergency_ = false;
};

// The calls made while it lives are the scripts' emergency hook's (the
// call of fuckshit): while the program quits, every other call is stopped
// after one second, these keep the whole limit.
class EmergencyHookCall {
 public:
  EmergencyHookCall();
  ~EmergencyHookCall();
  EmergencyHookCall(const EmergencyHookCall&) = delete;
  EmergencyHookCall& operator=(const EmergencyHookCall&) = delete;

 private:
  bool outer_;
};

// lua_pcall under a ScriptCall.
int limitedPcall(lua_State* state, int nargs, int nresults, int errfunc);

// Whether the last call that ended was interrupted because the program was
// asked to quit: its error is none of the scripts', and the caller drops it
// (the quit goes on as between frames).
bool lastCallQuit();

// The frame loop finished a pass: it is moving.
void frameFinished();
