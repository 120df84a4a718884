// The enumerant table of the gl table: OpenGL 1.1 constant names without the
// GL_ prefix, with name-to-value and value-to-name lookups over hash indexes
// built at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

// What every name-to-value conversion gives for a string naming no row.
constexpr uint32_t GL_ENUM_NO_MATCH = 0xFFFFFFFEu;

struct GlEnumRow {
  const char* name;
  uint32_t value;
};

// The rows in table order; the order decides which name a value maps back to.
size_t gl_enum_row_count();
const GlEnumRow& gl_enum_row(size_t index);

// The value of the row named exactly by the length bytes of text (same case,
// no trimming), or GL_ENUM_NO_MATCH. With duplicate names the first row wins.
uint32_t gl_enum_find(const char* text, size_t length);

// The name of the first row holding value, or nullptr.
const char* gl_enum_name(uint32_t value);
