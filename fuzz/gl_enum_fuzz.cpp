// gl_enum_parse and gl_enum_find on arbitrary bytes (zero bytes and commas
// included), held by the script state as a string and, for eight bytes, as a
// number too. A name converts to the value of the first row of that exact
// name; a comma list ORs the pieces that name rows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fatal_check.h"
#include "glbinding/gl_support.h"

namespace {

// The first row named exactly by the bytes, by a plain scan of the table.
uint32_t scan(const char* text, size_t length) {
  for (size_t i = 0; i < gl_enum_row_count(); i++) {
    const char* name = gl_enum_row(i).name;
    if (strlen(name) == length && memcmp(name, text, length) == 0) return gl_enum_row(i).value;
  }
  return GL_ENUM_NO_MATCH;
}

// The comma list as the scripts write it: a comma right after a separating
// comma belongs to the next name.
uint32_t reference(const std::string& s) {
  if (s.find(',') == std::string::npos) return scan(s.data(), s.size());
  uint32_t acc = 0;
  size_t start = 0;
  bool first = true;
  for (size_t j = 0; j < s.size(); j++) {
    if (s[j] == ',' && (first || j > start)) {
      uint32_t v = scan(s.data() + start, j - start);
      if (v != GL_ENUM_NO_MATCH) acc |= v;
      start = j + 1;
      first = false;
    }
  }
  uint32_t last = scan(s.data() + start, s.size() - start);
  if (last != GL_ENUM_NO_MATCH) return acc | last;
  return acc != 0 ? acc : GL_ENUM_NO_MATCH;
}

lua_State* state() {
  static lua_State* L = [] {
    lua_State* s = luaL_newstate();
    // Every row's name finds its value (the first row of the name), and every
    // value's name belongs to the first row holding that value.
    for (size_t i = 0; i < gl_enum_row_count(); i++) {
      const GlEnumRow& row = gl_enum_row(i);
      FUZZ_EXPECT(gl_enum_find(row.name, strlen(row.name)) == scan(row.name, strlen(row.name)));
      const char* name = gl_enum_name(row.value);
      FUZZ_EXPECT(name != nullptr);
      for (size_t k = 0; k < gl_enum_row_count(); k++)
        if (gl_enum_row(k).value == row.value) {
          FUZZ_EXPECT(strcmp(gl_enum_row(k).name, name) == 0);
          break;
        }
    }
    return s;
  }();
  return L;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = state();
  const std::string text(reinterpret_cast<const char*>(data), size);
  FUZZ_EXPECT(gl_enum_find(text.data(), text.size()) == scan(text.data(), text.size()));
  lua_pushlstring(L, text.data(), text.size());
  FUZZ_EXPECT(gl_enum_parse(L, -1) == reference(text));
  lua_settop(L, 0);
  if (size == sizeof(double)) {
    double number;
    memcpy(&number, data, sizeof number);
    lua_pushnumber(L, number);
    size_t length = 0;
    const char* shown = lua_tolstring(L, -1, &length);  // what the parser reads
    std::string copy(shown, length);
    lua_settop(L, 0);
    lua_pushnumber(L, number);
    FUZZ_EXPECT(gl_enum_parse(L, -1) == reference(copy));
    lua_settop(L, 0);
  }
  gl_push_enum_name(L, gl_enum_parse(L, 1));  // index 1 is empty: no match, nil
  FUZZ_EXPECT(lua_isnil(L, -1));
  lua_settop(L, 0);
  return 0;
}
