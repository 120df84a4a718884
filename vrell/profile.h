// The frame profile: with the flag profile=FILE, the host's phases, the
// performance bar's named sections and a Lua heap counter, frame by frame,
// kept in memory for the last profileframes frames and written to FILE at
// the end in the Trace Event Format's JSON object form, which a browser's
// trace viewer opens.
#pragma once
#include <string>

#include "vrell/args.h"

DECLARE_string(profile);
DECLARE_int(profileframes);

namespace profile {

// Whether a profile is being recorded (the flag profile names a file).
bool on();
// After the flags are read: starts recording when on, with the platform's
// tick phases marked and the failure road closing the file.
void start();
// An event named name opens now, inside the innermost open one. Only what
// happens inside a frame is kept; outside one an event is only matched.
void begin(const char* name);
void begin(const std::string& name);
// The innermost open event ends now.
void end();
// A counter's value now, in the current frame (nothing outside one).
void counter(const char* name, double value);
// The normal end: the recording is written to the file.
void finish();

// An event open for the scope's life; a frame when named "frame".
class Scope {
 public:
  explicit Scope(const char* name) : on_(on()) {
    if (on_) begin(name);
  }
  ~Scope() { close(); }
  // Ends the event before the scope does.
  void close() {
    if (on_) end();
    on_ = false;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool on_;
};

}  // namespace profile
