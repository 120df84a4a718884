-- The host's side of scripts/bench: one stage, the workload named by the
-- first argument. Every workload has its twin in bench/love/main.lua (and the
-- quads in bench/c/quads.c): same picture, same work. Markers are lines that
-- start with '@'; bench/c/probe.c samples the process when one arrives and
-- answers with a line feed on standard input.
--   quit                    @first in the first UI_Loop, then exit
--   ready                   @ready in the first UI_Loop, wait for the sample, exit
--   empty WARM FRAMES       empty loop: @start after WARM frames, @end after FRAMES more
--   list|arrays|begin W F [N]  N textured quads a frame, 2000 unless given
--                              (display list, vertex arrays, gl.Begin/gl.Vertex)
--   texts|settext W F [N]      N text objects (500), with settext new text
--                              every frame
--   nbody W F [STEPS]          the n-body simulation of nbody.lua, STEPS steps
--                              a frame (20); @energy at the end
local args = { ... }
local mode = args[2] or "quit"
local warm = tonumber(args[3]) or 60
local frames = tonumber(args[4]) or 600
local amount = tonumber(args[5])

local function mark(s)
  io.stdout:write("@", s, "\n")
  io.stdout:flush()
end

local frame = 0
-- The frame counter of the measured workloads: true on the last frame.
local function count()
  frame = frame + 1
  if frame == warm then mark("start") end
  if frame == warm + frames then
    mark("end " .. frames)
    TriggerExit()
    return true
  end
end

if mode == "quit" then
  function UI_Loop() mark("first") TriggerExit() end
elseif mode == "ready" then
  function UI_Loop() mark("ready") io.read() TriggerExit() end
elseif mode == "empty" then
  UI_Loop = count
elseif mode == "list" or mode == "arrays" or mode == "begin" then
  local QUADS = amount or 2000
  local tex = Texture("sprite")
  local w, h = tex:GetWidth(), tex:GetHeight()
  -- The image may sit in a larger texture: the coordinates reach its corner.
  local s, t = w / tex:GetInternalWidth(), h / tex:GetInternalHeight()
  local vertex, texcoord = {}, {}
  for i = 0, QUADS - 1 do
    local x, y = (i * 37) % (1024 - w), (i * 53) % (768 - h)
    local v = { x, y, x + w, y, x + w, y + h, x, y + h }
    local c = { 0, 0, s, 0, s, t, 0, t }
    for k = 1, 8 do
      vertex[#vertex + 1] = v[k]
      texcoord[#texcoord + 1] = c[k]
    end
  end
  local function immediate()
    gl.Begin("QUADS")
    for k = 1, #vertex, 2 do
      gl.TexCoord(texcoord[k], texcoord[k + 1])
      gl.Vertex(vertex[k], vertex[k + 1])
    end
    gl.End()
  end
  local list
  if mode == "list" then
    list = GlListID()
    gl.NewList(list:get(), "COMPILE")
    immediate()
    gl.EndList()
  end
  UI_Loop = count
  function render()
    tex:SetTexture()
    gl.Enable("BLEND")
    gl.BlendFunc("SRC_ALPHA", "ONE_MINUS_SRC_ALPHA")
    gl.Color(1, 1, 1, 1)
    if list then
      gl.CallList(list:get())
    elseif mode == "arrays" then
      -- The arrays are handed over every frame, as a game whose sprites
      -- move must do.
      gl.EnableClientState("VERTEX_ARRAY")
      gl.EnableClientState("TEXTURE_COORD_ARRAY")
      gl.VertexPointer(vertex, 2)
      gl.TexCoordPointer(texcoord, 2)
      gl.DrawArrays("QUADS", 0, QUADS * 4)
      gl.DisableClientState("VERTEX_ARRAY")
      gl.DisableClientState("TEXTURE_COORD_ARRAY")
    else
      immediate()
    end
    gl.Disable("BLEND")
    SetNoTexture()
  end
elseif mode == "texts" or mode == "settext" then
  local TEXTS = amount or 500
  local texts = {}
  for i = 1, TEXTS do
    local t = Text_Make("text " .. i)
    t:Move((i * 37) % 640, (i * 53) % 480)
    texts[i] = t
  end
  local settext = mode == "settext"
  function UI_Loop()
    if settext then
      for i = 1, TEXTS do texts[i]:SetText("t" .. (frame + i) % 1000) end
    end
    count()
  end
elseif mode == "nbody" then
  dofile("nbody.lua")
  local steps = amount or 20
  function UI_Loop()
    nbody_step(steps)
    if frame + 1 == warm + frames then mark("energy " .. string.format("%.6f", nbody_energy())) end
    count()
  end
else
  error("unknown bench mode " .. mode)
end
