// The functions of the gl table: their argument forms and what they do to
// OpenGL's state, read back through OpenGL itself.
#include <string>
#include <vector>

#include "gl_fixture.h"

namespace {

// Feedback of what a drawing function sends: window coordinates under an
// ortho projection of the 64 x 64 window.
const char kFeedbackHelper[] = R"(
  function feedback(kind, draw, n)
    gl.MatrixMode('PROJECTION') gl.LoadIdentity()
    if kind ~= 'identity' then gl.Ortho(0, 64, 0, 64, -1, 1) end
    gl.MatrixMode('MODELVIEW') gl.LoadIdentity()
    gl.FeedbackBuffer(32, '3D')
    gl.RenderMode('FEEDBACK')
    gl.Begin('POINTS') draw() gl.End()
    gl.RenderMode('RENDER')
    return gl.GetPointer('FEEDBACK_BUFFER_POINTER', n or 4)
  end
)";

}  // namespace

// Adds one step to the shared GL fixture: each test starts with the Lua helper feedback defined.
// The helper sets an ortho or identity projection, captures one POINTS batch in 3D feedback mode
// and returns the first n (default 4) numbers of the feedback buffer.
class GlFunctions : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    // Every test below that calls feedback depends on this definition succeeding, so a failure
    // here stops the test at once.
    ASSERT_EQ(run(kFeedbackHelper), "");
  }
};

TEST_F(GlFunctions, CountSelectedAttributeForms) {
  // Each triple gives Lua to run, an expression to read back and the text expected. The entries
  // share one state in order: the TexCoord({9,9,9,9,9}) and TexCoord({}) rows still expect the 0.5
  // set by the row before. The expectations show the argument rules. Too few arguments leave the
  // state alone, as Color(1, 0) and RasterPos(7) do. Extra arguments are dropped. A long table
  // works for Color and Normal, but TexCoord ignores a five-element table.
  expectEffects({
      {"gl.Color(1, 0, 0)", "gl.Get('CURRENT_COLOR')", "1 0 0 1"},
      {"gl.Color({1, 0, 0, 0.5})", "gl.Get('CURRENT_COLOR')", "1 0 0 0.5"},
      {"gl.Color(0, 1, 0) gl.Color(1, 0)", "gl.Get('CURRENT_COLOR')", "0 1 0 1"},
      {"gl.Color(0, 0, 1) gl.Color({1})", "gl.Get('CURRENT_COLOR')", "0 0 1 1"},
      {"gl.Color(0.5, 0.5, 0.5, 1, 'ignored')", "gl.Get('CURRENT_COLOR')", "0.5 0.5 0.5 1"},
      {"gl.Color({0.25, 0.5, 0.75, 1, 9})", "gl.Get('CURRENT_COLOR')", "0.25 0.5 0.75 1"},
      {"gl.TexCoord(0.5)", "gl.Get('CURRENT_TEXTURE_COORDS')", "0.5 0 0 1"},
      {"gl.TexCoord({9, 9, 9, 9, 9})", "gl.Get('CURRENT_TEXTURE_COORDS')", "0.5 0 0 1"},
      {"gl.TexCoord({})", "gl.Get('CURRENT_TEXTURE_COORDS')", "0.5 0 0 1"},
      {"gl.TexCoord(1, 2, 3, 4, 5)", "gl.Get('CURRENT_TEXTURE_COORDS')", "1 2 3 4"},
      {"gl.TexCoord({0.25, 0.75})", "gl.Get('CURRENT_TEXTURE_COORDS')", "0.25 0.75 0 1"},
      {"gl.Normal({0, 1, 0, 7})", "gl.Get('CURRENT_NORMAL')", "0 1 0"},
      {"gl.Normal(1, 0, 0)", "gl.Get('CURRENT_NORMAL')", "1 0 0"},
      {"gl.EdgeFlag(false)", "gl.Get('EDGE_FLAG')", "0"},
      {"gl.EdgeFlag({true})", "gl.Get('EDGE_FLAG')", "1"},
      {"gl.MatrixMode('PROJECTION') gl.Ortho(0, 64, 0, 64, -1, 1) gl.RasterPos(10, 20)",
       "gl.Get('CURRENT_RASTER_POSITION')", "10 20 0.5 1"},
      {"gl.RasterPos({5, 6, 0})", "gl.Get('CURRENT_RASTER_POSITION')", "5 6 0.5 1"},
      {"gl.RasterPos(7)", "gl.Get('CURRENT_RASTER_POSITION')", "5 6 0.5 1"},
  });
}

TEST_F(GlFunctions, VertexFormsThroughFeedback) {
  // 1793 is GL_POINT_TOKEN (0x0701), followed by the window x, y and z. In the ortho case,
  // Vertex(1, 2) lands on x 1, y 2, and z 0 maps to depth 0.5. With the identity projection on the
  // 64 x 64 viewport, (1,2,3,4) divides to (0.25, 0.5, 0.75). That gives x = 1.25·32 = 40, y =
  // 1.5·32 = 48 and depth = 1.75/2 = 0.875. A one-element table sends no point, so the buffer
  // reads back all zeros.
  expectEffects({
      {"", "feedback('ortho', function() gl.Vertex(1, 2) end)", "{1793,1,2,0.5}"},
      {"", "feedback('ortho', function() gl.Vertex({3, 4}) end)", "{1793,3,4,0.5}"},
      // Four dimensions from the first four elements: (1,2,3)/4 in window space.
      {"", "feedback('identity', function() gl.Vertex({1, 2, 3, 4, 5}) end)", "{1793,40,48,0.875}"},
      {"", "feedback('identity', function() gl.Vertex(1, 2, 3, 4) end)", "{1793,40,48,0.875}"},
      {"", "feedback('identity', function() gl.Vertex({1}) end)", "{0,0,0,0}"},
  });
}

TEST_F(GlFunctions, StateQueries) {
  // Masks come back as 16-character bit strings. In LineStipple(1, 65536 + 3.9), the number
  // truncates to 65539, whose low 16 bits are 3. GetConst maps each returned number to an
  // enumerant name through the value-to-name table. A disabled BLEND is 0 and shows as POINTS; an
  // enabled one is 1 and shows as VERSION_1_1. A viewport of 0, 0, 33, 17 gives POINTS POINTS nil
  // nil, because 33 and 17 name nothing.
  expectEffects({
      {"", "gl.Get('VIEWPORT')", "0 0 64 64"},
      {"", "gl.GetArray('VIEWPORT')", "{0,0,64,64}"},
      {"", "gl.Get('STENCIL_WRITEMASK')", "0000000011111111"},  // an 8-bit stencil buffer
      {"gl.StencilMask('0000000011111111')", "gl.Get('STENCIL_WRITEMASK')", "0000000011111111"},
      {"gl.StencilMask(5)", "gl.Get('STENCIL_WRITEMASK')", "0000000000000101"},
      {"gl.LineStipple(3, '1010')", "gl.Get('LINE_STIPPLE_PATTERN'), gl.Get('LINE_STIPPLE_REPEAT')",
       "0000000000001010 3"},
      // The number form keeps the low 16 bits of the truncated number.
      {"gl.LineStipple(1, -1)", "gl.Get('LINE_STIPPLE_PATTERN')", "1111111111111111"},
      {"gl.LineStipple(1, 65536 + 3.9)", "gl.Get('LINE_STIPPLE_PATTERN')", "0000000000000011"},
      {"", "gl.GetConst('MATRIX_MODE')", "MODELVIEW"},
      {"", "gl.GetConst('BLEND')", "POINTS"},
      {"gl.Enable('BLEND')", "gl.GetConst('BLEND'), gl.IsEnabled('BLEND')", "VERSION_1_1 true"},
      {"gl.Disable('BLEND')", "gl.IsEnabled('BLEND')", "false"},
      {"gl.Viewport(0, 0, 33, 17)", "gl.GetConst('VIEWPORT')", "POINTS POINTS nil nil"},
      {"gl.Viewport(0, 0, 64, 64)", "select('#', gl.Get('LINE_WIDTH_RANGE'))", "1"},
      {"gl.BlendFunc('SRC_ALPHA', 'ONE_MINUS_SRC_ALPHA')",
       "gl.GetConst('BLEND_SRC'), gl.GetConst('BLEND_DST')", "SRC_ALPHA ONE_MINUS_SRC_ALPHA"},
      {"gl.MatrixMode('PROJECTION') gl.LoadIdentity() gl.MatrixMode('MODELVIEW')",
       "gl.GetConst('MATRIX_MODE')", "MODELVIEW"},
      {"gl.LoadMatrix({1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16})", "gl.GetArray('MODELVIEW_MATRIX')",
       "{1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16}"},
      {"gl.LoadIdentity() gl.Translate(1, 2, 3)", "gl.Get('MODELVIEW_MATRIX')",
       "1 0 0 0 0 1 0 0 0 0 1 0 1 2 3 1"},
      {"gl.LoadIdentity() gl.Scale(2, 3, 4) gl.MultMatrix({1,0,0,0, 0,1,0,0, 0,0,1,0, 1,1,1,1})",
       "gl.GetArray('MODELVIEW_MATRIX')", "{2,0,0,0,0,3,0,0,0,0,4,0,2,3,4,1}"},
      {"gl.LoadIdentity() gl.Rotate(90, 0, 0, 1)",
       "math.floor(gl.GetArray('MODELVIEW_MATRIX')[2] + 0.5)", "1"},
      {"gl.PushMatrix() gl.Scale(5, 5, 5) gl.PopMatrix()", "gl.Get('MODELVIEW_STACK_DEPTH')", "1"},
      {"gl.MapGrid(10, 0, 1)", "gl.GetArray('MAP1_GRID_DOMAIN'), gl.Get('MAP1_GRID_SEGMENTS')",
       "{0,1} 10"},
      {"gl.MapGrid(4, 0, 1, 5, 0, 2)",
       "gl.GetArray('MAP2_GRID_DOMAIN'), gl.Get('MAP2_GRID_SEGMENTS')", "{0,1,0,2} 4 5"},
      {"gl.FeedbackBuffer(4, '2D')", "gl.GetConst('FEEDBACK_BUFFER_TYPE')", "2D"},
      {"", "type(gl.GetString('VERSION')), gl.GetString('VENDOR') ~= nil", "string true"},
      {"gl.ClearColor(0.5, 0.25, 1, 0)", "gl.Get('COLOR_CLEAR_VALUE')", "0.5 0.25 1 0"},
      {"gl.ClearDepth(0.5) gl.ClearStencil(3)",
       "gl.Get('DEPTH_CLEAR_VALUE'), gl.Get('STENCIL_CLEAR_VALUE')", "0.5 3"},
      {"gl.ColorMask(true, false, true, false)", "gl.Get('COLOR_WRITEMASK')", "1 0 1 0"},
      {"gl.ColorMask(true, true, true, true) gl.DepthMask(false)", "gl.Get('DEPTH_WRITEMASK')",
       "0"},
      {"gl.DepthFunc('GEQUAL') gl.DepthRange(0.25, 0.75)",
       "gl.GetConst('DEPTH_FUNC'), gl.Get('DEPTH_RANGE')", "GEQUAL 0.25 0.75"},
      {"gl.AlphaFunc('GREATER', 0.5)", "gl.GetConst('ALPHA_TEST_FUNC'), gl.Get('ALPHA_TEST_REF')",
       "GREATER 0.5"},
      {"gl.StencilFunc('EQUAL', 2, '1111') gl.StencilOp('KEEP', 'INCR', 'DECR')",
       "gl.GetConst('STENCIL_FUNC'), gl.Get('STENCIL_REF'), gl.Get('STENCIL_VALUE_MASK'), "
       "gl.GetConst('STENCIL_PASS_DEPTH_FAIL')",
       "EQUAL 2 0000000000001111 INCR"},
      {"gl.CullFace('FRONT') gl.FrontFace('CW') gl.ShadeModel('FLAT')",
       "gl.GetConst('CULL_FACE_MODE'), gl.GetConst('FRONT_FACE'), gl.GetConst('SHADE_MODEL')",
       "FRONT CW FLAT"},
      {"gl.PolygonMode('FRONT_AND_BACK', 'LINE')", "gl.GetConst('POLYGON_MODE')", "LINE LINE"},
      {"gl.PolygonOffset(2, 3)", "gl.Get('POLYGON_OFFSET_FACTOR'), gl.Get('POLYGON_OFFSET_UNITS')",
       "2 3"},
      {"gl.PointSize(3) gl.LineWidth(2)", "gl.Get('POINT_SIZE'), gl.Get('LINE_WIDTH')", "3 2"},
      {"gl.Scissor(1, 2, 3, 4)", "gl.Get('SCISSOR_BOX')", "1 2 3 4"},
      {"gl.Hint('FOG_HINT', 'NICEST') gl.LogicOp('XOR')",
       "gl.GetConst('FOG_HINT'), gl.GetConst('LOGIC_OP_MODE')", "NICEST XOR"},
      {"gl.Fog('FOG_MODE', 'LINEAR') gl.Fog('FOG_DENSITY', 0.5) gl.Fog('FOG_COLOR', {1, 0.5, 0, 1})",
       "gl.GetConst('FOG_MODE'), gl.Get('FOG_DENSITY'), gl.Get('FOG_COLOR')",
       "LINEAR 0.5 1 0.5 0 1"},
      {"gl.LightModel('LIGHT_MODEL_AMBIENT', {0.1, 0.2, 0.3, 1}) gl.LightModel('LIGHT_MODEL_TWO_SIDE', 1)",
       "gl.Get('LIGHT_MODEL_TWO_SIDE'), gl.Get('LIGHT_MODEL_AMBIENT')", "1 0.1 0.2 0.3 1"},
      {"gl.Light('LIGHT1', 'DIFFUSE', {0.5, 0.5, 0.5, 1}) gl.Light('LIGHT1', 'SPOT_EXPONENT', 4)",
       "gl.GetLight('LIGHT1', 'DIFFUSE'), gl.GetLight('LIGHT1', 'SPOT_EXPONENT'), "
       "gl.GetLight('LIGHT1', 'SPOT_DIRECTION')",
       "{0.5,0.5,0.5,1} {4} {0,0,-1}"},
      {"gl.Material('FRONT', 'EMISSION', {0.5, 0, 0, 1}) gl.Material('FRONT', 'SHININESS', 8)",
       "gl.GetMaterial('FRONT', 'EMISSION'), gl.GetMaterial('FRONT', 'SHININESS')",
       "{0.5,0,0,1} {8}"},
      {"gl.ColorMaterial('FRONT', 'DIFFUSE')", "gl.GetConst('COLOR_MATERIAL_PARAMETER')",
       "DIFFUSE"},
      {"gl.LoadIdentity() gl.ClipPlane('CLIP_PLANE2', {1, 2, 3, 4})",
       "gl.GetClipPlane('CLIP_PLANE2')", "{1,2,3,4}"},
      {"gl.PixelStore('UNPACK_ALIGNMENT', 1) gl.PixelStore('UNPACK_LSB_FIRST', true)",
       "gl.Get('UNPACK_ALIGNMENT'), gl.Get('UNPACK_LSB_FIRST')", "1 1"},
      {"gl.PixelStore('UNPACK_ALIGNMENT', 4) gl.PixelStore('UNPACK_LSB_FIRST', false) "
       "gl.PixelTransfer('RED_SCALE', 2) gl.PixelTransfer('MAP_COLOR', false) gl.PixelZoom(2, 3)",
       "gl.Get('RED_SCALE'), gl.Get('MAP_COLOR'), gl.Get('ZOOM_X'), gl.Get('ZOOM_Y')", "2 0 2 3"},
      {"gl.PixelTransfer('RED_SCALE', 1) gl.PixelZoom(1, 1) gl.PixelMap('PIXEL_MAP_R_TO_R', {0, 0.5, 1})",
       "gl.Get('PIXEL_MAP_R_TO_R_SIZE'), gl.GetPixelMap('PIXEL_MAP_R_TO_R')", "3 {0,0.5,1}"},
      {"gl.TexEnv('TEXTURE_ENV_MODE', 'DECAL') gl.TexEnv('TEXTURE_ENV_COLOR', {1, 0, 1, 0})",
       "gl.GetTexEnv('TEXTURE_ENV_MODE'), gl.GetTexEnv('TEXTURE_ENV_COLOR')", "DECAL {1,0,1,0}"},
      {"gl.TexGen('S', 'TEXTURE_GEN_MODE', 'SPHERE_MAP') gl.TexGen('T', 'OBJECT_PLANE', {1, 2, 3, 4})",
       "gl.GetTexGen('S', 'TEXTURE_GEN_MODE'), gl.GetTexGen('T', 'OBJECT_PLANE')",
       "SPHERE_MAP {1,2,3,4}"},
      {"gl.PushAttrib('ENABLE_BIT') gl.Enable('CULL_FACE') gl.PopAttrib()",
       "gl.IsEnabled('CULL_FACE')", "false"},
      {"gl.InitNames() gl.PushName(3) gl.LoadName(4) gl.PushName(5) gl.PopName()",
       "gl.Get('NAME_STACK_DEPTH')", "0"},  // ignored outside selection
      {"gl.DrawBuffer('BACK') gl.ReadBuffer('BACK')",
       "gl.GetConst('DRAW_BUFFER'), gl.GetConst('READ_BUFFER')", "BACK BACK"},
      {"gl.Finish() gl.Flush()", "gl.GetError()", "NO_ERROR"},
  });
  // An OpenGL error of a valid name is left for gl.GetError.
  EXPECT_EQ(run("gl.Enable('TEXTURE')"), "");
  // TEXTURE is a known enumerant, so the name resolves, but OpenGL refuses to enable it. The error
  // stays pending until queried.
  EXPECT_EQ(eval("gl.GetError()"), "INVALID_ENUM");
  // Reading the error clears OpenGL's flag, so a second query reports nothing.
  EXPECT_EQ(eval("gl.GetError()"), "NO_ERROR");
}

TEST_F(GlFunctions, ClearAndPixels) {
  // The comma list parses to 0x4000 | 0x0100, so one call clears both the colour and depth
  // buffers.
  ASSERT_EQ(run("gl.ClearColor(1, 0, 0, 1) gl.ClearDepth(0.25)"
                "gl.Clear('COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT')"),
            "");
  EXPECT_EQ(pixel(5, 5), "255,0,0,255");
  // A one-slot table receives the single depth value, which is the 0.25 clear depth.
  EXPECT_EQ(
      eval(
          "(function() local t = {0} gl.ReadPixels(5, 5, 1, 1, 'DEPTH_COMPONENT', t) return t end)()"),
      "{0.25}");
  // A piece naming nothing after a comma: the colour buffer is still cleared.
  ASSERT_EQ(run("gl.ClearColor(0, 1, 0, 1) gl.Clear('COLOR_BUFFER_BIT,NO_SUCH_BUFFER')"), "");
  // This list parses to 0x4000 alone, the unknown piece adding nothing. The green clear also sets
  // the background that the Bitmap check at (30, 31) relies on.
  EXPECT_EQ(pixel(5, 5), "0,255,0,255");
  EXPECT_EQ(eval("gl.GetError()"), "NO_ERROR");
  // ReadPixels fills the table with RGBA as 0–1 floats: two green pixels give eight numbers.
  EXPECT_EQ(
      eval(
          "(function() local t = {0,0,0,0, 0,0,0,0} gl.ReadPixels(0, 0, 2, 1, 'RGBA', t) return t end)()"),
      "{0,1,0,1,0,1,0,1}");

  // DrawPixels and CopyPixels at the raster position.
  ASSERT_EQ(run("gl.MatrixMode('PROJECTION') gl.Ortho(0, 64, 0, 64, -1, 1)"
                "gl.RasterPos(10, 10) gl.DrawPixels(2, 1, 'RGB', {0, 0, 1, 1, 1, 1})"
                "gl.RasterPos(20, 20) gl.CopyPixels(10, 10, 2, 1, 'COLOR')"),
            "");
  // DrawPixels writes its two RGB pixels left to right from raster position (10, 10): blue, then
  // white.
  EXPECT_EQ(pixel(10, 10), "0,0,255,255");
  EXPECT_EQ(pixel(11, 10), "255,255,255,255");
  // CopyPixels reproduces the same two pixels at raster position (20, 20), so the order stays blue
  // then white.
  EXPECT_EQ(pixel(21, 20), "255,255,255,255");
  EXPECT_EQ(pixel(20, 20), "0,0,255,255");

  // Bitmap: rows of bytes, width the first row's length.
  ASSERT_EQ(run("gl.Color(1, 0, 1) gl.RasterPos(30, 30) gl.Bitmap(0, 0, 0, 0, {{128}, {0}})"), "");
  // The first row {128} has only its top bit set, which is the leftmost pixel. Rows go upward from
  // y 30, so only (30, 30) takes the magenta current colour.
  EXPECT_EQ(pixel(30, 30), "255,0,255,255");
  // The second row {0} draws nothing, so (30, 31) keeps the green from the earlier clear.
  EXPECT_EQ(pixel(30, 31), "0,255,0,255");

  // Rect and Begin/End draw.
  ASSERT_EQ(run("gl.Color(1, 1, 0) gl.Rect({40, 40}, {42, 42})"
                "gl.Color(0, 1, 1) gl.Begin('TRIANGLES') gl.Vertex(50, 50) gl.Vertex(60, 50)"
                "gl.Vertex(50, 60) gl.End()"),
            "");
  // The Rect covers 40..42 on both axes, and the centre of pixel (41, 41) lies inside it.
  EXPECT_EQ(pixel(41, 41), "255,255,0,255");
  // The centre of pixel (52, 52) lies inside the triangle (50,50), (60,50), (50,60).
  EXPECT_EQ(pixel(52, 52), "0,255,255,255");
}

TEST_F(GlFunctions, CopyTexImageForms) {
  // The argument count picks the target. Six numbers make a 1D copy of width 64, and seven make a
  // 2D copy of 64 x 64. A non-number seventh argument falls back to the 1D form, with the sixth
  // number, 32, as the width. CopyTexSubImage likewise takes five or seven numbers; only the
  // absence of an error is checked.
  expectEffects({
      {"gl.CopyTexImage(0, 'RGB', 0, 0, 0, 64)",
       "gl.GetTexLevelParameter('TEXTURE_1D', 0, 'TEXTURE_WIDTH')", "64"},
      {"gl.CopyTexImage(0, 'RGB', 0, 0, 0, 64, 64)",
       "gl.GetTexLevelParameter('TEXTURE_2D', 0, 'TEXTURE_WIDTH'), "
       "gl.GetTexLevelParameter('TEXTURE_2D', 0, 'TEXTURE_HEIGHT')",
       "64 64"},
      {"gl.CopyTexImage(0, 'RGB', 0, 0, 0, 32, 'x')",
       "gl.GetTexLevelParameter('TEXTURE_1D', 0, 'TEXTURE_WIDTH')", "32"},
      {"gl.CopyTexSubImage(0, 0, 0, 8, 4)", "gl.GetError()", "NO_ERROR"},
      {"gl.CopyTexSubImage(0, 0, 0, 8, 4, 8, 4)", "gl.GetError()", "NO_ERROR"},
  });
}

TEST_F(GlFunctions, TexImageRowsAndFlatLists) {
  // A table of rows makes a 2D image. Its width is the first row's length over the components,
  // 12/3 = 4, and its height is the row count, 2. A flat list makes a 1D image bound to t[2]. The
  // value 0.5 reads back as 0.502, the nearest 8-bit step, 128/255. The rows form of TexSubImage
  // blackens texels (1,1) and (2,1). That changes the second green row from 0.502,0,1,1 to
  // 0.502,0,0,1. PrioritizeTextures pairs names with a shorter priority list, so only t[1] gets
  // 0.25 and t[2] keeps 1.
  expectEffects({
      {"t = gl.GenTextures(2) gl.BindTexture('TEXTURE_2D', t[1]) gl.BindTexture('TEXTURE_1D', t[2])"
       "rows = {{1,0,0, 0,1,0, 0,0,1, 1,1,1}, {0.5,0.5,0.5, 0,0,0, 1,1,0, 0,1,1}}"
       "gl.TexImage(0, 3, 'RGB', rows)",
       "gl.GetTexLevelParameter('TEXTURE_2D', 0, 'TEXTURE_WIDTH'), "
       "gl.GetTexLevelParameter('TEXTURE_2D', 0, 'TEXTURE_HEIGHT'), #t, gl.IsTexture(t[1])",
       "4 2 2 true"},
      {"", "gl.GetTexImage('TEXTURE_2D', 0, 'RGB')",
       "{1,0,0,0,1,0,0,0,1,1,1,1,0.502,0.502,0.502,0,0,0,1,1,0,0,1,1}"},
      {"gl.TexImage(0, 3, 'RGB', {1,0,0, 0,1,0, 0,0,1, 1,1,1})",
       "gl.GetTexLevelParameter('TEXTURE_1D', 0, 'TEXTURE_WIDTH'), gl.GetTexImage('TEXTURE_1D', 0, 'RED')",
       "4 {1,0,0,1}"},
      {"gl.TexSubImage(0, 'RGB', {{0,0,0, 0,0,0}}, 1, 1)",
       "#gl.GetTexImage('TEXTURE_2D', 0, 'LUMINANCE'), gl.GetTexImage('TEXTURE_2D', 0, 'GREEN')",
       "8 {0,1,0,1,0.502,0,0,1}"},
      {"gl.TexSubImage(0, 'LUMINANCE', {1, 1}, 0)", "gl.GetTexImage('TEXTURE_1D', 0, 'RED')",
       "{1,1,0,1}"},
      {"gl.TexParameter('TEXTURE_2D', 'TEXTURE_MIN_FILTER', 'NEAREST')"
       "gl.TexParameter('TEXTURE_2D', 'TEXTURE_BORDER_COLOR', {1, 0, 0, 1})"
       "gl.TexParameter('TEXTURE_2D', 'TEXTURE_PRIORITY', 0.5)",
       "gl.GetTexParameter('TEXTURE_2D', 'TEXTURE_MIN_FILTER'), "
       "gl.GetTexParameter('TEXTURE_2D', 'TEXTURE_BORDER_COLOR'), "
       "gl.GetTexParameter('TEXTURE_2D', 'TEXTURE_PRIORITY')",
       "NEAREST {1,0,0,1} 0.5"},
      {"gl.PrioritizeTextures({t[1], t[2], 99}, {0.25})",
       "gl.GetTexParameter('TEXTURE_2D', 'TEXTURE_PRIORITY'), gl.GetTexParameter('TEXTURE_1D', 'TEXTURE_PRIORITY')",
       "0.25 1"},
      {"", "gl.AreTexturesResident({t[1], t[2]})", "{1,1}"},
      {"gl.DeleteTextures(t)", "gl.IsTexture(t[1]), gl.IsTexture(t[2])", "false false"},
  });
}

TEST_F(GlFunctions, ArrayPointers) {
  // The ortho projection lets the array vertices below at n.5 land on pixel n.
  ASSERT_EQ(run("gl.MatrixMode('PROJECTION') gl.Ortho(0, 64, 0, 64, -1, 1)"), "");
  // A colour array given as rows takes its size from the row width, 3. A flat list takes the size
  // argument. The last ColorPointer, red then green, stays in use for the drawing checks that
  // follow.
  expectEffects({
      {"gl.ColorPointer({{1,0,0},{0,1,0}})",
       "gl.Get('COLOR_ARRAY_SIZE'), gl.GetPointer('COLOR_ARRAY_POINTER', 6)", "3 {1,0,0,0,1,0}"},
      {"gl.ColorPointer({1,0,0,1, 0,1,0,1}, 4)",
       "gl.Get('COLOR_ARRAY_SIZE'), gl.GetPointer('COLOR_ARRAY_POINTER', 8)",
       "4 {1,0,0,1,0,1,0,1}"},
      {"gl.ColorPointer({1,0,0,0,1,0}, 3)",
       "gl.Get('COLOR_ARRAY_SIZE'), gl.GetPointer('COLOR_ARRAY_POINTER', 3)", "3 {1,0,0}"},
      {"gl.VertexPointer({{10.5, 10.5}, {20.5, 20.5}})"
       "gl.EnableClientState('VERTEX_ARRAY') gl.EnableClientState('COLOR_ARRAY')"
       "gl.DrawArrays('POINTS', 0, 2)",
       "gl.Get('VERTEX_ARRAY_SIZE'), gl.IsEnabled('COLOR_ARRAY')", "2 true"},
  });
  // Vertex 0, at 10.5, takes colour 0, which is red.
  EXPECT_EQ(pixel(10, 10), "255,0,0,255");
  EXPECT_EQ(pixel(20, 20), "0,255,0,255");

  // A new vertex array releases only the old vertex array: the colours
  // set before are still drawn from.
  ASSERT_EQ(run("gl.VertexPointer({30.5, 30.5, 40.5, 40.5}, 2) gl.DrawElements('POINTS', {1, 0})"),
            "");
  // DrawElements({1, 0}) draws vertex 1 at 40.5 in green, then vertex 0 at 30.5 in red. Both
  // colours come from the earlier colour array, which is still held.
  EXPECT_EQ(pixel(30, 30), "255,0,0,255");
  EXPECT_EQ(pixel(40, 40), "0,255,0,255");
  ASSERT_EQ(run("gl.Begin('POINTS') gl.ArrayElement(1) gl.End()"), "");
  // Only the four numbers given are read back, even when more are asked for.
  EXPECT_EQ(eval("gl.GetPointer('VERTEX_ARRAY_POINTER', 4)"), "{30.5,30.5,40.5,40.5}");

  // A thousand-number vertex array.
  ASSERT_EQ(run("local v = {} for i = 1, 1000 do v[i] = (i % 64) + 0.5 end "
                "gl.VertexPointer(v, 2) gl.DisableClientState('COLOR_ARRAY') "
                "gl.DrawArrays('POINTS', 0, 500)"),
            "");
  // Asking for 2000 numbers returns the 1000 that exist, so the readback stops at the array's
  // length. The same holds for NormalPointer({1,0,0}) and IndexPointer below.
  EXPECT_EQ(eval("gl.GetError(), #gl.GetPointer('VERTEX_ARRAY_POINTER', 2000)"), "NO_ERROR 1000");

  // The other pointer functions.
  expectEffects({
      {"gl.NormalPointer({{0, 0, 1}, {0, 1, 0}})", "gl.GetPointer('NORMAL_ARRAY_POINTER', 6)",
       "{0,0,1,0,1,0}"},
      {"gl.NormalPointer({1, 0, 0})", "gl.GetPointer('NORMAL_ARRAY_POINTER', 6)", "{1,0,0}"},
      {"gl.TexCoordPointer({{0.5, 1}})",
       "gl.Get('TEXTURE_COORD_ARRAY_SIZE'), gl.GetPointer('TEXTURE_COORD_ARRAY_POINTER', 2)",
       "2 {0.5,1}"},
      {"gl.IndexPointer({3, 4})", "gl.GetPointer('INDEX_ARRAY_POINTER', 5)", "{3,4}"},
      {"gl.EdgeFlagPointer({true, false, 1})", "gl.GetPointer('EDGE_FLAG_ARRAY_POINTER', 3)",
       "{1,0,1}"},
      {"gl.EnableClientState('NORMAL_ARRAY') gl.EnableClientState('EDGE_FLAG_ARRAY')",
       "gl.IsEnabled('NORMAL_ARRAY'), gl.IsEnabled('EDGE_FLAG_ARRAY'), gl.GetPointer('COLOR_ARRAY_POINTER', 1)",
       "true true {1}"},
      {"gl.PushClientAttrib('CLIENT_VERTEX_ARRAY_BIT') gl.DisableClientState('NORMAL_ARRAY') gl.PopClientAttrib()",
       "gl.IsEnabled('NORMAL_ARRAY')", "true"},
  });
}

TEST_F(GlFunctions, DisplayListsEvaluatorsSelection) {
  // In the CallLists row, list base + 1 runs first and sets black, then list base sets 0.25, 0.5,
  // 0.75. The colour ends where the previous row left it. For MAP2, the readback lists each row's
  // first point before either row's second point. EvalCoord(0.5) on the line from (0,0,0) to
  // (10,20,0) gives (5, 10). So does EvalPoint(1) on a two-step grid over 0..1, since u = 1/2.
  expectEffects({
      {"base = gl.GenLists(2) gl.NewList(base, 'COMPILE') gl.Color(0.25, 0.5, 0.75) gl.EndList()"
       "gl.Color(1, 1, 1) gl.CallList(base)",
       "gl.IsList(base), gl.Get('CURRENT_COLOR')", "true 0.25 0.5 0.75 1"},
      {"gl.NewList(base + 1, 'COMPILE') gl.Color(0, 0, 0) gl.EndList() gl.ListBase(base) gl.CallLists({1, 0})",
       "gl.Get('LIST_BASE') == base, gl.Get('CURRENT_COLOR')", "true 0.25 0.5 0.75 1"},
      {"gl.DeleteLists(base, 2)", "gl.IsList(base), gl.IsList(base + 1)", "false false"},
      {"gl.Map('MAP1_VERTEX_3', 0, 1, {0,0,0, 10,20,0})",
       "gl.GetMap('MAP1_VERTEX_3', 'COEFF'), gl.GetMap('MAP1_VERTEX_3', 'ORDER'), gl.GetMap('MAP1_VERTEX_3', 'DOMAIN')",
       "{0,0,0,10,20,0} {2,0,0,0,0,0} {0,1,0,0,0,0}"},
      {"gl.Map('MAP2_VERTEX_3', 0, 1, 0, 2, {{0,0,0, 1,0,0}, {0,1,0, 1,1,0}})",
       "gl.GetMap('MAP2_VERTEX_3', 'COEFF')", "{0,0,0,0,1,0,1,0,0,1,1,0}"},
      {"", "gl.GetMap('MAP2_VERTEX_3', 'DOMAIN')", "{0,1,0,2,0,0,0,0,0,0,0,0}"},
      {"gl.Enable('MAP1_VERTEX_3')", "feedback('ortho', function() gl.EvalCoord(0.5) end)",
       "{1793,5,10,0.5}"},
      {"", "feedback('ortho', function() gl.EvalCoord({1}) end)", "{1793,10,20,0.5}"},
      {"gl.MapGrid(2, 0, 1)", "feedback('ortho', function() gl.EvalPoint(1) end)",
       "{1793,5,10,0.5}"},
      {"gl.Disable('MAP1_VERTEX_3')", "gl.IsEnabled('MAP1_VERTEX_3')", "false"},
  });
  // Selection: the buffer is written after the call, while the mode lasts.
  ASSERT_EQ(
      run("gl.MatrixMode('PROJECTION') gl.LoadIdentity() gl.Ortho(0, 64, 0, 64, -1, 1)"
          "gl.MatrixMode('MODELVIEW') gl.LoadIdentity()"
          "first = gl.SelectBuffer(8) gl.RenderMode('SELECT') gl.InitNames() gl.PushName(7)"
          "gl.Begin('POINTS') gl.Vertex(5, 5) gl.End() gl.PassThrough(1) gl.RenderMode('RENDER')"),
      "");
  // The table that SelectBuffer returns is filled at the call, before any hit exists, so it holds
  // eight zeros.
  EXPECT_EQ(eval("#first, first[1]"), "8 0");
  // After RENDER ends the mode, the buffer holds the hit record: a name count of 1, the minimum
  // and maximum depth, then the name 7 in slot 4.
  EXPECT_EQ(
      eval(
          "(function() local s = gl.GetPointer('SELECTION_BUFFER_POINTER', 99) return #s, s[1], s[4] end)()"),
      "8 1 7");
  // EvalMesh and EvalPoint forms reach OpenGL without error.
  expectEffects({
      {"gl.Map('MAP1_VERTEX_3', 0, 1, {0,0,0, 10,20,0}) gl.Enable('MAP1_VERTEX_3') gl.MapGrid(4, 0, 1)"
       "gl.EvalMesh('LINE', 0, 4) gl.EvalMesh('POINT', 'ignored', 2)",
       "gl.GetError()", "NO_ERROR"},
      {"gl.Map('MAP2_VERTEX_3', 0, 1, 0, 1, {{0,0,0, 1,0,0}, {0,1,0, 1,1,0}}) gl.Enable('MAP2_VERTEX_3')"
       "gl.MapGrid(2, 0, 1, 2, 0, 1) gl.EvalMesh('FILL', 0, 2, 0, 2) gl.Begin('POINTS') gl.EvalPoint(1, 1)"
       "gl.EvalPoint() gl.EvalCoord(0.5, 0.5) gl.EvalCoord({0.5, 0.5}) gl.End()",
       "gl.GetError()", "NO_ERROR"},
  });
}

TEST_F(GlFunctions, StippleAndAccum) {
  // Readback has 1024 entries. The stipple bytes come first, in the order given: row i is i, 0,
  // 255, 1, so s[5] begins row 2 with 2. Places beyond what was given read 0, as the 32-value flat
  // list shows from s[33] onward. The four rows of 32 fill all 128 bytes, each row starting again
  // at 1. ClearIndex and IndexMask are checked only for running without an OpenGL error.
  expectEffects({
      {"local p = {} for i = 1, 32 do p[i] = {i, 0, 255, 1} end gl.PolygonStipple(p)",
       "(function() local s = gl.GetPolygonStipple() return #s, s[1], s[2], s[3], s[5], s[128], s[129] end)()",
       "1024 1 0 255 2 1 0"},
      {"local p = {} for i = 1, 32 do p[i] = 170 end gl.PolygonStipple(p)",
       "(function() local s = gl.GetPolygonStipple() return s[1], s[32], s[33], s[128] end)()",
       "170 170 0 0"},
      {"local p = {} for i = 1, 4 do p[i] = {} for j = 1, 32 do p[i][j] = j end end gl.PolygonStipple(p)",
       "(function() local s = gl.GetPolygonStipple() return s[1], s[33], s[128], s[129] end)()",
       "1 1 32 0"},
      {"gl.ClearAccum(0.5, 0.25, 0, 1)", "gl.Get('ACCUM_CLEAR_VALUE')", "0.5 0.25 0 1"},
      {"gl.ClearIndex(3) gl.IndexMask('1010') gl.Index(2) gl.Index({4})", "gl.GetError()",
       "NO_ERROR"},
  });
}
