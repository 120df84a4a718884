#include "vrell/watch.h"

#include <limits.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <vector>

#include "platform/file_watch.h"

DEFINE_bool(watch, false, "Reload the scripts when a script file they read is saved");

namespace watch {
namespace {

// About 100 ms: an editor's save (a write and a rename, or several writes)
// is one burst, and a reload follows it well inside 300 ms at 60 frames a
// second.
const int64_t kQuiet = 100000;

// A file's identity across the spellings of its path: the real path of its
// folder and its own name.
std::string keyOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (folder.empty()) folder = "/";
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char real[PATH_MAX];
  if (!realpath(folder.c_str(), real)) return path;
  return std::string(real) + "/" + name;
}

struct Watcher {
  FileWatch inotify;
  // The files of the last load: key -> the path as the load read it.
  std::map<std::string, std::string> read;
  std::set<std::string> folders;
  // The burst seen so far, in the order of its first changes.
  std::vector<std::string> burst;
  int64_t last_change = 0;
  std::vector<std::string> changed;  // kept to reuse its room
};

Watcher& watcher() {
  static Watcher* w = new Watcher;
  return *w;
}

}  // namespace

void loadBegins() {
  if (!FLAGS_watch) return;
  watcher().read.clear();
}

void fileRead(const std::string& path) {
  if (!FLAGS_watch) return;
  Watcher& w = watcher();
  std::string key = keyOf(path);
  w.read.emplace(key, path);
  std::string folder = key.substr(0, key.rfind('/'));
  if (w.folders.insert(folder).second) w.inotify.AddFolder(folder.empty() ? "/" : folder);
  // The file itself too: written in place through a link from elsewhere, its
  // folder's watch would not see it.
  w.inotify.AddFile(path);
}

std::string savedBurst(int64_t now) {
  if (!FLAGS_watch) return std::string();
  Watcher& w = watcher();
  w.changed.clear();
  w.inotify.Poll(&w.changed);
  for (const std::string& path : w.changed) {
    auto found = w.read.find(keyOf(path));
    if (found == w.read.end()) continue;
    w.last_change = now;
    bool known = false;
    for (const std::string& b : w.burst) known = known || b == found->second;
    if (!known) w.burst.push_back(found->second);
  }
  if (w.burst.empty() || now - w.last_change < kQuiet) return std::string();
  std::string names;
  for (const std::string& b : w.burst) names += (names.empty() ? "" : ", ") + b;
  w.burst.clear();
  return names;
}

}  // namespace watch
