-- Small helpers for game scripts: arithmetic, a fixed-rate stepper, and the
-- "key=value;..." form in which a game hands its state across a reload.
local util = {}

function util.clamp(v, lo, hi)
  if v < lo then return lo end
  if v > hi then return hi end
  return v
end

function util.lerp(a, b, t)
  return a + (b - a) * t
end

-- Moves v toward target by at most step.
function util.approach(v, target, step)
  if v < target then return math.min(v + step, target) end
  return math.max(v - step, target)
end

-- A stepper runs a fixed number of steps per second of elapsed time. It counts
-- whole milliseconds, so the number of steps after any run of frames is
-- floor(total_ms * rate / 1000), however the frames cut the time up.
function util.stepper(rate)
  local s = { rate = rate, ms = 0, steps = 0, dt = 1 / rate }
  -- Adds ms and calls fn(dt) once per step that is now due; returns the count.
  function s:advance(ms, fn)
    self.ms = self.ms + ms
    local due = math.floor(self.ms * self.rate / 1000)
    local n = due - self.steps
    for _ = 1, n do fn(self.dt) end
    self.steps = due
    return n
  end
  return s
end

-- Encodes a flat table of strings and numbers as "k=v;k=v" in key order.
-- Keys and values must not hold "=" or ";".
function util.encode(t)
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = k end
  table.sort(keys)
  local parts = {}
  for _, k in ipairs(keys) do
    parts[#parts + 1] = k .. "=" .. tostring(t[k])
  end
  return table.concat(parts, ";")
end

-- The reverse of encode; values that read as numbers become numbers.
function util.decode(s)
  local t = {}
  for k, v in string.gmatch(s, "([^=;]+)=([^;]*)") do
    t[k] = tonumber(v) or v
  end
  return t
end

return util
