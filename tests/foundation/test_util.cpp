/*
 * Checks the numeric and string helpers of util: StringPrintf against snprintf, default and
 * compact float formatting, the eight-hex-digit byte form of floats and its strict inverse, roman
 * numerals, a wrapping modulo, lerp, relative float comparison, hex digits, and C-library
 * conversions of token lists. Bad input ends the program through checks in util.cpp, caught by
 * expectFatal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "fatal.h"
#include "vrell/util.h"

using std::string;

static const char* const kUtil = "vrell/util.cpp";

// Copies the 4 bytes of a float so that NaN payloads and signed zeros are compared bit for bit,
// which float equality cannot do.
static float fromBits(uint32_t bits) {
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

static uint32_t toBits(float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  return bits;
}

TEST(StringPrintf, MatchesSnprintfAtEveryLengthAroundTheBufferSize) {
  // Lengths around powers of two exercise the single pass, the doubling of a
  // result one character too long, and the exact resize; a long result
  // first, then short ones, checks that a grown buffer still serves them.
  EXPECT_EQ(StringPrintf("%s", ""), "");
  for (int round = 0; round < 2; round++) {
    for (int len = 0; len <= 1100; len++) {
      string want(len, static_cast<char>('a' + len % 26));
      ASSERT_EQ(StringPrintf("%s", want.c_str()), want) << "length " << len;
    }
  }
  string big(5000, 'z');
  EXPECT_EQ(StringPrintf("%s", big.c_str()), big);
  // Mixed conversions with a sign and a precision.
  EXPECT_EQ(StringPrintf("%d-%s-%.3f", -42, "mid", 2.5), "-42-mid-2.500");
  EXPECT_EQ(StringPrintf("%s", ""), "");
}

// Repeated calls at one length must each return the full result.
TEST(StringPrintf, ThousandCharactersComeBackWholeOnEveryCall) {
  string want(1000, 'q');
  for (int i = 0; i < 3; i++) EXPECT_EQ(StringPrintf("%s", want.c_str()), want);
}

TEST(StringPrintf, FormattingErrorIsFatal) {
  // In the C locale a non-ASCII wide character cannot be converted.
  expectFatal([] { StringPrintf("%ls", L"\u00e9"); }, kUtil, "done >= 0");
}

// Default stream formatting: six significant digits, switching to exponent form, as in
// "1.23457e+08" and "1e-05".
TEST(StringFromLongdouble, DefaultStreamForm) {
  struct {
    long double x;
    const char* want;
  } cases[] = {
      {1.5L, "1.5"},     {1e20L, "1e+20"},         {0, "0"},
      {-2.25L, "-2.25"}, {3.14159265L, "3.14159"}, {123456789.0L, "1.23457e+08"},
      {1e-5L, "1e-05"},
  };
  for (auto& c : cases) EXPECT_EQ(stringFromLongdouble(c.x), c.want) << c.want;
}

TEST(PrettyFloatFormat, Examples) {
  struct {
    float x;
    const char* want;
  } cases[] = {
      {3.14159f, "3.14"},
      {0.5f, "0.50"},
      {12.5f, "12.5"},
      {10.0f, "10.0"},
      {99.99f, "99.9"},
      {123.456f, "123"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {-1234, "-1,234"},
      {0, "0.00"},
      {-0.5f, "-0.5"},
      {999, "999"},
      {1e6f, "1,000,000"},
      // The sign takes no group of its own.
      {-123456, "-123,456"},
      {-123, "-123"},
      {-999999, "-999,999"},
  };
  for (auto& c : cases) EXPECT_EQ(prettyFloatFormat(c.x), c.want) << c.want;
}

// Each byte of the float as two lowercase hex digits in memory order: 1.0f is 0x3f800000 and
// prints as "0000803f", lowest byte first on this machine; floatFromString must restore the same
// bits.
TEST(RawstrFromFloat, BytesInMemoryOrder) {
  struct {
    float x;
    const char* want;
  } cases[] = {
      {1.0f, "0000803f"},
      {12.0f, "00004041"},
      {-2.5f, "000020c0"},
      {-0.0f, "00000080"},
      {0.0f, "00000000"},
      {fromBits(0x12345678u), "78563412"},
      {std::numeric_limits<float>::infinity(), "0000807f"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(rawstrFromFloat(c.x), c.want);
    EXPECT_EQ(toBits(floatFromString(c.want)), toBits(c.x)) << c.want;
  }
}

// The listed patterns cover zeros, subnormals, extremes, infinities and NaNs, whose bits must
// survive the round trip even though NaNs compare unequal.
TEST(FloatFromString, RoundTripsEveryClassOfBitPattern) {
  const uint32_t special[] = {
      0x00000000u, 0x80000000u,                            // zeros
      0x00000001u, 0x007fffffu, 0x807fffffu,               // subnormals
      0x00800000u, 0x3f800000u, 0x7f7fffffu, 0xff7fffffu,  // normals, extremes
      0x7f800000u, 0xff800000u,                            // infinities
      0x7fc00000u, 0x7f800001u, 0xffffffffu, 0x7fa5a5a5u,  // quiet and signalling NaNs
  };
  for (uint32_t bits : special) {
    string s = rawstrFromFloat(fromBits(bits));
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(toBits(floatFromString(s)), bits) << s;
  }
  // A stride through the whole space reaches every byte value in every byte.
  for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 65521) {
    string s = rawstrFromFloat(fromBits(uint32_t(bits)));
    ASSERT_EQ(toBits(floatFromString(s)), uint32_t(bits)) << s;
  }
}

// Decoding reads four %2x fields, re-encodes and demands the same text, so upper case, a leading
// space or a "+" that sscanf accepts still fail; a "-" field fails the byte range check, and the
// length must be exactly 8.
TEST(FloatFromString, OnlyTheCanonicalFormIsAccepted) {
  struct {
    const char* text;
    const char* condition;
  } cases[] = {
      {"0000803F", "rawstrFromFloat(rv) == x"},
      {" 000803f", "rawstrFromFloat(rv) == x"},
      {"+1000000", "rawstrFromFloat(rv) == x"},
      {"-1000000", "v >= 0 && v < 256"},
      {"zz00803f", "sscanf(x.c_str() + i * 2, \"%2x\", &v)"},
      {"0000g83f", "sscanf(x.c_str() + i * 2, \"%2x\", &v)"},
      {"0000803", "x.size() == 8"},
      {"0000803f0", "x.size() == 8"},
      {"", "x.size() == 8"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    string text = c.text;
    expectFatal([text] { floatFromString(text); }, kUtil, c.condition);
  }
}

// checkEndian must return normally, not end the program, on the machine running the tests.
TEST(CheckEndian, PassesOnThisMachine) {
  harness::RunResult r = harness::runInChild([] { checkEndian(); });
  EXPECT_EQ(r.status, 0) << r.out;
}

// Indices are zero-based: roman_number(0) is "I", and roman_max() gives the last index, 38 for
// "XXXIX".
TEST(RomanNumber, OneToThirtyNine) {
  const char* const want[] = {
      "I",    "II",    "III",    "IV",    "V",    "VI",    "VII",    "VIII",    "IX",    "X",
      "XI",   "XII",   "XIII",   "XIV",   "XV",   "XVI",   "XVII",   "XVIII",   "XIX",   "XX",
      "XXI",  "XXII",  "XXIII",  "XXIV",  "XXV",  "XXVI",  "XXVII",  "XXVIII",  "XXIX",  "XXX",
      "XXXI", "XXXII", "XXXIII", "XXXIV", "XXXV", "XXXVI", "XXXVII", "XXXVIII", "XXXIX",
  };
  EXPECT_EQ(roman_max(), 38);
  for (int rid = 0; rid <= roman_max(); rid++) EXPECT_EQ(roman_number(rid), want[rid]);
}

TEST(RomanNumber, OutOfRangeIsFatal) {
  expectFatal([] { roman_number(39); }, kUtil, "rid < 40");
  expectFatal([] { roman_number(-1); }, kUtil, "rid >= 0");
}

// The result lies in [0, b) even for negative a, unlike %: -1 mod 5 is 4 and -11 mod 5 is 4.
TEST(Modurot, AlwaysInRange) {
  struct {
    int a, b, want;
  } cases[] = {
      {7, 5, 2},   {-1, 5, 4},  {-5, 5, 0}, {-7, 3, 2}, {0, 4, 0},    {4, 4, 0},
      {-10, 5, 0}, {-11, 5, 4}, {3, 1, 0},  {-3, 1, 0}, {123, 10, 3},
  };
  for (auto& c : cases) EXPECT_EQ(modurot(c.a, c.b), c.want) << c.a << " mod " << c.b;
}

// t is not clamped: t = 2 on 1..3 gives 1 + 2 × 2 = 5, and t = -1 gives -1.
TEST(Lerp, Table) {
  struct {
    float a, b, t, want;
  } cases[] = {
      {0, 10, 0.25f, 2.5f}, {0, 10, 0, 0}, {0, 10, 1, 10}, {2, 4, 0.5f, 3},
      {-1, 1, 0.5f, 0},     {1, 3, 2, 5},  {1, 3, -1, -1},
  };
  for (auto& c : cases) EXPECT_EQ(lerp(c.a, c.b, c.t), c.want);
  // b * t is rounded to a float, the rest is summed in double and rounded
  // once: all-float or all-double arithmetic gives 10155.4629 here.
  EXPECT_EQ(lerp(624.670959f, 7202437.5f, 0.00132338796f), 10155.4639f);
}

TEST(WithinEpsilon, RelativeTolerance) {
  struct {
    float a, b, e;
    bool want;
  } cases[] = {
      {1, 1, 0, true},           {0, 0, 0, true},
      {0, -0.0f, 0, true},       {1, 1.05f, 0.1f, true},
      {1.05f, 1, 0.1f, true},    {1, 1.2f, 0.1f, false},
      {1.2f, 1, 0.1f, false},    {-1, -1.05f, 0.1f, true},
      {1, -1, 10, false},        {-2, 2, 5, false},
      {100, 101, 0.001f, false}, {100, 101, 0.01f, true},
      {0, 1, 0.5f, false},       {0, 1, 1, true},
      {1, 0, 0.99f, false},      {std::nanf(""), 1, 1, false},
  };
  for (auto& c : cases)
    EXPECT_EQ(withinEpsilon(c.a, c.b, c.e), c.want) << c.a << " ~ " << c.b << " within " << c.e;
  expectFatal([] { withinEpsilon(1, 1, -0.1f); }, kUtil, "e >= 0");
}

// Both cases of letter map to 10 to 15; characters just outside the digit and letter ranges, such
// as '/', ':', '@' and '`', are fatal.
TEST(FromHex, DigitsOfEitherCase) {
  const string digits = "0123456789abcdef", upper = "ABCDEF";
  for (int i = 0; i < 16; i++) EXPECT_EQ(fromHex(digits[i]), i) << digits[i];
  for (int i = 0; i < 6; i++) EXPECT_EQ(fromHex(upper[i]), 10 + i) << upper[i];
  for (char ch : string("gG /:@`x\n")) {
    SCOPED_TRACE(ch);
    expectFatal([ch] { fromHex(ch); }, kUtil, "0");
  }
}

// stf follows atof and sti follows atoi: leading spaces and trailing text are ignored and
// unparsable text gives 0, but only stf reads "1e3" as 1000 and "0x10" as 16, where sti stops at 1
// and 0.
TEST(StfSti, CLibraryConversions) {
  std::vector<string> tokens = {"1.5", "-2", "  7xyz", "abc", "", "1e3", "0x10"};
  std::vector<float> f = stf(tokens);
  std::vector<float> wantf = {1.5f, -2, 7, 0, 0, 1000, 16};
  EXPECT_EQ(f, wantf);
  std::vector<int> i = sti(tokens);
  std::vector<int> wanti = {1, -2, 7, 0, 0, 1, 0};
  EXPECT_EQ(i, wanti);
  EXPECT_TRUE(stf({}).empty());
}
