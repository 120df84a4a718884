// The window's flags: the title, fullscreen and the scaling filter, and the
// player's fullscreen choice kept in the settings file.
#pragma once
#include <string>

// The window's title: the flag title when it is set, else given.
std::string windowTitle(const std::string& given);

// After the window is made: its scaling filter (the flag filter, linear or
// nearest; another value ends the program) and fullscreen from the flag.
// From then on each switch of fullscreen is written to settings_file, on
// its last line that sets fullscreen; a file with no such line is left as
// it is.
void applyWindowFlags(const std::string& settings_file);

// text, a settings file, with its last line that sets fullscreen made to
// set it to on (its comment and indentation kept); unchanged when no line
// sets it.
std::string withFullscreenLine(const std::string& text, bool on);
