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

// writer writes a file beside the dump (the run's recording) after the dump
// is written, given the dump's path, and returns the path it wrote, or null.
// The report logs "Wrote replay to PATH" after the dump's line. It must be
// async-signal-safe. Null for none.
void setBesideDumpWriter(const char* (*writer)(const char* dump_path));

// Prepare911, which the failure road calls to send the report, is declared
// in vrell/failure_road.h.
