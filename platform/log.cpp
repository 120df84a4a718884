#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

void LogToStdout(const std::string& message) {
  fwrite(message.data(), 1, message.size(), stdout);
  if (message.empty() || message.back() != '\n') fputc('\n', stdout);
  fflush(stdout);
}

namespace {

LogFunction g_log = LogToStdout;

void deliver(const std::string& message) { g_log(message); }

}  // namespace

void LogToFunction(LogFunction fn, bool) { g_log = fn ? fn : LogToStdout; }

void __LogfObject::__Logf(const char* format, ...) const {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    deliver(std::string());
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    deliver(std::string(small, n));
    return;
  }
  std::vector<char> big(n + 1);
  vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  deliver(std::string(big.data(), n));
}

void __LogfObject::__Logf() const { deliver(std::string()); }

void __AssertionFailure(const char* file, int line, const char* text) {
  __LogfObject(file, line).__Logf("Assertion failed at %s:%d - %s\n", file, line, text);
  fflush(stdout);
  _Exit(255);
}
