-- A new game. Edit this file while the game runs, save it and press F12:
-- the scripts load again and the ball stays where it was (fuckshit and
-- de_fuckshit below carry it across). Arrow keys move the ball, space
-- plays a sound, escape quits.
local util = include("util")

local SPEED = 300                       -- pixels per second
local ball = { x = 512, y = 384, hits = 0 }
local tex = Texture("ball")             -- data/ball.png
local label = Text_Make("")             -- keep texts in variables: a collected one disappears
label:Move(320, 40)

function UI_Loop(ms)
  local dt = ms / 1000
  local dx, dy = 0, 0
  if IsKeyDownFrame("arrow_left") then dx = dx - 1 end
  if IsKeyDownFrame("arrow_right") then dx = dx + 1 end
  if IsKeyDownFrame("arrow_up") then dy = dy - 1 end
  if IsKeyDownFrame("arrow_down") then dy = dy + 1 end
  ball.x = util.clamp(ball.x + dx * SPEED * dt, 16, 1008)
  ball.y = util.clamp(ball.y + dy * SPEED * dt, 16, 752)
  label:SetText(string.format("ball at %d, %d   sounds played: %d", ball.x, ball.y, ball.hits))
end

function render()
  tex:SetTexture()
  local u, v = tex:GetWidth() / tex:GetInternalWidth(), tex:GetHeight() / tex:GetInternalHeight()
  gl.Color(1, 1, 1, 1)
  gl.Begin("QUADS")
  gl.TexCoord(0, 0) gl.Vertex(ball.x - 16, ball.y - 16)
  gl.TexCoord(u, 0) gl.Vertex(ball.x + 16, ball.y - 16)
  gl.TexCoord(u, v) gl.Vertex(ball.x + 16, ball.y + 16)
  gl.TexCoord(0, v) gl.Vertex(ball.x - 16, ball.y + 16)
  gl.End()
  SetNoTexture()
end

function UI_Key(name, char, kind)
  if kind ~= "press" then return end
  if name == "escape" then TriggerExit() end
  if char == " " then
    PlaySound_Core("plink", 1)          -- data/plink.wav
    ball.hits = ball.hits + 1
  end
end

-- The state as a string before a reload, and back after it.
function fuckshit() return util.encode(ball) end
function de_fuckshit(s)
  for k, v in pairs(util.decode(s)) do ball[k] = v end
end
