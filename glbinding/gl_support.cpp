#include "glbinding/gl_support.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Raises the value on top of the stack. lua_error unwinds to the protected
// call and never comes back, though its declaration does not say so.
[[noreturn]] void raise_top(lua_State* L) {
  lua_error(L);
  std::abort();
}

}  // namespace

// The texts carry no position: the raising function is ours, not a script's.
int gl_arg_error(lua_State* L, const char* name) {
  lua_pushfstring(L, "incorrect argument to function 'gl.%s'", name);
  raise_top(L);
}

int gl_string_error(lua_State* L, const char* name) {
  lua_pushfstring(L, "incorrect string argument to function 'gl.%s'", name);
  raise_top(L);
}

int gl_bound_error(lua_State* L, const char* name, double value, const char* unit,
                   const char* argument, double bound) {
  char text[256];
  snprintf(text, sizeof text, "gl.%s: %.0f %s (%s) are over the bound of %.0f", name, value, unit,
           argument, bound);
  lua_pushstring(L, text);
  raise_top(L);
}

int gl_pixel_bound_error(lua_State* L, const char* name, size_t bytes, const char* argument) {
  gl_bound_error(L, name, static_cast<double>(bytes), "bytes of pixels", argument,
                 static_cast<double>(GL_PIXEL_BYTES_LIMIT));
}

namespace {

// The value of a whole enumerant string, commas and all.
uint32_t parse_text(const char* text, size_t length) {
  const char* end = text + length;
  const char* comma = static_cast<const char*>(std::memchr(text, ',', length));
  if (comma == nullptr) return gl_enum_find(text, length);

  // Pieces before each comma are OR-ed in when they name a row; the
  // character right after a comma is never a separator itself.
  uint32_t accumulated = 0;
  const char* piece = text;
  while (comma != nullptr) {
    const uint32_t value = gl_enum_find(piece, static_cast<size_t>(comma - piece));
    if (value != GL_ENUM_NO_MATCH) accumulated |= value;
    piece = comma + 1;
    const char* search = piece < end ? piece + 1 : end;
    comma =
        search < end
            ? static_cast<const char*>(std::memchr(search, ',', static_cast<size_t>(end - search)))
            : nullptr;
  }
  const uint32_t last = gl_enum_find(piece, static_cast<size_t>(end - piece));
  if (last != GL_ENUM_NO_MATCH) return accumulated | last;
  return accumulated != 0 ? accumulated : GL_ENUM_NO_MATCH;
}

inline uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t load4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The n (at least 1) bytes at a and b are the same; reads only bytes
// 0 .. n-1 of each.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8)
      if (load8(a + i) != load8(b + i)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

// Scripts pass the same few enumerant strings over and over, and Lua keeps
// one copy of each string, so the address of the text picks a slot that the
// next call with that string finds again. The slot holds the text itself and
// is trusted only when the bytes match: an address may come back for another
// string once the first is collected, and the result depends on the bytes
// alone.
struct ParsedText {
  uint32_t length = 0;  // 0: an empty slot
  uint32_t value = 0;
  char text[56] = {};
};
constexpr size_t kParsedSlots = 64;
// At namespace scope and constant-initialized: no guard on each call.
ParsedText parsed_slots[kParsedSlots];

inline ParsedText& parsed_slot(const char* text) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(text);
  return parsed_slots[((address >> 4) ^ (address >> 10)) & (kParsedSlots - 1)];
}

}  // namespace

uint32_t gl_enum_text(const char* text, size_t length) {
  ParsedText& slot = parsed_slot(text);
  if (length != 0 && slot.length == length && same_bytes(slot.text, text, length))
    return slot.value;
  const uint32_t value = parse_text(text, length);
  if (length > 0 && length <= sizeof slot.text) {
    std::memcpy(slot.text, text, length);
    slot.length = static_cast<uint32_t>(length);
    slot.value = value;
  }
  return value;
}

uint32_t gl_enum_parse(lua_State* L, int index) {
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  if (text == nullptr) return GL_ENUM_NO_MATCH;
  return gl_enum_text(text, length);
}

void gl_push_enum_name(lua_State* L, uint32_t value) {
  const char* name = gl_enum_name(value);
  if (name != nullptr)
    lua_pushstring(L, name);
  else
    lua_pushnil(L);
}

uint32_t gl_bits_parse(const char* text, size_t length) {
  uint32_t value = 0;
  for (size_t i = 0; i < length; ++i) value = (value << 1) | (text[i] == '1' ? 1u : 0u);
  return value;
}

void gl_bits_format(uint32_t value, char out[17]) {
  for (int k = 0; k < 16; ++k) out[k] = (value & (1u << (15 - k))) ? '1' : '0';
  out[16] = '\0';
}

bool gl_read_mask(lua_State* L, int index, GLuint* mask) {
  switch (lua_type(L, index)) {
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, index, &length);
      *mask = gl_bits_parse(text, length);
      return true;
    }
    case LUA_TNUMBER: *mask = gl_unsigned(lua_tonumber(L, index)); return true;
    default: return false;
  }
}

size_t gl_type_size(GlType type) {
  switch (type) {
    case GlType::Double: return sizeof(GLdouble);
    case GlType::Float: return sizeof(GLfloat);
    case GlType::Unsigned: return sizeof(GLuint);
    case GlType::UnsignedByte: return sizeof(GLubyte);
    case GlType::EdgeFlag: return sizeof(GLboolean);
  }
  return 1;
}

void* GlBuffer::grow(lua_State* L, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  // Exact sizes, so that the sanitizer sees any read or write past the
  // bytes a call asked for.
  if (bytes == 0) bytes = 1;
  if (bytes == capacity && data != nullptr) return data;
  const size_t wanted = bytes;
#else
  if (bytes <= capacity && data != nullptr) return data;
  size_t wanted = capacity * 2;
  if (wanted < bytes) wanted = bytes;
  if (wanted < 64) wanted = 64;
#endif
  void* grown = std::realloc(data, wanted);
  if (grown == nullptr) {
    lua_pushliteral(L, "not enough memory");
    raise_top(L);
  }
  data = grown;
  capacity = wanted;
  return data;
}

void GlBuffer::release() {
  std::free(data);
  data = nullptr;
  capacity = 0;
}

GlBuffer& gl_scratch(int slot) {
  static GlBuffer scratch[3];
  return scratch[slot];
}

namespace {

int absolute(lua_State* L, int index) {
  return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

// Converts the value on top of the stack into element i of base.
inline void store_top(lua_State* L, GlType type, void* base, size_t i) {
  switch (type) {
    case GlType::Double: static_cast<GLdouble*>(base)[i] = lua_tonumber(L, -1); break;
    case GlType::Float:
      static_cast<GLfloat*>(base)[i] = static_cast<GLfloat>(lua_tonumber(L, -1));
      break;
    case GlType::Unsigned: static_cast<GLuint*>(base)[i] = gl_unsigned(lua_tonumber(L, -1)); break;
    case GlType::UnsignedByte:
      static_cast<GLubyte*>(base)[i] =
          static_cast<GLubyte>(gl_trunc_bits(lua_tonumber(L, -1)) & 0xFFu);
      break;
    case GlType::EdgeFlag: static_cast<GLboolean*>(base)[i] = lua_toboolean(L, -1) ? 1 : 0; break;
  }
}

void* prepare(lua_State* L, GlType type, GlBuffer& buf, size_t count, size_t min_count) {
  const size_t size = gl_type_size(type);
  const size_t stored = count > min_count ? count : min_count;
  unsigned char* base = static_cast<unsigned char*>(buf.grow(L, stored * size));
  if (stored > count) std::memset(base + count * size, 0, (stored - count) * size);
  return base;
}

// Reads elements first + 1 to first + count of the list at index into out
// as lua_tonumber converts them: runs of numbers in one call, anything else
// (strings that convert, values that give 0) one by one.
void read_doubles(lua_State* L, int index, size_t first, size_t count, GLdouble* out) {
  size_t i = 0;
  while (i < count) {
    const size_t left = count - i;
    const int run = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    i += static_cast<size_t>(
        lua_rawgetnumbers(L, index, static_cast<int>(first + i + 1), run, out + i));
    if (i == count) break;
    lua_rawgeti(L, index, static_cast<int>(first + i + 1));
    out[i++] = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
}

}  // namespace

size_t gl_read_list(lua_State* L, int index, GlType type, GlBuffer& buf, size_t min_count) {
  index = absolute(L, index);
  const size_t count = lua_objlen(L, index);
  void* base = prepare(L, type, buf, count, min_count);
  if (type == GlType::Double) {
    read_doubles(L, index, 0, count, static_cast<GLdouble*>(base));
    return count;
  }
  if (type == GlType::Float) {
    GLfloat* out = static_cast<GLfloat*>(base);
    GLdouble chunk[256];
    for (size_t i = 0; i < count; i += 256) {
      const size_t n = count - i < 256 ? count - i : 256;
      read_doubles(L, index, i, n, chunk);
      for (size_t k = 0; k < n; ++k) out[i + k] = static_cast<GLfloat>(chunk[k]);
    }
    return count;
  }
  for (size_t i = 0; i < count; ++i) {
    lua_rawgeti(L, index, static_cast<int>(i + 1));
    store_top(L, type, base, i);
    lua_pop(L, 1);
  }
  return count;
}

void* gl_pad(lua_State* L, GlBuffer& buf, GlType type, size_t have, size_t need) {
  const size_t size = gl_type_size(type);
  if (need <= have) return buf.grow(L, (have > 0 ? have : 1) * size);
  unsigned char* base = static_cast<unsigned char*>(buf.grow(L, need * size));
  std::memset(base + have * size, 0, (need - have) * size);
  return base;
}

bool gl_read_rows(lua_State* L, int index, GlType type, GlBuffer& buf, size_t* rows, size_t* width,
                  size_t min_count) {
  index = absolute(L, index);
  if (lua_type(L, index) != LUA_TTABLE) return false;
  const size_t row_count = lua_objlen(L, index);
  lua_rawgeti(L, index, 1);
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    return false;
  }
  const size_t row_width = lua_objlen(L, -1);
  lua_pop(L, 1);
  void* base = prepare(L, type, buf, row_count * row_width, min_count);
  for (size_t i = 0; i < row_count; ++i) {
    lua_rawgeti(L, index, static_cast<int>(i + 1));
    if (lua_type(L, -1) != LUA_TTABLE) {
      lua_pop(L, 1);
      return false;
    }
    if (type == GlType::Double) {
      read_doubles(L, lua_gettop(L), 0, row_width, static_cast<GLdouble*>(base) + i * row_width);
    } else {
      for (size_t j = 0; j < row_width; ++j) {
        lua_rawgeti(L, -1, static_cast<int>(j + 1));
        store_top(L, type, base, i * row_width + j);
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 1);
  }
  *rows = row_count;
  *width = row_width;
  return true;
}

int gl_format_components(GLenum format) {
  switch (format) {
    case GL_COLOR_INDEX:
    case GL_STENCIL_INDEX:
    case GL_DEPTH_COMPONENT:
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_ALPHA:
    case GL_LUMINANCE: return 1;
    case GL_LUMINANCE_ALPHA: return 2;
    case GL_RGB:
    case 0x80E0 /* BGR_EXT */: return 3;
    default: return 4;
  }
}

size_t gl_pixel_bytes(bool pack, GLint width, GLint height, int components, size_t component_size,
                      bool bits) {
  if (width <= 0 || height <= 0) return 0;
  // Conservative starting values in case a query is refused.
  GLint row_length = 0, skip_rows = 0, skip_pixels = 0, alignment = 8;
  glGetIntegerv(pack ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH, &row_length);
  glGetIntegerv(pack ? GL_PACK_SKIP_ROWS : GL_UNPACK_SKIP_ROWS, &skip_rows);
  glGetIntegerv(pack ? GL_PACK_SKIP_PIXELS : GL_UNPACK_SKIP_PIXELS, &skip_pixels);
  glGetIntegerv(pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT, &alignment);
  if (row_length < 0) row_length = 0;
  if (skip_rows < 0) skip_rows = 0;
  if (skip_pixels < 0) skip_pixels = 0;
  if (alignment < 1) alignment = 8;
  using wide = unsigned __int128;
  const wide groups = static_cast<wide>(row_length > 0 ? row_length : width);
  const wide a = static_cast<wide>(alignment);
  wide stride, tail;
  if (bits) {
    stride = ((groups + 7) / 8 + a - 1) / a * a;
    tail = (static_cast<wide>(skip_pixels) + static_cast<wide>(width) + 7) / 8;
  } else {
    const wide element = static_cast<wide>(components) * component_size;
    const wide row = groups * element;
    stride = component_size >= static_cast<size_t>(alignment) ? row : (row + a - 1) / a * a;
    tail = (static_cast<wide>(skip_pixels) + static_cast<wide>(width)) * element;
  }
  const wide total = (static_cast<wide>(skip_rows) + static_cast<wide>(height)) * stride + tail;
  return total > static_cast<wide>(SIZE_MAX) ? SIZE_MAX : static_cast<size_t>(total);
}

GlKeptArray& gl_kept(GlKept which) {
  static GlKeptArray kept[GL_KEPT_COUNT];
  return kept[which];
}

GlKept gl_kept_find(const void* pointer) {
  if (pointer == nullptr) return GL_KEPT_COUNT;
  for (int k = 0; k < GL_KEPT_COUNT; ++k)
    if (gl_kept(static_cast<GlKept>(k)).buf.data == pointer) return static_cast<GlKept>(k);
  return GL_KEPT_COUNT;
}

namespace {

// What draw calls may read: the fewest elements any enabled client array
// holds, recomputed from OpenGL's state after anything that can change it.
// Queries are refused between glBegin and glEnd, so the value is refreshed
// before glBegin and only read inside.
struct Coverage {
  bool dirty = true;
  bool inside = false;
  int64_t elements = 0;
};

Coverage& coverage() {
  static Coverage c;
  return c;
}

int64_t compute_coverage() {
  struct ClientArray {
    GLenum state;  // the enable state
    GLenum pointer;
    GLenum size_state;  // 0: fixed size below
    GLint fixed_size;
    GlKept kept;
  };
  static const ClientArray client_arrays[] = {
      {GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_POINTER, GL_VERTEX_ARRAY_SIZE, 0, GL_KEPT_VERTEX},
      {GL_NORMAL_ARRAY, GL_NORMAL_ARRAY_POINTER, 0, 3, GL_KEPT_NORMAL},
      {GL_COLOR_ARRAY, GL_COLOR_ARRAY_POINTER, GL_COLOR_ARRAY_SIZE, 0, GL_KEPT_COLOR},
      {GL_INDEX_ARRAY, GL_INDEX_ARRAY_POINTER, 0, 1, GL_KEPT_INDEX},
      {GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_POINTER, GL_TEXTURE_COORD_ARRAY_SIZE, 0,
       GL_KEPT_TEXCOORD},
      {GL_EDGE_FLAG_ARRAY, GL_EDGE_FLAG_ARRAY_POINTER, 0, 1, GL_KEPT_EDGE_FLAG},
  };
  // Arrays of later OpenGL versions that a combined enumerant can enable;
  // no gl function sets their pointers, so nothing may be drawn with them.
  static const GLenum foreign[] = {0x8457 /* FOG_COORD_ARRAY */,
                                   0x845E /* SECONDARY_COLOR_ARRAY */};
  for (GLenum array : foreign)
    if (glIsEnabled(array)) return 0;

  int64_t elements = INT64_MAX;
  for (const ClientArray& array : client_arrays) {
    if (!glIsEnabled(array.state)) continue;
    void* pointer = nullptr;
    glGetPointerv(array.pointer, &pointer);
    const GlKeptArray& kept = gl_kept(array.kept);
    if (pointer == nullptr || pointer != kept.buf.data) return 0;
    GLint size = array.fixed_size;
    if (array.size_state != 0) glGetIntegerv(array.size_state, &size);
    if (size <= 0) return 0;
    const int64_t available = static_cast<int64_t>(kept.count / static_cast<size_t>(size));
    if (available < elements) elements = available;
  }
  return elements;
}

}  // namespace

void gl_arrays_changed() { coverage().dirty = true; }

void gl_arrays_begin() {
  Coverage& c = coverage();
  if (c.dirty && !c.inside) {
    c.elements = compute_coverage();
    c.dirty = false;
  }
  c.inside = true;
}

void gl_arrays_end() { coverage().inside = false; }

bool gl_arrays_cover(int64_t first, int64_t count) {
  if (count <= 0) return true;
  Coverage& c = coverage();
  if (c.dirty) {
    if (c.inside) return false;
    c.elements = compute_coverage();
    c.dirty = false;
  }
  if (c.elements == INT64_MAX) return true;  // no array enabled
  return first >= 0 && first + count <= c.elements;
}
