// The performance bar: coloured, nested sections of work recorded between two
// renders of the bar and drawn as a timeline at the right edge of the window.
#pragma once
#include <string>

// A section: opens on construction, closes (and is recorded) on destruction.
// Sections must close innermost first.
class PerfStack {
 public:
  PerfStack(float r, float g, float b);
  // A section that the frame profile shows too, named name, or by its
  // colour ("#ffcc00") when name is empty.
  PerfStack(float r, float g, float b, const std::string& name);
  ~PerfStack();
  PerfStack(const PerfStack&) = delete;
  PerfStack& operator=(const PerfStack&) = delete;
};

// The open sections, for the script host's unwinding of a failed call.
// How many sections are open.
int openSections();
// The open section at depth (0 the outermost), or null.
const PerfStack* openSection(int depth);
// Whether section is the innermost open one.
bool isInnermostSection(const PerfStack* section);
// Closes the open sections from depth on, innermost first, each recorded as
// ending now. Their markers close nothing when they are destroyed later.
void closeSectionsFrom(int depth);

// Forgets the recorded sections and restarts the timeline at now.
void startPerformanceBar();
// Draws the sections recorded since the last restart and the 60 Hz mark.
void drawPerformanceBar();

// Whether the bar is drawn (the scripts' Perfbar_Set).
extern bool perfbar_enabled;
void set_perfbar(bool on);
