// Primitives, vertex attributes, vertex arrays, display lists, evaluators.
#include "glbinding/gl_functions.h"

namespace {

// The number-argument form of the count-selected functions: count is the
// arguments passed lowered to max; false when one of them is not a number.
bool number_args(lua_State* L, int max, GLdouble* out, int* count) {
  // Only the first max arguments are checked and copied: with five arguments and max 4, count is 4
  // and the fifth is ignored even if it is not a number; with no arguments count is 0 and the
  // result true.
  int n = lua_gettop(L);
  if (n > max) n = max;
  for (int i = 0; i < n; ++i) {
    if (!lua_isnumber(L, i + 1)) return false;
    out[i] = lua_tonumber(L, i + 1);
  }
  *count = n;
  return true;
}

// Clamps a length to the room of a local array, e.g. lowered(6, 4) is 4, so a long table picks the
// widest call rather than none.
size_t lowered(size_t count, size_t max) { return count > max ? max : count; }

}  // namespace

// ---- Primitives and vertex attributes.

GL_FN(Begin) {
  GL_ENUM_ARG(mode, 1);
  // gl_arrays_begin comes before glBegin, and End calls gl_arrays_end after glEnd, so the pair
  // brackets each primitive in that order.
  gl_arrays_begin();
  glBegin(mode);
  return 0;
}

GL_FN(End) {
  glEnd();
  gl_arrays_end();
  return 0;
}

GL_FN(Vertex) {
  const int top = lua_gettop(L);
  // The common form first: two plain numbers.
  if (top == 2 && lua_type(L, 1) == LUA_TNUMBER && lua_type(L, 2) == LUA_TNUMBER) {
    glVertex2d(lua_tonumber(L, 1), lua_tonumber(L, 2));
    return 0;
  }
  GLdouble v[4];
  size_t count;
  // The table's length, lowered to 4, picks the call: length 6 draws its first four values with
  // glVertex4dv, while length 0 or 1 falls to the default and draws nothing.
  if (top >= 1 && gl_is_table(L, 1)) {
    count = lowered(gl_table_head(L, 1, v, 4), 4);
  } else {
    // Unlike number_args, every argument is checked to be a number, though only the first four are
    // drawn.
    GL_NEED(top >= 2);
    for (int i = 1; i <= top; ++i) GL_NEED(lua_isnumber(L, i));
    count = lowered(static_cast<size_t>(top), 4);
    for (size_t i = 0; i < count; ++i) v[i] = lua_tonumber(L, static_cast<int>(i + 1));
  }
  switch (count) {
    case 2: glVertex2dv(v); break;
    case 3: glVertex3dv(v); break;
    case 4: glVertex4dv(v); break;
    default: break;
  }
  return 0;
}

GL_FN(Color) {
  GLdouble v[4];
  if (gl_is_table(L, 1)) {
    const size_t count = lowered(gl_table_head(L, 1, v, 4), 4);
    // Only three or four values set a colour; any other count, in either form, returns without a
    // call.
    if (count == 3)
      glColor3dv(v);
    else if (count == 4)
      glColor4dv(v);
    return 0;
  }
  int count = 0;
  GL_NEED(number_args(L, 4, v, &count));
  if (count == 3)
    glColor3d(v[0], v[1], v[2]);
  else if (count == 4)
    glColor4d(v[0], v[1], v[2], v[3]);
  return 0;
}

GL_FN(RasterPos) {
  GLdouble v[4];
  int count = 0;
  if (gl_is_table(L, 1)) {
    // Two to four values set a position; a single value, in either form, calls nothing, while
    // longer input is cut to its first four.
    count = static_cast<int>(lowered(gl_table_head(L, 1, v, 4), 4));
    if (count == 2)
      glRasterPos2dv(v);
    else if (count == 3)
      glRasterPos3dv(v);
    else if (count == 4)
      glRasterPos4dv(v);
    return 0;
  }
  GL_NEED(number_args(L, 4, v, &count));
  if (count == 2)
    glRasterPos2d(v[0], v[1]);
  else if (count == 3)
    glRasterPos3d(v[0], v[1], v[2]);
  else if (count == 4)
    glRasterPos4d(v[0], v[1], v[2], v[3]);
  return 0;
}

GL_FN(TexCoord) {
  GL_NEED(lua_gettop(L) > 0);
  GLdouble v[4];
  size_t count;
  if (gl_is_table(L, 1)) {
    count = gl_table_head(L, 1, v, 4);  // the length itself: above 4 calls nothing
  } else {
    // Loose numbers, unlike a table, are lowered to four by number_args, so five numbers still
    // call glTexCoord4dv with the first four.
    int n = 0;
    GL_NEED(number_args(L, 4, v, &n));
    count = static_cast<size_t>(n);
  }
  switch (count) {
    case 1: glTexCoord1dv(v); break;
    case 2: glTexCoord2dv(v); break;
    case 3: glTexCoord3dv(v); break;
    case 4: glTexCoord4dv(v); break;
    default: break;
  }
  return 0;
}

GL_FN(Normal) {
  GLdouble v[3];
  if (gl_is_table(L, 1)) {
    GL_NEED(gl_table_head(L, 1, v, 3) > 2);
    glNormal3dv(v);
    return 0;
  }
  GL_NEED(gl_numbers(L, 1, 3));
  glNormal3d(gl_num(L, 1), gl_num(L, 2), gl_num(L, 3));
  return 0;
}

GL_FN(Index) {
  if (gl_is_table(L, 1)) {
    GLdouble c;
    gl_table_head(L, 1, &c, 1);
    glIndexdv(&c);
    return 0;
  }
  GL_NEED(gl_is_number(L, 1));
  glIndexd(gl_num(L, 1));
  return 0;
}

GL_FN(EdgeFlag) {
  if (gl_is_table(L, 1)) {
    GlBuffer& buf = gl_scratch(0);
    gl_read_list(L, 1, GlType::EdgeFlag, buf, 1);
    glEdgeFlagv(buf.as<GLboolean>());
    return 0;
  }
  GL_NEED(gl_is_boolean(L, 1));
  glEdgeFlag(gl_truth(L, 1));
  return 0;
}

GL_FN(Rect) {
  if (gl_is_table(L, 1)) {
    GL_NEED(gl_is_table(L, 2));
    GLdouble v1[2], v2[2];
    gl_table_head(L, 1, v1, 2);
    gl_table_head(L, 2, v2, 2);
    glRectdv(v1, v2);
    return 0;
  }
  GL_NEED(gl_numbers(L, 1, 4));
  glRectd(gl_num(L, 1), gl_num(L, 2), gl_num(L, 3), gl_num(L, 4));
  return 0;
}

// ---- Vertex arrays.

namespace {

// The block the next array of which is read into: the spare one, which
// OpenGL no longer reads, taken from the kept array.
GlBuffer fresh_block(GlKept which) {
  GlKeptArray& kept = gl_kept(which);
  GlBuffer block = kept.spare;
  // Emptied so the block has one holder, the caller, until keep_array or the error path of
  // sized_pointer hands it back as current or spare.
  kept.spare = GlBuffer();
  return block;
}

// The persistent-array functions: read the new block, hand it to OpenGL
// through set, and only then retire the block it replaces (kept as the
// spare), so OpenGL never holds a pointer into freed or rewritten memory,
// not even after an error.
template <typename Set>
int keep_array(GlKept which, GlType type, GlBuffer& fresh, size_t count, Set set) {
  set(fresh.data);
  GlKeptArray& kept = gl_kept(which);
  // The rotation runs only after set: the old spare is released, the buffer OpenGL read until now
  // becomes the spare, and fresh becomes current, with count and type kept for GetPointer.
  kept.spare.release();
  kept.spare = kept.buf;
  kept.buf = fresh;
  kept.count = count;
  kept.type = type;
  // A new pointer changes what the arrays cover, so that is read from OpenGL again before the next
  // draw.
  gl_arrays_changed();
  return 0;
}

// ColorPointer, TexCoordPointer, VertexPointer: a flat list with a size
// argument, or a table of rows whose width is the size.
template <typename Set>
int sized_pointer(lua_State* L, const char* FN, GlKept which, Set set) {
  GL_NEED(gl_is_table(L, 1));
  GlBuffer fresh = fresh_block(which);
  size_t count;
  GLint size;
  // Flat form: argument 2 is the size, e.g. {0,0, 1,0, 1,1} with 2 gives three points and count 6.
  if (gl_is_number(L, 2)) {
    size = gl_int(L, 2);
    count = gl_read_list(L, 1, GlType::Double, fresh);
  } else {
    size_t rows = 0, width = 0;
    // Rows form: the row width is the size, e.g. {{0,0,0},{1,0,0}} gives size 3 and count 6; on
    // failure the unused block goes back as the spare before the error.
    if (!gl_read_rows(L, 1, GlType::Double, fresh, &rows, &width)) {
      gl_kept(which).spare = fresh;
      return gl_arg_error(L, FN);
    }
    size = static_cast<GLint>(width);
    count = rows * width;
  }
  return keep_array(which, GlType::Double, fresh, count, [&](void* data) { set(size, data); });
}

}  // namespace

GL_FN(ColorPointer) {
  return sized_pointer(L, FN, GL_KEPT_COLOR,
                       [](GLint size, void* data) { glColorPointer(size, GL_DOUBLE, 0, data); });
}

GL_FN(TexCoordPointer) {
  return sized_pointer(L, FN, GL_KEPT_TEXCOORD,
                       [](GLint size, void* data) { glTexCoordPointer(size, GL_DOUBLE, 0, data); });
}

GL_FN(VertexPointer) {
  return sized_pointer(L, FN, GL_KEPT_VERTEX,
                       [](GLint size, void* data) { glVertexPointer(size, GL_DOUBLE, 0, data); });
}

GL_FN(NormalPointer) {
  GL_NEED(gl_is_table(L, 1));
  GlBuffer fresh = fresh_block(GL_KEPT_NORMAL);
  size_t rows = 0, width = 0, count;
  // Normals take no size argument: a table of rows is tried first, and anything else is read as a
  // flat list.
  if (gl_read_rows(L, 1, GlType::Double, fresh, &rows, &width))
    count = rows * width;
  else
    count = gl_read_list(L, 1, GlType::Double, fresh);
  return keep_array(GL_KEPT_NORMAL, GlType::Double, fresh, count,
                    [](void* data) { glNormalPointer(GL_DOUBLE, 0, data); });
}

GL_FN(IndexPointer) {
  GL_NEED(gl_is_table(L, 1));
  GlBuffer fresh = fresh_block(GL_KEPT_INDEX);
  const size_t count = gl_read_list(L, 1, GlType::Double, fresh);
  return keep_array(GL_KEPT_INDEX, GlType::Double, fresh, count,
                    [](void* data) { glIndexPointer(GL_DOUBLE, 0, data); });
}

GL_FN(EdgeFlagPointer) {
  GL_NEED(gl_is_table(L, 1));
  GlBuffer fresh = fresh_block(GL_KEPT_EDGE_FLAG);
  const size_t count = gl_read_list(L, 1, GlType::EdgeFlag, fresh);
  return keep_array(GL_KEPT_EDGE_FLAG, GlType::EdgeFlag, fresh, count,
                    [](void* data) { glEdgeFlagPointer(0, static_cast<GLboolean*>(data)); });
}

GL_FN(GetPointer) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_is_number(L, 2));
  GL_ENUM(pname, 1);
  void* pointer = nullptr;
  glGetPointerv(pname, &pointer);
  // gl_kept_find maps the pointer OpenGL reports back to the kept array whose block it is; with no
  // match nothing is returned to the script.
  const GlKept which = gl_kept_find(pointer);
  if (which == GL_KEPT_COUNT) return 0;  // no array, or none of ours
  const GlKeptArray& kept = gl_kept(which);
  const GLint n = gl_int(L, 2);
  // The list is at most the kept count: with 6 values kept, n of 10 gives 6 values, and n of 0 or
  // less an empty list.
  const size_t count = n <= 0 ? 0 : lowered(static_cast<size_t>(n), kept.count);
  switch (kept.type) {
    case GlType::Double: gl_push_list(L, kept.buf.as<GLdouble>(), count); break;
    case GlType::Float: gl_push_list(L, kept.buf.as<GLfloat>(), count); break;
    case GlType::Unsigned: gl_push_list(L, kept.buf.as<GLuint>(), count); break;
    case GlType::UnsignedByte:
    case GlType::EdgeFlag: gl_push_list(L, kept.buf.as<GLubyte>(), count); break;
  }
  return 1;
}

GL_FN(EnableClientState) {
  GL_NEED(gl_is_string(L, 1));
  GL_ENUM(array, 1);
  glEnableClientState(array);
  gl_arrays_changed();
  return 0;
}

GL_FN(DisableClientState) {
  GL_NEED(gl_is_string(L, 1));
  GL_ENUM(array, 1);
  glDisableClientState(array);
  gl_arrays_changed();
  return 0;
}

GL_FN(PushClientAttrib) {
  GL_NEED(gl_is_string(L, 1));
  GL_ENUM(mask, 1);
  glPushClientAttrib(mask);
  return 0;
}

GL_FN(PopClientAttrib) {
  glPopClientAttrib();
  // A pop can restore other pointers or enables, so coverage is marked to be read again; a push
  // leaves the current state as it is and skips this.
  gl_arrays_changed();
  return 0;
}

GL_FN(ArrayElement) {
  GL_NEED(gl_is_number(L, 1));
  const GLint i = gl_int(L, 1);
  // The element is checked against what the client arrays cover before OpenGL reads it.
  GL_NEED(gl_arrays_cover(i, 1));
  glArrayElement(i);
  return 0;
}

GL_FN(DrawArrays) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_numbers(L, 2, 3));
  GL_ENUM(mode, 1);
  const GLint first = gl_int(L, 2);
  const GLint count = gl_int(L, 3);
  // The count is held to GL_BOUND_VERTICES before the range starting at first is checked for
  // coverage.
  GL_WITHIN(count, GL_BOUND_VERTICES, "vertices", "argument 3, count");
  GL_NEED(gl_arrays_cover(first, count));
  glDrawArrays(mode, first, count);
  return 0;
}

GL_FN(DrawElements) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_is_table(L, 2));
  GL_ENUM(mode, 1);
  // The bound is checked on the table's length before any of it is read into scratch buffer 0.
  GL_WITHIN(lua_objlen(L, 2), GL_BOUND_VERTICES, "vertices", "argument 2, indices");
  GlBuffer& buf = gl_scratch(0);
  const size_t n = gl_read_list(L, 2, GlType::Unsigned, buf);
  const GLuint* indices = buf.as<GLuint>();
  // highest starts at -1 so an empty list asks for cover(0, 0), and it is 64-bit so highest + 1
  // cannot overflow for the largest GLuint; indices {0, 5, 2} ask for six covered elements.
  int64_t highest = -1;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<int64_t>(indices[i]) > highest) highest = indices[i];
  GL_NEED(gl_arrays_cover(0, highest + 1));
  glDrawElements(mode, static_cast<GLsizei>(n), GL_UNSIGNED_INT, indices);
  return 0;
}

// ---- Display lists.

GL_FN(CallList) {
  GL_NEED(gl_is_number(L, 1));
  glCallList(gl_uint(L, 1));
  return 0;
}

GL_FN(CallLists) {
  GL_NEED(gl_is_table(L, 1));
  GL_WITHIN(lua_objlen(L, 1), GL_BOUND_LISTS, "display lists", "argument 1, lists");
  GlBuffer& buf = gl_scratch(0);
  // Names are read as floats and passed as GL_FLOAT, each added by OpenGL to the list base.
  const size_t n = gl_read_list(L, 1, GlType::Float, buf);
  glCallLists(static_cast<GLsizei>(n), GL_FLOAT, buf.data);
  return 0;
}

GL_FN(GenLists) {
  GL_NEED(gl_is_number(L, 1));
  const GLint range = gl_int(L, 1);
  GL_WITHIN(range, GL_BOUND_LISTS, "display lists", "argument 1, range");
  lua_pushnumber(L, glGenLists(range));
  return 1;
}

GL_FN(DeleteLists) {
  GL_NEED(gl_numbers(L, 1, 2));
  const GLint range = gl_int(L, 2);
  GL_WITHIN(range, GL_BOUND_LISTS, "display lists", "argument 2, range");
  glDeleteLists(gl_uint(L, 1), range);
  return 0;
}

GL_FN(NewList) {
  GL_NEED(gl_is_number(L, 1));
  GL_NEED(gl_is_string(L, 2));
  GL_ENUM(mode, 2);
  glNewList(static_cast<GLuint>(gl_int(L, 1)), mode);
  return 0;
}

GL_FN(EndList) {
  glEndList();
  return 0;
}

GL_FN(ListBase) {
  GL_NEED(gl_is_number(L, 1));
  glListBase(gl_uint(L, 1));
  return 0;
}

GL_FN(IsList) {
  GL_NEED(gl_is_number(L, 1));
  lua_pushboolean(L, glIsList(gl_uint(L, 1)));
  return 1;
}

// ---- Evaluators.

namespace {

// Components per control point of an evaluator map.
GLint map_components(GLenum target) {
  // The index and one-coordinate texture maps, and any target not listed, get 1.
  switch (target) {
    case GL_MAP1_COLOR_4:
    case GL_MAP1_TEXTURE_COORD_4:
    case GL_MAP1_VERTEX_4:
    case GL_MAP2_COLOR_4:
    case GL_MAP2_TEXTURE_COORD_4:
    case GL_MAP2_VERTEX_4: return 4;
    case GL_MAP1_NORMAL:
    case GL_MAP1_TEXTURE_COORD_3:
    case GL_MAP1_VERTEX_3:
    case GL_MAP2_NORMAL:
    case GL_MAP2_TEXTURE_COORD_3:
    case GL_MAP2_VERTEX_3: return 3;
    case GL_MAP1_TEXTURE_COORD_2:
    case GL_MAP2_TEXTURE_COORD_2: return 2;
    default: return 1;
  }
}

}  // namespace

GL_FN(Map) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_numbers(L, 2, 3));
  GL_ENUM(target, 1);
  const GLint components = map_components(target);
  GlBuffer& buf = gl_scratch(0);
  // More than five arguments make a 2-D map: domains in arguments 2 to 5 and a table of rows in 6,
  // each row holding uorder points one after another; GL_MAP2_VERTEX_3 with 3 rows of 12 values
  // gives uorder 4, vorder 3, ustride 3 and vstride 12.
  if (lua_gettop(L) > 5) {
    GL_NEED(gl_numbers(L, 4, 5));
    GL_NEED(gl_is_table(L, 6));
    size_t rows = 0, width = 0;
    GLint uorder = 0, vorder = -1;  // not rows: a count OpenGL rejects
    if (gl_read_rows(L, 6, GlType::Double, buf, &rows, &width)) {
      uorder = static_cast<GLint>(width) / components;
      vorder = static_cast<GLint>(rows);
    } else {
      // The buffer still gets room for one double so glMap2d is given a pointer into memory.
      buf.grow(L, sizeof(GLdouble));
    }
    glMap2d(target, gl_num(L, 2), gl_num(L, 3), components, uorder, gl_num(L, 4), gl_num(L, 5),
            uorder * components, vorder, buf.as<GLdouble>());
    return 0;
  }
  GL_NEED(gl_is_table(L, 4));
  const size_t count = gl_read_list(L, 4, GlType::Double, buf);
  // The 1-D order is the whole count over components, so 8 values for GL_MAP1_VERTEX_4 give order
  // 2; leftover values are not used.
  glMap1d(target, gl_num(L, 2), gl_num(L, 3), components, static_cast<GLint>(count) / components,
          buf.as<GLdouble>());
  return 0;
}

GL_FN(GetMap) {
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(gl_is_string(L, 2));
  GL_ENUM(target, 1);
  GL_ENUM(query, 2);
  GLint order[2] = {1, 1};
  // order starts at {1, 1} because a 1-D map writes only its first entry; negatives are then taken
  // as 0.
  glGetMapiv(target, GL_ORDER, order);
  for (GLint& o : order)
    if (o < 0) o = 0;
  // GL_MAP2_VERTEX_3 with orders 4 and 3 gives 36 values.
  const size_t count = static_cast<size_t>(map_components(target)) * static_cast<size_t>(order[0]) *
                       static_cast<size_t>(order[1]);
  // Room for what OpenGL writes for any query (a 2-D domain is 4 values).
  const size_t room = count < 4 ? 4 : count;
  GlBuffer& buf = gl_scratch(0);
  GLdouble* values = static_cast<GLdouble*>(buf.grow(L, room * sizeof(GLdouble)));
  for (size_t i = 0; i < room; ++i) values[i] = 0.0;
  glGetMapdv(target, query, values);
  gl_push_list(L, values, count);
  return 1;
}

GL_FN(MapGrid) {
  GL_NEED(gl_numbers(L, 1, 3));
  // Up to five arguments use the first three as a 1-D grid; six or more need six numbers for a 2-D
  // grid.
  if (lua_gettop(L) <= 5) {
    glMapGrid1d(gl_int(L, 1), gl_num(L, 2), gl_num(L, 3));
    return 0;
  }
  GL_NEED(gl_numbers(L, 4, 6));
  glMapGrid2d(gl_int(L, 1), gl_num(L, 2), gl_num(L, 3), gl_int(L, 4), gl_num(L, 5), gl_num(L, 6));
  return 0;
}

GL_FN(EvalCoord) {
  GLdouble v[2];
  if (gl_is_table(L, 1)) {
    // A table of length 1 is a 1-D coordinate; any other length takes the 2-D call with its first
    // two values.
    if (gl_table_head(L, 1, v, 2) == 1)
      glEvalCoord1dv(v);
    else
      glEvalCoord2dv(v);
    return 0;
  }
  int count = 0;
  GL_NEED(number_args(L, 2, v, &count));
  if (count == 1)
    glEvalCoord1d(v[0]);
  else if (count == 2)
    glEvalCoord2d(v[0], v[1]);
  return 0;
}

GL_FN(EvalPoint) {
  GLdouble v[2] = {0.0, 0.0};
  int count = 0;
  GL_NEED(number_args(L, 2, v, &count));
  // Values become grid indices through gl_trunc; one number evaluates a 1-D point, any other count
  // a 2-D one.
  if (count == 1)
    glEvalPoint1(gl_trunc(v[0]));
  else
    glEvalPoint2(gl_trunc(v[0]), gl_trunc(v[1]));
  return 0;
}

GL_FN(EvalMesh) {
  const int top = lua_gettop(L);
  GL_NEED(gl_is_string(L, 1));
  GL_NEED(top > 2);
  GL_NEED(gl_numbers(L, 3, top < 5 ? top : 5));
  GL_ENUM(mode, 1);
  // The points a mesh evaluates: i1 to i2 (by j1 to j2).
  const auto span = [](GLint from, GLint to) {
    // span(2, 5) is 4 points and a reversed range is 0; 64-bit so to - from + 1 cannot overflow at
    // the ends of the GLint range.
    return to < from ? int64_t(0) : int64_t(to) - from + 1;
  };
  const int64_t across = span(gl_int(L, 2), gl_int(L, 3));
  if (top > 4) {
    // The 2-D mesh is bounded by its point count: i from 0 to 9 by j from 0 to 4 is 50 points.
    const int64_t points = across * span(gl_int(L, 4), gl_int(L, 5));
    GL_WITHIN(points, GL_BOUND_VERTICES, "vertices", "arguments 2 to 5, the mesh");
    glEvalMesh2(mode, gl_int(L, 2), gl_int(L, 3), gl_int(L, 4), gl_int(L, 5));
  } else {
    GL_WITHIN(across, GL_BOUND_VERTICES, "vertices", "arguments 2 and 3, the mesh");
    glEvalMesh1(mode, gl_int(L, 2), gl_int(L, 3));
  }
  return 0;
}
