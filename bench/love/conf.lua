-- The window the host opens: 1024x768, vsync as the host asks for it.
function love.conf(t)
  t.identity = "plinkwell-bench"
  t.window.title = "bench"
  t.window.width = 1024
  t.window.height = 768
  t.window.vsync = 1
end
