// Error texts and the absence of any OpenGL call when a function raises;
// short, long and odd script tables never take OpenGL outside our arrays;
// every function survives arbitrary argument lists.
#include <string>
#include <vector>

#include "gl_fixture.h"

namespace {

// Each call is expected to raise exactly the text that string_text selects. It must also leave
// both probe's value and OpenGL's error flag as they were before the call.
struct ErrorCase {
  const char* call;
  const char* function;  // the name in the message
  bool string_text;      // which of the two texts
  const char* probe;     // state a call to OpenGL would have changed
};

}  // namespace

class GlSafety : public GlTest {};

TEST_F(GlSafety, RaisingFunctionsCallNothing) {
  // Covers enumerant names the table refuses (lower case, a GL_ prefix, a plain number), too few
  // or too many operands, operands of the wrong type, and tables of the wrong shape. Which of the
  // two texts a case expects is set per case, not by one rule.
  const ErrorCase cases[] = {
      {"gl.Enable('blend')", "Enable", true, "gl.IsEnabled('BLEND')"},
      {"gl.Enable('GL_BLEND')", "Enable", true, "gl.IsEnabled('BLEND')"},
      {"gl.Enable(3042)", "Enable", true, "gl.IsEnabled('BLEND')"},
      {"gl.Enable()", "Enable", false, "gl.IsEnabled('BLEND')"},
      {"gl.Begin()", "Begin", false, "gl.Get('MODELVIEW_STACK_DEPTH')"},
      {"gl.Color(1, 'x', 0)", "Color", false, "gl.Get('CURRENT_COLOR')"},
      {"gl.Color(1, 0, 0, {})", "Color", false, "gl.Get('CURRENT_COLOR')"},
      {"gl.Vertex(1)", "Vertex", false, "gl.Get('CURRENT_COLOR')"},
      {"gl.Vertex()", "Vertex", false, "gl.Get('CURRENT_COLOR')"},
      {"gl.Vertex(1, 2, 3, 4, 'x')", "Vertex", false, "gl.Get('CURRENT_COLOR')"},
      {"gl.TexCoord()", "TexCoord", false, "gl.Get('CURRENT_TEXTURE_COORDS')"},
      {"gl.TexCoord(1, nil)", "TexCoord", false, "gl.Get('CURRENT_TEXTURE_COORDS')"},
      {"gl.Normal({0, 1})", "Normal", false, "gl.Get('CURRENT_NORMAL')"},
      {"gl.Normal(0, 1)", "Normal", false, "gl.Get('CURRENT_NORMAL')"},
      {"gl.RasterPos(1, 'y')", "RasterPos", false, "gl.Get('CURRENT_RASTER_POSITION')"},
      {"gl.Index('x')", "Index", false, "gl.Get('CURRENT_INDEX')"},
      {"gl.EdgeFlag(1)", "EdgeFlag", false, "gl.Get('EDGE_FLAG')"},
      {"gl.Rect({0, 0}, 1)", "Rect", false, "gl.Get('CURRENT_COLOR')"},
      {"gl.Ortho('a', 0, 0, 0, 0, 0)", "Ortho", true, "gl.GetArray('MODELVIEW_MATRIX')"},
      {"gl.Ortho(0, 1, 0, 1, 0)", "Ortho", true, "gl.GetArray('MODELVIEW_MATRIX')"},
      {"gl.PointSize('big')", "PointSize", true, "gl.Get('POINT_SIZE')"},
      {"gl.PolygonOffset(1)", "PolygonOffset", true, "gl.Get('POLYGON_OFFSET_FACTOR')"},
      {"gl.PixelZoom(2)", "PixelZoom", true, "gl.Get('ZOOM_X')"},
      {"gl.PassThrough()", "PassThrough", true, "gl.GetError()"},
      {"gl.Accum('BOGUS')", "Accum", true, "gl.GetError()"},  // enumerant first
      {"gl.Accum('ACCUM')", "Accum", false, "gl.GetError()"},
      {"gl.AlphaFunc('NEVER', {})", "AlphaFunc", false, "gl.GetConst('ALPHA_TEST_FUNC')"},
      {"gl.BindTexture('BOGUS')", "BindTexture", false, "gl.Get('TEXTURE_BINDING_2D')"},
      {"gl.BindTexture('BOGUS', 1)", "BindTexture", true, "gl.Get('TEXTURE_BINDING_2D')"},
      {"gl.Clear('NOTHING')", "Clear", true, "gl.GetError()"},
      {"gl.ClearColor(1, 0, 0)", "ClearColor", false, "gl.Get('COLOR_CLEAR_VALUE')"},
      {"gl.BlendFunc('ONE', 'one')", "BlendFunc", true, "gl.GetConst('BLEND_DST')"},
      {"gl.ColorMask(true, true, true)", "ColorMask", false, "gl.Get('COLOR_WRITEMASK')"},
      {"gl.ColorMask(false, false, false, 0)", "ColorMask", false, "gl.Get('COLOR_WRITEMASK')"},
      {"gl.DepthMask(0)", "DepthMask", false, "gl.Get('DEPTH_WRITEMASK')"},
      {"gl.StencilMask(true)", "StencilMask", false, "gl.Get('STENCIL_WRITEMASK')"},
      {"gl.StencilFunc('NEVER', 1, nil)", "StencilFunc", false, "gl.GetConst('STENCIL_FUNC')"},
      {"gl.StencilFunc('NEVER', 'x', '1')", "StencilFunc", false, "gl.GetConst('STENCIL_FUNC')"},
      {"gl.LineStipple(1, {})", "LineStipple", false, "gl.Get('LINE_STIPPLE_PATTERN')"},
      {"gl.LoadMatrix({1,2,3,4,5,6,7,8,9,10,11,12,13,14,15})", "LoadMatrix", false,
       "gl.GetArray('MODELVIEW_MATRIX')"},
      {"gl.MultMatrix({})", "MultMatrix", false, "gl.GetArray('MODELVIEW_MATRIX')"},
      {"gl.Translate(1, 2)", "Translate", false, "gl.GetArray('MODELVIEW_MATRIX')"},
      {"gl.Fog('FOG_DENSITY')", "Fog", false, "gl.Get('FOG_DENSITY')"},
      {"gl.Fog('FOG_DENSITIES', 2)", "Fog", true, "gl.Get('FOG_DENSITY')"},
      {"gl.Light('LIGHT0', 'AMBIENT', true)", "Light", false, "gl.GetLight('LIGHT0', 'AMBIENT')"},
      {"gl.Material('FRONT', 'AMBIANT', 1)", "Material", true,
       "gl.GetMaterial('FRONT', 'AMBIENT')"},
      {"gl.TexImage(0, 0, 'RGB', {1, 2, 3})", "TexImage", false, "gl.GetError()"},
      {"gl.TexImage(0, 0.5, 'RGB', {{1, 2, 3}})", "TexImage", false, "gl.GetError()"},
      {"gl.TexImage(0, 3, 'BOGUS', {})", "TexImage", true, "gl.GetError()"},
      {"gl.TexImage(0, 3, 'RGB', 5)", "TexImage", false, "gl.GetError()"},
      {"gl.GetTexEnv('BLEND')", "GetTexEnv", true, "gl.GetError()"},
      {"gl.GetTexImage('TEXTURE_2D', 0, 'DEPTH_COMPONENT')", "GetTexImage", true, "gl.GetError()"},
      {"gl.Map('MAP1_VERTEX_3', 0, 1, 0, 1, 'x')", "Map", false, "gl.GetError()"},
      {"gl.Map('MAP1_VERTEX_3', 0, 1, 5)", "Map", false, "gl.GetError()"},
      {"gl.Bitmap(0, 0, 0, 0, {1, 2})", "Bitmap", false, "gl.Get('CURRENT_RASTER_POSITION')"},
      {"gl.PolygonStipple({1, 2, 3})", "PolygonStipple", false, "gl.GetPolygonStipple()[1]"},
      {"gl.EvalMesh('LINE', 0)", "EvalMesh", false, "gl.GetError()"},
      {"gl.EvalMesh('LINE', 0, 1, 'x')", "EvalMesh", false, "gl.GetError()"},
      {"gl.EvalMesh('LIN', 0, 1)", "EvalMesh", true, "gl.GetError()"},
      {"gl.CopyTexSubImage(0, 0, 0, 0)", "CopyTexSubImage", false, "gl.GetError()"},
      {"gl.CopyTexSubImage(0, 0, 0, 0, 4, 'x')", "CopyTexSubImage", false, "gl.GetError()"},
      {"gl.ColorPointer({1, 2, 3})", "ColorPointer", false, "gl.Get('COLOR_ARRAY_SIZE')"},
      {"gl.ColorPointer(nil, 3)", "ColorPointer", false, "gl.Get('COLOR_ARRAY_SIZE')"},
      {"gl.DrawArrays('POINTS', 0)", "DrawArrays", false, "gl.GetError()"},
      {"gl.GetPointer('VERTEX_ARRAY_POINTER')", "GetPointer", false, "gl.GetError()"},
      {"gl.NewList('x', 'COMPILE')", "NewList", false, "gl.Get('LIST_INDEX')"},
      {"gl.PixelStore('UNPACK_ALIGNMENT', 'two')", "PixelStore", false,
       "gl.Get('UNPACK_ALIGNMENT')"},
      {"gl.GetConst('NOT_A_STATE')", "GetConst", true, "gl.GetError()"},
      {"gl.Get('viewport')", "Get", true, "gl.GetError()"},
  };
  // A visible starting state, so a stray call would show.
  ASSERT_EQ(
      run("gl.Color(0.5, 0.5, 0.5, 0.5) gl.TexCoord(0.5, 0.5) gl.Normal(0, 1, 0) gl.LoadIdentity()"
          "gl.Translate(1, 2, 3) gl.ColorPointer({{1, 1, 1}}) gl.PolygonStipple({{1},{2},{3},{4},{5},{6},"
          "{7},{8},{9},{10},{11},{12},{13},{14},{15},{16},{17},{18},{19},{20},{21},{22},{23},{24},{25},"
          "{26},{27},{28},{29},{30},{31},{32}})"),
      "");
  // The setup must leave no pending error, so a non-NO_ERROR result after a case can be blamed on
  // that case alone.
  ASSERT_EQ(eval("gl.GetError()"), "NO_ERROR");
  for (const ErrorCase& c : cases) {
    // The probe is read just before each call, so any state that earlier cases changed cannot
    // produce a false mismatch.
    const std::string before = eval(c.probe);
    const std::string expect = c.string_text ? stringError(c.function) : argError(c.function);
    // run returns the raised message, which must match the exact text and not just be any error.
    EXPECT_EQ(run(c.call), expect) << c.call;
    // An unchanged probe shows that the call reached nothing in OpenGL that would have changed
    // this state.
    EXPECT_EQ(eval(c.probe), before) << c.call;
    // A call passed on to OpenGL with bad values would usually leave an error flag set, which this
    // check would catch.
    EXPECT_EQ(eval("gl.GetError()"), "NO_ERROR") << c.call;
  }
}

// A count or size that would make the driver allocate (or walk through)
// more than a bound raises an error naming the bound and the argument, and
// calls nothing.
TEST_F(GlSafety, CountsOverTheBoundsAreRefused) {
  // Each message names the function, the count it computed, the unit, which arguments it came
  // from, and the bound. For example, EvalMesh('POINT', 0, 1023, 0, 1024) spans 1024 by 1025
  // points, which is 1049600 vertices, 1024 over the bound of 1048576.
  struct BoundCase {
    const char* call;
    const char* message;
    const char* probe;  // state a call to OpenGL would have changed
  } cases[] = {
      {"gl.GenLists(16777216)",
       "gl.GenLists: 16777216 display lists (argument 1, range) are over the bound of 65536",
       "gl.IsList(base + 1)"},
      {"gl.DeleteLists(base, 2147483647)",
       "gl.DeleteLists: 2147483647 display lists (argument 2, range) are over the bound of 65536",
       "gl.IsList(base)"},
      {"gl.CallLists(many)",
       "gl.CallLists: 65537 display lists (argument 1, lists) are over the bound of 65536",
       "gl.Get('CURRENT_COLOR')"},
      {"gl.GenTextures(1e6)",
       "gl.GenTextures: 1000000 texture names (argument 1, n) are over the bound of 65536",
       "gl.IsTexture(texture + 1)"},
      {"gl.DeleteTextures(many)",
       "gl.DeleteTextures: 65537 texture names (argument 1, names) are over the bound of 65536",
       "gl.Get('TEXTURE_BINDING_2D')"},
      {"gl.AreTexturesResident(many)",
       "gl.AreTexturesResident: 65537 texture names (argument 1, names) are over the bound of 65536",
       "gl.GetError()"},
      {"gl.PrioritizeTextures(many, {})",
       "gl.PrioritizeTextures: 65537 texture names (argument 1, names) are over the bound of 65536",
       "gl.GetTexParameter('TEXTURE_2D', 'TEXTURE_PRIORITY')"},
      {"gl.TexImage(0, 1, 'LUMINANCE', wide)",
       "gl.TexImage: 4097 texels on a side (the pixels' width) are over the bound of 4096",
       "gl.GetTexLevelParameter('TEXTURE_1D', 0, 'TEXTURE_WIDTH')"},
      {"gl.TexImage(0, 1, 'LUMINANCE', tall)",
       "gl.TexImage: 4097 texels on a side (the pixels' height) are over the bound of 4096",
       "gl.GetTexLevelParameter('TEXTURE_2D', 0, 'TEXTURE_HEIGHT')"},
      {"gl.CopyTexImage(0, 'RGB', 0, 0, 0, 8192)",
       "gl.CopyTexImage: 8192 texels on a side (argument 6, width) are over the bound of 4096",
       "gl.GetTexLevelParameter('TEXTURE_1D', 0, 'TEXTURE_WIDTH')"},
      {"gl.CopyTexImage(0, 'RGB', 0, 0, 0, 64, 65536)",
       "gl.CopyTexImage: 65536 texels on a side (argument 7, height) are over the bound of 4096",
       "gl.GetTexLevelParameter('TEXTURE_2D', 0, 'TEXTURE_HEIGHT')"},
      {"gl.DrawPixels(1e6, 1e6, 'RGBA', {})",
       "gl.DrawPixels: 16000016000000 bytes of pixels (arguments 1 and 2, width and height) are over the bound of "
       "268435456",
       "gl.GetError()"},
      {"gl.ReadPixels(0, 0, 1e6, 1e6, 'RGBA', {})",
       "gl.ReadPixels: 16000016000000 bytes of pixels (arguments 3 and 4, width and height) are over the bound of "
       "268435456",
       "gl.GetError()"},
      {"gl.SelectBuffer(2000000)",
       "gl.SelectBuffer: 2000000 values (argument 1, size) are over the bound of 1048576",
       "gl.GetPointer('SELECTION_BUFFER_POINTER', 1)"},
      {"gl.FeedbackBuffer(2000000, '2D')",
       "gl.FeedbackBuffer: 2000000 values (argument 1, size) are over the bound of 1048576",
       "gl.GetConst('FEEDBACK_BUFFER_TYPE')"},
      {"gl.DrawArrays('POINTS', 0, 2000000)",
       "gl.DrawArrays: 2000000 vertices (argument 3, count) are over the bound of 1048576",
       "gl.GetError()"},
      {"gl.DrawElements('POINTS', indices)",
       "gl.DrawElements: 1048577 vertices (argument 2, indices) are over the bound of 1048576",
       "gl.GetError()"},
      {"gl.EvalMesh('POINT', 0, 2000000)",
       "gl.EvalMesh: 2000001 vertices (arguments 2 and 3, the mesh) are over the bound of 1048576",
       "gl.GetError()"},
      {"gl.EvalMesh('POINT', 0, 1023, 0, 1024)",
       "gl.EvalMesh: 1049600 vertices (arguments 2 to 5, the mesh) are over the bound of 1048576",
       "gl.GetError()"},
  };
  // many has 65537 entries and indices has 1048577, each one past its bound. wide is one row of
  // 4097 texels, and tall is 4097 rows of one texel. base and texture give real names for the
  // IsList and IsTexture probes. The feedback buffer type '3D' differs from the refused '2D' call,
  // so a call that got through would change that probe.
  ASSERT_EQ(
      run("many, wide, tall, indices = {}, {}, {}, {}"
          "for i = 1, 65537 do many[i] = 0 end for i = 1, 4097 do wide[i] = 0 tall[i] = {0} end "
          "for i = 1, 1048577 do indices[i] = 0 end "
          "base = gl.GenLists(1) texture = gl.GenTextures(1)[1] gl.BindTexture('TEXTURE_2D', texture) "
          "gl.FeedbackBuffer(4, '3D') gl.SelectBuffer(4) gl.MapGrid(10, 0, 1)"),
      "");
  // Confirms the setup itself left no error before the refused calls are checked.
  ASSERT_EQ(eval("gl.GetError()"), "NO_ERROR");
  for (const BoundCase& c : cases) {
    const std::string before = eval(c.probe);
    // The message must come back exactly, with the count computed by the binding. For example, the
    // 1D mesh from 0 to 2000000 counts 2000001 vertices.
    EXPECT_EQ(run(c.call), c.message) << c.call;
    // An unchanged probe shows that nothing was allocated, bound or drawn.
    EXPECT_EQ(eval(c.probe), before) << c.call;
    EXPECT_EQ(eval("gl.GetError()"), "NO_ERROR") << c.call;
  }
  // At the bounds themselves the calls are made.
  EXPECT_EQ(
      run("local b = gl.GenLists(65536) assert(gl.IsList(b + 65535)) gl.DeleteLists(b, 65536) "
          "assert(not gl.IsList(b)) assert(#gl.SelectBuffer(1048576) == 1048576)"),
      "");
  // The calls made at the bounds must also leave no OpenGL error.
  EXPECT_EQ(eval("gl.GetError()"), "NO_ERROR");
}

// Each setter gets fewer values than OpenGL reads, and the getters show every missing value as 0.
TEST_F(GlSafety, ShortTablesArePaddedWithZeros) {
  // EdgeFlag({}) passes an empty table where a flag is read. The Get query below reports it as 0.
  ASSERT_EQ(run("gl.ClipPlane('CLIP_PLANE0', {1})"
                "gl.Light('LIGHT0', 'POSITION', {0.5})"
                "gl.Material('BACK', 'SPECULAR', {})"
                "gl.TexGen('S', 'OBJECT_PLANE', {2})"
                "gl.TexEnv('TEXTURE_ENV_COLOR', {0.5, 0.5})"
                "gl.Fog('FOG_COLOR', {1})"
                "gl.EdgeFlag({})"),
            "");
  // Get returns FOG_COLOR as four separate values, while the other getters return one table.
  const char* const padded[][2] = {
      {"gl.GetClipPlane('CLIP_PLANE0')", "{1,0,0,0}"},
      {"gl.GetLight('LIGHT0', 'POSITION')", "{0.5,0,0,0}"},
      {"gl.GetMaterial('BACK', 'SPECULAR')", "{0,0,0,0}"},
      {"gl.GetTexGen('S', 'OBJECT_PLANE')", "{2,0,0,0}"},
      {"gl.GetTexEnv('TEXTURE_ENV_COLOR')", "{0.5,0.5,0,0}"},
      {"gl.Get('FOG_COLOR')", "1 0 0 0"},
      {"gl.Get('EDGE_FLAG')", "0"},
      {"gl.GetError()", "NO_ERROR"},
  };
  // The last check makes sure that none of the padded calls raised an OpenGL error.
  for (const auto& q : padded) EXPECT_EQ(eval(q[0]), q[1]) << q[0];

  // Pixel blocks shorter than OpenGL reads: the missing pixels are zero,
  // under any unpack modes.
  ASSERT_EQ(run("gl.ClearColor(0, 0, 1, 1) gl.Clear('COLOR_BUFFER_BIT')"
                "gl.MatrixMode('PROJECTION') gl.Ortho(0, 64, 0, 64, -1, 1)"
                "gl.RasterPos(4, 4) gl.DrawPixels(4, 4, 'RGBA', {1, 0, 0, 1})"),
            "");
  // The single given pixel lands at the raster position (4, 4) as opaque red.
  EXPECT_EQ(pixel(4, 4), "255,0,0,255");
  // (7, 7) is the far corner of the 4 by 4 block. It reads 0,0,0,0 rather than the cleared blue
  // 0,0,255,255, so the padded zeros were drawn there.
  EXPECT_EQ(pixel(7, 7), "0,0,0,0");
  // A row length of 500, 7 skipped rows and an alignment of 8 would make OpenGL read far past a
  // one-value table. DrawPixels, TexImage, Bitmap and PolygonStipple each run under those modes,
  // and the modes are then reset for a second stipple.
  ASSERT_EQ(
      run("stipple = {} for i = 1, 32 do stipple[i] = i end "
          "gl.PixelStore('UNPACK_ROW_LENGTH', 500) gl.PixelStore('UNPACK_SKIP_ROWS', 7)"
          "gl.PixelStore('UNPACK_ALIGNMENT', 8) gl.RasterPos(20, 20) gl.DrawPixels(3, 3, 'RGB', {1})"
          "gl.TexImage(0, 1, 'RGBA', {{1, 1}, {1, 1}}) gl.Bitmap(0, 0, 0, 0, {{255}, {255}})"
          "gl.PolygonStipple(stipple) gl.PixelStore('UNPACK_ROW_LENGTH', 0) gl.PixelStore('UNPACK_SKIP_ROWS', 0)"
          "gl.PixelStore('UNPACK_ALIGNMENT', 4) gl.PolygonStipple(stipple)"),
      "");
  // None of the calls under the large unpack modes may leave an OpenGL error.
  EXPECT_EQ(eval("gl.GetError()"), "NO_ERROR");
  // The stipple's own 32 bytes, then zeros; entries past the pattern are 0.
  EXPECT_EQ(
      eval(
          "(function() local s = gl.GetPolygonStipple() return #s, s[1], s[32], s[33], s[1024] end)()"),
      "1024 1 32 0 0");
}

TEST_F(GlSafety, WritesStayInsideOurArrays) {
  // Fills the framebuffer with opaque red, so the read-back values are known.
  ASSERT_EQ(run("gl.ClearColor(1, 0, 0, 1) gl.Clear('COLOR_BUFFER_BIT')"), "");
  // ReadPixels: only the table's own elements are written back.
  EXPECT_EQ(
      eval("(function() local t = {9, 9, 9} gl.ReadPixels(0, 0, 8, 8, 'RGBA', t) return t end)()"),
      "{1,0,0}");
  // With a table that starts empty, the large pack modes still write nothing into it, and its
  // length stays 0.
  EXPECT_EQ(
      eval(
          "(function() local t = {} gl.PixelStore('PACK_ROW_LENGTH', 300)"
          "gl.PixelStore('PACK_SKIP_PIXELS', 9) gl.ReadPixels(0, 0, 4, 4, 'RGB', t)"
          "gl.PixelStore('PACK_ROW_LENGTH', 0) gl.PixelStore('PACK_SKIP_PIXELS', 0) return #t end)()"),
      "0");
  // State queries that report more values than the count table gives.
  EXPECT_EQ(eval("select('#', gl.Get('LINE_WIDTH_RANGE')), #gl.GetArray('LINE_WIDTH_RANGE')"),
            "1 1");
  // GetConst gives 16 values for the model-view matrix and 2 for the point size range.
  EXPECT_EQ(
      eval(
          "select('#', gl.GetConst('MODELVIEW_MATRIX')), select('#', gl.GetConst('POINT_SIZE_RANGE'))"),
      "16 2");
  // GetPointer: never more than the array that was set; nothing for none.
  ASSERT_EQ(run("gl.VertexPointer({1, 2, 3, 4}, 2)"), "");
  // A count of 100 against a 4-value array returns only those 4 values.
  EXPECT_EQ(eval("gl.GetPointer('VERTEX_ARRAY_POINTER', 100)"), "{1,2,3,4}");
  // A negative count returns an empty table rather than raising.
  EXPECT_EQ(eval("gl.GetPointer('VERTEX_ARRAY_POINTER', -3)"), "{}");
  // A pointer that was never set returns no values at all, not even an empty table.
  EXPECT_EQ(eval("select('#', gl.GetPointer('NORMAL_ARRAY_POINTER', 3))"), "0");
  EXPECT_EQ(eval("select('#', gl.GetPointer('TRIANGLES', 3))"), "0");
  // Both queries above returned normally, and the pending OpenGL error afterwards is INVALID_ENUM.
  EXPECT_EQ(eval("gl.GetError()"), "INVALID_ENUM");
  // AreTexturesResident when OpenGL reports all resident: every flag 1.
  EXPECT_EQ(
      eval(
          "(function() local t = gl.GenTextures(3) for i = 1, 3 do gl.BindTexture('TEXTURE_2D', t[i])"
          "gl.TexImage(0, 3, 'RGB', {{1, 1, 1}}) end return gl.AreTexturesResident(t) end)()"),
      "{1,1,1}");
  // An empty list of names returns an empty table.
  EXPECT_EQ(eval("gl.AreTexturesResident({})"), "{}");
}

TEST_F(GlSafety, DrawsNeverReadPastTheArrays) {
  // The array holds two 2-component vertices, so only indices 0 and 1 are valid.
  ASSERT_EQ(run("gl.VertexPointer({0, 0, 1, 1}, 2) gl.EnableClientState('VERTEX_ARRAY')"), "");
  EXPECT_EQ(run("gl.DrawArrays('POINTS', 0, 2)"), "");
  // Starting at 1 with a count of 2 needs index 2, which is one past the array, so the draw is
  // refused.
  EXPECT_EQ(run("gl.DrawArrays('POINTS', 1, 2)"), argError("DrawArrays"));
  EXPECT_EQ(run("gl.DrawArrays('POINTS', -1, 1)"), argError("DrawArrays"));
  EXPECT_EQ(run("gl.DrawElements('POINTS', {0, 1})"), "");
  // Index 2 is past the two vertices, so the whole call is refused.
  EXPECT_EQ(run("gl.DrawElements('POINTS', {0, 2})"), argError("DrawElements"));
  EXPECT_EQ(run("gl.Begin('POINTS') gl.ArrayElement(1) gl.End()"), "");
  // pcall catches the error so that End still closes the Begin. error(e, 0) then raises the same
  // message again without adding position information.
  EXPECT_EQ(run("gl.Begin('POINTS') local ok, e = pcall(gl.ArrayElement, 2) gl.End() error(e, 0)"),
            argError("ArrayElement"));
  // An enabled array of fewer elements limits the draw.
  ASSERT_EQ(run("gl.ColorPointer({1, 0, 0}, 3) gl.EnableClientState('COLOR_ARRAY')"), "");
  // The colour array holds one 3-component colour, so it limits the draw to one vertex even though
  // the vertex array holds two.
  EXPECT_EQ(run("gl.DrawArrays('POINTS', 0, 2)"), argError("DrawArrays"));
  EXPECT_EQ(run("gl.DrawArrays('POINTS', 0, 1)"), "");
  // An enabled array that was never set: nothing can be drawn.
  ASSERT_EQ(run("gl.EnableClientState('TEXTURE_COORD_ARRAY')"), "");
  // A set of arrays with an enabled one that was never given any data refuses even a one-vertex
  // draw.
  EXPECT_EQ(run("gl.DrawArrays('POINTS', 0, 1)"), argError("DrawArrays"));
  ASSERT_EQ(
      run("gl.DisableClientState('TEXTURE_COORD_ARRAY') gl.DisableClientState('COLOR_ARRAY')"), "");
  // A pointer restored by PopClientAttrib names a released array.
  ASSERT_EQ(
      run("gl.PushClientAttrib('CLIENT_VERTEX_ARRAY_BIT') gl.VertexPointer({5, 5}, 2) gl.PopClientAttrib()"),
      "");
  // Even one vertex is refused, and GetPointer reports nothing for the vertex array.
  EXPECT_EQ(run("gl.DrawArrays('POINTS', 0, 1)"), argError("DrawArrays"));
  EXPECT_EQ(eval("select('#', gl.GetPointer('VERTEX_ARRAY_POINTER', 2))"), "0");
  // A pointer call OpenGL refuses (size 7) leaves OpenGL on the released array.
  ASSERT_EQ(run("gl.VertexPointer({1, 2}, 2) gl.VertexPointer({1, 2, 3, 4, 5, 6, 7}, 7)"), "");
  EXPECT_EQ(eval("gl.GetError()"), "INVALID_VALUE");
  // The earlier refusal still applies after OpenGL rejected the size-7 pointer.
  EXPECT_EQ(run("gl.DrawArrays('POINTS', 0, 1)"), argError("DrawArrays"));
  ASSERT_EQ(run("gl.DisableClientState('VERTEX_ARRAY')"), "");
  // With no client array enabled, nothing limits the count, so 1000 points are drawn.
  EXPECT_EQ(run("gl.DrawArrays('POINTS', 0, 1000)"), "");
  EXPECT_EQ(eval("gl.GetError()"), "NO_ERROR");
}

// A new buffer is refused while the mode lasts (INVALID_OPERATION): OpenGL
// keeps writing the first one.
TEST_F(GlSafety, FeedbackAndSelectionBuffersOutliveTheCall) {
  // Feedback: each 2D point writes three values, so the 6-value buffer holds the first two points
  // and the third is lost. The refused second buffer still comes back as a 2-value table. The
  // orthographic projection over the 64-pixel viewport makes the window coordinates equal to the
  // vertex coordinates. Selection: the buffer keeps its first size of 4, and its first value is 2,
  // one for each name pushed.
  expectEffects({
      {"gl.MatrixMode('PROJECTION') gl.Ortho(0, 64, 0, 64, -1, 1)"
       "gl.FeedbackBuffer(6, '2D') gl.RenderMode('FEEDBACK') second = gl.FeedbackBuffer(2, '2D')"
       "gl.Begin('POINTS') gl.Vertex(3, 4) gl.Vertex(5, 6) gl.Vertex(7, 8) gl.End()"
       "gl.RenderMode('RENDER')",
       "gl.GetError(), #second, gl.GetPointer('FEEDBACK_BUFFER_POINTER', 99)",
       "INVALID_OPERATION 2 {1793,3,4,1793,5,6}"},
      {"gl.SelectBuffer(4) gl.RenderMode('SELECT') gl.SelectBuffer(100) gl.InitNames()"
       "gl.PushName(1) gl.PushName(2) gl.Begin('POINTS') gl.Vertex(3, 4) gl.End() gl.PopName()"
       "gl.RenderMode('RENDER')",
       "gl.GetError(), (function() local s = gl.GetPointer('SELECTION_BUFFER_POINTER', 99) return #s, s[1] end)()",
       "INVALID_OPERATION 4 2"},
  });
}

// Every function, called with many mixed argument lists, either returns
// or raises one of its two texts, or its error of a count over a bound.
TEST_F(GlSafety, EveryFunctionSurvivesMixedArguments) {
  // The gl table must hold 138 functions. The expected total of 41400 below is 138 times 300
  // rounds, so both numbers change together.
  EXPECT_EQ(eval("(function() local n = 0 for k, v in pairs(gl) do n = n + 1 end return n end)()"),
            "138");
  // The argument lists come from a fixed seed and a linear congruential step, and the names are
  // sorted because pairs has no fixed order, so every run makes the same calls. random(#values +
  // 2) can pick two slots past the list, which gives nil arguments. The argument count cycles from
  // 0 to 7 with the round number.
  const char* script = R"(
    local values = {
      false, true, 0, 1, -1, 2.5, 3, 4, 16, 64, 1e6, -1e300, 0/0,
      'TRIANGLES', 'RGBA', 'RGB', 'TEXTURE_2D', 'LIGHT0', 'AMBIENT', 'VERTEX_ARRAY',
      'COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT', 'FEEDBACK_BUFFER_POINTER', 'EDGE_FLAG_ARRAY_POINTER',
      'TEXTURE_ENV_MODE', 'TEXTURE_GEN_MODE', 'SELECT', 'FEEDBACK', 'MAP2_VERTEX_4', 'ORDER',
      'bogus', '', '1010', 'x1x', '12', ',', 'LINES,,',
      {}, {1}, {1, 2, 3}, {0.5, 'x', true, {}},
      {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17},
      {{1, 2}, {3, 4}}, {{1}, {2, 3, 4}}, {{{}}}, {'a', {}}, {{}, 5},
    }
    local seed = 12345
    local function random(n)
      seed = (seed * 1103515245 + 12345) % 2147483648
      return seed % n + 1
    end
    local names = {}
    for name in pairs(gl) do names[#names + 1] = name end
    table.sort(names)
    local calls, failures = 0, {}
    for _, name in ipairs(names) do
      local f = gl[name]
      local texts = {
        ["incorrect argument to function 'gl." .. name .. "'"] = true,
        ["incorrect string argument to function 'gl." .. name .. "'"] = true,
      }
      for round = 1, 300 do
        local n = (round - 1) % 8
        local args = {}
        for i = 1, n do
          local r = random(#values + 2)
          args[i] = values[r]  -- beyond the list: nil
        end
        local ok, message = pcall(f, unpack(args, 1, n))
        calls = calls + 1
        local bound = '^gl%.' .. name .. ': %d+ [%a ]+ %([%w ,\']+%) are over the bound of %d+$'
        if not ok and not texts[message] and not tostring(message):match(bound) then
          failures[#failures + 1] = name .. ': ' .. tostring(message)
        end
        -- Leave no mode behind that would change what later calls do.
        gl.End() gl.EndList() gl.RenderMode('RENDER') gl.PopClientAttrib()
        gl.DisableClientState('VERTEX_ARRAY') gl.DisableClientState('COLOR_ARRAY')
        gl.PixelStore('UNPACK_ROW_LENGTH', 0) gl.PixelStore('UNPACK_ALIGNMENT', 4)
        gl.PixelStore('PACK_ROW_LENGTH', 0) gl.PixelStore('PACK_ALIGNMENT', 4)
        while gl.GetError() ~= 'NO_ERROR' do end
      end
    end
    return tostring(calls), table.concat(failures, '\n')
  )";
  // calls is turned into a string, so show prints 41400 rather than its %.4g form. The empty
  // failure list then follows after a blank, which leaves a trailing space.
  EXPECT_EQ(eval("(function() " + std::string(script) + " end)()"), "41400 ");
}
