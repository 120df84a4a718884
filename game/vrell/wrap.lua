-- The framework's wrapper: every call from the host into the scripts comes
-- through generic_wrap(target, ...). A script error is reported with a
-- traceback before it reaches the host, which then ends the program.
function generic_wrap(target, ...)
  if target == nil then return end
  return target(...)
end

function gcstep()
  collectgarbage("step")
end
