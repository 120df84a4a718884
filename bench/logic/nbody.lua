-- The game-logic workload of scripts/bench, the same file on both sides: an
-- n-body simulation of 50 bodies in pure Lua (tables and arithmetic only).
-- nbody_step(steps) advances it; nbody_energy() sums its energy, so that both
-- sides can show they did the same work.
local N = 50
local bodies = {}
do
  -- A fixed pseudo-random start: the same bodies on every engine.
  local seed = 42
  local function rnd()
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed / 2147483648
  end
  for i = 1, N do
    bodies[i] = { x = rnd() * 100, y = rnd() * 100, z = rnd() * 100,
                  vx = rnd() - 0.5, vy = rnd() - 0.5, vz = rnd() - 0.5,
                  mass = 1 + rnd() * 9 }
  end
end

function nbody_step(steps)
  local dt = 0.01
  for _ = 1, steps do
    for i = 1, N do
      local a = bodies[i]
      local ax, ay, az, am = a.x, a.y, a.z, a.mass
      for j = i + 1, N do
        local b = bodies[j]
        local dx, dy, dz = ax - b.x, ay - b.y, az - b.z
        local d2 = dx * dx + dy * dy + dz * dz + 0.01
        local mag = dt / (d2 * math.sqrt(d2))
        local bm = b.mass * mag
        a.vx, a.vy, a.vz = a.vx - dx * bm, a.vy - dy * bm, a.vz - dz * bm
        local amag = am * mag
        b.vx, b.vy, b.vz = b.vx + dx * amag, b.vy + dy * amag, b.vz + dz * amag
      end
    end
    for i = 1, N do
      local b = bodies[i]
      b.x, b.y, b.z = b.x + dt * b.vx, b.y + dt * b.vy, b.z + dt * b.vz
    end
  end
end

function nbody_energy()
  local e = 0
  for i = 1, N do
    local a = bodies[i]
    e = e + 0.5 * a.mass * (a.vx * a.vx + a.vy * a.vy + a.vz * a.vz)
    for j = i + 1, N do
      local b = bodies[j]
      local dx, dy, dz = a.x - b.x, a.y - b.y, a.z - b.z
      e = e - a.mass * b.mass / math.sqrt(dx * dx + dy * dy + dz * dz + 0.01)
    end
  end
  return e
end
