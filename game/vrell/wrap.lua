-- The framework's wrapper: every call from the host into the scripts comes
-- through generic_wrap(target, ...). A script error is reported here with a
-- traceback of the failing frames, then raised again, so the host ends the
-- program after the game's emergency hook had its chance.

local function pack(...)
  return { n = select('#', ...), ... }
end

local function report(err)
  print("Script error: " .. tostring(err))
  print(debugstack_annotated())
  return err
end

function generic_wrap(target, ...)
  if target == nil then return end
  local args = pack(...)
  local results
  local ok, err = xpcall(function()
    results = pack(target(unpack(args, 1, args.n)))
  end, report)
  if not ok then error(err, 0) end
  return unpack(results, 1, results.n)
end

function gcstep()
  collectgarbage("step")
end

-- include("name") runs the script module data/name.lua (or, failing that,
-- vrell/name.lua), the same folder search the host uses, and returns what
-- the module returns. Each module runs once per script state: a reload
-- starts with a fresh state, so edited modules are read again.
local included = {}
function include(name)
  local done = included[name]
  if done then return done.value end
  local chunk, err = loadfile("data/" .. name .. ".lua")
  if not chunk then
    local second
    chunk, second = loadfile("vrell/" .. name .. ".lua")
    if not chunk then
      error("include " .. name .. ": " .. err .. "; " .. second, 2)
    end
  end
  local value = chunk()
  included[name] = { value = value }
  return value
end
