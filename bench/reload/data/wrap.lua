-- Laid over a copy of the shipped game for the reload benchmark: the host
-- finds data/wrap.lua before vrell/wrap.lua, so this file runs the game's
-- own wrapper and adds two markers around it. @melt when the host asks for
-- the saved state (the first step of a reload), @loop at the first UI_Loop
-- of every script state. The game itself is unchanged.
dofile("vrell/wrap.lua")
local wrap, looped = generic_wrap, false
function generic_wrap(target, ...)
  if target ~= nil and target == fuckshit then
    io.stdout:write("@melt\n") io.stdout:flush()
  elseif target ~= nil and target == UI_Loop and not looped then
    looped = true
    io.stdout:write("@loop\n") io.stdout:flush()
  end
  return wrap(target, ...)
end
