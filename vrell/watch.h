// Reload on save: the script files a load read are watched, and a burst of
// saves to any of them asks for one reload once it has been quiet a while.
#pragma once
#include <cstdint>
#include <string>

#include "vrell/args.h"

DECLARE_bool(watch);

namespace watch {

// A new load of the scripts begins: the files the last one read are
// forgotten (their watches stay, and see nothing that matters).
void loadBegins();
// The load read path (as it was opened, relative to the working directory):
// from now on a save to it counts. Does nothing unless the flag watch is on.
void fileRead(const std::string& path);
// Once per burst of saves, when the burst has been quiet for about 100 ms
// at now (the host's microsecond clock): the files it changed, as
// "data/stage.lua" or "data/stage.lua, vrell/wrap.lua"; else empty.
std::string savedBurst(int64_t now);

}  // namespace watch
