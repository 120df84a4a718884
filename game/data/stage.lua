-- A small stage that shows the host running: a square that drifts to the
-- mouse and leaves on escape.
local x, y = 512, 384

function UI_Loop(ms)
  local mx, my = GetMouseX(), GetMouseY()
  local k = math.min(1, ms / 200)
  x = x + (mx - x) * k
  y = y + (my - y) * k
end

function render()
end

function UI_Key(name, char, kind)
  if name == "escape" and kind == "press" then TriggerExit() end
end

function fuckshit()
  return string.format("%d,%d", x, y)
end

function de_fuckshit(token)
  local a, b = token:match("^(%-?%d+),(%-?%d+)$")
  if a then x, y = tonumber(a), tonumber(b) end
end
