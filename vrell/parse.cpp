#include "vrell/parse.h"

#include <cstring>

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

std::istream& getLineStripped(std::istream& stream, string& line, int* counter) {
  static const char* const white = " \t\n\v\f\r";
  while (std::getline(stream, line)) {
    if (counter) (*counter)++;
    size_t hash = line.find('#');
    if (hash != string::npos) line.erase(hash);
    size_t begin = line.find_first_not_of(white);
    if (begin == string::npos) continue;
    line = line.substr(begin, line.find_last_not_of(white) + 1 - begin);
    return stream;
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

std::istream& getkvData(std::istream& stream, kvData& record, int* linenum, int* endline) {
  CHECK(!linenum == !endline);
  if (linenum) *linenum = *endline;
  record.kv.clear();
  record.category.clear();

  string line;
  getLineStripped(stream, line, linenum);
  if (endline) *endline = *linenum;
  if (!stream) return stream;

  vector<string> tok = tokenize(line, " ");
  CHECK(tok.size() == 2);
  CHECK(tok[1] == "{");
  record.category = tok[0];

  while (true) {
    // A stream that ends inside a record is malformed.
    if (!getLineStripped(stream, line, endline)) CHECK(0);
    if (line == "}") return stream;
    tok = tokenize(line, "=");
    CHECK(tok.size() == 1 || tok.size() == 2);
    const string value = tok.size() == 2 ? tok[1] : string();
    auto it = record.kv.find(tok[0]);
    if (it != record.kv.end())
      it->second += "\n" + value;
    else
      record.kv[tok[0]] = value;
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
