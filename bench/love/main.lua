-- LÖVE's side of scripts/bench: the twin of bench/stage/data/stage.lua, the
-- workload named by the first argument, the same markers ('@' lines, each
-- answered by the probe with a line feed on standard input).
--   quit | ready | empty W F | sprites W F [N] | print|printset W F [N]
--   | nbody W F [STEPS]
-- The folder the bench runs holds sprite.png and aescrawl.ttf beside this file.
local mode, warm, frames, count = "quit", 60, 600, nil
local frame = 0

local function mark(s)
  io.stdout:write("@", s, "\n")
  io.stdout:flush()
end

local function count_frame()
  frame = frame + 1
  if frame == warm then mark("start") end
  if frame == warm + frames then
    mark("end " .. frames)
    love.event.quit()
  end
end

local draw = function() end
local update = count_frame

function love.load(args)
  mode = args[1] or mode
  warm = tonumber(args[2]) or warm
  frames = tonumber(args[3]) or frames
  count = tonumber(args[4])
  if mode == "quit" then
    update = function() mark("first") love.event.quit() end
  elseif mode == "ready" then
    update = function() mark("ready") io.read() love.event.quit() end
  elseif mode == "sprites" then
    local img = love.graphics.newImage("sprite.png")
    img:setFilter("linear", "nearest")
    local w, h = img:getDimensions()
    draw = function()
      for i = 0, (count or 2000) - 1 do
        love.graphics.draw(img, (i * 37) % (1024 - w), (i * 53) % (768 - h))
      end
    end
  elseif mode == "print" or mode == "printset" then
    love.graphics.setFont(love.graphics.newFont("aescrawl.ttf", 20))
    local set = mode == "printset"
    -- The host's texts stand in a 640x480 space over the 1024x768 window.
    draw = function()
      for i = 1, count or 500 do
        local s = set and ("t" .. (frame + i) % 1000) or ("text " .. i)
        love.graphics.print(s, (i * 37) % 640 * 1.6, (i * 53) % 480 * 1.6)
      end
    end
  elseif mode == "nbody" then
    love.filesystem.load("nbody.lua")()
    local steps = count or 20
    update = function()
      nbody_step(steps)
      if frame + 1 == warm + frames then mark("energy " .. string.format("%.6f", nbody_energy())) end
      count_frame()
    end
  elseif mode ~= "empty" then
    error("unknown bench mode " .. mode)
  end
end

function love.update() update() end
function love.draw() draw() end

-- LÖVE's own loop without its 1 ms sleep a frame: both sides are measured
-- on their work, not on a pause the host does not take.
function love.run()
  love.load(love.arg.parseGameArguments(arg), arg)
  love.timer.step()
  return function()
    love.event.pump()
    for name, a, b, c, d, e, f in love.event.poll() do
      if name == "quit" then return a or 0 end
      love.handlers[name](a, b, c, d, e, f)
    end
    love.update(love.timer.step())
    if love.graphics.isActive() then
      love.graphics.origin()
      love.graphics.clear(love.graphics.getBackgroundColor())
      love.draw()
      love.graphics.present()
    end
  end
end
