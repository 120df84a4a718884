// The platform log: every message goes, as one string, to the function
// installed with LogToFunction (standard output until then).
#pragma once
#include <string>

typedef void (*LogFunction)(const std::string& message);

// Writes the message to standard output, adding a newline unless it ends in
// one, and flushes: the log's default destination.
void LogToStdout(const std::string& message);

// Hands every later message to fn. The second argument is kept for the
// callers' sake and means nothing here.
void LogToFunction(LogFunction fn, bool also_default);

// A log function that takes the message's bytes as formatted, without a
// string made of them.
typedef void (*RawLogFunction)(const char* text, size_t length);

// From now on, every message goes to fn instead (null: back to the
// LogFunction), formatted on the stack and cut to its first 4095 bytes:
// a message allocates no memory. For the end of a process whose other
// code may hold the allocator's lock (a signal handler interrupted it).
void LogToRawFunction(RawLogFunction fn);

// One log call: the object remembers where it was made, __Logf formats
// printf-style and delivers exactly one message.
class __LogfObject {
 public:
  __LogfObject(const char* file, int line) : file_(file), line_(line) {}
  void __Logf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // An empty message (a log call with no text).
  void __Logf() const;
  const char* file() const { return file_; }
  int line() const { return line_; }

 private:
  const char* file_;
  int line_;
};

#define Logf __LogfObject(__FILE__, __LINE__).__Logf

// The platform's own fatal assertion: logs the place and the text, then ends
// the process with status 255. Does not return.
[[noreturn]] void __AssertionFailure(const char* file, int line, const char* text);
