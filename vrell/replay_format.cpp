/*
 * Encodes and decodes replay recordings. Writer builds each record's body in a string, and end()
 * appends a kind byte, a varint length and the body to Chunks, then publishes the new size as
 * committed. fileHeader and blockHeader produce the framing around committed byte ranges;
 * blockHeader computes the CRC chunk by chunk through forEach. read reverses this: it checks the
 * magic and version, verifies each block's CRC, splits the block into records and decodes each
 * body with a bounds-checked Cursor. A Context carries the state that delta-coded and
 * back-referencing records rely on, so records decode correctly only in file order from the first
 * block.
 */
#include "vrell/replay_format.h"

#include <sys/mman.h>
#include <zlib.h>

#include <cstring>
#include <map>

namespace replay {

// Values outside the enumerators fall through to the last return. read can produce such values
// when it casts a raw kind byte.
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::kStart: return "the run's start";
    case Kind::kScript: return "a script file read";
    case Kind::kAsset: return "a data file loaded";
    case Kind::kInput: return "an input event";
    case Kind::kTime: return "the frame's time";
    case Kind::kResult: return "a library result";
    case Kind::kFrame: return "a frame's end";
    case Kind::kEnd: return "the run's end";
  }
  return "an unknown record";
}

// ---------------------------------------------------------------------------
// Chunks

Chunks::~Chunks() {
  // Chunks are mapped lazily, so slots never used stay null and are skipped. Each mapped chunk is
  // unmapped at its full kChunk size.
  for (char* c : chunks_)
    if (c) munmap(c, kChunk);
}

void Chunks::append(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // With kChunk 65536 and size_ 70000, this gives index 1 and at 4464. Appending 70000 bytes
    // then copies 61072 to fill chunk 1, and the next pass puts 8928 into chunk 2.
    size_t index = size_ / kChunk, at = size_ % kChunk;
    // size_ counts only bytes actually copied, so it stays consistent with what forEach may read.
    if (index >= kMaxChunks) return;  // 4 GB of recording: the rest is lost
    if (!chunks_[index]) {
      // Once mapped, a chunk never moves, so bytes already committed stay readable while later
      // chunks are added.
      void* m = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) return;
      chunks_[index] = static_cast<char*>(m);
    }
    // n is capped by the room left in the current chunk, so one memcpy never crosses a chunk
    // boundary.
    size_t n = std::min(size, kChunk - at);
    memcpy(chunks_[index] + at, p, n);
    size_ += n;
    p += n;
    size -= n;
  }
}

void Chunks::forEach(size_t from, size_t to, void (*fn)(const char*, size_t, void*),
                     void* self) const {
  // Requires to <= size(), so every chunk touched is mapped. Each callback covers at most one
  // chunk.
  while (from < to) {
    size_t index = from / kChunk, at = from % kChunk;
    size_t n = std::min(to - from, kChunk - at);
    fn(chunks_[index] + at, n, self);
    from += n;
  }
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// Seven low bits go into each byte, with the high bit set while more bytes follow. For example,
// 300 becomes 0xAC 0x02, and a 64-bit value takes at most 10 bytes.
void putVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// Builds headers in a caller's fixed buffer without allocating; out needs room for 10 bytes.
size_t putVarint(char* out, uint64_t v) {
  size_t n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<char>(v);
  return n;
}

// Maps small magnitudes to small codes: 0→0, -1→1, 1→2, -2→3. Small deltas therefore stay one
// byte. v >> 63 is all ones for a negative v.
uint64_t zigzag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
// Odd codes are negative. For example, 3 gives 1 ^ -1 = -2.
int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// compressBound gives the worst-case size, so one compress2 call at level 6 suffices. On failure
// the result is an empty string.
std::string compress(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                reinterpret_cast<const Bytef*>(text.data()), text.size(), 6) != Z_OK)
    return std::string();
  out.resize(size);
  return out;
}

}  // namespace

// Clearing body_ discards any record begun but not ended. Nothing reaches chunks_ before end.
void Writer::begin(Kind kind) {
  kind_ = kind;
  body_.clear();
}
void Writer::varint(uint64_t v) { putVarint(&body_, v); }
void Writer::signedVarint(int64_t v) { putVarint(&body_, zigzag(v)); }
void Writer::byte(uint8_t b) { body_.push_back(static_cast<char>(b)); }
void Writer::bytes(const std::string& s) {
  varint(s.size());
  body_.append(s);
}
void Writer::fixed32(uint32_t v) {
  for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
}
void Writer::number(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  for (int i = 0; i < 8; ++i) byte(static_cast<uint8_t>(u >> (8 * i)));
}

// nil, false and true are the type byte alone. A table writes its entry count, then each key
// followed by its value, recursively.
void Writer::value(const Value& v) {
  byte(v.type);
  switch (v.type) {
    case Value::kNumber: number(v.number); break;
    case Value::kString: bytes(v.text); break;
    case Value::kTable:
      varint(v.table.size());
      for (const auto& kv : v.table) {
        value(kv.first);
        value(kv.second);
      }
      break;
    default: break;
  }
}

// head holds the kind byte plus a varint of at most 10 bytes. committed_ is stored after both
// appends with release order, so a reader that acquires it sees only whole records.
void Writer::end() {
  char head[16];
  head[0] = static_cast<char>(kind_);
  size_t n = 1 + putVarint(head + 1, body_.size());
  chunks_.append(head, n);
  chunks_.append(body_.data(), body_.size());
  committed_.store(chunks_.size(), std::memory_order_release);
}

// Each record method checks disabled_ before begin, so a disabled writer neither fills body_ nor
// commits.
void Writer::start(const Start& s) {
  if (disabled_) return;
  begin(Kind::kStart);
  bytes(s.engine);
  varint(s.vm_seed);
  varint(s.random_seed);
  varint(s.flags.size());
  for (const auto& f : s.flags) {
    bytes(f.first);
    bytes(f.second);
  }
  varint(s.args.size());
  for (const std::string& a : s.args) bytes(a);
  end();
}

// Body: path, then 0 (not found, the message), 1 (the text: its size and
// its zlib stream) or 2 (the same text as the path's last one).
void Writer::script(const Script& s, bool same_as_last) {
  if (disabled_) return;
  begin(Kind::kScript);
  bytes(s.path);
  if (!s.found) {
    byte(0);
    bytes(s.message);
  } else if (same_as_last) {
    byte(2);
  } else {
    byte(1);
    varint(s.text.size());
    bytes(compress(s.text));
  }
  end();
}

void Writer::asset(const Asset& a) {
  if (disabled_) return;
  begin(Kind::kAsset);
  bytes(a.path);
  byte(a.found ? 1 : 0);
  varint(a.size);
  varint(a.hash);
  end();
}

// Body: the type; a mouse move the change of x and y; a key its index, and
// for presses and releases the character it typed.
void Writer::input(const Input& in) {
  if (disabled_) return;
  begin(Kind::kInput);
  byte(in.type);
  // Coordinates are stored as differences from last_x_/last_y_, which start at 0 as the reader's
  // Context does. For example, moves to (100,50) then (103,48) store (100,50) then (3,-2).
  if (in.type == Input::kMouse) {
    signedVarint(in.x - last_x_);
    signedVarint(in.y - last_y_);
    last_x_ = in.x;
    last_y_ = in.y;
  } else if (in.type != Input::kQuit) {
    varint(static_cast<uint64_t>(in.key));
    // Only the character's low 8 bits are stored.
    byte(static_cast<uint8_t>(in.character));
  }
  end();
}

void Writer::time(int64_t ms) {
  if (disabled_) return;
  begin(Kind::kTime);
  signedVarint(ms);
  end();
}

void Writer::result(const Result& r) {
  if (disabled_) return;
  begin(Kind::kResult);
  varint(r.tag);
  byte(r.raised ? 1 : 0);
  varint(r.values.size());
  for (const Value& v : r.values) value(v);
  end();
}

void Writer::frame(const Frame& f) {
  if (disabled_) return;
  begin(Kind::kFrame);
  varint(f.lines);
  // The heap is a difference from last_heap_. It is rebuilt by summing in Context::heap, so every
  // kFrame record must be read in order.
  signedVarint(f.heap - last_heap_);
  last_heap_ = f.heap;
  end();
}

void Writer::endRun(int status) {
  if (disabled_) return;
  begin(Kind::kEnd);
  signedVarint(status);
  end();
}

size_t fileHeader(char* out) {
  // Copies exactly kMagicSize bytes, leaving out kMagic's terminating NUL, then appends the
  // version varint.
  memcpy(out, kMagic, kMagicSize);
  return kMagicSize + putVarint(out + kMagicSize, kVersion);
}

namespace {
void crcPiece(const char* data, size_t size, void* self) {
  uLong* crc = static_cast<uLong*>(self);
  *crc = crc32(*crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
}
}  // namespace

// The header is a length varint plus a four-byte little-endian CRC, at most 14 bytes. Computing
// the CRC piece by piece over chunks avoids a contiguous copy.
size_t blockHeader(const Chunks& chunks, size_t from, size_t to, char* out) {
  uLong crc = crc32(0, nullptr, 0);
  chunks.forEach(from, to, crcPiece, &crc);
  size_t n = putVarint(out, to - from);
  for (int i = 0; i < 4; ++i) out[n++] = static_cast<char>((crc >> (8 * i)) & 0xff);
  return n;
}

size_t blockHeader(const char* data, size_t size, char* out) {
  uLong crc = crc32(0, nullptr, 0);
  crcPiece(data, size, &crc);
  size_t n = putVarint(out, size);
  for (int i = 0; i < 4; ++i) out[n++] = static_cast<char>((crc >> (8 * i)) & 0xff);
  return n;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The largest text a script record may expand to.
constexpr uint64_t kMaxText = 64u << 20;
// How deep tables may nest in a value.
constexpr int kMaxDepth = 4;

// A cursor over a part of the file; every read checks its bounds, and the
// first failure stops it with the offset where it happened.
class Cursor {
 public:
  // data_ points into bytes, so that string must outlive the cursor. Positions are absolute
  // offsets in the file.
  Cursor(const std::string& bytes, size_t begin, size_t end)
      : data_(bytes.data()), pos_(begin), end_(end) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ >= end_; }
  size_t pos() const { return pos_; }
  size_t failedAt() const { return failed_at_; }

  // Reads at most ten bytes, for shifts 0 to 63. A tenth byte that still has its continuation bit
  // set fails the cursor.
  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (!need(1)) return 0;
      uint8_t b = static_cast<uint8_t>(data_[pos_++]);
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    fail();
    return 0;
  }
  int64_t signedVarint() { return unzigzag(varint()); }
  // After a failure, reads return 0 or empty instead of stopping, so callers can check ok() once
  // after a group of reads.
  uint8_t byte() { return need(1) ? static_cast<uint8_t>(data_[pos_++]) : 0; }
  uint32_t fixed32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    return v;
  }
  double number() {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(byte()) << (8 * i);
    double d;
    memcpy(&d, &u, sizeof d);
    return d;
  }
  std::string bytes() {
    uint64_t n = varint();
    if (!ok_ || !need(n)) return std::string();
    std::string s(data_ + pos_, n);
    pos_ += n;
    return s;
  }
  bool value(Value* v, int depth) {
    uint8_t type = byte();
    // A table is refused once depth reaches kMaxDepth, which allows at most four nested table
    // levels.
    if (!ok_ || type > Value::kTable || (type == Value::kTable && depth >= kMaxDepth))
      return fail();
    v->type = static_cast<Value::Type>(type);
    if (type == Value::kNumber) v->number = number();
    if (type == Value::kString) v->text = bytes();
    if (type == Value::kTable) {
      uint64_t n = varint();
      // Each entry takes two bytes at least.
      if (!ok_ || n > (end_ - pos_) / 2) return fail();
      v->table.resize(n);
      for (auto& kv : v->table)
        if (!value(&kv.first, depth + 1) || !value(&kv.second, depth + 1)) return false;
    }
    return ok_;
  }
  bool fail() {
    // failed_at_ keeps the offset of the first failure; later calls do not move it.
    if (ok_) failed_at_ = pos_;
    ok_ = false;
    return false;
  }

 private:
  bool need(uint64_t n) {
    // Comparing n with end_ - pos_ instead of pos_ + n with end_ cannot overflow when a varint
    // yields a huge n.
    if (ok_ && n <= end_ - pos_) return true;
    return fail();
  }
  const char* data_;
  size_t pos_, end_;
  bool ok_ = true;
  size_t failed_at_ = 0;
};

// size is the stored uncompressed length. It is refused above kMaxText (64 MiB) before allocating,
// and the output must match it exactly.
std::string decompress(const std::string& packed, uint64_t size, bool* ok) {
  *ok = false;
  if (size > kMaxText) return std::string();
  std::string out(size, '\0');
  uLongf got = size;
  int rc = uncompress(reinterpret_cast<Bytef*>(size ? &out[0] : nullptr), &got,
                      reinterpret_cast<const Bytef*>(packed.data()), packed.size());
  if (size == 0) {
    // zlib wants room to write into; an empty text is stored as its stream.
    char scratch[1];
    got = 0;
    rc = uncompress(reinterpret_cast<Bytef*>(scratch), &got,
                    reinterpret_cast<const Bytef*>(packed.data()), packed.size());
    // A valid empty stream yields Z_OK with got 0. A stream that holds data overflows the scratch
    // byte and reports Z_BUF_ERROR, which is turned into a failure here.
    if (rc == Z_BUF_ERROR) rc = Z_DATA_ERROR;
  }
  if (rc != Z_OK || got != size) return std::string();
  *ok = true;
  return out;
}

std::string at(size_t offset) { return "corrupt at byte " + std::to_string(offset); }

// The state that records refer back to: the last text of each path, the
// last mouse position, the last heap size.
struct Context {
  std::map<std::string, std::string> texts;
  int x = 0, y = 0;
  int64_t heap = 0;
};

// The body cursor ends at the record's length, so over-reading fails, and the final atEnd check
// also rejects trailing bytes.
bool readBody(Cursor& c, Record* r, Context* ctx, std::string* why) {
  switch (r->kind) {
    case Kind::kStart: {
      r->start.engine = c.bytes();
      r->start.vm_seed = c.varint();
      r->start.random_seed = static_cast<uint32_t>(c.varint());
      uint64_t n = c.varint();
      // A count above 100000 is treated as corruption.
      if (c.ok() && n > 100000) c.fail();
      for (uint64_t i = 0; c.ok() && i < n; ++i) {
        std::string name = c.bytes();
        r->start.flags.emplace_back(name, c.bytes());
      }
      n = c.varint();
      if (c.ok() && n > 100000) c.fail();
      for (uint64_t i = 0; c.ok() && i < n; ++i) r->start.args.push_back(c.bytes());
      break;
    }
    case Kind::kScript: {
      r->script.path = c.bytes();
      uint8_t how = c.byte();
      if (!c.ok()) break;
      if (how == 0) {
        r->script.message = c.bytes();
      } else if (how == 1) {
        uint64_t size = c.varint();
        std::string packed = c.bytes();
        if (!c.ok()) break;
        bool ok;
        r->script.text = decompress(packed, size, &ok);
        if (!ok) {
          *why = at(r->offset) + " (a script's text does not decompress)";
          return false;
        }
        r->script.found = true;
        // Only a stored text updates the map. A later kind-2 record for the same path copies this
        // text, so the writer's same_as_last must agree with it.
        ctx->texts[r->script.path] = r->script.text;
      } else if (how == 2) {
        auto last = ctx->texts.find(r->script.path);
        if (last == ctx->texts.end()) {
          *why = at(r->offset) + " (a script refers to a text not stored before)";
          return false;
        }
        r->script.text = last->second;
        r->script.found = true;
      } else {
        c.fail();
      }
      break;
    }
    case Kind::kAsset:
      r->asset.path = c.bytes();
      r->asset.found = c.byte() != 0;
      r->asset.size = c.varint();
      r->asset.hash = c.varint();
      break;
    case Kind::kInput: {
      uint8_t type = c.byte();
      if (!c.ok() || type > Input::kQuit) {
        c.fail();
        break;
      }
      r->input.type = static_cast<Input::Type>(type);
      if (type == Input::kMouse) {
        ctx->x += static_cast<int>(c.signedVarint());
        ctx->y += static_cast<int>(c.signedVarint());
        r->input.x = ctx->x;
        r->input.y = ctx->y;
      } else if (type != Input::kQuit) {
        uint64_t key = c.varint();
        // Key indexes above 0x7fff are rejected.
        if (key > 0x7fff) c.fail();
        r->input.key = static_cast<int>(key);
        r->input.character = static_cast<char>(c.byte());
      }
      break;
    }
    case Kind::kTime:
    case Kind::kEnd: r->number = c.signedVarint(); break;
    case Kind::kResult: {
      r->result.tag = static_cast<uint32_t>(c.varint());
      r->result.raised = c.byte() != 0;
      uint64_t n = c.varint();
      // More than 256 values is treated as corruption, and the vector is then left empty.
      if (c.ok() && n > 256) c.fail();
      r->result.values.resize(c.ok() ? n : 0);
      for (Value& v : r->result.values)
        if (!c.value(&v, 0)) break;
      break;
    }
    case Kind::kFrame:
      r->frame.lines = static_cast<uint32_t>(c.varint());
      ctx->heap += c.signedVarint();
      r->frame.heap = ctx->heap;
      break;
    default:
      *why = at(r->offset) + " (unknown record kind " + std::to_string(static_cast<int>(r->kind)) +
             ")";
      return false;
  }
  if (!c.ok() || !c.atEnd()) {
    *why = at(c.ok() ? c.pos() : c.failedAt()) + " (a record's body is malformed)";
    return false;
  }
  return true;
}

}  // namespace

// Records are appended as they decode, so on failure those read before it remain in *records.
bool read(const std::string& bytes, std::vector<Record>* records, std::string* why) {
  if (bytes.size() < kMagicSize || bytes.compare(0, kMagicSize, kMagic) != 0) {
    *why = "not a recording";
    return false;
  }
  Cursor head(bytes, kMagicSize, bytes.size());
  uint64_t version = head.varint();
  if (!head.ok()) {
    *why = "truncated at byte " + std::to_string(bytes.size());
    return false;
  }
  if (version != kVersion) {
    *why = "unknown version " + std::to_string(version) + " (this program reads version " +
           std::to_string(kVersion) + ")";
    return false;
  }
  Context ctx;
  size_t pos = head.pos();
  while (pos < bytes.size()) {
    Cursor block(bytes, pos, bytes.size());
    uint64_t length = block.varint();
    uint32_t crc = block.fixed32();
    // The length is checked against the remaining bytes first, so begin + length cannot pass the
    // end of bytes.
    if (!block.ok() || length > bytes.size() - block.pos()) {
      *why = "truncated at byte " + std::to_string(bytes.size());
      return false;
    }
    size_t begin = block.pos(), end = begin + length;
    uLong actual =
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + begin), static_cast<uInt>(length));
    // The whole payload's CRC is checked before any of its records is decoded.
    if (actual != crc) {
      *why = at(pos) + " (a block's checksum does not match)";
      return false;
    }
    Cursor c(bytes, begin, end);
    while (!c.atEnd()) {
      Record r;
      r.offset = c.pos();
      uint8_t kind = c.byte();
      uint64_t size = c.varint();
      // A record's length must fit inside its block; this catches a corrupt length before a body
      // cursor is made.
      if (!c.ok() || size > end - c.pos()) {
        *why = at(r.offset) + " (a record runs past its block)";
        return false;
      }
      r.kind = static_cast<Kind>(kind);
      Cursor body(bytes, c.pos(), c.pos() + size);
      if (!readBody(body, &r, &ctx, why)) return false;
      records->push_back(std::move(r));
      // The body was read by its own cursor, so c is replaced by one that starts right after the
      // body.
      Cursor skip(bytes, c.pos() + size, end);
      c = skip;
    }
    pos = end;
  }
  return true;
}

}  // namespace replay
