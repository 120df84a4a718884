// String and number helpers.
#pragma once
#include <string>
#include <vector>

// vsnprintf into a new string of any length. Shares one buffer, so it may
// not be entered while another call is running.
std::string StringPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Six significant digits, general notation, as a default string stream.
std::string stringFromLongdouble(long double x);

// A short display form: three significant characters or so, thousands
// grouped with ',' ("3.14", "12.5", "1,234,567").
std::string prettyFloatFormat(float x);

// The lossless text of a float: the lower-case hex of its four bytes in
// memory order. floatFromString accepts exactly that form and nothing else.
std::string rawstrFromFloat(float x);
float floatFromString(const std::string& x);
// Floats must be little-endian IEEE single precision; fatal otherwise.
void checkEndian();

// roman_number(rid) is the upper-case numeral of rid + 1, for rid from 0 to
// roman_max().
int roman_max();
std::string roman_number(int rid);

// a modulo b in 0 .. b - 1, also for negative a; b must be positive.
int modurot(int a, int b);
// a * (1 - t) + b * t.
float lerp(float a, float b, float t);
// Whether a and b agree within the relative tolerance e (e >= 0): the
// quotient a / b, taken as its inverse when above 1, lies in [1 - e, 1].
// Values of opposite sign never agree; equal values always do.
bool withinEpsilon(float a, float b, float e);

// The value of one hex digit of either case; anything else is fatal.
int fromHex(char ch);

// atof (rounded to float) and atoi of every token; nothing is validated.
std::vector<float> stf(const std::vector<std::string>& tokens);
std::vector<int> sti(const std::vector<std::string>& tokens);
