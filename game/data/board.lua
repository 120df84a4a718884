-- The board: where the pegs, walls and wells are, and how they are drawn.
-- Everything that never moves is compiled once into a display list; the lit
-- pegs, the balls and the aim marker are drawn on top every frame.
local board = {}

board.left, board.right = 232, 792
board.top = 120            -- the drop line
board.floor = 720
board.ball_radius = 8
board.peg_radius = 6
board.divider_top = 650    -- the wells' walls rise from the floor to here
board.well_values = { 50, 10, 25, 5, 100, 5, 25, 10, 50 }

local width = board.right - board.left
board.well_width = width / #board.well_values

-- Staggered rows: even rows have ten pegs between the walls, odd rows eleven,
-- the outer ones on the walls themselves.
board.pegs = {}
for row = 0, 10 do
  local y = 180 + row * 42
  local count = (row % 2 == 0) and 10 or 11
  for i = 0, count - 1 do
    local x
    if count == 10 then x = board.left + 28 + i * 56 else x = board.left + i * 56 end
    board.pegs[#board.pegs + 1] = { x = x, y = y, glow = 0 }
  end
end

-- The x of each divider between two wells (the walls are not dividers).
board.dividers = {}
for i = 1, #board.well_values - 1 do
  board.dividers[i] = board.left + i * board.well_width
end

function board.well_at(x)
  local i = math.floor((x - board.left) / board.well_width) + 1
  if i < 1 then i = 1 end
  if i > #board.well_values then i = #board.well_values end
  return i
end

-- Textures are loaded once per script state.
local tex = {}
function board.load()
  tex.peg = Texture("peg")
  tex.ball = Texture("ball")
  tex.glow = Texture("glow")
  for name, t in pairs(tex) do
    assert(t, "missing image data/" .. name .. ".png")
  end
end

local function rect(x1, y1, x2, y2)
  gl.Vertex(x1, y1) gl.Vertex(x2, y1) gl.Vertex(x2, y2) gl.Vertex(x1, y2)
end

-- A textured square of half-size r centred on x, y, inside gl.Begin("QUADS").
local function sprite_quad(t, x, y, r)
  local u = t:GetWidth() / t:GetInternalWidth()
  local v = t:GetHeight() / t:GetInternalHeight()
  gl.TexCoord(0, 0) gl.Vertex(x - r, y - r)
  gl.TexCoord(u, 0) gl.Vertex(x + r, y - r)
  gl.TexCoord(u, v) gl.Vertex(x + r, y + r)
  gl.TexCoord(0, v) gl.Vertex(x - r, y + r)
end

local function draw_static()
  SetNoTexture()
  gl.Begin("QUADS")
  -- The backboard, darker toward the bottom.
  gl.Color(0.10, 0.13, 0.24, 1) gl.Vertex(board.left - 16, board.top - 40) gl.Vertex(board.right + 16, board.top - 40)
  gl.Color(0.04, 0.05, 0.10, 1) gl.Vertex(board.right + 16, board.floor + 12) gl.Vertex(board.left - 16, board.floor + 12)
  -- The wells, each tinted by its value.
  for i, value in ipairs(board.well_values) do
    local heat = math.min(1, value / 100)
    gl.Color(0.15 + 0.6 * heat, 0.25 + 0.2 * heat, 0.45 - 0.3 * heat, 0.85)
    local x1 = board.left + (i - 1) * board.well_width
    rect(x1 + 2, board.divider_top + 20, x1 + board.well_width - 2, board.floor)
  end
  -- Walls, floor and dividers.
  gl.Color(0.55, 0.62, 0.85, 1)
  rect(board.left - 16, board.top - 40, board.left - 4, board.floor + 12)
  rect(board.right + 4, board.top - 40, board.right + 16, board.floor + 12)
  rect(board.left - 16, board.floor, board.right + 16, board.floor + 12)
  for _, x in ipairs(board.dividers) do
    rect(x - 3, board.divider_top, x + 3, board.floor)
  end
  gl.End()
  -- The pegs.
  tex.peg:SetTexture()
  gl.Color(0.80, 0.85, 1.0, 1)
  gl.Begin("QUADS")
  for _, p in ipairs(board.pegs) do
    sprite_quad(tex.peg, p.x, p.y, board.peg_radius + 1)
  end
  gl.End()
  SetNoTexture()
end

local list
function board.draw()
  if not list then
    list = GlListID()
    gl.NewList(list:get(), "COMPILE")
    draw_static()
    gl.EndList()
  end
  gl.CallList(list:get())
  -- Pegs that were hit shine for a moment.
  tex.glow:SetTexture()
  gl.Begin("QUADS")
  for _, p in ipairs(board.pegs) do
    if p.glow > 0 then
      gl.Color(1, 0.85, 0.4, p.glow)
      sprite_quad(tex.glow, p.x, p.y, 22)
    end
  end
  gl.End()
  SetNoTexture()
end

function board.draw_balls(balls)
  tex.ball:SetTexture()
  gl.Color(1, 1, 1, 1)
  gl.Begin("QUADS")
  for _, b in ipairs(balls) do
    sprite_quad(tex.ball, b.x, b.y, board.ball_radius + 1)
  end
  gl.End()
  SetNoTexture()
end

-- The dropper: a ghost ball on the drop line and a guide down to the pegs.
function board.draw_aim(x, ready)
  SetNoTexture()
  gl.Begin("LINES")
  gl.Color(1, 1, 1, 0.25) gl.Vertex(x, board.top) gl.Color(1, 1, 1, 0) gl.Vertex(x, board.top + 50)
  gl.End()
  tex.glow:SetTexture()
  gl.Begin("QUADS")
  gl.Color(0.5, 0.8, 1, ready and 0.9 or 0.3)
  sprite_quad(tex.glow, x, board.top, 20)
  gl.End()
  tex.ball:SetTexture()
  gl.Begin("QUADS")
  gl.Color(1, 1, 1, ready and 1 or 0.35)
  sprite_quad(tex.ball, x, board.top, board.ball_radius + 1)
  gl.End()
  SetNoTexture()
end

-- A flash over a well that just caught a ball.
function board.draw_well_flash(i, a)
  SetNoTexture()
  local x1 = board.left + (i - 1) * board.well_width
  gl.Begin("QUADS")
  gl.Color(1, 0.95, 0.7, 0.5 * a)
  rect(x1 + 2, board.divider_top, x1 + board.well_width - 2, board.floor)
  gl.End()
end

return board
