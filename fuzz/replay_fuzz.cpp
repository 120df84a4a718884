// The recording reader on arbitrary bytes. Reading either fails with a
// reason or gives records; records read are written again by the writer,
// and that file reads back as the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "vrell/replay_format.h"

namespace {

// Callback for forEach: appends each piece it is given to the std::string behind out, so the
// pieces land in order in one byte string.
void appendPiece(const char* data, size_t size, void* out) {
  static_cast<std::string*>(out)->append(data, size);
}

// Replays one read record into the writer by its kind; scripts go through with the second argument
// false, and an end's number is narrowed to int before endRun.
void write(replay::Writer& w, const replay::Record& r) {
  switch (r.kind) {
    case replay::Kind::kStart: w.start(r.start); break;
    case replay::Kind::kScript: w.script(r.script, false); break;
    case replay::Kind::kAsset: w.asset(r.asset); break;
    case replay::Kind::kInput: w.input(r.input); break;
    case replay::Kind::kTime: w.time(r.number); break;
    case replay::Kind::kResult: w.result(r.result); break;
    case replay::Kind::kFrame: w.frame(r.frame); break;
    case replay::Kind::kEnd: w.endRun(static_cast<int>(r.number)); break;
  }
}

// Whether a reread record matches the first read, on just the fields the writer carries: a result
// compares its tag, its raised flag and how many values it has, not the values.
bool same(const replay::Record& a, const replay::Record& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case replay::Kind::kStart:
      return a.start.engine == b.start.engine && a.start.vm_seed == b.start.vm_seed &&
             a.start.flags == b.start.flags && a.start.args == b.start.args;
    case replay::Kind::kScript:
      return a.script.path == b.script.path && a.script.found == b.script.found &&
             a.script.text == b.script.text && a.script.message == b.script.message;
    case replay::Kind::kAsset:
      return a.asset.path == b.asset.path && a.asset.size == b.asset.size &&
             a.asset.hash == b.asset.hash;
    case replay::Kind::kInput:
      // The writer keeps the mouse's place for moves only.
      return a.input.type == b.input.type && a.input.key == b.input.key &&
             a.input.character == b.input.character &&
             (a.input.type != replay::Input::kMouse ||
              (a.input.x == b.input.x && a.input.y == b.input.y));
    case replay::Kind::kResult:
      return a.result.tag == b.result.tag && a.result.raised == b.result.raised &&
             a.result.values.size() == b.result.values.size();
    case replay::Kind::kFrame:
      return a.frame.lines == b.frame.lines && a.frame.heap == b.frame.heap;
    // Both pass when the int parts agree, and a time also passes when the doubles are equal; an
    // end of 3.7 is written as 3, reads back 3, and int(3.7) is 3.
    case replay::Kind::kTime:
    case replay::Kind::kEnd:
      // The end's status is an int when written.
      return static_cast<int>(a.number) == static_cast<int>(b.number) ||
             (a.kind == replay::Kind::kTime && a.number == b.number);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<replay::Record> records;
  std::string why;
  // A refused input must come with a non-empty reason; a refusal that has one ends the run
  // quietly.
  if (!replay::read(bytes, &records, &why)) {
    if (why.empty()) abort();  // a refusal always says why
    return 0;
  }
  // The rewrite is one file: the file header, one block header covering the writer's chunks from 0
  // to committed, then those chunk bytes, in that order.
  auto w = std::make_unique<replay::Writer>();
  for (const replay::Record& r : records) write(*w, r);
  char head[32];
  std::string again(head, replay::fileHeader(head));
  char block[16];
  again.append(block, replay::blockHeader(w->chunks(), 0, w->committed(), block));
  w->chunks().forEach(0, w->committed(), appendPiece, &again);
  std::vector<replay::Record> back;
  // The rewrite must read, give as many records as the first read and match each in order; abort
  // is how any difference reaches the fuzzer as a crash.
  if (!replay::read(again, &back, &why)) abort();
  if (back.size() != records.size()) abort();
  for (size_t i = 0; i < back.size(); ++i)
    if (!same(records[i], back[i])) abort();
  return 0;
}
