// gl_bits_parse and gl_bits_format on arbitrary bytes: the last 32
// characters count, "1" sets a bit and every other byte clears it, and
// sixteen formatted bits parse back to the value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fatal_check.h"
#include "glbinding/gl_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const uint32_t value = gl_bits_parse(text, size);

  const size_t from = size > 32 ? size - 32 : 0;
  uint32_t want = 0;
  for (size_t i = from; i < size; i++)
    if (text[i] == '1') want |= 1u << (size - 1 - i);
  FUZZ_EXPECT(value == want);
  FUZZ_EXPECT(gl_bits_parse(text + from, size - from) == value);

  char out[17];
  gl_bits_format(value, out);
  FUZZ_EXPECT(out[16] == '\0');
  for (int k = 0; k < 16; k++) FUZZ_EXPECT(out[k] == '0' || out[k] == '1');
  FUZZ_EXPECT(gl_bits_parse(out, 16) == (value & 0xFFFFu));
  return 0;
}
