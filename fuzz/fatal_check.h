// Fuzz targets run the framework's parsers in process, where a failed check
// would end the fuzzer. The check logs "Error at FILE:LINE - CONDITION"
// before it calls HandleFailure; the log function installed here turns that
// message into a FatalCheck exception, thrown out of the check before the
// failure road starts. A target catches it and asks whether the check is one
// of those its parser is allowed to fail; anything else (a sanitizer report,
// a signal, an unexpected check) is a crash for libFuzzer.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "platform/log.h"

struct FatalCheck {
  std::string file;       // vrell/parse.cpp
  std::string condition;  // tok.size() == 2
};

inline void fatalCheckLog(const std::string& message) {
  static const std::string head = "Error at ";
  if (message.compare(0, head.size(), head) != 0) return;  // other log lines are dropped
  size_t colon = message.find(':', head.size());
  size_t dash = message.find(" - ", head.size());
  FatalCheck f;
  f.file = message.substr(head.size(), colon - head.size());
  if (dash != std::string::npos) {
    f.condition = message.substr(dash + 3);
    while (!f.condition.empty() && f.condition.back() == '\n') f.condition.pop_back();
  }
  throw f;
}

inline void installFatalCheckLog() { LogToFunction(fatalCheckLog, false); }

// Aborts (a crash for libFuzzer) unless the failed check is in file and has
// one of the allowed conditions.
inline void expectAllowedCheck(const FatalCheck& f, const char* file,
                               std::initializer_list<const char*> allowed) {
  if (f.file == file)
    for (const char* c : allowed)
      if (f.condition == c) return;
  fprintf(stderr, "unexpected failed check at %s: %s\n", f.file.c_str(), f.condition.c_str());
  abort();
}

// A property of the code under test does not hold.
#define FUZZ_EXPECT(cond) \
  do { \
    if (!(cond)) { \
      fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      abort(); \
    } \
  } while (0)
