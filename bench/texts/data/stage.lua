-- 500 texts on screen; with the argument "settext" each gets new text every
-- frame. Reports the mean frame time over the frames after a warm-up.
local args = { ... }
local settext = args[2] == "settext"
local texts = {}
for i = 1, 500 do
  local t = Text_Make("text " .. i)
  t:Move((i * 37) % 640, (i * 53) % 480)
  texts[i] = t
end
local frames, total, warm = 0, 0, 30
function UI_Loop(ms)
  if warm > 0 then warm = warm - 1 return end
  frames = frames + 1
  total = total + ms
  if settext then
    for i = 1, 500 do texts[i]:SetText("t" .. (frames + i) % 1000) end
  end
  if frames == 300 then
    print(string.format("frame_ms %.3f", total / frames))
    TriggerExit()
  end
end
