// The platform's system object: start-up, the per-frame tick and the clocks.
#pragma once
#include <cstdint>

class System {
 public:
  // Starts SDL's timer and event parts. First of all platform calls. From
  // here on SIGTERM, SIGINT and SIGHUP ask the program to quit: the next
  // tick closes the window. Starts SDL's game controllers too, so that pads
  // are seen from then on.
  void Init();
  // hook runs inside the handler of those three signals, after the quit was
  // noted, on whichever thread took the signal: it must be
  // async-signal-safe. Null for none.
  void SetQuitSignalHook(void (*hook)());
  // One tick: switches fullscreen on Alt+Enter or F11 (which reach no key
  // listener), delivers the other queued input events, pads plugged in or
  // out among them, to the key listeners, then,
  // if the window still exists, draws its frames in depth order, shows the
  // picture and, while pacing is on, waits for the next frame's turn. With
  // the input fed (Input::SetFeed), the feed gives the input instead and
  // the live events are dropped (a quit signal still quits).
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
  // Whether the SDL event is a key of the window itself, now handled.
  bool TakeWindowKey(const void* sdl_event);
  bool pacing_ = true;
  bool enter_taken_ = false;  // the Enter of an Alt+Enter is down
  int64_t interval_us_ = 0;   // the display's frame time, found at the first paced tick
  int64_t deadline_us_ = 0;   // when the next tick may begin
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
