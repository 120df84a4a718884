// The crash report: the recent-log record written to a file under /tmp and
// handed, with the game's identity and the place of the failure, to an
// external program `reporter`.
#pragma once
#include <string>

#include "vrell/args.h"

DECLARE_bool(report);

// The game's short name and version, as the reporter receives them.
extern const char* const game_slug;
extern const char* const game_version;

// Writes the recent-log record, one line per message, to a new temporary
// file; its path, or an empty string when the file could not be written.
std::string writeDebug();

// With the flag report on: writes the dump and starts the reporter with
// "plinkwell", the dump's path, "plinkwell-1.0", file, line and the size of
// the executable. Does not wait for it.
void Prepare911(const char* file, int line);
