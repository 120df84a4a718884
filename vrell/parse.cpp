#include "vrell/parse.h"

#include <cstring>
#include <string_view>

#include "vrell/debug.h"
#include "vrell/util.h"

using std::string;
using std::vector;

vector<string> tokenize(const string& str, const string& delims) {
  vector<string> rv;
  string cur;
  for (char c : str) {
    if (delims.find(c) != string::npos) {
      if (!cur.empty()) rv.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) rv.push_back(cur);
  return rv;
}

vector<string> tokenize_withempty(const string& str, const string& delims) {
  vector<string> rv;
  string cur;
  for (const char* p = str.c_str(); *p; p++) {
    if (delims.find(*p) != string::npos) {
      rv.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) rv.push_back(cur);
  return rv;
}

// Blank, or one of '\t', '\n', '\v', '\f', '\r' (9 to 13).
static bool isWhite(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }

// Reads lines until one is significant: its part before the first '#',
// stripped of white space at both ends, into part (a view into line).
static bool readSignificant(std::istream& stream, string& line, int* counter,
                            std::string_view* part) {
  while (std::getline(stream, line)) {
    if (counter) (*counter)++;
    const char* const text = line.data();
    const void* hash = std::memchr(text, '#', line.size());
    size_t end = hash ? static_cast<const char*>(hash) - text : line.size();
    while (end > 0 && isWhite(text[end - 1])) --end;
    size_t begin = 0;
    while (begin < end && isWhite(text[begin])) ++begin;
    if (begin == end) continue;
    *part = std::string_view(text + begin, end - begin);
    return true;
  }
  return false;
}

std::istream& getLineStripped(std::istream& stream, string& line, int* counter) {
  std::string_view part;
  if (readSignificant(stream, line, counter, &part)) {
    const size_t begin = part.data() - line.data();
    line.erase(begin + part.size());
    line.erase(0, begin);
  }
  return stream;
}

const string& kvData::read(const string& key) const {
  if (!kv.count(key))
    Logf("Couldn't find key %s in kvdata %s\n", key.c_str(), stringFromKvData(*this).c_str());
  CHECK(kv.count(key));
  return kv.find(key)->second;
}

string kvData::saferead(const string& key) const {
  auto it = kv.find(key);
  if (it == kv.end()) return StringPrintf("(missing key %s)", key.c_str());
  return it->second;
}

string kvData::consume(const string& key) {
  if (kv.count(key) != 1)
    Logf("Failed to read key \"%s\" in object \"%s\"\n", key.c_str(), category.c_str());
  CHECK(kv.count(key) == 1);
  string rv = kv[key];
  kv.erase(key);
  return rv;
}

bool kvData::isDone() const { return kv.empty(); }

bool kvData::shouldBeDone() const {
  CHECK(isDone());
  return true;
}

string kvData::debugOutput() const {
  string rv = "\"" + category + "\" : ";
  for (auto& entry : kv) rv += "{ \"" + entry.first + "\" -> \"" + entry.second + "\" }, ";
  return rv;
}

namespace {

typedef std::map<string, string> KvMap;

// A map entry of its own, with an empty key and value.
KvMap::node_type newEntry() {
  KvMap one;
  one.emplace();
  return one.extract(one.begin());
}

// The first pieces of a line that tokenize would give for one delimiter,
// without copying them; size() counts one more than kMax when there are more.
struct Pieces {
  static const size_t kMax = 2;
  std::string_view piece[kMax];
  size_t count = 0;

  Pieces(std::string_view line, char delim) {
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p < end && count <= kMax) {
      while (p < end && *p == delim) ++p;
      if (p == end) break;
      const char* start = p;
      while (p < end && *p != delim) ++p;
      if (count < kMax) piece[count] = std::string_view(start, p - start);
      ++count;
    }
  }
  size_t size() const { return count; }
  const std::string_view& operator[](size_t i) const { return piece[i]; }
};

}  // namespace

std::istream& getkvData(std::istream& stream, kvData& record, int* linenum, int* endline) {
  CHECK(!linenum == !endline);
  if (linenum) *linenum = *endline;
  record.category.clear();
  // The record's entries are reused, so that reading records of one shape
  // allocates nothing. While the keys come as the old entries stand (in key
  // order, each once), each value is written over the old one in place;
  // from the first key that does not, the old entries left become spares.
  KvMap& kv = record.kv;
  KvMap::iterator reused = kv.begin();  // the old entry the next key may take
  bool in_place = true;
  KvMap spare;

  // One line buffer for every call: its capacity outlives the calls.
  static thread_local string buffer;
  std::string_view line;
  const bool found = readSignificant(stream, buffer, linenum, &line);
  if (endline) *endline = *linenum;
  if (!found) {
    kv.clear();
    return stream;
  }

  {
    const Pieces tok(line, ' ');
    CHECK(tok.size() == 2);
    CHECK(tok[1] == "{");
    record.category.assign(tok[0]);
  }

  while (true) {
    // A stream that ends inside a record is malformed.
    if (!readSignificant(stream, buffer, endline, &line)) CHECK(0);
    if (line.size() == 1 && line[0] == '}') {
      if (in_place) kv.erase(reused, kv.end());
      return stream;
    }
    const Pieces tok(line, '=');
    CHECK(tok.size() == 1 || tok.size() == 2);
    const std::string_view value = tok.size() == 2 ? tok[1] : std::string_view();
    if (in_place) {
      if (reused != kv.end() && reused->first == tok[0]) {
        reused->second.assign(value);
        ++reused;
        continue;
      }
      in_place = false;
      while (reused != kv.end()) spare.insert(kv.extract(reused++));
    }
    KvMap::node_type entry = spare.empty() ? newEntry() : spare.extract(spare.begin());
    entry.key().assign(tok[0]);
    // Keys often come in order: the end is the first place tried.
    string& stored = kv.insert(kv.end(), std::move(entry))->second;
    // A node handle that could not be inserted (its key is there already) is
    // left as it was, so after the move it still says which case this is.
    if (entry.empty()) {  // NOLINT(bugprone-use-after-move)
      stored.assign(value);
    } else {
      // A repeated key: its values are joined by line feeds.
      stored += '\n';
      stored.append(value);
    }
  }
}

static bool isLetterOrDigit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

string stringFromKvData(const kvData& record) {
  string rv = StringPrintf("%s {\n", record.category.c_str());
  for (auto& entry : record.kv) {
    vector<string> remu = tokenize(entry.second, "\n");
    for (size_t i = 0; i < remu.size(); i++) {
      for (size_t j = 0; j < remu[i].size(); j++) {
        CHECK(remu[i][j] != '=');
        CHECK(remu[i][j] != '#');
        // Printable ASCII only: control characters, DEL and every byte of
        // 128 and above are refused.
        unsigned char c = remu[i][j];
        if (!isLetterOrDigit(c) && (c < 32 || c >= 127)) CHECK(0);
      }
      rv += StringPrintf("  %s=%s\n", entry.first.c_str(), remu[i].c_str());
    }
  }
  rv += "}\n";
  return rv;
}
