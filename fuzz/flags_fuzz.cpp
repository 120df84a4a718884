// The flags initialiser on an arbitrary settings file and command line.
// Input: one byte (the number of arguments to skip, modulo 4), then the
// settings file text, then the arguments, separated by zero bytes.
// initFlags may fail only through its own checks on bad flag text; when it
// succeeds, the command line has lost exactly its leading "--" arguments and
// a flag that no line or argument names holds its default.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fatal_check.h"
#include "vrell/args.h"

DEFINE_bool(fuzzbool, true, "a boolean for the fuzzer");
DEFINE_int(fuzzint, 7, "an integer for the fuzzer");
DEFINE_float(fuzzfloat, 0.5f, "a number for the fuzzer");
DEFINE_string(fuzzstring, "plain", "a string for the fuzzer");

namespace {

std::string settingsPath() {
  static std::string path = [] {
    char name[] = "/tmp/flags_fuzz_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) abort();
    close(fd);
    return std::string(name);
  }();
  return path;
}

// Whether a flag text (a settings line, or an argument without its "--")
// could name the flag with canonical name key. The name ends at the first of
// ends: '=' for both, and '#' too for a settings line, which is cut there.
bool mayName(const std::string& item, const std::string& key, const char* ends) {
  std::string name = item.substr(0, item.find_first_of(ends));
  if (canonize(name) == key) return true;
  return name.size() >= 2 && (name[0] == 'n' || name[0] == 'N') &&
         (name[1] == 'o' || name[1] == 'O') && canonize(name.substr(2)) == key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  installFatalCheckLog();
  const int ignore = data[0] % 4;
  std::vector<std::string> pieces;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t start = 0;
  for (;;) {
    size_t zero = rest.find('\0', start);
    pieces.push_back(rest.substr(start, zero - start));
    if (zero == std::string::npos) break;
    start = zero + 1;
  }

  const std::string& settings = pieces[0];
  FILE* f = fopen(settingsPath().c_str(), "wb");
  if (!f) abort();
  fwrite(settings.data(), 1, settings.size(), f);
  fclose(f);

  std::vector<std::string> args{"fuzz"};
  args.insert(args.end(), pieces.begin() + 1, pieces.end());
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  const char** av = argv.data();

  try {
    initFlags(&argc, &av, ignore, settingsPath());
  } catch (const FatalCheck& fc) {
    expectAllowedCheck(fc, "vrell/args.cpp",
                       {"0", "!eq || string(eq) == \"true\" || string(eq) == \"false\"",
                        "!eq || !isBoolNo", "!isBoolNo && eq"});
    return 0;
  }

  // The arguments that stay: everything but the "--" run after the skipped ones.
  std::vector<std::string> want;
  std::vector<std::string> items;  // arguments without "--", then settings lines
  size_t pos = static_cast<size_t>(ignore) + 1;
  for (size_t i = 0; i < args.size(); i++) {
    bool flag = i >= static_cast<size_t>(ignore) + 1 && i == pos && args[i].size() >= 2 &&
                args[i][0] == '-' && args[i][1] == '-';
    if (flag) {
      items.push_back(args[i].substr(2));
      pos++;
    } else {
      want.push_back(args[i]);
    }
  }
  FUZZ_EXPECT(argc == static_cast<int>(want.size()));
  for (int i = 0; i < argc; i++) FUZZ_EXPECT(want[i] == av[i]);
  FUZZ_EXPECT(av[argc] == nullptr);

  // The settings file's significant lines name flags too; a line naming no
  // flag would have failed, so any line that could name one counts.
  const size_t first_line = items.size();
  size_t at = 0;
  while (at <= settings.size()) {
    size_t nl = settings.find('\n', at);
    items.push_back(settings.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  auto untouched = [&items, first_line](const char* key) {
    for (size_t n = 0; n < items.size(); n++) {
      const std::string& item = items[n];
      // An argument is used whole: its name is everything before '='.
      if (n < first_line) {
        if (mayName(item, key, "=")) return false;
        continue;
      }
      // A settings line is stripped and cut at '#' before use; any of its
      // substrings starting at a letter might be what was applied.
      for (size_t i = 0; i < item.size(); i++)
        if (mayName(item.substr(i), key, "=#")) return false;
    }
    return true;
  };
  if (untouched("fuzzbool"))
    FUZZ_EXPECT(FLAGS_fuzzbool && FLAGS_fuzzbool_OVERRIDDEN == FLAGSOURCE_DEFAULT);
  if (untouched("fuzzint"))
    FUZZ_EXPECT(FLAGS_fuzzint == 7 && FLAGS_fuzzint_OVERRIDDEN == FLAGSOURCE_DEFAULT);
  if (untouched("fuzzfloat"))
    FUZZ_EXPECT(FLAGS_fuzzfloat == 0.5f && FLAGS_fuzzfloat_OVERRIDDEN == FLAGSOURCE_DEFAULT);
  if (untouched("fuzzstring"))
    FUZZ_EXPECT(FLAGS_fuzzstring == "plain" && FLAGS_fuzzstring_OVERRIDDEN == FLAGSOURCE_DEFAULT);
  return 0;
}
