/*
 * String and number helpers built mostly on one printf wrapper. StringPrintf formats into a single
 * static buffer that only grows; the inthread flag makes a nested or re-entered call fatal instead
 * of overwriting that buffer. The float helpers give either a short display form or an exact text
 * of the float's four bytes. rawstrFromFloat and floatFromString both require the byte order that
 * checkEndian enforces. The remaining functions are self-contained arithmetic and token
 * conversions.
 */
#include "vrell/util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "vrell/debug.h"

using std::string;
using std::vector;

// Set while a StringPrintf call uses the shared buffer.
static bool inthread = false;

// The shared buffer: it grows to the longest result formed so far and keeps
// that size, so later calls of the same length take one formatting pass.
static vector<char>& printfBuffer() {
  // Two bytes to start; vsnprintf is always given one byte less than the size, so the last byte
  // stays zero.
  static vector<char> buf(2, 0);
  return buf;
}

string StringPrintf(const char* fmt, ...) {
  CHECK(!inthread);
  inthread = true;
  vector<char>& buf = printfBuffer();

  int done = 0;
  bool noresize = false;
  // A result needing size - 1 characters fills the limit exactly and looks like truncation, so the
  // buffer doubles. From size 2, "%d" of 5 gives done 1, the size becomes 4, and the next pass
  // ends.
  do {
    if (done != 0 && !noresize) buf.resize(buf.size() * 2, 0);
    va_list args;
    va_start(args, fmt);
    done = vsnprintf(buf.data(), buf.size() - 1, fmt, args);
    va_end(args);
    if (done < 0) {
      // The C library could not format (an unconvertible wide character,
      // say). Leave the buffer to the failure road, which formats too.
      inthread = false;
      CHECK(done >= 0);
    }
    // A longer result sizes the buffer to fit in one step. With size 2, "hello" gives done 5, the
    // size becomes 7, and done = -1 forces one more pass without doubling.
    if (done >= (int)buf.size()) {
      CHECK(noresize == false);
      // On truncation vsnprintf puts its terminator at size - 2.
      CHECK(buf[buf.size() - 2] == 0);
      buf.resize(done + 2, 0);
      done = -1;
      noresize = true;
    } else {
      CHECK(done < (int)buf.size());
    }
  } while (done == (int)buf.size() - 1 || done == -1);

  CHECK(done < (int)buf.size());
  string rv(buf.data(), done);
  CHECK(inthread);
  inthread = false;
  return rv;
}

string stringFromLongdouble(long double x) {
  std::ostringstream os;
  os << x;
  return os.str();
}

// Grouping counts the digits only, so a sign never gets a ',' of its own
// ("-123,456", not "-,123,456").
string prettyFloatFormat(float x) {
  string rv = StringPrintf("%.2f", x);
  while (rv.size() > 4 && rv[rv.size() - 1] != '.') rv.erase(rv.size() - 1);
  if (rv[rv.size() - 1] == '.') rv.erase(rv.size() - 1);
  if (rv.find('.') == string::npos) {
    int start = (rv[0] == '-') ? 1 : 0;
    int n = int(rv.size());
    // Grouping runs only when no point is left. "1234567" gets a comma at 4, then at 1:
    // "1,234,567".
    while (n - start > 3) {
      rv.insert(n - 3, ",");
      n -= 3;
    }
  }
  return rv;
}

void checkEndian() {
  float j = 12.0f;
  // 12.0f is 0x41400000, so its high byte 0x41 sits at index 3 only on a little-endian machine.
  CHECK(reinterpret_cast<unsigned char*>(&j)[3] == 65);
}

string rawstrFromFloat(float x) {
  checkEndian();
  unsigned char bytes[4];
  memcpy(bytes, &x, 4);
  string beef;
  for (int i = 0; i < 4; i++) beef += StringPrintf("%02x", bytes[i]);
  CHECK(beef.size() == 8);
  return beef;
}

float floatFromString(const string& x) {
  checkEndian();
  CHECK(x.size() == 8);
  unsigned char bytes[4];
  for (int i = 0; i < 4; i++) {
    int v = -1;
    // The bytes are read back two hex digits at a time from offset i * 2.
    CHECK(sscanf(x.c_str() + i * 2, "%2x", &v));
    CHECK(v >= 0 && v < 256);
    bytes[i] = (unsigned char)v;
  }
  float rv;
  memcpy(&rv, bytes, 4);
  // The round trip rejects any spelling but rawstrFromFloat's own, upper-case hex included.
  CHECK(rawstrFromFloat(rv) == x);
  return rv;
}

int roman_max() { return 38; }

string roman_number(int rid) {
  CHECK(rid >= 0);
  // The upper bound of 40 on rid + 1 keeps the numeral within XXXIX. For example, rid 13 becomes
  // 14, giving "X" and then "IV".
  rid++;
  CHECK(rid < 40);
  string rv;
  while (rid >= 10) {
    rv += "X";
    rid -= 10;
  }
  if (rid == 9) {
    rv += "IX";
    rid -= 9;
  }
  if (rid > 4) {
    rv += "V";
    rid -= 5;
  }
  if (rid == 4) {
    rv += "IV";
    rid -= 4;
  }
  rv += string(rid, 'I');
  return rv;
}

int modurot(int a, int b) {
  // Shifts a negative a by a positive multiple of b: a = -7, b = 3 adds 9 and gives 2.
  if (a < 0) a += b * (-a / b + 1);
  return a % b;
}

float lerp(float a, float b, float t) {
  float bt = b * t;
  return float(a * (1.0 - t) + bt);
}

bool withinEpsilon(float a, float b, float e) {
  CHECK(e >= 0);
  if (a == b) return true;
  // Compares by ratio, so e is relative: 0.99 against 1 gives q 0.99, which agrees for e >= 0.01.
  double q = double(a) / double(b);
  if (q < 0) return false;
  if (q > 1) q = 1 / q;
  return 1 - q <= e;
}

int fromHex(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  CHECK(0);
  return 0;
}

vector<float> stf(const vector<string>& tokens) {
  vector<float> rv;
  rv.reserve(tokens.size());
  // atof and atoi give 0 for text that does not start with a number.
  for (const string& t : tokens) rv.push_back(float(atof(t.c_str())));
  return rv;
}

vector<int> sti(const vector<string>& tokens) {
  vector<int> rv;
  rv.reserve(tokens.size());
  for (const string& t : tokens) rv.push_back(atoi(t.c_str()));
  return rv;
}
