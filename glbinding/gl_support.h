// What the functions of the gl table share: argument tests and the two error
// texts, the numeric conversions, enumerant and mask strings, the readers of
// script tables into native arrays, and the buffers OpenGL keeps pointers to.
#pragma once

#include <GL/gl.h>

#include <cstddef>
#include <cstdint>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "glbinding/gl_enums.h"

// ---- Errors. Both raise and never return (the analyser and the compiler
// know that a path through them ends there); they are typed int so a
// function can `return` them.
// "incorrect argument to function 'gl.NAME'"
[[noreturn]] int gl_arg_error(lua_State* L, const char* name);
// "incorrect string argument to function 'gl.NAME'"
[[noreturn]] int gl_string_error(lua_State* L, const char* name);

// ---- Bounds: the most that one call may make the driver allocate (or
// walk through). A call over a bound raises, naming the bound and the
// argument, and calls nothing:
// "gl.NAME: VALUE UNIT (ARGUMENT) are over the bound of BOUND".
[[noreturn]] int gl_bound_error(lua_State* L, const char* name, double value, const char* unit,
                                const char* argument, double bound);
// Display lists that one call makes, deletes or calls.
constexpr GLint GL_BOUND_LISTS = 65536;
// Texture names that one call makes or names.
constexpr GLint GL_BOUND_TEXTURES = 65536;
// Texels on a side of a texture image.
constexpr GLint GL_BOUND_TEXTURE_SIDE = 4096;
// Values of a selection or feedback buffer.
constexpr GLint GL_BOUND_KEPT_BUFFER = 1 << 20;
// Vertices that one draw reads (DrawArrays, DrawElements) or evaluates
// (EvalMesh).
constexpr int64_t GL_BOUND_VERTICES = 1 << 20;

// ---- Argument tests, those of the standard library.
inline bool gl_is_string(lua_State* L, int i) { return lua_isstring(L, i) != 0; }
inline bool gl_is_number(lua_State* L, int i) { return lua_isnumber(L, i) != 0; }
inline bool gl_is_table(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
inline bool gl_is_boolean(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }

// ---- Numeric conversions.
// Truncation toward zero; numbers outside the int range are clamped to it
// (and NaN gives 0) so the conversion is defined for every script number.
inline GLint gl_trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<GLint>(v);
}
// The unsigned conversion: clamp to 0 .. 4294967295, then truncate.
inline GLuint gl_unsigned(double v) {
  if (!(v > 0.0)) return 0;  // also NaN
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<GLuint>(v);
}
// Truncated to an integer (clamped to 64 bits), then cut to the low bits.
inline uint64_t gl_trunc_bits(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return static_cast<uint64_t>(INT64_MAX);
  if (v <= -9.2e18) return static_cast<uint64_t>(INT64_MIN);
  return static_cast<uint64_t>(static_cast<int64_t>(v));
}

inline double gl_num(lua_State* L, int i) { return lua_tonumber(L, i); }
inline GLfloat gl_float(lua_State* L, int i) { return static_cast<GLfloat>(lua_tonumber(L, i)); }
inline GLint gl_int(lua_State* L, int i) { return gl_trunc(lua_tonumber(L, i)); }
inline GLuint gl_uint(lua_State* L, int i) { return gl_unsigned(lua_tonumber(L, i)); }
inline GLboolean gl_truth(lua_State* L, int i) { return lua_toboolean(L, i) ? GL_TRUE : GL_FALSE; }

// ---- Enumerants and masks.
// The string (or number, as its decimal text) at index converted to a value;
// comma-separated names are OR-ed together. GL_ENUM_NO_MATCH when nothing fits.
uint32_t gl_enum_parse(lua_State* L, int index);
// The same for the length bytes of text.
uint32_t gl_enum_text(const char* text, size_t length);
// Pushes the name of value, or nil.
void gl_push_enum_name(lua_State* L, uint32_t value);

// A string of "0" and "1", first character the highest bit. Every character
// other than "1" stands for a clear bit; only the last 32 characters count.
uint32_t gl_bits_parse(const char* text, size_t length);
// Sixteen characters, highest bit first, into out[0..15], out[16] = '\0'.
void gl_bits_format(uint32_t value, char out[17]);

// The mask argument forms (string of digits or number with the unsigned
// conversion); false when the argument is of neither type.
bool gl_read_mask(lua_State* L, int index, GLuint* mask);

// ---- Native arrays.
enum class GlType { Double, Float, Unsigned, UnsignedByte, EdgeFlag };

size_t gl_type_size(GlType type);

// A growable block of memory. Static ones are reused from call to call so the
// common paths allocate nothing; grow() raises a memory error if it fails.
struct GlBuffer {
  void* data = nullptr;
  size_t capacity = 0;  // bytes

  void* grow(lua_State* L, size_t bytes);
  void release();
  template <typename T>
  T* as() const {
    return static_cast<T*>(data);
  }
};

// Scratch buffers for the arrays of one call (a call may need up to three).
GlBuffer& gl_scratch(int slot);

// Reads the flat table at index into buf; returns the element count. At
// least min_count elements are stored: the ones the table lacks are zero, so
// an entry point reading a fixed number of values stays inside the array.
size_t gl_read_list(lua_State* L, int index, GlType type, GlBuffer& buf, size_t min_count = 0);

// Reads the table of rows at index into buf, row after row; false when the
// table or one of its rows is not a table. As gl_read_list for min_count.
bool gl_read_rows(lua_State* L, int index, GlType type, GlBuffer& buf, size_t* rows, size_t* width,
                  size_t min_count = 0);

// Grows buf to at least need elements of type, zeroing those from have on.
void* gl_pad(lua_State* L, GlBuffer& buf, GlType type, size_t have, size_t need);

// Pushes a new table holding values[0..count-1] as numbers at keys 1..count.
template <typename T>
void gl_push_list(lua_State* L, const T* values, size_t count) {
  lua_createtable(L, count > 0x7fffffff ? 0 : static_cast<int>(count), 0);
  for (size_t i = 0; i < count; ++i) {
    lua_pushnumber(L, static_cast<lua_Number>(values[i]));
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
}

// ---- Pixel blocks.
// Components per pixel that OpenGL reads or writes for a pixel format
// (unknown formats count 4, the most any format has).
int gl_format_components(GLenum format);
// Bytes OpenGL touches for a width x height block of the given components
// and component size under the current pack (pack = true) or unpack storage
// modes; bits = true for one-bit-per-pixel bitmaps. Saturates at SIZE_MAX.
size_t gl_pixel_bytes(bool pack, GLint width, GLint height, int components, size_t component_size,
                      bool bits);
// The most bytes a pixel block may take before a call refuses it.
constexpr size_t GL_PIXEL_BYTES_LIMIT = size_t(1) << 28;
// Raises the bound error of a pixel block of bytes bytes, the block given by
// argument.
[[noreturn]] int gl_pixel_bound_error(lua_State* L, const char* name, size_t bytes,
                                      const char* argument);

// ---- Buffers OpenGL keeps a pointer to.
// The six vertex-array buffers, the feedback and the selection buffer. Each
// keeps its block until a later call of its function has handed OpenGL the
// next one.
enum GlKept {
  GL_KEPT_COLOR,
  GL_KEPT_EDGE_FLAG,
  GL_KEPT_INDEX,
  GL_KEPT_NORMAL,
  GL_KEPT_TEXCOORD,
  GL_KEPT_VERTEX,
  GL_KEPT_FEEDBACK,
  GL_KEPT_SELECT,
  GL_KEPT_COUNT
};

struct GlKeptArray {
  GlBuffer buf;
  // The block OpenGL was handed before buf: no longer read, and reused by
  // the next call instead of a new allocation.
  GlBuffer spare;
  size_t count = 0;  // elements stored
  GlType type = GlType::Double;
};

GlKeptArray& gl_kept(GlKept which);
// Which kept array the pointer OpenGL reports is, or GL_KEPT_COUNT.
GlKept gl_kept_find(const void* pointer);

// Client arrays may have changed (a pointer call, an enable, a pop).
void gl_arrays_changed();
// Before glBegin: refresh the cached coverage while queries are allowed.
void gl_arrays_begin();
void gl_arrays_end();
// True when OpenGL may read elements first .. first+count-1 of every enabled
// client array: each is one of ours and holds them. A negative first passes
// only with no array enabled; count <= 0 reads nothing and always passes.
bool gl_arrays_cover(int64_t first, int64_t count);
