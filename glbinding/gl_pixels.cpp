// Pixel rectangles, bitmaps, stipples, textures and their parameters.
#include "glbinding/gl_functions.h"

#include <cstdio>
#include <cstring>

namespace {

// The bytes of a width x height block of floats of the given components
// under the pack or unpack modes, and the floats that hold them.
size_t block_bytes(bool pack, GLint width, GLint height, int components) {
  // Passes the size of one float per component and false for the last flag of gl_pixel_bytes;
  // Bitmap and the stipple calls pass 1 and true instead.
  return gl_pixel_bytes(pack, width, height, components, sizeof(GLfloat), false);
}
// Rounds up, so a partial last float still gets room: with 4-byte floats, 10 bytes give (10 + 3) /
// 4 = 3 floats.
size_t floats_of(size_t bytes) { return (bytes + sizeof(GLfloat) - 1) / sizeof(GLfloat); }

// Components per pixel by format where the functions name them: RGB 3,
// RGBA 4, LUMINANCE_ALPHA 2, every other format 1.
int named_components(GLenum format) {
  // TexSubImage divides a row by this count to get its width in pixels: a row of 12 floats in RGB
  // gives 4 pixels.
  switch (format) {
    case GL_RGB: return 3;
    case GL_RGBA: return 4;
    case GL_LUMINANCE_ALPHA: return 2;
    default: return 1;
  }
}

// The pixel table of TexImage and TexSubImage, read as rows when it is a
// table of rows. width_divisor turns a row width (or element count) into
// pixels. Pads the block so OpenGL's read of width x height pixels of the
// format stays inside it. Returns 0, or raises the bound error of a block
// beyond the limit and, with texture_sides, of a side over the texture's
// bound.
struct Pixels {
  // True when the table was read as rows, which selects the 2-D OpenGL call; false for a flat list
  // and the 1-D call.
  bool rows = false;
  GLint width = 0;
  // A flat list is one row, so height stays 1 unless rows are read.
  GLint height = 1;
};

// Tries the table as rows first, then as a flat list, then checks the bounds, then pads scratch
// buffer 0. A nonzero return is the error call's result, which the caller passes straight back.
int read_pixels_table(lua_State* L, const char* FN, int index, GLint width_divisor, GLenum format,
                      bool texture_sides, Pixels* out) {
  GlBuffer& buf = gl_scratch(0);
  size_t rows = 0, width = 0, have;
  // For rows, width is the element count per row divided by width_divisor: 2 rows of 12 floats
  // with divisor 3 give width 4, height 2 and have 24.
  if (gl_read_rows(L, index, GlType::Float, buf, &rows, &width)) {
    out->rows = true;
    out->width = static_cast<GLint>(width) / width_divisor;
    out->height = static_cast<GLint>(rows);
    have = rows * width;
  } else {
    // For a flat list, 12 floats with divisor 3 give width 4 and height 1; integer division drops
    // a remainder, so 13 floats also give 4.
    have = gl_read_list(L, index, GlType::Float, buf);
    out->rows = false;
    out->width = static_cast<GLint>(have) / width_divisor;
    out->height = 1;
  }
  // Only TexImage asks for the side bound; TexSubImage checks only the byte limit.
  if (texture_sides) {
    GL_WITHIN(out->width, GL_BOUND_TEXTURE_SIDE, "texels on a side", "the pixels' width");
    GL_WITHIN(out->height, GL_BOUND_TEXTURE_SIDE, "texels on a side", "the pixels' height");
  }
  // Sized by the format's component count under the unpack modes, not by width_divisor, so the
  // padding covers what OpenGL actually reads.
  const size_t bytes = block_bytes(false, out->width, out->height, gl_format_components(format));
  if (bytes > GL_PIXEL_BYTES_LIMIT) return gl_pixel_bound_error(L, FN, bytes, "the pixels");
  // Extends the buffer from the have values read to the floats the block needs, so OpenGL's read
  // stays inside it.
  gl_pad(L, buf, GlType::Float, have, floats_of(bytes));
  return 0;
}

// Pushes values of a float-array query: count of them.
int push_floats(lua_State* L, const GLfloat* values, size_t count) {
  // Returns 1 because one result, the list, is on the stack.
  gl_push_list(L, values, count);
  return 1;
}

}  // namespace

// ---- Pixel rectangles.

namespace {

// The pixel block of DrawPixels and ReadPixels: its width and height at
// arguments first and first + 1 (the arguments before them are numbers
// too), then the format, then the table, read into scratch buffer 0 with
// room for every pixel OpenGL touches under the pack or unpack modes.
struct Block {
  GLint width, height;
  GLenum format;
  size_t length;  // the table's
  // Points into scratch buffer 0, so it holds only until that buffer is next used.
  GLfloat* values;
};

// Returns 0 with out filled in; raises the function's errors.
int read_block(lua_State* L, const char* FN, int first, bool pack, Block* out) {
  // Covers every argument before the format: for ReadPixels (first 3) that is x, y, width and
  // height; for DrawPixels only width and height.
  GL_NEED(gl_numbers(L, 1, first + 1));
  GL_NEED(gl_is_string(L, first + 2));
  GL_NEED(gl_is_table(L, first + 3));
  // All type checks come before the conversion, so a non-string format raises "incorrect argument"
  // and an unknown name raises the string error.
  GL_ENUM(format, first + 2);
  const GLint width = gl_int(L, first), height = gl_int(L, first + 1);
  // pack is true for ReadPixels and false for DrawPixels, so the size follows the pack or the
  // unpack modes.
  const size_t bytes = block_bytes(pack, width, height, gl_format_components(format));
  if (bytes > GL_PIXEL_BYTES_LIMIT) {
    char argument[64];
    // Names the two arguments to blame, e.g. "arguments 3 and 4, width and height" for ReadPixels.
    snprintf(argument, sizeof argument, "arguments %d and %d, width and height", first, first + 1);
    return gl_pixel_bound_error(L, FN, bytes, argument);
  }
  GlBuffer& buf = gl_scratch(0);
  // Fills the buffer out to floats_of(bytes) floats, as the 4 pads a vector in gl_vector_param;
  // length is still the table's own count.
  const size_t length = gl_read_list(L, first + 3, GlType::Float, buf, floats_of(bytes));
  *out = {width, height, format, length, buf.as<GLfloat>()};
  return 0;
}

}  // namespace

GL_FN(DrawPixels) {
  Block b;
  // read_block returns nonzero only after raising, and that value is returned unchanged.
  if (const int raised = read_block(L, FN, 1, false, &b)) return raised;
  glDrawPixels(b.width, b.height, b.format, GL_FLOAT, b.values);
  return 0;
}

GL_FN(ReadPixels) {
  Block b;
  // first is 3 because x and y take arguments 1 and 2, which puts the table at argument 6.
  if (const int raised = read_block(L, FN, 3, true, &b)) return raised;
  glReadPixels(gl_int(L, 1), gl_int(L, 2), b.width, b.height, b.format, GL_FLOAT, b.values);
  // The table's own elements receive what OpenGL wrote.
  for (size_t i = 0; i < b.length; ++i) {
    // Only the table's original length is written back, so any padding floats beyond it are
    // dropped.
    lua_pushnumber(L, b.values[i]);
    lua_rawseti(L, 6, static_cast<int>(i + 1));
  }
  return 0;
}

GL_FN(CopyPixels) {
  // Arguments 1 to 4 are x, y, width and height; argument 5 is the enumerant passed as the type.
  GL_NEED(gl_numbers(L, 1, 4));
  GL_NEED(gl_is_string(L, 5));
  GL_ENUM(type, 5);
  glCopyPixels(gl_int(L, 1), gl_int(L, 2), gl_int(L, 3), gl_int(L, 4), type);
  return 0;
}

GL_FN(PixelMap) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_is_table(L, 2));
  GL_ENUM(map, 1);
  GlBuffer& buf = gl_scratch(0);
  // The table's length becomes the map size, so an empty table sets an empty map.
  const size_t n = gl_read_list(L, 2, GlType::Float, buf);
  glPixelMapfv(map, static_cast<GLint>(n), buf.as<GLfloat>());
  return 0;
}

GL_FN(GetPixelMap) {
  GL_NEED(gl_is_string(L, 1));
  GL_ENUM(map, 1);
  // Relies on the SIZE enumerants following the same order as the maps, so a map's offset from
  // I_TO_I picks its size query: I_TO_I + 2 gives I_TO_I_SIZE + 2. Any other enumerant asks
  // R_TO_R_SIZE.
  const GLenum size_state = (map >= GL_PIXEL_MAP_I_TO_I && map <= GL_PIXEL_MAP_A_TO_A)
                                ? map - GL_PIXEL_MAP_I_TO_I + GL_PIXEL_MAP_I_TO_I_SIZE
                                : GL_PIXEL_MAP_R_TO_R_SIZE;
  GLint size = 0;
  glGetIntegerv(size_state, &size);
  // A negative size is treated as 0.
  const size_t count = size > 0 ? static_cast<size_t>(size) : 0;
  GLfloat* values =
      static_cast<GLfloat*>(gl_pad(L, gl_scratch(0), GlType::Float, 0, count > 0 ? count : 1));
  glGetPixelMapfv(map, values);
  return push_floats(L, values, count);
}

namespace {

// PixelStore and PixelTransfer: a number, or a boolean as 1 or 0.
bool number_or_boolean(lua_State* L, int index, GLfloat* value) {
  // A number is tested first; only a non-number falls through to the boolean test.
  if (gl_is_number(L, index)) {
    *value = gl_float(L, index);
    return true;
  }
  if (gl_is_boolean(L, index)) {
    *value = lua_toboolean(L, index) ? 1.0f : 0.0f;
    return true;
  }
  return false;
}

}  // namespace

// PixelStore and PixelTransfer: an enumerant, then its value.
#define GL_PIXEL_MODE_FUNCTION(name, call) \
  GL_FN(name) { \
    GL_NEED(gl_is_string(L, 1)); \
    GL_ENUM(pname, 1); \
    GLfloat value; \
    GL_NEED(number_or_boolean(L, 2, &value)); \
    call(pname, value); \
    return 0; \
  }

// Both functions pass the value in float form, even when a boolean was given.
GL_PIXEL_MODE_FUNCTION(PixelStore, glPixelStoref)
GL_PIXEL_MODE_FUNCTION(PixelTransfer, glPixelTransferf)
// Only the string message, as Ortho.
GL_ARGS_FUNCTION_S(PixelZoom, glPixelZoom)

// ---- Bitmaps and the polygon stipple.

GL_FN(Bitmap) {
  // Arguments 1 to 4 are the origin and move values, read as floats at the call; argument 5 must
  // read as rows.
  GL_NEED(gl_numbers(L, 1, 4));
  GlBuffer& buf = gl_scratch(0);
  size_t rows = 0, width = 0;
  GL_NEED(gl_read_rows(L, 5, GlType::UnsignedByte, buf, &rows, &width));
  const GLsizei w = static_cast<GLsizei>(width), h = static_cast<GLsizei>(rows);
  // w and h are the row length and row count as read, and the pack flag is false because OpenGL
  // reads this bitmap.
  const size_t need = gl_pixel_bytes(false, w, h, 1, 1, true);
  if (need > GL_PIXEL_BYTES_LIMIT) return gl_pixel_bound_error(L, FN, need, "argument 5, bitmap");
  // Pads from the rows * width bytes read up to need.
  gl_pad(L, buf, GlType::UnsignedByte, rows * width, need);
  glBitmap(w, h, gl_float(L, 1), gl_float(L, 2), gl_float(L, 3), gl_float(L, 4), buf.as<GLubyte>());
  return 0;
}

GL_FN(PolygonStipple) {
  GL_NEED(gl_is_table(L, 1));
  GlBuffer& buf = gl_scratch(0);
  size_t rows = 0, width = 0, have;
  // A table of rows is used whole when it has 32 rows or rows of 32 elements; any other table is
  // read flat and must have exactly 32 elements.
  if (gl_read_rows(L, 1, GlType::UnsignedByte, buf, &rows, &width) && (rows == 32 || width == 32)) {
    have = rows * width;
  } else {
    have = gl_read_list(L, 1, GlType::UnsignedByte, buf);
    GL_NEED(have == 32);
  }
  // The pattern is 32 x 32 bits; a smaller table is padded with clear bits.
  const size_t need = gl_pixel_bytes(false, 32, 32, 1, 1, true);
  if (need > GL_PIXEL_BYTES_LIMIT) return gl_pixel_bound_error(L, FN, need, "argument 1, mask");
  // Pads from the bytes read up to the full pattern size.
  gl_pad(L, buf, GlType::UnsignedByte, have, need);
  glPolygonStipple(buf.as<GLubyte>());
  return 0;
}

GL_FN(GetPolygonStipple) {
  // Uses the pack modes because OpenGL writes the pattern.
  size_t need = gl_pixel_bytes(true, 32, 32, 1, 1, true);
  // Clamps to the limit rather than raising, because this function takes no argument to blame.
  if (need > GL_PIXEL_BYTES_LIMIT) need = GL_PIXEL_BYTES_LIMIT;
  GLubyte* pattern = static_cast<GLubyte*>(
      gl_pad(L, gl_scratch(0), GlType::UnsignedByte, 0, need < 1024 ? 1024 : need));
  glGetPolygonStipple(pattern);
  // 1024 entries: the pattern's bytes, then zeros.
  gl_push_list(L, pattern, 1024);
  return 1;
}

// ---- Textures.

GL_FN(TexImage) {
  GL_NEED(gl_numbers(L, 1, 2));
  GL_NEED(gl_is_string(L, 3));
  GL_NEED(gl_is_table(L, 4));
  GL_ENUM(format, 3);
  // Argument 2 is both the internal format given to OpenGL and the divisor of the row width.
  const GLint level = gl_int(L, 1), components = gl_int(L, 2);
  GL_NEED(components != 0);  // the width is the row width divided by it
  Pixels px;
  // Divides by components, so a flat list of 12 floats with 3 components gives width 4; true
  // bounds each side.
  if (const int raised = read_pixels_table(L, FN, 4, components, format, true, &px)) return raised;
  const GLfloat* pixels = gl_scratch(0).as<GLfloat>();
  // Rows upload a 2-D texture and a flat list a 1-D one, both with border 0.
  if (px.rows)
    glTexImage2D(GL_TEXTURE_2D, level, components, px.width, px.height, 0, format, GL_FLOAT,
                 pixels);
  else
    glTexImage1D(GL_TEXTURE_1D, level, components, px.width, 0, format, GL_FLOAT, pixels);
  return 0;
}

GL_FN(TexSubImage) {
  GL_NEED(gl_is_number(L, 1));
  GL_NEED(gl_is_string(L, 2));
  GL_NEED(gl_is_table(L, 3));
  GL_NEED(gl_is_number(L, 4));
  GL_ENUM(format, 2);
  // yoffset at argument 5 is used only by the 2-D form.
  const GLint level = gl_int(L, 1), xoffset = gl_int(L, 4), yoffset = gl_int(L, 5);
  Pixels px;
  // Divides by the format's own count and asks for no side bound.
  if (const int raised = read_pixels_table(L, FN, 3, named_components(format), format, false, &px))
    return raised;
  const GLfloat* pixels = gl_scratch(0).as<GLfloat>();
  if (px.rows)
    glTexSubImage2D(GL_TEXTURE_2D, level, xoffset, yoffset, px.width, px.height, format, GL_FLOAT,
                    pixels);
  else
    glTexSubImage1D(GL_TEXTURE_1D, level, xoffset, px.width, format, GL_FLOAT, pixels);
  return 0;
}

GL_FN(CopyTexImage) {
  GL_NEED(gl_is_number(L, 1));
  GL_NEED(gl_is_string(L, 2));
  GL_NEED(gl_numbers(L, 3, 6));
  GL_ENUM(internalformat, 2);
  const GLint level = gl_int(L, 1), border = gl_int(L, 3);
  // Width is always bounded; height only when argument 7 is a number.
  GL_WITHIN(gl_int(L, 6), GL_BOUND_TEXTURE_SIDE, "texels on a side", "argument 6, width");
  if (gl_is_number(L, 7))
    GL_WITHIN(gl_int(L, 7), GL_BOUND_TEXTURE_SIDE, "texels on a side", "argument 7, height");
  // A number at argument 7 is what selects the 2-D copy.
  if (gl_is_number(L, 7))
    glCopyTexImage2D(GL_TEXTURE_2D, level, internalformat, gl_int(L, 4), gl_int(L, 5), gl_int(L, 6),
                     gl_int(L, 7), border);
  else
    glCopyTexImage1D(GL_TEXTURE_1D, level, internalformat, gl_int(L, 4), gl_int(L, 5), gl_int(L, 6),
                     border);
  return 0;
}

GL_FN(CopyTexSubImage) {
  const int top = lua_gettop(L);
  // Checks arguments 1 to the top, clamped to 5..7: a top of 6 checks 1..6, a top of 9 checks
  // 1..7.
  GL_NEED(gl_numbers(L, 1, top < 5 ? 5 : (top > 7 ? 7 : top)));
  const GLint level = gl_int(L, 1), x = gl_int(L, 2), y = gl_int(L, 3), xoffset = gl_int(L, 4),
              width = gl_int(L, 5);
  // Seven or more arguments choose the 2-D copy, with yoffset at 6 and height at 7; with six,
  // argument 6 is ignored.
  if (top >= 7)
    glCopyTexSubImage2D(GL_TEXTURE_2D, level, xoffset, gl_int(L, 6), x, y, width, gl_int(L, 7));
  else
    glCopyTexSubImage1D(GL_TEXTURE_1D, level, xoffset, x, y, width);
  return 0;
}

GL_FN(GetTexImage) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_is_number(L, 2));
  GL_NEED(gl_is_string(L, 3));
  // The target is passed on without a no-match check, unlike format.
  const GLenum target = gl_enum_parse(L, 1);
  GL_ENUM(format, 3);
  int components;
  // Any format outside these eight raises the string error.
  switch (format) {
    case GL_RGB: components = 3; break;
    case GL_RGBA: components = 4; break;
    case GL_LUMINANCE_ALPHA: components = 2; break;
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_ALPHA:
    case GL_LUMINANCE: components = 1; break;
    default: return gl_string_error(L, FN);
  }
  const GLint level = gl_int(L, 2);
  GLint width = 0, height = 0, depth = 1;
  glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &height);
  // depth keeps its 1 if the query does not write it.
  glGetTexLevelParameteriv(target, level, 0x8071 /* TEXTURE_DEPTH */, &depth);
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  // The count of floats pushed: a 64 x 32 RGB image gives 64 * 3 * 32 = 6144.
  const size_t count =
      static_cast<size_t>(width) * static_cast<size_t>(components) * static_cast<size_t>(height);
  // Room for everything OpenGL writes: every image of a layered or 3-D
  // texture, each under the pack modes.
  GLint image_rows = height;
  // A deeper texture needs room for depth images plus skipped ones, each at least height rows:
  // height 32, image height 0, depth 4 and skip 1 give 32 * 5 = 160 rows.
  if (depth > 1) {
    GLint image_height = 0, skip_images = 0;
    glGetIntegerv(0x806C /* PACK_IMAGE_HEIGHT */, &image_height);
    glGetIntegerv(0x806B /* PACK_SKIP_IMAGES */, &skip_images);
    const int64_t per_image = image_height > height ? image_height : height;
    const int64_t rows =
        per_image * (static_cast<int64_t>(depth) + (skip_images > 0 ? skip_images : 0));
    // Clamps to the largest GLint so the cast cannot wrap.
    image_rows = rows > 0x7fffffff ? 0x7fffffff : static_cast<GLint>(rows);
  }
  const size_t bytes = block_bytes(true, width, image_rows, components);
  if (bytes > GL_PIXEL_BYTES_LIMIT)
    return gl_pixel_bound_error(L, FN, bytes, "the texture's image");
  size_t need = floats_of(bytes);
  // At least count floats, since count floats are pushed from the buffer.
  if (need < count) need = count;
  GLfloat* values =
      static_cast<GLfloat*>(gl_pad(L, gl_scratch(0), GlType::Float, 0, need > 0 ? need : 1));
  glGetTexImage(target, level, format, GL_FLOAT, values);
  return push_floats(L, values, count);
}

GL_FN(GetTexLevelParameter) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_is_number(L, 2));
  GL_NEED(gl_is_string(L, 3));
  const GLenum target = gl_enum_parse(L, 1);
  const GLenum pname = gl_enum_parse(L, 3);
  // Leaves room for 16 values, but only the first is pushed.
  GLfloat values[16] = {};
  glGetTexLevelParameterfv(target, gl_int(L, 2), pname, values);
  lua_pushnumber(L, values[0]);
  return 1;
}

GL_FN(GetTexParameter) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_is_string(L, 2));
  const GLenum target = gl_enum_parse(L, 1);
  const GLenum pname = gl_enum_parse(L, 2);
  // The priority is pushed as a number and the border color as 4 floats; every other parameter is
  // pushed as the name of one enumerant.
  if (pname == GL_TEXTURE_PRIORITY) {
    GLfloat priority[16] = {};
    glGetTexParameterfv(target, pname, priority);
    lua_pushnumber(L, priority[0]);
    return 1;
  }
  if (pname == GL_TEXTURE_BORDER_COLOR)
    return gl_push_query<GLfloat>(L, 4, glGetTexParameterfv, target, pname);
  return gl_push_enum_query(L, glGetTexParameteriv, target, pname);
}

// The table's target and parameter are arguments 1 and 2, and the value is argument 3.
GL_PARAM_FUNCTION2(TexParameter, glTexParameterfv, glTexParameterf, glTexParameteri)

GL_FN(TexEnv) {
  GL_NEED(gl_is_string(L, 1));
  GL_ENUM(pname, 1);
  // The target is fixed, so the script passes only the parameter and its value.
  const GLenum env = GL_TEXTURE_ENV;
  GL_NEED(gl_set_param(L, 2, glTexEnvfv, glTexEnvf, glTexEnvi, env, pname));
  return 0;
}

GL_FN(GetTexEnv) {
  GL_NEED(gl_is_string(L, 1));
  GL_ENUM(pname, 1);
  const GLenum env = GL_TEXTURE_ENV;
  // Only the mode and color parameters are answered; any other raises the string error.
  if (pname == GL_TEXTURE_ENV_MODE) return gl_push_enum_query(L, glGetTexEnviv, env, pname);
  if (pname == GL_TEXTURE_ENV_COLOR) return gl_push_query<GLfloat>(L, 4, glGetTexEnvfv, env, pname);
  return gl_string_error(L, FN);
}

GL_FN(TexGen) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_is_string(L, 2));
  GL_ENUM(coord, 1);
  GL_ENUM(pname, 2);
  // A table sets a plane from 4 doubles; otherwise argument 3 must name a mode.
  if (gl_is_table(L, 3)) {
    GlBuffer& buf = gl_scratch(0);
    gl_read_list(L, 3, GlType::Double, buf, 4);  // a plane has 4 coefficients
    glTexGendv(coord, pname, buf.as<GLdouble>());
    return 0;
  }
  GL_NEED(gl_is_string(L, 3));
  // The mode name has no no-match check, so it goes to OpenGL unchanged.
  glTexGeni(coord, pname, static_cast<GLint>(gl_enum_parse(L, 3)));
  return 0;
}

GL_FN(GetTexGen) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_is_string(L, 2));
  GL_ENUM(coord, 1);
  GL_ENUM(pname, 2);
  // The mode is pushed by name; every other parameter as 4 doubles.
  if (pname == GL_TEXTURE_GEN_MODE) return gl_push_enum_query(L, glGetTexGeniv, coord, pname);
  return gl_push_query<GLdouble>(L, 4, glGetTexGendv, coord, pname);
}

GL_FN(BindTexture) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_is_number(L, 2));
  GL_ENUM(target, 1);
  glBindTexture(target, gl_uint(L, 2));
  return 0;
}

GL_FN(GenTextures) {
  GL_NEED(gl_is_number(L, 1));
  const GLint n = gl_int(L, 1);
  // Bounds n only from above; a negative n still reaches OpenGL, while count is 0 and an empty
  // list is pushed.
  GL_WITHIN(n, GL_BOUND_TEXTURES, "texture names", "argument 1, n");
  const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
  GLuint* names =
      static_cast<GLuint*>(gl_pad(L, gl_scratch(0), GlType::Unsigned, 0, count > 0 ? count : 1));
  glGenTextures(n, names);
  gl_push_list(L, names, count);
  return 1;
}

GL_FN(DeleteTextures) {
  GL_NEED(gl_is_table(L, 1));
  // Bounds the table's length before any of it is read.
  GL_WITHIN(lua_objlen(L, 1), GL_BOUND_TEXTURES, "texture names", "argument 1, names");
  GlBuffer& buf = gl_scratch(0);
  const size_t n = gl_read_list(L, 1, GlType::Unsigned, buf);
  glDeleteTextures(static_cast<GLsizei>(n), buf.as<GLuint>());
  return 0;
}

GL_FN(IsTexture) {
  GL_NEED(gl_is_number(L, 1));
  lua_pushboolean(L, glIsTexture(gl_uint(L, 1)));
  return 1;
}

GL_FN(AreTexturesResident) {
  GL_NEED(gl_is_table(L, 1));
  GL_WITHIN(lua_objlen(L, 1), GL_BOUND_TEXTURES, "texture names", "argument 1, names");
  GlBuffer& names = gl_scratch(0);
  const size_t n = gl_read_list(L, 1, GlType::Unsigned, names);
  // Uses scratch buffer 1 because the names occupy buffer 0.
  GLboolean* flags =
      static_cast<GLboolean*>(gl_pad(L, gl_scratch(1), GlType::UnsignedByte, 0, n > 0 ? n : 1));
  // OpenGL writes the flags only when some texture is not resident.
  if (glAreTexturesResident(static_cast<GLsizei>(n), names.as<GLuint>(), flags))
    std::memset(flags, 1, n);
  // Pushes one flag per name, each 1 or 0.
  gl_push_list(L, flags, n);
  return 1;
}

GL_FN(PrioritizeTextures) {
  GL_NEED(gl_is_table(L, 1));
  GL_NEED(gl_is_table(L, 2));
  GL_WITHIN(lua_objlen(L, 1), GL_BOUND_TEXTURES, "texture names", "argument 1, names");
  GlBuffer& names = gl_scratch(0);
  // Uses two buffers because both lists must stay live until the call.
  GlBuffer& priorities = gl_scratch(1);
  const size_t n = gl_read_list(L, 1, GlType::Unsigned, names);
  const size_t m = gl_read_list(L, 2, GlType::Float, priorities);
  // Uses the shorter list's length: 5 names and 3 priorities set 3 textures.
  glPrioritizeTextures(static_cast<GLsizei>(n < m ? n : m), names.as<GLuint>(),
                       priorities.as<GLfloat>());
  return 0;
}
