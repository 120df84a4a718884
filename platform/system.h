// The platform's system object: start-up, the per-frame tick and the clocks.
#pragma once
#include <cstdint>

class System {
 public:
  // Starts SDL's video and timer parts. First of all platform calls. From
  // here on SIGHUP, like SIGTERM and SIGINT, asks the program to quit.
  void Init();
  // One tick: delivers the queued input events to the key listeners, then,
  // if the window still exists, draws its frames in depth order and shows
  // the picture.
  void Think();
  // Milliseconds since Init, as an integer.
  static int GetTime();
  // Microseconds since Init.
  static int64_t GetTimeMicro();
};

System* system();
