// The enumerant table, its lookups, the comma lists and the mask strings.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "glbinding/gl_support.h"

namespace {

// The lookups as the table defines them: a scan from the first row.
uint32_t scanFind(const std::string& name) {
  for (size_t i = 0; i < gl_enum_row_count(); ++i)
    if (name == gl_enum_row(i).name) return gl_enum_row(i).value;
  return GL_ENUM_NO_MATCH;
}

const char* scanName(uint32_t value) {
  for (size_t i = 0; i < gl_enum_row_count(); ++i)
    if (gl_enum_row(i).value == value) return gl_enum_row(i).name;
  return nullptr;
}

uint32_t find(const std::string& name) { return gl_enum_find(name.data(), name.size()); }

}  // namespace

TEST(GlEnums, TableHas587RowsAndIndexesAgreeWithScan) {
  ASSERT_EQ(gl_enum_row_count(), 587u);
  for (size_t i = 0; i < gl_enum_row_count(); ++i) {
    const GlEnumRow& row = gl_enum_row(i);
    EXPECT_EQ(find(row.name), scanFind(row.name)) << row.name;
    EXPECT_STREQ(gl_enum_name(row.value), scanName(row.value)) << row.name;
  }
  // The attribute-mask bits are the last 24 rows.
  EXPECT_STREQ(gl_enum_row(563).name, "CURRENT_BIT");
  EXPECT_STREQ(gl_enum_row(583).name, "ALL_ATTRIB_BITS");
  EXPECT_STREQ(gl_enum_row(586).name, "CLIENT_ALL_ATTRIB_BITS");
  EXPECT_STREQ(gl_enum_row(0).name, "VERSION_1_1");
}

TEST(GlEnums, ValueToNameWinners) {
  const struct {
    uint32_t value;
    const char* name;
  } winners[] = {
      {0x0, "POINTS"},
      {0x1, "VERSION_1_1"},
      {0x2, "LINE_LOOP"},
      {0x4, "TRIANGLES"},
      {0x8, "QUAD_STRIP"},
      {0x100, "ACCUM"},
      {0x200, "NEVER"},
      {0x400, "FRONT_LEFT"},
      {0x800, "EXP"},
      {0xBF1, "LOGIC_OP"},
      {0x1000, "TEXTURE_WIDTH"},
      {0x1003, "TEXTURE_COMPONENTS"},
      {0x2000, "S"},
      {0x4000, "LIGHT0"},
      {0x8074, "VERTEX_ARRAY"},
      {0x8093, "EDGE_FLAG_ARRAY_POINTER"},
      {0x807D, "VERTEX_ARRAY_COUNT_EXT"},
      {0x80E1, "BGRA_EXT"},
      {0xFFFFF, "ALL_ATTRIB_BITS"},
      {0xFFFFFFFF, "CLIENT_ALL_ATTRIB_BITS"},
  };
  for (const auto& w : winners) EXPECT_STREQ(gl_enum_name(w.value), w.name) << std::hex << w.value;
  EXPECT_EQ(gl_enum_name(0x12345), nullptr);
  EXPECT_EQ(gl_enum_name(GL_ENUM_NO_MATCH), nullptr);
}

TEST(GlEnums, ValuesMatchTheSystemHeader) {
  const struct {
    const char* name;
    uint32_t value;
  } samples[] = {
#define S(n) {#n, GL_##n}
      S(POINTS),
      S(TRIANGLES),
      S(QUADS),
      S(POLYGON),
      S(SRC_ALPHA),
      S(ONE_MINUS_SRC_ALPHA),
      S(TEXTURE_2D),
      S(TEXTURE_1D),
      S(MODELVIEW),
      S(PROJECTION),
      S(COLOR_BUFFER_BIT),
      S(DEPTH_BUFFER_BIT),
      S(STENCIL_BUFFER_BIT),
      S(ACCUM_BUFFER_BIT),
      S(BLEND),
      S(DEPTH_TEST),
      S(LIGHTING),
      S(LIGHT7),
      S(AMBIENT_AND_DIFFUSE),
      S(RGBA),
      S(LUMINANCE_ALPHA),
      S(FLOAT),
      S(DOUBLE),
      S(UNSIGNED_INT),
      S(2_BYTES),
      S(3_BYTES),
      S(4_BYTES),
      S(2D),
      S(3D),
      S(3D_COLOR),
      S(3D_COLOR_TEXTURE),
      S(4D_COLOR_TEXTURE),
      S(NO_ERROR),
      S(INVALID_ENUM),
      S(OUT_OF_MEMORY),
      S(TEXTURE_ENV),
      S(TEXTURE_ENV_MODE),
      S(MODULATE),
      S(ORDER),
      S(COEFF),
      S(DOMAIN),
      S(PIXEL_MAP_A_TO_A_SIZE),
      S(MAP2_VERTEX_4),
      S(FEEDBACK_BUFFER_TYPE),
      S(SELECTION_BUFFER_SIZE),
      S(POLYGON_OFFSET_FILL),
      S(T4F_C4F_N3F_V4F),
      S(RGBA16),
      S(TEXTURE_BINDING_2D),
      S(CLIENT_VERTEX_ARRAY_BIT),
      S(SCISSOR_BIT),
      S(CLIENT_ALL_ATTRIB_BITS),
      S(LOGIC_OP),
      S(INDEX_LOGIC_OP),
      S(TEXTURE_COMPONENTS),
      S(TEXTURE_INTERNAL_FORMAT),
      S(EDGE_FLAG_ARRAY_POINTER),
      S(REPEAT),
      S(CLAMP),
      S(EYE_PLANE),
      S(SPHERE_MAP),
      S(VERSION_1_1),
#undef S
      {"ALL_ATTRIB_BITS", 0xFFFFF},  // the OpenGL 1.1 value; newer headers widen it
      {"BGR_EXT", 0x80E0},
      {"COLOR_TABLE_FORMAT_EXT", 0x80D8},
      {"COLOR_TABLE_INTENSITY_SIZE_EXT", 0x80DF},
      {"COLOR_INDEX16_EXT", 0x80E7},
      {"FOG_SPECULAR_TEXTURE_WIN", 0x80EC},
      {"EXT_paletted_texture", 1},
      {"TEXTURE_COORD_ARRAY_COUNT_EXT", 0x808B},
      {"NORMAL_ARRAY_EXT", 0x8075},
  };
  for (const auto& s : samples) EXPECT_EQ(find(s.name), s.value) << s.name;
}

TEST(GlEnums, FindIsExact) {
  for (const char* name : {"blend", "GL_BLEND", "BLEND ", " BLEND", "BLENDX", "", "BLEN", "3042"})
    EXPECT_EQ(find(name), GL_ENUM_NO_MATCH) << '"' << name << '"';
  EXPECT_EQ(gl_enum_find("BLENDING", 5), static_cast<uint32_t>(GL_BLEND));  // length counts
}

TEST(GlEnums, ParseCommaLists) {
  lua_State* L = luaL_newstate();
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"TRIANGLES", 4},
      {"COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT", 0x4100},
      {"COLOR_BUFFER_BIT,NOTHING", 0x4000},
      {"COLOR_BUFFER_BIT, DEPTH_BUFFER_BIT", 0x4000},  // the blank begins the piece
      {"ZERO,NOTHING", GL_ENUM_NO_MATCH},              // nothing accumulated
      {"NOTHING", GL_ENUM_NO_MATCH},
      {"", GL_ENUM_NO_MATCH},
      {",TRIANGLES", 4},
      {"TRIANGLES,", 4},
      {"NOTHING,TRIANGLES", 4},
      {"LINES,,TRIANGLES", 1},  // the second comma starts the piece ",TRIANGLES"
      {"LINES,,,TRIANGLES", 5},
      {"COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT,STENCIL_BUFFER_BIT", 0x4500},
      {"ZERO,ONE", 1},
      {"POINTS", 0},
      {"2D", 0x600},
  };
  for (const auto& c : cases) {
    lua_pushstring(L, c.text);
    EXPECT_EQ(gl_enum_parse(L, -1), c.value) << '"' << c.text << '"';
    lua_pop(L, 1);
  }
  lua_pushnumber(L, 3042);  // a number is its decimal text
  EXPECT_EQ(gl_enum_parse(L, -1), GL_ENUM_NO_MATCH);
  lua_close(L);
}

// Parsed strings are remembered by the address of their text, but an
// address comes back for other bytes once a string is collected: every text
// below is written over the one before it in the same buffer, and each is
// parsed twice, the second time from what the first one left behind.
TEST(GlEnums, ParseGoesByTheBytesAtAReusedAddress) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"BLEND", GL_BLEND},
      {"BLENC", GL_ENUM_NO_MATCH},  // same length, last byte differs
      {"CLEND", GL_ENUM_NO_MATCH},  // first byte
      {"BLEND", GL_BLEND},
      {"2D", 0x600},
      {"3D", 0x601},
      {"CCW", 0x901},
      {"CAW", GL_ENUM_NO_MATCH},  // middle byte of three
      {"LESS", 0x201},
      {"LEST", GL_ENUM_NO_MATCH},
      {"CURRENT_RASTER_INDEX", 0xB05},
      {"CURRENT_RASTEX_INDEX", GL_ENUM_NO_MATCH},  // inside the second word
      {"COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT", 0x4100},
      {"COLOR_BUFFER_BIT,DEPTH_BUFFER_BIX", 0x4000},
      {"COLOR_BUFFER_BIT.DEPTH_BUFFER_BIT", GL_ENUM_NO_MATCH},
      {"COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT,STENCIL_BUFFER_BIT,ACCUM_BUFFER_BIT", 0x4700},
      {"COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT,STENCIL_BUFFER_BIT,ACCUM_BUFFER_BIX", 0x4500},
      {"", GL_ENUM_NO_MATCH},
  };
  char buffer[80];
  for (const auto& c : cases) {
    const size_t length = std::strlen(c.text);
    ASSERT_LT(length, sizeof buffer);
    std::memcpy(buffer, c.text, length + 1);
    EXPECT_EQ(gl_enum_text(buffer, length), c.value) << '"' << c.text << '"';
    EXPECT_EQ(gl_enum_text(buffer, length), c.value) << '"' << c.text << "\" again";
  }
}

TEST(GlEnums, MaskStrings) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"1010", 10},
      {"0000000011111111", 255},
      {"", 0},
      {"1", 1},
      {"1x1", 5},
      {"2222", 0},
      {"1111111111111111111111111111111111111111", 0xFFFFFFFFu},
      {"10000000000000000000000000000000001", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gl_bits_parse(c.text, std::strlen(c.text)), c.value) << c.text;
  // The parse reads exactly the length it is given.
  EXPECT_EQ(gl_bits_parse("1111", 2), 3u);
  char text[17];
  gl_bits_format(255, text);
  EXPECT_STREQ(text, "0000000011111111");
  gl_bits_format(0x18001, text);  // bits above 15 do not show
  EXPECT_STREQ(text, "1000000000000001");
}

TEST(GlEnums, ReadersLeaveTheStackAsTheyFoundIt) {
  lua_State* L = luaL_newstate();
  lua_createtable(L, 1000, 0);
  for (int i = 1; i <= 1000; ++i) {
    lua_pushnumber(L, i * 0.5);
    lua_rawseti(L, -2, i);
  }
  GlBuffer buf;
  const int top = lua_gettop(L);
  EXPECT_EQ(gl_read_list(L, -1, GlType::Double, buf), 1000u);
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_DOUBLE_EQ(buf.as<GLdouble>()[999], 500.0);
  size_t rows = 0, width = 0;
  EXPECT_FALSE(gl_read_rows(L, -1, GlType::Double, buf, &rows, &width));
  EXPECT_EQ(lua_gettop(L), top);

  // Rows: a short row yields zeros, a long one is cut to the first's width.
  luaL_dostring(L, "return {{1,2,3},{4},{5,6,7,8}}");
  EXPECT_TRUE(gl_read_rows(L, -1, GlType::Float, buf, &rows, &width));
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(width, 3u);
  const float expect[] = {1, 2, 3, 4, 0, 0, 5, 6, 7};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(buf.as<GLfloat>()[i], expect[i]) << i;
  EXPECT_EQ(lua_gettop(L), top + 1);

  // Element conversions: bytes keep the low 8 bits, the unsigned reader
  // clamps, edge flags are truth values, non-numbers give 0.
  luaL_dostring(L, "return {257.9, -1, 'x', true}");
  gl_read_list(L, -1, GlType::UnsignedByte, buf);
  EXPECT_EQ(buf.as<GLubyte>()[0], 1);
  EXPECT_EQ(buf.as<GLubyte>()[1], 255);
  EXPECT_EQ(buf.as<GLubyte>()[2], 0);
  gl_read_list(L, -1, GlType::Unsigned, buf);
  EXPECT_EQ(buf.as<GLuint>()[0], 257u);
  EXPECT_EQ(buf.as<GLuint>()[1], 0u);
  gl_read_list(L, -1, GlType::EdgeFlag, buf);
  EXPECT_EQ(buf.as<GLubyte>()[2], 1);  // 'x' is true
  EXPECT_EQ(buf.as<GLubyte>()[3], 1);
  // Padding to a fixed count with zeros.
  EXPECT_EQ(gl_read_list(L, -1, GlType::Double, buf, 8), 4u);
  EXPECT_EQ(buf.as<GLdouble>()[7], 0.0);
  buf.release();
  lua_close(L);
}

TEST(GlEnums, NumericConversions) {
  EXPECT_EQ(gl_trunc(-2.7), -2);
  EXPECT_EQ(gl_trunc(2.7), 2);
  EXPECT_EQ(gl_trunc(1e300), 2147483647);
  EXPECT_EQ(gl_trunc(0.0 / 0.0), 0);
  EXPECT_EQ(gl_unsigned(-5), 0u);
  EXPECT_EQ(gl_unsigned(5e9), 4294967295u);
  EXPECT_EQ(gl_unsigned(7.9), 7u);
}
