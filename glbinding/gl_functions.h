// The functions of the gl table, one list for their declarations and the
// registration table, and the shorthands their bodies share.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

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
#define GL_FN(name) \
  static int gl_##name##_body(lua_State* L, const char* FN); \
  int gl_##name(lua_State* L) { return gl_##name##_body(L, #name); } \
  static int gl_##name##_body([[maybe_unused]] lua_State* L, [[maybe_unused]] const char* FN)

// Raises "incorrect argument ..." unless cond holds.
#define GL_NEED(cond) \
  do { \
    if (!(cond)) return gl_arg_error(L, FN); \
  } while (0)

// Raises the bound error unless value (a count) is within bound; unit and
// argument as gl_bound_error takes them.
#define GL_WITHIN(value, bound, unit, argument) \
  do { \
    if ((value) > (bound)) \
      return gl_bound_error(L, FN, static_cast<double>(value), unit, argument, \
                            static_cast<double>(bound)); \
  } while (0)

// Converts the enumerant at index into var, raising "incorrect string
// argument ..." for the no-match value.
#define GL_ENUM(var, index) \
  const GLenum var = gl_enum_parse(L, index); \
  if (var == GL_ENUM_NO_MATCH) return gl_string_error(L, FN)

// GL_NEED(gl_is_string(L, index)) then GL_ENUM(var, index), reading the
// argument once: lua_tolstring fails exactly for what lua_isstring refuses.
#define GL_ENUM_ARG(var, index) \
  size_t var##_length = 0; \
  const char* const var##_text = lua_tolstring(L, index, &var##_length); \
  if (var##_text == nullptr) return gl_arg_error(L, FN); \
  const GLenum var = gl_enum_text(var##_text, var##_length); \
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

// The parameter functions (Fog, Light, LightModel, Material, TexEnv,
// TexParameter): gl_vector_param at index through the vector, float and,
// unless i is nullptr, integer form of one OpenGL function, each called
// with the leading arguments head first.
template <typename Fv, typename F, typename I, typename... H>
bool gl_set_param(lua_State* L, int index, Fv fv, F f, I i, H... head) {
  const auto vector = [&](const GLfloat* v) { fv(head..., v); };
  const auto number = [&](GLfloat v) { f(head..., v); };
  if constexpr (std::is_null_pointer_v<I>) {
    return gl_vector_param(L, index, vector, number);
  } else {
    return gl_vector_param(L, index, vector, number, [&](GLint v) { i(head..., v); });
  }
}

// A parameter function of one enumerant (argument 1) and of two
// (arguments 1 and 2), its value the argument after them.
#define GL_PARAM_FUNCTION1(name, fv, f, i) \
  GL_FN(name) { \
    GL_NEED(gl_is_string(L, 1)); \
    GL_ENUM(a, 1); \
    GL_NEED(gl_set_param(L, 2, fv, f, i, a)); \
    return 0; \
  }
#define GL_PARAM_FUNCTION2(name, fv, f, i) \
  GL_FN(name) { \
    GL_NEED(gl_is_string(L, 1) && gl_is_string(L, 2)); \
    GL_ENUM(a, 1); \
    GL_ENUM(b, 2); \
    GL_NEED(gl_set_param(L, 3, fv, f, i, a, b)); \
    return 0; \
  }

// ---- Functions of numbers and booleans.

// A script argument as an OpenGL parameter of type T: a number for the
// numeric types (converted as gl_num, gl_float, gl_int and gl_uint do), a
// boolean for GLboolean.
template <typename T>
bool gl_arg_is(lua_State* L, int i) {
  if constexpr (std::is_same_v<T, GLboolean>)
    return gl_is_boolean(L, i);
  else
    return gl_is_number(L, i);
}
template <typename T>
T gl_arg(lua_State* L, int i) {
  if constexpr (std::is_same_v<T, GLdouble>)
    return gl_num(L, i);
  else if constexpr (std::is_same_v<T, GLfloat>)
    return gl_float(L, i);
  else if constexpr (std::is_same_v<T, GLint>)
    return gl_int(L, i);
  else if constexpr (std::is_same_v<T, GLuint>)
    return gl_uint(L, i);
  else if constexpr (std::is_same_v<T, GLboolean>)
    return gl_truth(L, i);
  else
    static_assert(sizeof(T) == 0, "no script form for this parameter type");
}

template <typename... P, size_t... I>
bool gl_call_with([[maybe_unused]] lua_State* L, void (*fn)(P...), std::index_sequence<I...>) {
  if (!(gl_arg_is<P>(L, static_cast<int>(I) + 1) && ...)) return false;
  fn(gl_arg<P>(L, static_cast<int>(I) + 1)...);
  return true;
}

// Calls fn with arguments 1 .. N, N its parameter count, each converted to
// its parameter's type; false, calling nothing, when one of them is not of
// that type (all are tested before any is converted).
template <typename... P>
bool gl_call_with(lua_State* L, void (*fn)(P...)) {
  return gl_call_with(L, fn, std::index_sequence_for<P...>());
}

// A function whose arguments are the parameters of call; "incorrect
// argument" when one is not of its type, or, for the _S form, "incorrect
// string argument".
#define GL_ARGS_FUNCTION(name, call) \
  GL_FN(name) { \
    GL_NEED(gl_call_with(L, call)); \
    return 0; \
  }
#define GL_ARGS_FUNCTION_S(name, call) \
  GL_FN(name) { \
    if (!gl_call_with(L, call)) return gl_string_error(L, FN); \
    return 0; \
  }

// ---- Queries of a parameter.

// Calls get(head..., values) with room for 16 values of type T, zero where
// OpenGL writes fewer, and pushes the first count of them as a list.
template <typename T, typename Get, typename... H>
int gl_push_query(lua_State* L, size_t count, Get get, H... head) {
  T values[16] = {};
  get(head..., values);
  gl_push_list(L, values, count);
  return 1;
}

// The same for a query of an enumerant: pushes the name of the first value.
template <typename Get, typename... H>
int gl_push_enum_query(lua_State* L, Get get, H... head) {
  GLint values[16] = {};
  get(head..., values);
  gl_push_enum_name(L, static_cast<uint32_t>(values[0]));
  return 1;
}
