#include "platform/storage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace storage {

namespace {

// "step: reason" for the errno of the failed step.
bool fail(std::string* why, const std::string& step) {
  *why = step + ": " + std::strerror(errno);
  return false;
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports close's own result (a delayed write error shows
  // up here on some file systems).
  int release() {
    int fd = fd_;
    fd_ = -1;
    return close(fd);
  }

 private:
  int fd_;
};

bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// The temporary names of name that belong to processes that are gone.
void sweepLeftovers(int dir_fd, const std::string& name) {
  int fd = dup(dir_fd);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  const std::string prefix = "." + name + "~";
  const pid_t self = getpid();
  while (dirent* e = readdir(dir)) {
    const char* entry = e->d_name;
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) continue;
    const char* digits = entry + prefix.size();
    if (!*digits || std::strspn(digits, "0123456789") != std::strlen(digits)) continue;
    long pid = std::strtol(digits, nullptr, 10);
    if (pid <= 0 || pid == self) continue;
    // Only a process that does not exist may lose its file; one that merely
    // belongs to somebody else (EPERM) is still writing.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    unlinkat(dir_fd, entry, 0);
  }
  closedir(dir);
}

}  // namespace

std::string UserDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    struct passwd* pw = getpwuid(getuid());
    if (!pw || !pw->pw_dir || !*pw->pw_dir) return "";
    home = pw->pw_dir;
  }
  std::string folder = home;
  if (folder.back() != '/') folder += '/';
  return folder + ".local/share";
}

bool MakeFolders(const std::string& folder, std::string* why) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return fail(why, folder);
  }
  if (errno != ENOENT) return fail(why, folder);
  size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash), why))
    return false;
  // Another process may make it meanwhile.
  if (mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST || fail(why, "mkdir " + folder);
  // The new folder's entry in its parent must reach the disk too, or a power
  // cut could take the folder and everything written into it.
  std::string parent = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : folder.substr(0, slash);
  Fd up(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (up.get() < 0 || fsync(up.get()) != 0) return fail(why, "fsync " + parent);
  return true;
}

bool WriteFile(const std::string& folder, const std::string& name, const std::string& text,
               std::string* why) {
  if (!MakeFolders(folder, why)) return false;
  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(why, folder);
  const std::string temp = "." + name + "~" + std::to_string(getpid());
  Fd file(
      openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.get() < 0) return fail(why, "create " + folder + "/" + temp);
  // Up to the rename the old file is untouched; a failure removes the
  // temporary file and keeps the reason.
  const std::string temp_path = folder + "/" + temp;
  auto abandon = [&](const std::string& step) {
    int saved = errno;
    unlinkat(dir.get(), temp.c_str(), 0);
    errno = saved;
    return fail(why, step);
  };
  struct stat old;
  if (fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
      fchmod(file.get(), old.st_mode & 07777) != 0)
    return abandon("chmod " + temp_path);
  if (!writeAll(file.get(), text)) return abandon("write " + temp_path);
  if (fsync(file.get()) != 0) return abandon("fsync " + temp_path);
  if (file.release() != 0) return abandon("close " + temp_path);
  if (renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0)
    return abandon("rename " + temp_path + " to " + name);
  sweepLeftovers(dir.get(), name);
  // The new text is in place; flushing the folder makes the rename (and the
  // removals) survive a power cut.
  if (fsync(dir.get()) != 0) return fail(why, "fsync " + folder);
  return true;
}

ReadResult ReadFile(const std::string& folder, const std::string& name, std::string* text,
                    std::string* why) {
  const std::string path = folder + "/" + name;
  Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    fail(why, path);
    return ReadResult::kFailed;
  }
  text->clear();
  char buffer[16384];
  while (true) {
    ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(why, path);
      return ReadResult::kFailed;
    }
    text->append(buffer, static_cast<size_t>(n));
  }
  return ReadResult::kRead;
}

}  // namespace storage
