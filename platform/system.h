// The platform's system object: start-up, the per-frame tick and the clocks.
#pragma once
#include <cstdint>

class System {
 public:
  // Starts SDL's timer and event parts. First of all platform calls. From
  // here on SIGTERM, SIGINT and SIGHUP ask the program to quit: the next
  // tick closes the window.
  void Init();
  // hook runs inside the handler of those three signals, after the quit was
  // noted, on whichever thread took the signal: it must be
  // async-signal-safe. Null for none.
  void SetQuitSignalHook(void (*hook)());
  // One tick: delivers the queued input events to the key listeners, then,
  // if the window still exists, draws its frames in depth order, shows the
  // picture and, while pacing is on, waits for the next frame's turn.
  void Think();
  // Pacing (on unless switched off): where showing the picture does not wait
  // for the display (a virtual display, a driver without vsync), ticks are
  // spaced at the display's refresh rate, or 60 a second when it is unknown.
  // Off, every tick runs at once.
  void SetFramePacing(bool on) { pacing_ = on; }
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
