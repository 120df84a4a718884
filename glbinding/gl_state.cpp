// Rendering state, matrices, lighting, buffers, state queries, selection and
// feedback.
#include "glbinding/gl_functions.h"

// Functions of one enumerant, two, three.
#define GL_ENUM_FUNCTION1(name, call) \
  GL_FN(name) { \
    GL_ENUM_ARG(a, 1); \
    call(a); \
    return 0; \
  }
#define GL_ENUM_FUNCTION2(name, call) \
  GL_FN(name) { \
    GL_NEED(gl_is_string(L, 1) && gl_is_string(L, 2)); \
    GL_ENUM(a, 1); \
    GL_ENUM(b, 2); \
    call(a, b); \
    return 0; \
  }

// Accum and AlphaFunc: an enumerant, converted before the number after it
// is tested.
#define GL_ENUM_NUMBER_FUNCTION(name, call) \
  GL_FN(name) { \
    GL_NEED(gl_is_string(L, 1)); \
    GL_ENUM(a, 1); \
    GL_NEED(gl_is_number(L, 2)); \
    call(a, gl_float(L, 2)); \
    return 0; \
  }
// One mask (gl_read_mask).
#define GL_MASK_FUNCTION(name, call) \
  GL_FN(name) { \
    GLuint mask; \
    GL_NEED(gl_read_mask(L, 1, &mask)); \
    call(mask); \
    return 0; \
  }
// A matrix: a table of at least 16 numbers, column after column.
#define GL_MATRIX_FUNCTION(name, call) \
  GL_FN(name) { \
    GL_NEED(gl_is_table(L, 1)); \
    GLdouble m[16]; \
    GL_NEED(gl_table_head(L, 1, m, 16) >= 16); \
    call(m); \
    return 0; \
  }

GL_ENUM_FUNCTION1(Clear, glClear)
GL_ENUM_FUNCTION1(CullFace, glCullFace)
GL_ENUM_FUNCTION1(DepthFunc, glDepthFunc)
GL_ENUM_FUNCTION1(Disable, glDisable)
GL_ENUM_FUNCTION1(Enable, glEnable)
GL_ENUM_FUNCTION1(FrontFace, glFrontFace)
GL_ENUM_FUNCTION1(LogicOp, glLogicOp)
GL_ENUM_FUNCTION1(MatrixMode, glMatrixMode)
GL_ENUM_FUNCTION1(PushAttrib, glPushAttrib)
GL_ENUM_FUNCTION1(RenderMode, glRenderMode)
GL_ENUM_FUNCTION1(ShadeModel, glShadeModel)
GL_ENUM_FUNCTION2(BlendFunc, glBlendFunc)
GL_ENUM_FUNCTION2(ColorMaterial, glColorMaterial)
GL_ENUM_FUNCTION2(Hint, glHint)
GL_ENUM_FUNCTION2(PolygonMode, glPolygonMode)

bool gl_frame_in_framebuffer = false;

namespace {

constexpr GLenum kDrawFramebufferBinding = 0x8CA6, kReadFramebufferBinding = 0x8CAA;
constexpr GLenum kColorAttachment0 = 0x8CE0;

// The buffer names last chosen while the frame was off screen, as the
// queries report them: the framebuffer object's own name is not the
// script's business.
GLenum g_draw_named = GL_BACK, g_read_named = GL_BACK;

// Whether a framebuffer object is bound for drawing (kDrawFramebufferBinding)
// or reading. Asked only where the context has them: elsewhere the query
// itself would be an error the scripts could see.
bool offscreen(GLenum binding) {
  if (!gl_frame_in_framebuffer) return false;
  GLint bound = 0;
  glGetIntegerv(binding, &bound);
  return bound != 0;
}

// Off screen, the window's buffers are the frame's one picture.
GLenum frame_buffer(GLenum buffer, GLenum binding) {
  switch (buffer) {
    case GL_FRONT:
    case GL_BACK:
    case GL_LEFT:
    case GL_FRONT_LEFT:
    case GL_BACK_LEFT:
    case GL_FRONT_AND_BACK: return offscreen(binding) ? kColorAttachment0 : buffer;
    default: return buffer;
  }
}

// A query of the chosen buffers answers with the name the script chose.
template <typename T>
void name_chosen_buffer(GLenum pname, T* values) {
  if (pname == GL_DRAW_BUFFER && offscreen(kDrawFramebufferBinding))
    values[0] = static_cast<T>(g_draw_named);
  if (pname == GL_READ_BUFFER && offscreen(kReadFramebufferBinding))
    values[0] = static_cast<T>(g_read_named);
}

}  // namespace

namespace {

// DrawBuffer and ReadBuffer: the buffer chosen, off screen the frame's for
// the window's, whose name is then kept for the queries.
int choose_buffer(lua_State* L, const char* FN, void (*choose)(GLenum), GLenum binding,
                  GLenum* named) {
  GL_ENUM_ARG(a, 1);
  GLenum mapped = frame_buffer(a, binding);
  choose(mapped);
  if (mapped != a) *named = a;
  return 0;
}

}  // namespace

GL_FN(DrawBuffer) {
  return choose_buffer(L, FN, glDrawBuffer, kDrawFramebufferBinding, &g_draw_named);
}
GL_FN(ReadBuffer) {
  return choose_buffer(L, FN, glReadBuffer, kReadFramebufferBinding, &g_read_named);
}

GL_FN(StencilOp) {
  GL_NEED(gl_is_string(L, 1) && gl_is_string(L, 2) && gl_is_string(L, 3));
  GL_ENUM(fail, 1);
  GL_ENUM(zfail, 2);
  GL_ENUM(zpass, 3);
  glStencilOp(fail, zfail, zpass);
  return 0;
}

GL_FN(IsEnabled) {
  GL_NEED(gl_is_string(L, 1));
  GL_ENUM(cap, 1);
  lua_pushboolean(L, glIsEnabled(cap));
  return 1;
}

GL_ENUM_NUMBER_FUNCTION(Accum, glAccum)
GL_ENUM_NUMBER_FUNCTION(AlphaFunc, glAlphaFunc)

// ---- Plain numbers.

GL_ARGS_FUNCTION(ClearAccum, glClearAccum)
GL_ARGS_FUNCTION(ClearColor, glClearColor)
GL_ARGS_FUNCTION(ClearDepth, glClearDepth)
GL_ARGS_FUNCTION(ClearIndex, glClearIndex)
GL_ARGS_FUNCTION(ClearStencil, glClearStencil)
GL_ARGS_FUNCTION(DepthRange, glDepthRange)
GL_ARGS_FUNCTION(LineWidth, glLineWidth)
GL_ARGS_FUNCTION(Frustum, glFrustum)
GL_ARGS_FUNCTION(Rotate, glRotated)
GL_ARGS_FUNCTION(Scale, glScaled)
GL_ARGS_FUNCTION(Translate, glTranslated)
GL_ARGS_FUNCTION(Scissor, glScissor)
GL_ARGS_FUNCTION(Viewport, glViewport)
// These four, and PixelZoom, have only the string message.
GL_ARGS_FUNCTION_S(Ortho, glOrtho)
GL_ARGS_FUNCTION_S(PassThrough, glPassThrough)
GL_ARGS_FUNCTION_S(PointSize, glPointSize)
GL_ARGS_FUNCTION_S(PolygonOffset, glPolygonOffset)

// ---- Booleans and masks.

GL_ARGS_FUNCTION(ColorMask, glColorMask)
GL_ARGS_FUNCTION(DepthMask, glDepthMask)

GL_MASK_FUNCTION(IndexMask, glIndexMask)
GL_MASK_FUNCTION(StencilMask, glStencilMask)

GL_FN(StencilFunc) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_is_number(L, 2));
  GL_ENUM(func, 1);
  GLuint mask;
  GL_NEED(gl_read_mask(L, 3, &mask));
  glStencilFunc(func, gl_int(L, 2), mask);
  return 0;
}

GL_FN(LineStipple) {
  GL_NEED(gl_is_number(L, 1));
  GLushort pattern;
  if (lua_type(L, 2) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, 2, &length);
    pattern = static_cast<GLushort>(gl_bits_parse(text, length) & 0xFFFFu);
  } else {
    GL_NEED(lua_type(L, 2) == LUA_TNUMBER);
    pattern = static_cast<GLushort>(gl_trunc_bits(lua_tonumber(L, 2)) & 0xFFFFu);
  }
  glLineStipple(gl_int(L, 1), pattern);
  return 0;
}

// ---- Matrices and names.

GL_ARGS_FUNCTION(LoadIdentity, glLoadIdentity)
GL_MATRIX_FUNCTION(LoadMatrix, glLoadMatrixd)
GL_MATRIX_FUNCTION(MultMatrix, glMultMatrixd)
GL_ARGS_FUNCTION(PushMatrix, glPushMatrix)
GL_ARGS_FUNCTION(PopMatrix, glPopMatrix)
GL_ARGS_FUNCTION(PopAttrib, glPopAttrib)
GL_ARGS_FUNCTION(InitNames, glInitNames)
GL_ARGS_FUNCTION(LoadName, glLoadName)
GL_ARGS_FUNCTION(PushName, glPushName)
GL_ARGS_FUNCTION(PopName, glPopName)
GL_ARGS_FUNCTION(Finish, glFinish)
GL_ARGS_FUNCTION(Flush, glFlush)

// ---- Clip planes, fog, lighting, materials.

GL_FN(ClipPlane) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_is_table(L, 2));
  GL_ENUM(plane, 1);
  GlBuffer& buf = gl_scratch(0);
  gl_read_list(L, 2, GlType::Double, buf, 4);  // an equation has 4 coefficients
  glClipPlane(plane, buf.as<GLdouble>());
  return 0;
}

GL_FN(GetClipPlane) {
  GL_NEED(gl_is_string(L, 1));
  GL_ENUM(plane, 1);
  return gl_push_query<GLdouble>(L, 4, glGetClipPlane, plane);
}

GL_PARAM_FUNCTION1(Fog, glFogfv, glFogf, glFogi)
GL_PARAM_FUNCTION2(Light, glLightfv, glLightf, nullptr)
GL_PARAM_FUNCTION1(LightModel, glLightModelfv, glLightModelf, nullptr)
GL_PARAM_FUNCTION2(Material, glMaterialfv, glMaterialf, nullptr)

namespace {

// How many values GetLight and GetMaterial return for a parameter: those of
// the table, 1 for the others.
struct ParamCount {
  GLenum pname;
  size_t count;
};
constexpr ParamCount kLightCounts[] = {
    {GL_AMBIENT, 4}, {GL_DIFFUSE, 4}, {GL_SPECULAR, 4}, {GL_POSITION, 4}, {GL_SPOT_DIRECTION, 3}};
constexpr ParamCount kMaterialCounts[] = {
    {GL_AMBIENT, 4}, {GL_DIFFUSE, 4}, {GL_SPECULAR, 4}, {GL_EMISSION, 4}, {GL_COLOR_INDEXES, 3}};

template <size_t N>
size_t param_count(const ParamCount (&table)[N], GLenum pname) {
  for (const ParamCount& p : table)
    if (p.pname == pname) return p.count;
  return 1;
}

}  // namespace

// GetLight and GetMaterial: the light or face, the parameter, and its values.
#define GL_GET_PARAM_FUNCTION(name, get, counts) \
  GL_FN(name) { \
    GL_NEED(gl_is_string(L, 1) && gl_is_string(L, 2)); \
    GL_ENUM(a, 1); \
    GL_ENUM(pname, 2); \
    return gl_push_query<GLfloat>(L, param_count(counts, pname), get, a, pname); \
  }

GL_GET_PARAM_FUNCTION(GetLight, glGetLightfv, kLightCounts)
GL_GET_PARAM_FUNCTION(GetMaterial, glGetMaterialfv, kMaterialCounts)

// ---- State queries.

namespace {

// How many values gl.Get, gl.GetArray and gl.GetConst return for a state.
int state_count(GLenum pname) {
  switch (pname) {
    case GL_MODELVIEW_MATRIX:
    case GL_PROJECTION_MATRIX:
    case GL_TEXTURE_MATRIX: return 16;
    case GL_CURRENT_COLOR:
    case GL_CURRENT_TEXTURE_COORDS:
    case GL_CURRENT_RASTER_COLOR:
    case GL_CURRENT_RASTER_TEXTURE_COORDS:
    case GL_CURRENT_RASTER_POSITION:
    case GL_LIGHT_MODEL_AMBIENT:
    case GL_FOG_COLOR:
    case GL_ACCUM_CLEAR_VALUE:
    case GL_VIEWPORT:
    case GL_SCISSOR_BOX:
    case GL_COLOR_CLEAR_VALUE:
    case GL_COLOR_WRITEMASK:
    case GL_MAP2_GRID_DOMAIN:
    case GL_TEXTURE_ENV_COLOR: return 4;
    case GL_CURRENT_NORMAL: return 3;
    case GL_POINT_SIZE_RANGE:
    case GL_POLYGON_MODE:
    case GL_DEPTH_RANGE:
    case GL_MAX_VIEWPORT_DIMS:
    case GL_MAP1_GRID_DOMAIN:
    case GL_MAP2_GRID_SEGMENTS: return 2;
    default: return 1;
  }
}

// Room for every value OpenGL may write for a state: more than any fixed
// state has, or the length of the states that are lists.
size_t state_room(GLenum pname) {
  GLenum length_state = 0;
  switch (pname) {
    case 0x86A3: length_state = 0x86A2; break;  // COMPRESSED_TEXTURE_FORMATS
    case 0x87FF: length_state = 0x87FE; break;  // PROGRAM_BINARY_FORMATS
    case 0x8DF8: length_state = 0x8DF9; break;  // SHADER_BINARY_FORMATS
    default: return 64;
  }
  GLint length = 0;
  glGetIntegerv(length_state, &length);
  return length > 64 ? static_cast<size_t>(length) : 64;
}

template <typename T>
T* state_values(lua_State* L, GLenum pname) {
  const size_t room = state_room(pname);
  T* values = static_cast<T*>(gl_scratch(0).grow(L, room * sizeof(T)));
  for (size_t i = 0; i < room; ++i) values[i] = T();
  return values;
}

}  // namespace

GL_FN(Get) {
  GL_NEED(gl_is_string(L, 1));
  GL_ENUM(pname, 1);
  switch (pname) {
    case GL_LINE_STIPPLE_PATTERN:
    case GL_STENCIL_VALUE_MASK:
    case GL_STENCIL_WRITEMASK:
    case GL_INDEX_WRITEMASK: {
      static char mask_text[17];
      GLint* value = state_values<GLint>(L, pname);
      glGetIntegerv(pname, value);
      gl_bits_format(static_cast<uint32_t>(value[0]), mask_text);
      lua_pushlstring(L, mask_text, 16);
      return 1;
    }
    default: break;
  }
  const int count = state_count(pname);
  GLdouble* values = state_values<GLdouble>(L, pname);
  glGetDoublev(pname, values);
  name_chosen_buffer(pname, values);
  for (int i = 0; i < count; ++i) lua_pushnumber(L, values[i]);
  return count;
}

GL_FN(GetArray) {
  GL_NEED(gl_is_string(L, 1));
  GL_ENUM(pname, 1);
  GLdouble* values = state_values<GLdouble>(L, pname);
  glGetDoublev(pname, values);
  name_chosen_buffer(pname, values);
  gl_push_list(L, values, static_cast<size_t>(state_count(pname)));
  return 1;
}

GL_FN(GetConst) {
  GL_NEED(gl_is_string(L, 1));
  GL_ENUM(pname, 1);
  const int count = state_count(pname);
  GLint* values = state_values<GLint>(L, pname);
  glGetIntegerv(pname, values);
  name_chosen_buffer(pname, values);
  for (int i = 0; i < count; ++i) gl_push_enum_name(L, static_cast<uint32_t>(values[i]));
  return count;
}

GL_FN(GetError) {
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR)
    lua_pushliteral(L, "NO_ERROR");
  else
    gl_push_enum_name(L, error);
  return 1;
}

GL_FN(GetString) {
  GL_NEED(gl_is_string(L, 1));
  GL_ENUM(name, 1);
  const GLubyte* text = glGetString(name);
  if (text != nullptr)
    lua_pushstring(L, reinterpret_cast<const char*>(text));
  else
    lua_pushnil(L);
  return 1;
}

// ---- Selection and feedback: buffers OpenGL writes while the mode lasts.

namespace {

// Hands OpenGL a new buffer of size elements through set, pushes its
// contents as a table, and keeps it when OpenGL took it (it refuses a new
// buffer while the mode is on, and then keeps writing into the old one).
template <typename T, typename Set>
int give_buffer(lua_State* L, GlKept which, GlType type, GLenum pointer_state, GLint size,
                Set set) {
  const size_t count = size > 0 ? static_cast<size_t>(size) : 0;
  GlBuffer fresh;
  T* data = static_cast<T*>(gl_pad(L, fresh, type, 0, count > 0 ? count : 1));
  set(data);
  gl_push_list(L, data, count);
  void* taken = nullptr;
  glGetPointerv(pointer_state, &taken);
  if (taken == fresh.data) {
    GlKeptArray& kept = gl_kept(which);
    kept.buf.release();
    kept.buf = fresh;
    kept.count = count;
    kept.type = type;
  } else {
    fresh.release();
  }
  return 1;
}

}  // namespace

GL_FN(FeedbackBuffer) {
  GL_NEED(gl_is_number(L, 1));
  GL_NEED(gl_is_string(L, 2));
  GL_ENUM(type, 2);
  const GLint size = gl_int(L, 1);
  GL_WITHIN(size, GL_BOUND_KEPT_BUFFER, "values", "argument 1, size");
  return give_buffer<GLfloat>(L, GL_KEPT_FEEDBACK, GlType::Float, GL_FEEDBACK_BUFFER_POINTER, size,
                              [&](GLfloat* data) { glFeedbackBuffer(size, type, data); });
}

GL_FN(SelectBuffer) {
  GL_NEED(gl_is_number(L, 1));
  const GLint size = gl_int(L, 1);
  GL_WITHIN(size, GL_BOUND_KEPT_BUFFER, "values", "argument 1, size");
  return give_buffer<GLuint>(L, GL_KEPT_SELECT, GlType::Unsigned, GL_SELECTION_BUFFER_POINTER, size,
                             [&](GLuint* data) { glSelectBuffer(size, data); });
}
