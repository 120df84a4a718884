#include "vrell/debug_911.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "vrell/debug.h"
#include "vrell/failure_road.h"
#include "vrell/init.h"
#include "vrell/os.h"

DEFINE_bool(report, true, "Attempt to report errors");

const char* const game_slug = "plinkwell";
const char* const game_version = "1.0";

namespace {

// The bytes of the dump: each message without the newlines at its end,
// then one newline.
struct DumpWriter {
  int fd;
  char* buffer;
  size_t capacity, used = 0;
  bool failed = false;

  void flush() {
    size_t done = 0;
    while (done < used && !failed) {
      ssize_t n = write(fd, buffer + done, used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        failed = true;
      else
        done += static_cast<size_t>(n);
    }
    used = 0;
  }
  void put(const char* text, size_t length) {
    while (length > 0) {
      if (used == capacity) flush();
      size_t n = std::min(length, capacity - used);
      memcpy(buffer + used, text, n);
      used += n;
      text += n;
      length -= n;
    }
  }
  static void message(const char* text, size_t length, void* self) {
    DumpWriter* w = static_cast<DumpWriter*>(self);
    while (length > 0 && text[length - 1] == '\n') --length;
    w->put(text, length);
    w->put("\n", 1);
  }
};

// Everything the report needs, made ready at start-up, so that the road
// after a fatal signal (which may have interrupted the allocator) needs no
// memory, no standard streams and no look-ups: the dump's file, already
// open, the reporter's argument vector, and a buffer for the dump's lines.
// A failure before start-up made it (the failure tests', in the test
// process) makes it then.
struct ReportPlan {
  bool ready = false;
  int fd = -1;
  // The file is made without a name (O_TMPFILE) and named when the dump
  // is written, so that a run that ends without failing leaves nothing
  // behind; named ones (where /tmp cannot make nameless files) are removed
  // at a normal exit.
  bool nameless = false;
  bool used = false;
  char fd_path[32] = {};
  static constexpr int kNames = 8;
  char names[kNames][24] = {};
  char path[24] = {};
  char product[64] = {};
  char line[16] = {};
  char size[16] = {};
  bool size_ready = false;
  const char* argv[8] = {};
  char buffer[64 * 1024];
};
ReportPlan plan;
const char* (*volatile beside_dump_writer)(const char*) = nullptr;

const char kReporter[] = "reporter";
const char kReporterFallback[] = "/usr/games/reporter";

// n in decimal into out (room for 12 characters), without the C library.
void decimal(int64_t n, char* out) {
  char digits[24];
  int count = 0;
  bool negative = n < 0;
  uint64_t u = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  do {
    digits[count++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  if (negative) *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
}

// Names "/tmp/vantu-XXXXXX" with six characters of mkstemp's alphabet each.
void chooseNames() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[ReportPlan::kNames * 6];
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    uint64_t x = static_cast<uint64_t>(time(nullptr)) * 6364136223846793005u +
                 static_cast<uint64_t>(getpid());
    for (unsigned char& r : random) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      r = static_cast<unsigned char>(x >> 56);
    }
  }
  for (int i = 0; i < ReportPlan::kNames; ++i) {
    memcpy(plan.names[i], "/tmp/vantu-", 11);
    for (int k = 0; k < 6; ++k) plan.names[i][11 + k] = alphabet[random[i * 6 + k] % 62];
    plan.names[i][17] = '\0';
  }
}

void removeUnusedDump() {
  if (!plan.used && !plan.nameless && plan.path[0]) unlink(plan.path);
}

void makePlan() {
  plan.ready = true;
  plan.fd = open("/tmp", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (plan.fd >= 0) {
    plan.nameless = true;
    snprintf(plan.fd_path, sizeof plan.fd_path, "/proc/self/fd/%d", plan.fd);
    chooseNames();
  } else {
    std::string path = getTempFilename();
    if (!path.empty() && path.size() < sizeof plan.path) {
      plan.fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      memcpy(plan.path, path.c_str(), path.size() + 1);
    }
  }
  snprintf(plan.product, sizeof plan.product, "%s-%s", game_slug, game_version);
  plan.argv[0] = kReporter;
  plan.argv[1] = game_slug;
  plan.argv[2] = plan.path;
  plan.argv[3] = plan.product;
  plan.argv[5] = plan.line;
  plan.argv[6] = plan.size;
  plan.argv[7] = nullptr;
}

// The low 32 bits of the executable's size, read as a signed number.
void planSize() {
  decimal(static_cast<int32_t>(static_cast<uint32_t>(exesize())), plan.size);
  plan.size_ready = true;
}

// The initialiser, after the flags are read: with report on, the plan is
// made at start-up.
void prepareReport(int*, const char***) {
  if (!FLAGS_report || plan.ready) return;
  makePlan();
  planSize();
  atexit(removeUnusedDump);
}

InitterRegister prepare_report_register(prepareReport, 10);

// Writes the dump into the plan's file and gives it its name; false when
// it could not be written.
bool writePlannedDump() {
  if (plan.fd < 0) return false;
  plan.used = true;
  DumpWriter out{plan.fd, plan.buffer, sizeof plan.buffer};
  forEachLogged(DumpWriter::message, &out);
  out.flush();
  if (out.failed) return false;
  if (plan.nameless) {
    for (const char* name : plan.names) {
      if (linkat(AT_FDCWD, plan.fd_path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) {
        memcpy(plan.path, name, strlen(name) + 1);
        plan.nameless = false;
        break;
      }
      if (errno != EEXIST) break;
    }
    if (plan.nameless) return false;
  }
  close(plan.fd);
  plan.fd = -1;
  return true;
}

}  // namespace

std::string writeDebug() {
  std::string path = getTempFilename();
  if (path.empty()) return std::string();
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::vector<char> buffer(64 * 1024);
  DumpWriter out{fd, buffer.data(), buffer.size()};
  forEachLogged(DumpWriter::message, &out);
  out.flush();
  close(fd);
  return out.failed ? std::string() : path;
}

void setBesideDumpWriter(const char* (*writer)(const char*)) { beside_dump_writer = writer; }

void Prepare911(const char* file, int line) {
  if (!FLAGS_report) return;
  if (!plan.ready) makePlan();
  if (!writePlannedDump()) {
    Logf("Failed to write file, aborting with a vengeance\n");
    return;
  }
  Logf("Wrote debug dump to %s\n", plan.path);
  if (const char* (*beside)(const char*) = beside_dump_writer)
    if (const char* written = beside(plan.path)) Logf("Wrote replay to %s\n", written);
  if (!plan.size_ready) planSize();
  plan.argv[4] = file;
  decimal(line, plan.line);
  spawnPrepared(plan.argv, kReporter, kReporterFallback);
}
