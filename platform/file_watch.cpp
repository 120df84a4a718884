#include "platform/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace {

// What counts as a change of a folder's entry: a write that ends, a file
// made or moved in (an editor that saves by renaming a new file over the
// old one), and one deleted or moved away.
const uint32_t kFolderEvents =
    IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
const uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MODIFY;

}  // namespace

FileWatch::FileWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

bool FileWatch::AddFolder(const std::string& folder) {
  if (fd_ < 0) return false;
  int wd = inotify_add_watch(fd_, folder.c_str(), kFolderEvents | IN_ONLYDIR);
  if (wd < 0) return false;
  watches_[wd] = std::make_pair(folder, true);
  return true;
}

bool FileWatch::AddFile(const std::string& file) {
  if (fd_ < 0) return false;
  int wd = inotify_add_watch(fd_, file.c_str(), kFileEvents);
  if (wd < 0) return false;
  // The same file under a folder's watch descriptor (a file given as a
  // folder's path) stays a folder watch.
  if (!watches_.count(wd)) watches_[wd] = std::make_pair(file, false);
  return true;
}

void FileWatch::Poll(std::vector<std::string>* changed) {
  if (fd_ < 0) return;
  alignas(struct inotify_event) char buffer[8192];
  for (;;) {
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (char* p = buffer; p < buffer + n;) {
      const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(p);
      p += sizeof(struct inotify_event) + e->len;
      auto found = watches_.find(e->wd);
      if (found == watches_.end()) continue;
      if (e->mask & IN_IGNORED) {
        watches_.erase(found);
        continue;
      }
      const std::string& path = found->second.first;
      if (!found->second.second)
        changed->push_back(path);
      else if (e->len > 0)
        changed->push_back(path + "/" + e->name);
    }
  }
}
