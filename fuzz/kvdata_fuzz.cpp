// The kvData reader and writer on arbitrary text. Reading may fail only
// through the reader's own checks; whatever it reads, the accessors work on
// it, and a record of plain printable text comes back from the writer as the
// reader gave it (up to the losses the format has by design).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fatal_check.h"
#include "vrell/parse.h"

namespace {

bool plain(const std::string& s) {
  for (unsigned char c : s)
    if (c < 32 || c >= 127 || c == '=' || c == '#') return false;
  return true;
}

// Whether every string of the record survives the writer and the reader:
// printable ASCII without '=' and '#' (values may hold line feeds).
bool plainRecord(const kvData& r) {
  if (!plain(r.category)) return false;
  for (const auto& e : r.kv) {
    // A key after a leading "=" may begin with a blank, which the writer's
    // indentation and the reader's stripping do not keep.
    if (e.first.empty() || e.first[0] == ' ' || !plain(e.first)) return false;
    for (const std::string& l : tokenize(e.second, "\n"))
      if (!plain(l)) return false;
  }
  return true;
}

// What the writer and reader make of a value: its non-empty lines, each
// without the blanks at its end; missing ("\x01") when no line is left.
std::string normalised(const std::string& value) {
  std::vector<std::string> ls = tokenize(value, "\n");
  if (ls.empty()) return "\x01";
  std::string out;
  for (size_t i = 0; i < ls.size(); i++) {
    std::string l = ls[i];
    while (!l.empty() && l.back() == ' ') l.pop_back();
    if (i) out += "\n";
    out += l;
  }
  return out;
}

void checkRecord(const kvData& record) {
  (void)record.debugOutput();
  kvData copy = record;
  for (const auto& e : record.kv) {
    FUZZ_EXPECT(record.read(e.first) == e.second);
    FUZZ_EXPECT(record.saferead(e.first) == e.second);
    FUZZ_EXPECT(copy.consume(e.first) == e.second);
  }
  FUZZ_EXPECT(copy.isDone() && copy.shouldBeDone());
  FUZZ_EXPECT(record.saferead("\x7f") ==
              (record.kv.count("\x7f") ? record.kv.at("\x7f") : "(missing key \x7f)"));

  // The writer refuses values it cannot write with its own checks.
  const std::string text = stringFromKvData(record);
  if (!plainRecord(record)) return;
  std::istringstream again(text);
  kvData back;
  FUZZ_EXPECT(getkvData(again, back));
  FUZZ_EXPECT(back.category == record.category);
  for (const auto& e : record.kv) {
    std::string want = normalised(e.second);
    if (want == "\x01")
      FUZZ_EXPECT(!back.kv.count(e.first));
    else
      FUZZ_EXPECT(back.kv.count(e.first) && back.kv[e.first] == want);
  }
  kvData none;
  FUZZ_EXPECT(!getkvData(again, none) && none.kv.empty() && none.category.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  installFatalCheckLog();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  int linenum = 0, endline = 0, previous = 0;
  try {
    kvData record;
    while (getkvData(in, record, &linenum, &endline)) {
      FUZZ_EXPECT(previous < linenum && linenum < endline);
      previous = endline;
      checkRecord(record);
    }
    FUZZ_EXPECT(record.kv.empty() && record.category.empty());
  } catch (const FatalCheck& f) {
    expectAllowedCheck(f, "vrell/parse.cpp",
                       {"tok.size() == 2", "tok[1] == \"{\"", "tok.size() == 1 || tok.size() == 2",
                        "0", "remu[i][j] != '='", "remu[i][j] != '#'"});
  }
  return 0;
}
