// The platform's system object: start-up, the per-frame tick and the clocks.
#pragma once
#include <cstdint>

class System {
 public:
  // Starts SDL's timer and event parts. First of all platform calls. From
  // here on SIGHUP, like SIGTERM and SIGINT, asks the program to quit.
  void Init();
  // One tick: delivers the queued input events to the key listeners, then,
  // if the window still exists, draws its frames in depth order, shows the
  // picture and, while pacing is on, waits for the next frame's turn.
  void Think();
  // Pacing (on unless switched off): where showing the picture does not wait
  // for the display (a virtual display, a driver without vsync), ticks are
  // spaced at the display's refresh rate, or 60 a second when it is unknown.
  // Off, every tick runs at once.
  void SetFramePacing(bool on) { pacing_ = on; }
  // Marks around the parts of a tick, for a profile: begin("input"),
  // begin("render"), begin("swap") and begin("pace"), each closed by end()
  // before the next begins. None until set.
  void SetPhaseMarks(void (*begin)(const char* name), void (*end)());
  // Milliseconds since Init, as an integer.
  static int GetTime();
  // Microseconds since Init.
  static int64_t GetTimeMicro();

 private:
  void Pace();
  bool pacing_ = true;
  int64_t interval_us_ = 0;  // the display's frame time, found at the first paced tick
  int64_t deadline_us_ = 0;  // when the next tick may begin
};

System* system();

// A part of the tick, marked for its scope with the marks SetPhaseMarks set.
class PhaseMark {
 public:
  explicit PhaseMark(const char* name);
  ~PhaseMark();
  PhaseMark(const PhaseMark&) = delete;
  PhaseMark& operator=(const PhaseMark&) = delete;

 private:
  bool marked_;
};
