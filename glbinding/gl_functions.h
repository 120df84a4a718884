// The functions of the gl table, one list for their declarations and the
// registration table, and the shorthands their bodies share.
#pragma once

#include "glbinding/gl_support.h"

// Every function of the gl table, in the order of its registration.
#define GL_FUNCTIONS(X) \
  X(Accum) \
  X(AlphaFunc) \
  X(AreTexturesResident) \
  X(ArrayElement) \
  X(Begin) \
  X(BindTexture) \
  X(Bitmap) \
  X(BlendFunc) \
  X(CallList) \
  X(CallLists) \
  X(Clear) \
  X(ClearAccum) \
  X(ClearColor) \
  X(ClearDepth) \
  X(ClearIndex) \
  X(ClearStencil) \
  X(ClipPlane) \
  X(Color) \
  X(ColorMask) \
  X(ColorMaterial) \
  X(ColorPointer) \
  X(CopyPixels) \
  X(CopyTexImage) \
  X(CopyTexSubImage) \
  X(CullFace) \
  X(DeleteLists) \
  X(DeleteTextures) \
  X(DepthFunc) \
  X(DepthMask) \
  X(DepthRange) \
  X(Disable) \
  X(DisableClientState) \
  X(DrawArrays) \
  X(DrawBuffer) \
  X(DrawElements) \
  X(DrawPixels) \
  X(EdgeFlag) \
  X(EdgeFlagPointer) \
  X(Enable) \
  X(EnableClientState) \
  X(End) \
  X(EndList) \
  X(EvalCoord) \
  X(EvalMesh) \
  X(EvalPoint) \
  X(FeedbackBuffer) \
  X(Finish) \
  X(Flush) \
  X(Fog) \
  X(FrontFace) \
  X(Frustum) \
  X(GenLists) \
  X(GenTextures) \
  X(Get) \
  X(GetArray) \
  X(GetConst) \
  X(GetClipPlane) \
  X(GetError) \
  X(GetLight) \
  X(GetMap) \
  X(GetMaterial) \
  X(GetPixelMap) \
  X(GetPointer) \
  X(GetPolygonStipple) \
  X(GetString) \
  X(GetTexEnv) \
  X(GetTexGen) \
  X(GetTexImage) \
  X(GetTexLevelParameter) \
  X(GetTexParameter) \
  X(Hint) \
  X(Index) \
  X(IndexMask) \
  X(IndexPointer) \
  X(InitNames) \
  X(IsEnabled) \
  X(IsList) \
  X(IsTexture) \
  X(Light) \
  X(LightModel) \
  X(LineStipple) \
  X(LineWidth) \
  X(ListBase) \
  X(LoadIdentity) \
  X(LoadMatrix) \
  X(LoadName) \
  X(LogicOp) \
  X(Map) \
  X(MapGrid) \
  X(Material) \
  X(MatrixMode) \
  X(MultMatrix) \
  X(NewList) \
  X(Normal) \
  X(NormalPointer) \
  X(Ortho) \
  X(PassThrough) \
  X(PixelMap) \
  X(PixelStore) \
  X(PixelTransfer) \
  X(PixelZoom) \
  X(PointSize) \
  X(PolygonMode) \
  X(PolygonOffset) \
  X(PolygonStipple) \
  X(PopAttrib) \
  X(PopClientAttrib) \
  X(PopMatrix) \
  X(PopName) \
  X(PrioritizeTextures) \
  X(PushAttrib) \
  X(PushClientAttrib) \
  X(PushMatrix) \
  X(PushName) \
  X(RasterPos) \
  X(ReadBuffer) \
  X(ReadPixels) \
  X(Rect) \
  X(RenderMode) \
  X(Rotate) \
  X(Scale) \
  X(Scissor) \
  X(SelectBuffer) \
  X(ShadeModel) \
  X(StencilFunc) \
  X(StencilMask) \
  X(StencilOp) \
  X(TexCoord) \
  X(TexCoordPointer) \
  X(TexEnv) \
  X(TexGen) \
  X(TexImage) \
  X(TexParameter) \
  X(TexSubImage) \
  X(Translate) \
  X(Vertex) \
  X(VertexPointer) \
  X(Viewport)

#define GL_DECLARE_FUNCTION(name) int gl_##name(lua_State* L);
GL_FUNCTIONS(GL_DECLARE_FUNCTION)
#undef GL_DECLARE_FUNCTION

// Defines gl_NAME; its body sees L and FN, the name used in error texts.
#define GL_FN(name)                                                      \
  static int gl_##name##_body(lua_State* L, const char* FN);             \
  int gl_##name(lua_State* L) { return gl_##name##_body(L, #name); }     \
  static int gl_##name##_body([[maybe_unused]] lua_State* L, [[maybe_unused]] const char* FN)

// Raises "incorrect argument ..." unless cond holds.
#define GL_NEED(cond)                                 \
  do {                                                \
    if (!(cond)) return gl_arg_error(L, FN);          \
  } while (0)

// Converts the enumerant at index into var, raising "incorrect string
// argument ..." for the no-match value.
#define GL_ENUM(var, index)                                   \
  const GLenum var = gl_enum_parse(L, index);                 \
  if (var == GL_ENUM_NO_MATCH) return gl_string_error(L, FN)

// GL_NEED(gl_is_string(L, index)) then GL_ENUM(var, index), reading the
// argument once: lua_tolstring fails exactly for what lua_isstring refuses.
#define GL_ENUM_ARG(var, index)                                           \
  size_t var##_length = 0;                                                \
  const char* const var##_text = lua_tolstring(L, index, &var##_length);  \
  if (var##_text == nullptr) return gl_arg_error(L, FN);                  \
  const GLenum var = gl_enum_text(var##_text, var##_length);              \
  if (var == GL_ENUM_NO_MATCH) return gl_string_error(L, FN)

// True when arguments first .. last are all numbers.
inline bool gl_numbers(lua_State* L, int first, int last) {
  for (int i = first; i <= last; ++i)
    if (!lua_isnumber(L, i)) return false;
  return true;
}

// Reads up to max leading numbers of the table at index into out (missing
// ones are 0); returns the table's length.
inline size_t gl_table_head(lua_State* L, int index, GLdouble* out, size_t max) {
  const size_t length = lua_objlen(L, index);
  for (size_t i = 0; i < max; ++i) {
    if (i < length) {
      lua_rawgeti(L, index, static_cast<int>(i + 1));
      out[i] = lua_tonumber(L, -1);
      lua_pop(L, 1);
    } else {
      out[i] = 0.0;
    }
  }
  return length;
}

// A vector parameter: a table of floats (padded to the 4 values of the
// longest vector), or a number. False for anything else.
template <typename Fv, typename F>
bool gl_vector_param(lua_State* L, int index, Fv fv, F f) {
  if (gl_is_table(L, index)) {
    GlBuffer& buf = gl_scratch(0);
    gl_read_list(L, index, GlType::Float, buf, 4);
    fv(buf.as<GLfloat>());
    return true;
  }
  if (gl_is_number(L, index)) {
    f(gl_float(L, index));
    return true;
  }
  return false;
}

// The same, or a string passed on as an enumerant, untested.
template <typename Fv, typename F, typename I>
bool gl_vector_param(lua_State* L, int index, Fv fv, F f, I i) {
  if (lua_type(L, index) == LUA_TSTRING) {
    i(static_cast<GLint>(gl_enum_parse(L, index)));
    return true;
  }
  return gl_vector_param(L, index, fv, f);
}
