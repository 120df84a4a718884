/*
 * Checks the text helpers of parse: two tokenizers, getLineStripped, which skips blank and comment
 * lines, and getkvData, which reads "category {" blocks of key=value lines into kvData records
 * with their first and last line numbers. kvData's accessors read, consume and check keys, and
 * stringFromKvData writes a record in a form that getkvData reads back, which the round-trip test
 * ties together. Malformed text and missing keys end the program through checks in parse.cpp,
 * caught by expectFatal.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "fatal.h"
#include "vrell/parse.h"

using std::string;
using std::vector;

// The path printed in the "Error at" line of the checks in parse.cpp.
static const char* const kParse = "vrell/parse.cpp";

// tokenize returns maximal runs of non-delimiters, so repeated, leading and trailing delimiters
// give no empty tokens; an embedded NUL is an ordinary character and may itself be a delimiter,
// and empty delimiters give the whole string.
TEST(Tokenize, MaximalRunsWithoutEmptyTokens) {
  struct {
    string str, delims;
    vector<string> want;
  } cases[] = {
      {"  a  b ", " ", {"a", "b"}},
      {"a,,b,", ",", {"a", "b"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {"one two\tthree", " \t", {"one", "two", "three"}},
      {"a=b=c", "=", {"a", "b", "c"}},
      {"abc", "", {"abc"}},
      {string("a\0b c", 5), " ", {string("a\0b", 3), "c"}},
      {string("a\0b", 3), string("\0", 1), {"a", "b"}},
  };
  for (auto& c : cases) EXPECT_EQ(tokenize(c.str, c.delims), c.want) << c.str;
}

// tokenize_withempty keeps an empty token between or before delimiters but adds none for a
// trailing one, so "," gives one empty token and ",," two; the input ends at its first NUL, so
// "a,b\0,c" yields only "a" and "b".
TEST(TokenizeWithEmpty, EmptyTokensExceptAtTheEnd) {
  struct {
    string str, delims;
    vector<string> want;
  } cases[] = {
      {"a,,b,", ",", {"a", "", "b"}},
      {",a", ",", {"", "a"}},
      {",", ",", {""}},
      {",,", ",", {"", ""}},
      {"", ",", {}},
      {"a", ",", {"a"}},
      {"a;b,c", ",;", {"a", "b", "c"}},
      {string("a,b\0,c", 6), ",", {"a", "b"}},
  };
  for (auto& c : cases) EXPECT_EQ(tokenize_withempty(c.str, c.delims), c.want) << c.str;
}

// The counter advances once per physical line consumed, skipped ones included: the comment, the
// blank line and the key line bring it to 3, with outer whitespace and the "# one" comment
// stripped.
TEST(GetLineStripped, SkipsCommentsAndBlankLinesAndCounts) {
  std::istringstream in("# note\n\n  key = 1  # one\n\t\r\nlast\r\n  #\nend");
  string line;
  int counter = 0;
  ASSERT_TRUE(getLineStripped(in, line, &counter));
  EXPECT_EQ(line, "key = 1");
  EXPECT_EQ(counter, 3);
  // "\t\r" counts as blank and the "\r" of "last\r" is stripped, so the counter reaches 5.
  ASSERT_TRUE(getLineStripped(in, line, &counter));
  EXPECT_EQ(line, "last");
  EXPECT_EQ(counter, 5);
  // With a null counter, lines are still consumed but not counted, so "  #" and "end" leave it at
  // 5.
  ASSERT_TRUE(getLineStripped(in, line, nullptr));
  EXPECT_EQ(line, "end");
  // At end of input the call fails and the counter is unchanged.
  EXPECT_FALSE(getLineStripped(in, line, &counter));
  EXPECT_EQ(counter, 5);
}

// When only comments and blanks remain the call fails, yet each consumed line still counts, giving
// 3.
TEST(GetLineStripped, OnlyCommentsGiveAFailedStream) {
  std::istringstream in("# a\n   \n#b\n");
  string line;
  int counter = 0;
  EXPECT_FALSE(getLineStripped(in, line, &counter));
  EXPECT_EQ(counter, 3);
}

// Reads every record from the text into one reused kvData, optionally collecting each record's
// first and last line.
static vector<kvData> readAll(const string& text, vector<std::pair<int, int>>* lines = nullptr) {
  std::istringstream in(text);
  vector<kvData> rv;
  kvData rec;
  int linenum = 0, endline = 0;
  while (getkvData(in, rec, &linenum, &endline)) {
    rv.push_back(rec);
    if (lines) lines->push_back(std::make_pair(linenum, endline));
  }
  // The failing call at end of input must leave the record empty.
  EXPECT_TRUE(rec.category.empty());
  EXPECT_TRUE(rec.kv.empty());
  return rv;
}

// Even on failure, getkvData clears the record and advances both counters to the number of
// physical lines read: 0 for "", 2 for "\n\n".
TEST(GetkvData, EmptyOrCommentOnlyStreams) {
  for (string text : {"", "\n\n", "# only\n  # comments\n\n"}) {
    std::istringstream in(text);
    kvData rec;
    rec.category = "stale";
    rec.kv["x"] = "y";
    int linenum = 0, endline = 0;
    EXPECT_FALSE(getkvData(in, rec, &linenum, &endline));
    EXPECT_TRUE(rec.category.empty());
    EXPECT_TRUE(rec.kv.empty());
    int physical = int(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(linenum, physical);
    EXPECT_EQ(endline, physical);
  }
}

// A header is a name and "{" split on spaces; a line that is "}" after comment stripping closes,
// "};" does not. Body lines split at '=' into maximal runs: "a==b" gives a and b, "key=" and
// "=lone" give one token with an empty value, "speed = 3" keeps its inner spaces in key and value,
// and a repeated key joins its values with "\n". Numbers are 1-based: header line, then closing
// line.
TEST(GetkvData, TwoRecordsWithLineNumbers) {
  vector<std::pair<int, int>> lines;
  vector<kvData> recs = readAll(
      "player {\n"           // 1
      "  hp=10\n"            // 2
      "  name=Ada  # who\n"  // 3
      "}\n"                  // 4
      "# between\n"          // 5
      "monster   {\n"        // 6
      "\n"                   // 7
      "  tip=first\n"        // 8
      "tip=second\n"         // 9
      "speed = 3\n"          // 10
      "a==b\n"               // 11
      "key=\n"               // 12
      "=lone\n"              // 13
      "};\n"                 // 14
      "} # end\n",           // 15
      &lines);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].category, "player");
  EXPECT_EQ(recs[0].kv, (std::map<string, string>{{"hp", "10"}, {"name", "Ada"}}));
  EXPECT_EQ(recs[1].category, "monster");
  EXPECT_EQ(recs[1].kv, (std::map<string, string>{{"tip", "first\nsecond"},
                                                  {"speed ", " 3"},
                                                  {"a", "b"},
                                                  {"key", ""},
                                                  {"lone", ""},
                                                  {"};", ""}}));
  EXPECT_EQ(lines, (vector<std::pair<int, int>>{{1, 4}, {6, 15}}));
}

// One record object read again and again, as a loading loop does: each
// record holds its own keys only, whatever the shape of the one before.
TEST(GetkvData, EachRecordHoldsOnlyItsOwnKeys) {
  typedef std::map<string, string> Keys;
  const struct Case {
    const char* text;
    Keys keys;
  } cases[] = {
      {"r {\na=1\nb=2\nc=3\n}\n", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"r {\na=4\nb=5\nc=6\n}\n", {{"a", "4"}, {"b", "5"}, {"c", "6"}}},
      {"r {\na=7\nc=8\n}\n", {{"a", "7"}, {"c", "8"}}},
      {"r {\na=1\nb=2\nc=3\nd=4\n}\n", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
      {"r {\nd=1\na=2\n}\n", {{"a", "2"}, {"d", "1"}}},
      {"r {\na=x\na=y\nd=z\n}\n", {{"a", "x\ny"}, {"d", "z"}}},
      {"r {\na=1\nd=2\nd=3\n}\n", {{"a", "1"}, {"d", "2\n3"}}},
      {"r {\n}\n", {}},
      {"r {\nb=\n}\n", {{"b", ""}}},
  };
  string text;
  for (const Case& c : cases) text += c.text;
  // The texts are joined so one kvData is reused across them; each must carry only its own keys,
  // so nothing is left over from a longer previous record, such as the "d" of the fourth.
  vector<kvData> recs = readAll(text);
  ASSERT_EQ(recs.size(), std::size(cases));
  for (size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(recs[i].kv, cases[i].keys) << "record " << i;
}

// The counters are optional and may both be left out.
TEST(GetkvData, WithoutCounters) {
  vector<kvData> recs;
  std::istringstream in("a {\nx=1\n}\nb {\n}\n");
  kvData rec;
  while (getkvData(in, rec)) recs.push_back(rec);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].read("x"), "1");
  EXPECT_EQ(recs[1].category, "b");
  EXPECT_TRUE(recs[1].isDone());
}

// Headers split on spaces only, so a tab or a missing space leaves a single token; a body line
// must give one or two tokens, so "a=b=c" (three) and "=" (none) fail; end of input inside a block
// fails.
TEST(GetkvData, MalformedTextIsFatal) {
  struct {
    const char* text;
    const char* condition;
  } cases[] = {
      {"player{\n}\n", "tok.size() == 2"},
      {"{\n}\n", "tok.size() == 2"},
      {"a b {\n}\n", "tok.size() == 2"},
      {"player\t{\n}\n", "tok.size() == 2"},
      {"player {x\n}\n", "tok[1] == \"{\""},
      {"player {\n  a=b=c\n}\n", "tok.size() == 1 || tok.size() == 2"},
      {"player {\n  =\n}\n", "tok.size() == 1 || tok.size() == 2"},
      {"player {\n  hp=1\n", "0"},
      {"player {\n", "0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    string text = c.text;
    expectFatal([text] { readAll(text); }, kParse, c.condition);
  }
  // linenum and endline must be given together; a line counter without an end-line counter is
  // rejected.
  expectFatal(
      [] {
        std::istringstream in("a {\n}\n");
        kvData rec;
        int linenum = 0;
        getkvData(in, rec, &linenum, nullptr);
      },
      kParse, "!linenum == !endline");
}

// A small record whose keys sort as hp, then name.
static kvData player() {
  kvData rec;
  rec.category = "player";
  rec.kv["hp"] = "10";
  rec.kv["name"] = "Ada";
  return rec;
}

// read leaves the key in place, consume removes it and returns its value, and isDone holds once
// the map is empty; saferead returns a placeholder naming the key instead of failing.
TEST(KvData, Accessors) {
  kvData rec = player();
  EXPECT_EQ(rec.read("hp"), "10");
  EXPECT_EQ(rec.saferead("name"), "Ada");
  EXPECT_EQ(rec.saferead("mp"), "(missing key mp)");
  // debugOutput writes the quoted category, then each pair in key order followed by ", ".
  EXPECT_EQ(rec.debugOutput(), "\"player\" : { \"hp\" -> \"10\" }, { \"name\" -> \"Ada\" }, ");
  EXPECT_FALSE(rec.isDone());
  EXPECT_EQ(rec.consume("hp"), "10");
  EXPECT_EQ(rec.kv.count("hp"), 0u);
  EXPECT_EQ(rec.consume("name"), "Ada");
  EXPECT_TRUE(rec.isDone());
  EXPECT_TRUE(rec.shouldBeDone());
  EXPECT_EQ(rec.debugOutput(), "\"player\" : ");
}

// A missing key prints the whole record in stringFromKvData's layout before failing.
TEST(KvData, MissingKeysAreFatal) {
  string out = expectFatal([] { player().read("mp"); }, kParse, "kv.count(key)",
                           "Couldn't find key mp in kvdata player {");
  EXPECT_TRUE(
      harness::contains(out, "Couldn't find key mp in kvdata player {\n  hp=10\n  name=Ada\n}\n"))
      << out;
  // consume needs the key to be present exactly once, and the second consume finds none.
  expectFatal(
      [] {
        kvData rec = player();
        rec.consume("hp");
        rec.consume("hp");
      },
      kParse, "kv.count(key) == 1", "Failed to read key \"hp\" in object \"player\"");
  // shouldBeDone fails while any key is left unconsumed.
  expectFatal(
      [] {
        kvData rec = player();
        rec.consume("hp");
        rec.shouldBeDone();
      },
      kParse, "isDone()");
}

// Keys come out in map order, indented by two spaces; an empty map still gets its braces.
TEST(StringFromKvData, WritesAndReadsBack) {
  EXPECT_EQ(stringFromKvData(player()), "player {\n  hp=10\n  name=Ada\n}\n");
  kvData empty;
  empty.category = "nothing";
  EXPECT_EQ(stringFromKvData(empty), "nothing {\n}\n");

  kvData rec;
  rec.category = "monster";
  rec.kv["tip"] = "first\nsecond";
  rec.kv["gone"] = "";
  // A multi-line value becomes one line per non-empty piece, so blank lines inside it are lost and
  // "gone", an empty value, is not written at all; the leading spaces of "text" survive because
  // reading takes everything after the '='.
  rec.kv["lines"] = "\n\nx\n\ny\n";
  rec.kv["text"] = "  Hello, world! (ok) ~";
  string text = stringFromKvData(rec);
  EXPECT_EQ(text,
            "monster {\n  lines=x\n  lines=y\n  text=  Hello, world! (ok) ~\n"
            "  tip=first\n  tip=second\n}\n");
  // Reading back joins repeated keys with "\n": "lines" returns as "x\ny" and "gone" is absent.
  vector<kvData> back = readAll(text);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].category, "monster");
  EXPECT_EQ(back[0].kv,
            (std::map<string, string>{
                {"lines", "x\ny"}, {"text", "  Hello, world! (ok) ~"}, {"tip", "first\nsecond"}}));
}

// Values may not hold '=' or '#', which would split the line or start a comment on reading, nor
// tab, CR, DEL, NUL or bytes above 0x7f.
TEST(StringFromKvData, UnwritableValuesAreFatal) {
  struct {
    string value;
    const char* condition;
  } cases[] = {
      {"a=b", "remu[i][j] != '='"},
      {"a#b", "remu[i][j] != '#'"},
      {"a\tb", "0"},
      {"a\rb", "0"},
      {"caf\xc3\xa9", "0"},
      {"x\x7f", "0"},
      {string("a\0b", 3), "0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.value);
    string value = c.value;
    expectFatal(
        [value] {
          kvData rec;
          rec.category = "c";
          rec.kv["k"] = value;
          stringFromKvData(rec);
        },
        kParse, c.condition);
  }
}
