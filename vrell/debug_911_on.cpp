#include "vrell/debug_911.h"

#include <cstdint>
#include <fstream>
#include <vector>

#include "vrell/debug.h"
#include "vrell/failure_road.h"
#include "vrell/os.h"

DEFINE_bool(report, true, "Attempt to report errors");

const char* const game_slug = "plinkwell";
const char* const game_version = "1.0";

std::string writeDebug() {
  std::string path = getTempFilename();
  std::ofstream out(path.c_str(), std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out) return std::string();
  for (const std::string& entry : dbgrecord()) {
    size_t len = entry.size();
    while (len > 0 && entry[len - 1] == '\n') --len;
    out.write(entry.data(), len);
    out.put('\n');
  }
  out.flush();
  if (!out) return std::string();
  return path;
}

void Prepare911(const char* file, int line) {
  if (!FLAGS_report) return;
  std::string path = writeDebug();
  if (path.empty()) {
    Logf("Failed to write file, aborting with a vengeance\n");
    return;
  }
  Logf("Wrote debug dump to %s\n", path.c_str());
  // The low 32 bits of the size, read as a signed number.
  int32_t size = static_cast<int32_t>(static_cast<uint32_t>(exesize()));
  std::vector<std::string> args = {
      game_slug,
      path,
      std::string(game_slug) + "-" + game_version,
      file,
      std::to_string(line),
      std::to_string(size),
  };
  SpawnProcess("reporter", args);
}
