// Private to the diagnostics: the steps of the failure road that
// vrell/debug.cpp takes from the other two files of the diagnostics. They
// are declared here, not in vrell/os.h and vrell/debug_911.h, so that
// debug.cpp includes neither, while those files include vrell/debug.h for
// the fatal check: no two of the three include each other's header.
#pragma once

// Logs the native call stack, innermost first: bare addresses, or, with the
// flag addr2line, source locations and function names from addr2line and
// c++filt. In vrell/os.cpp.
void dumpStackTrace();

// With the flag report on: writes the dump and starts the reporter with
// "plinkwell", the dump's path, "plinkwell-1.0", file, line and the size of
// the executable. Does not wait for it. In vrell/debug_911_on.cpp.
void Prepare911(const char* file, int line);
