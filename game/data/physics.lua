-- The balls' motion, stepped at a fixed rate. Given the same drops at the
-- same steps and the same math.randomseed, it plays out the same every time:
-- nothing here reads a clock, and math.random is drawn only inside a step.
local physics = {}

local gravity = 1100        -- pixels per second per second
local restitution = 0.45    -- how much of the speed into a peg comes back
local wall_bounce = 0.6
local divider_half = 3      -- half the thickness of a well's wall
local max_age = 25          -- seconds; a ball that long on the board drops into the well below it

-- A new simulation on board b. on.peg(peg, speed) and on.well(index, ball)
-- are called as things happen.
function physics.new(b, on)
  return { board = b, balls = {}, on = on }
end

function physics.drop(sim, x)
  local b = sim.board
  table.insert(sim.balls, { x = x, y = b.top, vx = 0, vy = 40, age = 0 })
end

-- Pushes ball out of a circle (cx, cy, radius) it overlaps and bounces it off;
-- returns the speed with which it hit, or nil without contact.
local function bounce(ball, cx, cy, radius)
  local dx, dy = ball.x - cx, ball.y - cy
  local d2 = dx * dx + dy * dy
  if d2 >= radius * radius then return nil end
  local d = math.sqrt(d2)
  local nx, ny
  if d < 1e-6 then nx, ny, d = 0, -1, 0 else nx, ny = dx / d, dy / d end
  ball.x, ball.y = cx + nx * radius, cy + ny * radius
  local vn = ball.vx * nx + ball.vy * ny
  if vn >= 0 then return 0 end
  ball.vx = ball.vx - (1 + restitution) * vn * nx
  ball.vy = ball.vy - (1 + restitution) * vn * ny
  return -vn
end

local function step_ball(sim, ball, dt)
  local b, on = sim.board, sim.on
  local r = b.ball_radius
  ball.vy = ball.vy + gravity * dt
  ball.x = ball.x + ball.vx * dt
  ball.y = ball.y + ball.vy * dt
  ball.age = ball.age + dt

  if ball.x < b.left + r then
    ball.x, ball.vx = b.left + r, math.abs(ball.vx) * wall_bounce
  elseif ball.x > b.right - r then
    ball.x, ball.vx = b.right - r, -math.abs(ball.vx) * wall_bounce
  end

  local reach = r + b.peg_radius
  for _, peg in ipairs(b.pegs) do
    if math.abs(peg.y - ball.y) >= reach or math.abs(peg.x - ball.x) >= reach then continue end
    local speed = bounce(ball, peg.x, peg.y, reach)
    if speed and speed > 40 then
      -- A little sideways scatter, so that no ball balances on a peg and
      -- every drop is a small gamble.
      ball.vx = ball.vx + (math.random() - 0.5) * 60
      on.peg(peg, speed)
    end
  end

  if ball.y + r > b.divider_top then
    for _, x in ipairs(b.dividers) do
      if math.abs(ball.x - x) >= r + divider_half then continue end
      -- The nearest point of the divider, a vertical segment with round ends.
      local cy = math.max(b.divider_top, math.min(b.floor, ball.y))
      bounce(ball, x, cy, r + divider_half)
    end
  end

  return ball.y + r >= b.floor or ball.age > max_age
end

-- One fixed step of every ball; balls that reach the floor score in their well.
function physics.step(sim, dt)
  local i = 1
  while i <= #sim.balls do
    local ball = sim.balls[i]
    if step_ball(sim, ball, dt) then
      table.remove(sim.balls, i)
      sim.on.well(sim.board.well_at(ball.x), ball)
    else
      i = i + 1
    end
  end
end

return physics
