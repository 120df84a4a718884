/*
 * Formats printf-style log messages and delivers each to g_log (LogToStdout until replaced), or to
 * g_raw_log instead whenever one is set.
 */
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
RawLogFunction volatile g_raw_log = nullptr;

void deliver(const std::string& message) { g_log(message); }

}  // namespace

void LogToFunction(LogFunction fn, bool) { g_log = fn ? fn : LogToStdout; }

void LogToRawFunction(RawLogFunction fn) { g_raw_log = fn; }

void __LogfObject::__Logf(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  // On the raw path, a 5000-byte message is cut to the 4095 bytes that vsnprintf wrote before its
  // terminating null.
  if (RawLogFunction raw = g_raw_log) {
    char text[4096];
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) n = 0;
    raw(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
    return;
  }
  char small[512];
  va_list again;
  // vsnprintf consumes args, so a copy is kept for a second pass when the message outgrows the
  // stack buffer.
  va_copy(again, args);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    // A formatting error still delivers one empty message.
    deliver(std::string());
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    deliver(std::string(small, n));
    return;
  }
  // n excludes the terminating null: for n = 600 the buffer is 601 bytes and the string takes 600.
  std::vector<char> big(n + 1);
  vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  deliver(std::string(big.data(), n));
}

void __LogfObject::__Logf() const {
  if (RawLogFunction raw = g_raw_log)
    raw("", 0);
  else
    deliver(std::string());
}

void __AssertionFailure(const char* file, int line, const char* text) {
  __LogfObject(file, line).__Logf("Assertion failed at %s:%d - %s\n", file, line, text);
  // _Exit does not flush stdio, so the message is flushed first.
  fflush(stdout);
  _Exit(255);
}
