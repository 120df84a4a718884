-- Plinkwell: aim at the top of the board, drop a ball, watch it bounce down
-- through the pegs into a scoring well. Ten balls a round.
--
-- The stage's arguments are the program path and the command line:
--   plinkwell                     play
--   plinkwell attract [S [SEED]]  play by itself; quit after S seconds; seed the dice
local util = include("util")
local board = include("board")
local physics = include("physics")

local args = { ... }
local attract = args[2] == "attract"
local attract_seconds = attract and tonumber(args[3]) or nil
local pending_seed = attract and tonumber(args[4]) or nil

local BALLS_PER_ROUND = 10
local DROP_COOLDOWN = 0.35      -- seconds of game time between two drops
local AIM_SPEED = 420           -- pixels per second with the arrow keys or the d-pad,
                                -- and with the stick pushed all the way
local FADE_SECONDS = 0.25
local STEP_RATE = 240           -- physics steps per second

-- What survives a reload (see fuckshit below).
local game = {
  round = 1, score = 0, best = 0, balls = BALLS_PER_ROUND,
  screen = "title", elapsed = 0, perf = 0,
}

local sim                       -- the balls in play
local stepper = util.stepper(STEP_RATE)
local aim = (board.left + board.right) / 2
local cooldown = 0
local drop_wanted = false
local last_mouse_x
local frames = 0
local screen_time = 0           -- seconds on the current screen
local fade                      -- the running transition, or nil
local well_flash = {}           -- well index -> brightness
local plink_quiet = 0           -- seconds until the next peg sound may play
local ai_target                 -- attract mode: where the next ball goes
local exit_called = false

-- Sounds ------------------------------------------------------------------

local music
local function start_music()
  if not music then music = ControlSound_Core("drone", 0.5, true) end
end
local function stop_music()
  if music then music:Stop() music = nil end
end

-- Text --------------------------------------------------------------------

-- Text lives in a 640 by 480 space laid over the 1024 by 768 window.
local function text_at(x, y)
  local t = Text_Make("")
  t:Move(x * 640 / 1024, y * 480 / 768)
  t:SetLayer(10)
  return t
end

local hud = {
  score = text_at(116, 200), balls = text_at(116, 250),
  best = text_at(116, 300), round = text_at(116, 350),
  help = text_at(908, 200), help2 = text_at(908, 240), help3 = text_at(908, 280),
  help4 = text_at(908, 320),
}
local banner = { title = text_at(512, 330), line1 = text_at(512, 390), line2 = text_at(512, 430) }
hud.help:SetText("aim: mouse, arrows")
hud.help2:SetText("drop: click, space")
hud.help3:SetText("pad: stick, d-pad, A")
hud.help4:SetText("quit: escape")
-- A text object lives only as long as the script keeps it: the labels stay
-- in hud, which the callbacks below keep alive.
hud.wells = {}
for i, v in ipairs(board.well_values) do
  hud.wells[i] = text_at(board.left + (i - 0.5) * board.well_width, board.floor - 26)
  hud.wells[i]:SetText(tostring(v))
end

local fader = Fader_Make()
fader:SetLayer(50)

local function show_banner(title, line1, line2)
  banner.title:SetText(title)
  banner.line1:SetText(line1)
  banner.line2:SetText(line2)
  for _, t in pairs(banner) do t:Show() end
end

local function hide_banner()
  for _, t in pairs(banner) do t:Hide() end
end

local function update_hud()
  hud.score:SetText("Score " .. game.score)
  hud.balls:SetText("Balls " .. game.balls)
  hud.best:SetText("Best " .. game.best)
  hud.round:SetText("Round " .. game.round)
end

-- The round -----------------------------------------------------------------

-- The best score is kept between runs, in the user's data folder
-- (~/.local/share/plinkwell/best): read at the start, written when a round
-- ends with a new best and when the program ends or reloads.
local function read_best()
  local ok, text = pcall(Keep_Read, "best")
  if not ok then print("could not read the best score: " .. text) end
  return ok and tonumber((text or ""):match("^%d+$")) or 0
end
local kept_best = read_best()
game.best = kept_best

local function keep_best()
  if game.best <= kept_best then return end
  -- A best score that cannot be kept (a full disk) is no reason to stop
  -- the game: say so and play on.
  local ok, err = pcall(Keep_Write, "best", tostring(game.best))
  if ok then kept_best = game.best else print("could not keep the best score: " .. err) end
end

local function score(points)
  game.score = game.score + points
  if game.score > game.best then game.best = game.score end
end

sim = physics.new(board, {
  peg = function(peg, speed)
    peg.glow = 1
    score(1)
    if plink_quiet <= 0 then
      PlaySound_Core("plink", util.clamp(speed / 600, 0.2, 1))
      plink_quiet = 0.04
    end
  end,
  well = function(i, ball)
    local value = board.well_values[i]
    score(value)
    well_flash[i] = 1
    PlaySound_Core("well", 0.8)
    print(string.format("well %d +%d score %d", i, value, game.score))
  end,
})

local function drop_ready()
  return game.screen == "play" and game.balls > 0 and cooldown <= 0
end

local function drop()
  physics.drop(sim, aim)
  game.balls = game.balls - 1
  cooldown = DROP_COOLDOWN
  PlaySound_Core("drop", 0.6)
end

local function round_over()
  return game.balls == 0 and #sim.balls == 0
end

-- Attract mode plays by itself: pick a spot, slide the dropper there, drop.
local function ai_step(dt)
  if game.balls == 0 then return end
  if not ai_target then
    ai_target = board.left + board.ball_radius + math.random() * (board.right - board.left - 2 * board.ball_radius)
  end
  aim = util.approach(aim, ai_target, 900 * dt)
  if aim == ai_target and drop_ready() then
    drop()
    ai_target = nil
  end
end

local function physics_step(dt)
  if attract then ai_step(dt) end
  if drop_wanted then
    if drop_ready() then drop() end
    drop_wanted = false
  end
  cooldown = cooldown - dt
  plink_quiet = plink_quiet - dt
  physics.step(sim, dt)
end

-- Screens -------------------------------------------------------------------

local enter = {}

function enter.title()
  show_banner("PLINKWELL", attract and "attract mode" or "click, space or enter to play", "best " .. game.best)
end

function enter.play()
  hide_banner()
  if game.balls == 0 then
    game.round = game.round + 1
    game.score = 0
    game.balls = BALLS_PER_ROUND
  end
  aim = (board.left + board.right) / 2
  cooldown, ai_target, drop_wanted = 0, nil, false
end

function enter.results()
  PlaySound_Core("round_end", 0.9)
  print(string.format("round %d final score %d best %d", game.round, game.score, game.best))
  -- A new best beats what was kept, not just ties it.
  local beat = game.score > kept_best
  keep_best()
  show_banner("Round " .. game.round .. " over", "score " .. game.score,
              beat and "a new best!" or "best " .. game.best)
end

local function go(screen)
  if fade then return end
  fade = { to = screen, t = 0, out = true }
end

local function set_screen(screen)
  game.screen = screen
  screen_time = 0
  enter[screen]()
  update_hud()
end

local function advance_fade(dt)
  if not fade then return end
  fade.t = fade.t + dt
  local k = util.clamp(fade.t / FADE_SECONDS, 0, 1)
  if fade.out then
    fader:SetOpacity(k)
    if k >= 1 then
      set_screen(fade.to)
      fade.out, fade.t = false, 0
    end
  else
    fader:SetOpacity(1 - k)
    if k >= 1 then fade = nil end
  end
end

-- Host callbacks ------------------------------------------------------------

function UI_Loop(ms)
  local section = Perfbar_Init(0.2, 0.6, 1)
  if pending_seed then
    math.randomseed(pending_seed)
    pending_seed = nil
  end
  frames = frames + 1
  game.elapsed = game.elapsed + ms
  local dt = ms / 1000
  screen_time = screen_time + dt
  advance_fade(dt)

  if game.screen == "play" then
    if not attract then
      local mx = GetMouseX()
      if mx ~= last_mouse_x then
        if last_mouse_x then aim = mx end
        last_mouse_x = mx
      end
      if IsKeyDownFrame("arrow_left") or IsKeyDownFrame("pad_left") then
        aim = aim - AIM_SPEED * dt
      end
      if IsKeyDownFrame("arrow_right") or IsKeyDownFrame("pad_right") then
        aim = aim + AIM_SPEED * dt
      end
      local stick_x = GetPadStick()
      aim = aim + AIM_SPEED * stick_x * dt
      aim = util.clamp(aim, board.left + board.ball_radius, board.right - board.ball_radius)
    end
    -- The board stands still while the screen fades: the game plays in
    -- steps of its own, apart from how long a fade takes on the clock.
    if not fade then
      stepper:advance(ms, physics_step)
      if round_over() then go("results") end
    end
  end
  if attract then
    if game.screen == "title" and screen_time > 1.5 then go("play") end
    if game.screen == "results" and screen_time > 2.5 then go("play") end
  end

  for _, p in ipairs(board.pegs) do
    if p.glow > 0 then p.glow = math.max(0, p.glow - 2.5 * dt) end
  end
  for i, a in pairs(well_flash) do
    well_flash[i] = a > 0 and math.max(0, a - 2 * dt) or nil
  end
  update_hud()
  section:Destroy()

  if attract_seconds and game.elapsed >= attract_seconds * 1000 and not exit_called then
    exit_called = true
    print(string.format("attract done: %d frames, round %d, score %d, best %d",
                        frames, game.round, game.score, game.best))
    TriggerExit()
  end
end

function render()
  local section = Perfbar_Init(1, 0.6, 0.2)
  board.draw()
  for i, a in pairs(well_flash) do board.draw_well_flash(i, a) end
  board.draw_balls(sim.balls)
  if game.screen == "play" then board.draw_aim(aim, drop_ready() and not fade) end
  if game.screen ~= "play" then
    -- A dark panel behind the banner text.
    gl.Begin("QUADS")
    gl.Color(0, 0, 0, 0.7)
    gl.Vertex(312, 300) gl.Vertex(712, 300) gl.Vertex(712, 470) gl.Vertex(312, 470)
    gl.End()
  end
  section:Destroy()
end

local function is_drop_key(name, char)
  return name == "mouse_left" or name == "enter" or char == " " or name == "pad_a"
      or name == "pad_start"
end

function UI_Key(name, char, kind)
  if kind ~= "press" and kind ~= "press_double" then return end
  if name == "escape" then
    stop_music()
    TriggerExit()
    return
  end
  if name == "`" then
    game.perf = 1 - game.perf
    Perfbar_Set(game.perf == 1)
    return
  end
  if name == "m" then
    if music then stop_music() else start_music() end
    return
  end
  if attract or not is_drop_key(name, char) then return end
  if game.screen == "play" then
    drop_wanted = true
  else
    go("play")
  end
end

-- Reload: the round, the score and the best score go across as one string.
-- Balls still on the board go back to the dropper. The looping tone stops
-- here, since the new scripts start their own. This runs at the program's
-- end too, when the best score of an unfinished round is kept.
function fuckshit()
  stop_music()
  keep_best()
  local saved = {}
  for k, v in pairs(game) do saved[k] = v end
  saved.balls = game.balls + #sim.balls
  if saved.screen == "play" and saved.balls == 0 then saved.screen = "results" end
  local token = util.encode(saved)
  print("saved " .. token)
  return token
end

function de_fuckshit(token)
  local saved = util.decode(token)
  for k, v in pairs(saved) do
    if game[k] ~= nil and type(v) == type(game[k]) then game[k] = v end
  end
  pending_seed = nil
  Perfbar_Set(game.perf == 1)
  print("restored " .. util.encode(game))
  set_screen(game.screen)
end

-- Start-up --------------------------------------------------------------------

board.load()
print("kept best " .. kept_best)
start_music()
set_screen(game.screen)
if attract then
  -- Where the board is, for whoever checks a picture of it.
  local pegs, wells = {}, {}
  for _, p in ipairs(board.pegs) do pegs[#pegs + 1] = p.x .. "," .. p.y end
  for i, v in ipairs(board.well_values) do
    local x1 = board.left + (i - 1) * board.well_width
    wells[#wells + 1] = string.format("%d,%d,%d,%d,%d", x1, board.divider_top, x1 + board.well_width, board.floor, v)
  end
  print("layout pegs " .. table.concat(pegs, " "))
  print("layout wells " .. table.concat(wells, " "))
end
