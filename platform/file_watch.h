// Watching files for changes with inotify: files and folders are added by
// path, and the changes seen since the last look are read without waiting.
#pragma once
#include <map>
#include <string>
#include <vector>

class FileWatch {
 public:
  // Opens the inotify instance; a watch that cannot have one sees nothing.
  FileWatch();
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Whether inotify could be opened.
  bool ok() const { return fd_ >= 0; }
  // Watches a folder for entries written, created, moved in, moved away or
  // deleted; false when it cannot be watched. Adding one twice is harmless.
  bool AddFolder(const std::string& folder);
  // Watches one file for being written in place (through any link to it);
  // the watch ends by itself when the file is deleted or replaced.
  bool AddFile(const std::string& file);
  // Appends the paths changed since the last call, as folder + "/" + name
  // for a folder's entries and as given for a file, without waiting. A path
  // may come more than once.
  void Poll(std::vector<std::string>* changed);

 private:
  int fd_ = -1;
  // What each watch descriptor watches, and whether it is a folder.
  std::map<int, std::pair<std::string, bool>> watches_;
};
