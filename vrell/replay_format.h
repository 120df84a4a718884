// The bytes of a recording: what a run observed, kept so that the run can be
// given again. The recording is written while the run goes and may be cut
// off at any moment (a failure, SIGKILL), so it is an append-only stream:
//
//   file    := magic version block*
//   magic   := the 16 bytes "PLINKWELL-REPLAY"
//   version := varint (kVersion)
//   block   := length:varint crc:4 bytes (CRC-32 of the payload, little
//              endian) payload:length bytes
//   payload := record*          (a block holds whole records only)
//   record  := kind:1 byte length:varint body:length bytes
//
// A writer appends one block at each flush with one write(2), so a file cut
// off between flushes ends at a block boundary and reads as the run up to its
// last flush; a file that ends inside a block was truncated, and a block
// whose CRC does not match is corrupt. Numbers are varints (7 bits a byte,
// low first); signed ones are zigzag-coded; values that move a little from
// one to the next (the mouse, the heap size) are stored as differences.
// Script texts are stored compressed (zlib), and a text read again unchanged
// as a reference to the one before.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace replay {

constexpr char kMagic[] = "PLINKWELL-REPLAY";
constexpr size_t kMagicSize = 16;
constexpr uint32_t kVersion = 1;

enum class Kind : uint8_t {
  kStart = 1,   // the run's engine, seeds, flags and arguments
  kScript = 2,  // a script file read: its path and text, or why it could not be
  kAsset = 3,   // an image, sound or font loaded: path, size, hash
  kInput = 4,   // one input happening, as the platform translated it
  kTime = 5,    // the milliseconds handed to UI_Loop
  kResult = 6,  // what a library function returned to the scripts
  kFrame = 7,   // the end of a frame: the checksum of what the scripts did
  kEnd = 8,     // the run ended, with its exit status
};
// The name of a kind for messages ("a frame's end", ...).
const char* kindName(Kind kind);

// A value handed to the scripts: nil, a boolean, a number, a string, or a
// table of such values under string or number keys (os.date("*t")).
struct Value {
  enum Type : uint8_t { kNil = 0, kFalse = 1, kTrue = 2, kNumber = 3, kString = 4, kTable = 5 };
  Type type = kNil;
  double number = 0;
  std::string text;
  std::vector<std::pair<Value, Value>> table;
};

struct Start {
  std::string engine;                                      // "luajit" or "lua51"
  uint64_t vm_seed = 0;                                    // LuaJIT's own generator
  uint32_t random_seed = 0;                                // math.random's
  std::vector<std::pair<std::string, std::string>> flags;  // canonical name, value
  std::vector<std::string> args;                           // what the scripts get
};

struct Script {
  std::string path;
  bool found = false;
  std::string text;     // the file's bytes, when found
  std::string message;  // the loader's error, when not
};

struct Asset {
  std::string path;
  bool found = false;
  uint64_t size = 0, hash = 0;
};

struct Input {
  enum Type : uint8_t {
    kPress = 0,
    kRepeat = 1,
    kDouble = 2,
    kRelease = 3,
    kReleaseOnly = 4,  // a release event that leaves the key held (another pad holds it)
    kMouse = 5,        // the mouse moved to x, y
    kQuit = 6,         // the window was closed or a quit signal came
  };
  Type type = kPress;
  int key = 0;
  char character = 0;
  int x = 0, y = 0;  // absolute; stored as the change from the previous kMouse
};

struct Result {
  uint32_t tag = 0;     // which function (observe.cpp's table)
  bool raised = false;  // it raised values[0] as an error
  std::vector<Value> values;
};

struct Frame {
  uint32_t lines = 0;  // hash of the lines the scripts printed in the frame, 0 for none
  int64_t heap = 0;    // the script heap in bytes at the frame's end (absolute)
};

// One record as read.
struct Record {
  Kind kind = Kind::kEnd;
  size_t offset = 0;  // where it begins in the file
  Start start;
  Script script;
  Asset asset;
  Input input;
  int64_t number = 0;  // kTime: milliseconds; kEnd: the exit status
  Result result;
  Frame frame;
};

// ---------------------------------------------------------------------------
// Writing

// Bytes appended in place: the writer's memory is a list of chunks that never
// move, and committed() (the bytes of whole records) is published last, so
// that a fatal-signal handler may read [0, committed()) at any moment without
// locks or allocation.
class Chunks {
 public:
  Chunks() = default;
  ~Chunks();
  Chunks(const Chunks&) = delete;
  Chunks& operator=(const Chunks&) = delete;
  void append(const void* data, size_t size);
  size_t size() const { return size_; }
  // Calls fn(data, size, self) for the bytes [from, to), chunk by chunk.
  // Async-signal-safe.
  void forEach(size_t from, size_t to, void (*fn)(const char*, size_t, void*), void* self) const;

 private:
  static constexpr size_t kChunk = 64 * 1024;
  static constexpr size_t kMaxChunks = 65536;  // 4 GB
  char* chunks_[kMaxChunks] = {};
  size_t size_ = 0;
};

// Builds records into the chunks. A record is made between begin and end;
// only end commits it.
class Writer {
 public:
  void begin(Kind kind);
  void varint(uint64_t v);
  void signedVarint(int64_t v);
  void byte(uint8_t b);
  void bytes(const std::string& s);  // varint length, then the bytes
  void fixed32(uint32_t v);
  void number(double d);  // 8 bytes, little endian
  void value(const Value& v);
  void end();

  void start(const Start& s);
  // A script; same_as_last says that the text equals the last one stored for
  // the path (which is then not stored again).
  void script(const Script& s, bool same_as_last);
  void asset(const Asset& a);
  void input(const Input& in);
  void time(int64_t ms);
  void result(const Result& r);
  void frame(const Frame& f);
  void endRun(int status);
  // From now on the records above are dropped unmade (the benchmark of
  // recording's cost runs against this).
  void disable() { disabled_ = true; }

  // The committed bytes. Async-signal-safe.
  size_t committed() const { return committed_.load(std::memory_order_acquire); }
  const Chunks& chunks() const { return chunks_; }

 private:
  Chunks chunks_;
  std::string body_;
  Kind kind_ = Kind::kEnd;
  std::atomic<size_t> committed_{0};
  int last_x_ = 0, last_y_ = 0;
  int64_t last_heap_ = 0;
  bool disabled_ = false;
};

// The file's beginning: magic and version, into out (room for 32 bytes);
// returns its size.
size_t fileHeader(char* out);
// The header of a block of the committed bytes [from, to): length and CRC,
// into out (room for 16 bytes); returns its size. Async-signal-safe.
size_t blockHeader(const Chunks& chunks, size_t from, size_t to, char* out);
// The same for size bytes at data. Async-signal-safe.
size_t blockHeader(const char* data, size_t size, char* out);

// ---------------------------------------------------------------------------
// Reading

// Reads a whole recording. On failure why says what is wrong ("not a
// recording", "unknown version 7", "truncated at byte 120", "corrupt at byte
// 88: ..."), and the records read before it are kept.
bool read(const std::string& bytes, std::vector<Record>* records, std::string* why);

}  // namespace replay
