// Text parsing: the tokenizers, the significant-line reader and kvData, the
// framework's keyed record with its line-oriented text format.
#pragma once
#include <istream>
#include <map>
#include <string>
#include <vector>

// The maximal runs of str holding no character of delims; never an empty
// token. Zero bytes are ordinary characters.
std::vector<std::string> tokenize(const std::string& str, const std::string& delims);

// Splits str, read up to its first zero byte, at every character of delims.
// Neighbouring delimiters and a leading one give empty tokens; a trailing
// delimiter gives none.
std::vector<std::string> tokenize_withempty(const std::string& str, const std::string& delims);

// Reads the next significant line: cut at the first '#', stripped of white
// space at both ends, blank lines skipped. The stream's state tells whether a
// line was read. A non-null counter is raised once for every physical line.
std::istream& getLineStripped(std::istream& stream, std::string& line, int* counter);

// A category and its keys. A key given on several lines of one record holds
// the values joined by line feeds.
struct kvData {
  std::string category;
  std::map<std::string, std::string> kv;

  // The value of key; a missing key is fatal.
  const std::string& read(const std::string& key) const;
  // The value of key, or "(missing key KEY)".
  std::string saferead(const std::string& key) const;
  // The value of key, which is removed; a missing key is fatal.
  std::string consume(const std::string& key);
  bool isDone() const;
  // True when every key was consumed; fatal otherwise.
  bool shouldBeDone() const;
  // A one-line picture of the record for logs.
  std::string debugOutput() const;
};

// Reads the next record into record. With counters (both or neither),
// *linenum receives the header's line number and *endline the closing
// line's, counting on from the previous *endline. A stream holding no further
// record leaves record empty and comes back failed; malformed text is fatal.
std::istream& getkvData(std::istream& stream, kvData& record, int* linenum = nullptr,
                        int* endline = nullptr);

// The text of one record in the format getkvData reads.
std::string stringFromKvData(const kvData& record);
