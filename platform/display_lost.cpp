// The window's X connection breaking (the X server went away). Xlib reports
// it to its I/O-error handler and ends the process with exit(1) when that
// handler returns; this one hands the news to the host and never returns.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

#include "platform/window.h"

namespace {

void (*g_display_lost)(const char* display) = nullptr;

int onIoError(Display* display) {
  static bool reported = false;
  // What runs after the first report (the host's last steps, the exit
  // handlers after them) may touch the dead connection again and bring
  // Xlib back here: the loss was reported, so the process ends at once.
  if (!reported) {
    reported = true;
    g_display_lost(DisplayString(display));
  }
  fflush(nullptr);
  _exit(255);
}

}  // namespace

// Xlib's XOpenDisplay puts its default handler in place when none is set;
// installed once the window (and so the connection) exists, this one is
// the handler in force from then on.
void SetDisplayLostHandler(void (*fn)(const char* display)) {
  g_display_lost = fn;
  XSetIOErrorHandler(fn ? onIoError : nullptr);
}
