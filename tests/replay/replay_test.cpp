// Recording a run and replaying it, through the real executable: a failure
// that depends on the dice and on keys and mouse sent with xdotool fails
// again at the same frame; what the scripts read from the clock, the
// environment and files comes back the same after those changed; the
// scripts' writes and commands leave the disk alone; a session edited and
// reloaded with F12 replays from the stored texts; a killed recording
// replays up to its last flush; and divergence, changed data files and bad
// recordings each get their line.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "harness.h"

using harness::contains;
using harness::GameDir;
using harness::lines;
using harness::Process;

namespace {

// Every call passes through; a failing one prints its traceback first, so
// that the replay must show the same one.
const char* kWrap = R"(
function generic_wrap(f, ...)
  if f == nil then return end
  local n, args = select("#", ...), {...}
  local ok, err = xpcall(function() return f(unpack(args, 1, n)) end, debug.traceback)
  if not ok then print(err) error("the call failed", 0) end
end
)";

std::string recording(const GameDir& g) { return g.file("run.replay"); }

// What a run printed that its replay must print again: every line but the
// replay's own, the dump's and reporter's (their paths and attempts), and
// the native addresses.
std::vector<std::string> comparable(const std::string& out) {
  std::vector<std::string> kept;
  for (const std::string& l : lines(out)) {
    if (l.rfind("Replaying ", 0) == 0 || l.rfind("Replay finished", 0) == 0 ||
        l.rfind("Wrote ", 0) == 0 || l.rfind("  0", 0) == 0 || contains(l, "execv"))
      continue;
    kept.push_back(l);
  }
  return kept;
}

// The game folder's run with the stage, recorded to run.replay.
harness::RunResult record(const GameDir& g, const std::vector<std::string>& args = {},
                          const std::vector<std::string>& env = {}) {
  std::vector<std::string> all{"--record=" + recording(g)};
  all.insert(all.end(), args.begin(), args.end());
  return g.run(all, 60, env);
}

harness::RunResult replay(const GameDir& g, const std::vector<std::string>& args = {},
                          const std::vector<std::string>& env = {}) {
  std::vector<std::string> all{"--replay=" + recording(g)};
  all.insert(all.end(), args.begin(), args.end());
  return g.run(all, 60, env);
}

// Gives the folder kWrap and the stage.
void writeStage(const GameDir& g, const std::string& stage) {
  g.write("vrell/wrap.lua", kWrap);
  g.write("data/stage.lua", stage);
}

// The path after "Wrote replay to " in out, or empty.
std::string besideDump(const std::string& out) {
  std::smatch m;
  std::regex re("Wrote replay to (\\S+)");
  return std::regex_search(out, m, re) ? m[1].str() : std::string();
}

}  // namespace

// The failure waits for a key and a click, then comes at a frame the dice
// choose; what it says holds the mouse's place and another roll. The
// replay of the recording and the one written beside the dump fail the
// same way, at the same frame, with the same traceback.
TEST(Replay, FailureChosenByDiceKeysAndMouse) {
  GameDir g;
  writeStage(g, R"(
local frame, fail_at = 0, nil
function UI_Key(name, c, kind)
  print("key", name, kind)
  if name ~= "z" then print("mouse", GetMouseX(), GetMouseY()) end
  if name == "mouse_left" and kind == "press" then fail_at = frame + math.random(3, 20) end
end
local function explode(x) error("exploded at frame " .. frame .. " with " .. x .. " roll " .. math.random(1000)) end
function UI_Loop(ms)
  frame = frame + 1
  if frame == 3 then print("ready") end
  if frame == fail_at then explode(GetMouseX()) end
end
)");
  Process p({harness::executable(), "--record=" + recording(g)}, g.path());
  ASSERT_TRUE(p.waitFor("ready")) << p.out();
  std::string win = harness::findWindow("Plinkwell", p.pid());
  ASSERT_FALSE(win.empty());
  ASSERT_TRUE(harness::focusWindow(win, p, "z", "key\tz\trelease")) << p.out();
  harness::xdo({"mousemove", "--window", win, "300", "200"});
  harness::xdo({"key", "a"});
  harness::xdo({"click", "--window", win, "1"});
  ASSERT_EQ(p.wait(30), 255) << p.out();
  const std::string out = p.out();
  ASSERT_TRUE(contains(out, "exploded at frame")) << out;
  ASSERT_TRUE(contains(out, "stack traceback:")) << out;
  ASSERT_TRUE(contains(out, "key\tmouse_left\tpress")) << out;
  const std::string beside = besideDump(out);
  ASSERT_FALSE(beside.empty()) << out;
  for (const std::string& file : {recording(g), beside}) {
    harness::RunResult r = g.run({"--replay=" + file}, 60);
    EXPECT_EQ(r.status, 255) << file << "\n" << r.out;
    EXPECT_EQ(comparable(r.out), comparable(out)) << file << "\n" << r.out;
  }
  std::remove(beside.c_str());
}

// The clock, the environment and a file read with io.open: the replay,
// with the file changed, HOME elsewhere and no display at all, prints what
// the recorded run read.
TEST(Replay, OutsideValuesComeFromTheRecording) {
  GameDir g;
  writeStage(g, R"(
local f = assert(io.open("notes.txt"))
print("notes", f:read("*a"))
f:close()
for line in io.lines("notes.txt") do print("line", line) end
print("home", os.getenv("HOME"), "time", os.time(), "date", os.date("%Y-%m-%d %H:%M:%S"))
local t = os.date("*t")
print("year", t.year, "clock", os.clock() >= 0)
print("missing", io.open("no-such-file"))
io.input("notes.txt")
print("input", io.read("*l"))
io.input():close()
io.input(io.stdin)
local frames = 0
function UI_Loop(ms) frames = frames + 1 if frames == 5 then TriggerExit() end end
)");
  g.write("notes.txt", "first version\nsecond line");
  harness::RunResult rec = record(g, {}, {"HOME=/home/recorded"});
  ASSERT_EQ(rec.status, 0) << rec.out;
  ASSERT_TRUE(contains(rec.out, "home\t/home/recorded")) << rec.out;
  g.write("notes.txt", "changed since");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // another os.time
  std::vector<std::string> command{"env", "-u", "DISPLAY", "HOME=/elsewhere"};
  // Under the sanitizers: SDL unloads the off-screen driver's EGL before the
  // exit's leak check, so what that library keeps for good is reported with
  // no module a suppression could name. This one run is spared the check.
  if (const char* asan = getenv("ASAN_OPTIONS"))
    command.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
  command.insert(command.end(), {harness::executable(), "--replay=" + recording(g)});
  harness::RunResult r = harness::run(command, g.path(), {}, 60);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(comparable(r.out), comparable(rec.out)) << r.out;
}

// A command, a file written, a file removed and one renamed by the
// scripts: during the replay none of them happens, and the scripts get
// what they got.
TEST(Replay, WritesAndCommandsLeaveTheDiskAlone) {
  GameDir g;
  writeStage(g, R"(
print("execute", os.execute("echo ran >> command.txt"))
local f = assert(io.open("written.txt", "w"))
f:write("from the scripts")
f:close()
print("remove", os.remove("victim.txt"))
print("rename", os.rename("kept.txt", "moved.txt"))
local p = io.popen("echo piped")
print("popen", p:read("*l"))
p:close()
local name = os.tmpname()
print("tmpname", name ~= nil)
os.remove(name)
io.output("output.txt")
io.write("through the default output")
io.close()
io.output(io.stdout)
TriggerExit()
)");
  g.write("victim.txt", "v");
  g.write("kept.txt", "k");
  harness::RunResult rec = record(g);
  ASSERT_EQ(rec.status, 0) << rec.out;
  ASSERT_EQ(g.read("command.txt"), "ran\n");
  ASSERT_TRUE(g.exists("written.txt") && !g.exists("victim.txt") && g.exists("moved.txt"));
  ASSERT_EQ(g.read("output.txt"), "through the default output");
  g.remove("command.txt");
  g.remove("written.txt");
  g.remove("output.txt");
  g.remove("moved.txt");
  g.write("victim.txt", "v");
  g.write("kept.txt", "k");
  harness::RunResult r = replay(g);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(comparable(r.out), comparable(rec.out)) << r.out;
  EXPECT_FALSE(g.exists("command.txt"));
  EXPECT_FALSE(g.exists("written.txt"));
  EXPECT_FALSE(g.exists("output.txt"));
  EXPECT_TRUE(g.exists("victim.txt"));
  EXPECT_TRUE(g.exists("kept.txt"));
  EXPECT_FALSE(g.exists("moved.txt"));
}

// 200 string keys printed in pairs order: each replay prints its
// recording's order.
TEST(Replay, PairsOrderOfStringKeys) {
  GameDir g;
  writeStage(g, R"(
local t = {}
for i = 1, 200 do t["key" .. i .. "x" .. (i * 7919 % 1000)] = i end
local order = {}
for k in pairs(t) do order[#order + 1] = k end
print(table.concat(order, " "))
TriggerExit()
)");
  for (int run = 0; run < 2; ++run) {
    harness::RunResult rec = record(g);
    ASSERT_EQ(rec.status, 0) << rec.out;
    harness::RunResult r = replay(g);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(comparable(r.out), comparable(rec.out));
  }
}

// A run killed with SIGKILL while it records replays up to its last flush
// (at least once a second), and ends there.
TEST(Replay, KilledRecordingReplaysToItsLastFlush) {
  GameDir g;
  writeStage(g, R"(
local frame = 0
function UI_Loop(ms) frame = frame + 1 if frame % 10 == 0 then print("frame", frame) end end
)");
  Process p({harness::executable(), "--record=" + recording(g)}, g.path());
  ASSERT_TRUE(p.waitFor("frame\t150", 30)) << p.out();
  p.signal(SIGKILL);
  p.wait(10);
  harness::RunResult r = replay(g);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Replay finished: the recording ends at frame")) << r.out;
  std::vector<std::string> replayed = comparable(r.out), recorded = comparable(p.out());
  ASSERT_GE(replayed.size(), 5u) << r.out;
  ASSERT_LE(replayed.size(), recorded.size());
  EXPECT_EQ(replayed,
            std::vector<std::string>(recorded.begin(), recorded.begin() + replayed.size()));
}

// What the recording cannot give back is caught: a value the scripts take
// past the host (an address, or the clock through LuaJIT's ffi) makes the
// frame's checksum differ, and a data file changed since is refused before
// the first frame.
TEST(Replay, DivergenceAndChangedDataFile) {
#ifdef PLINKWELL_LUAJIT
  const char* unseen = R"(local ffi = require("ffi") ffi.cdef("long clock(void);")
    local function unseen() return tostring(ffi.C.clock()) end)";
#else
  const char* unseen = "local function unseen() return tostring({}) end";
#endif
  GameDir g;
  writeStage(g, std::string(unseen) + R"(
local frame = 0
function UI_Loop(ms)
  frame = frame + 1
  if frame == 4 then print("unseen", unseen()) end
  if frame == 8 then TriggerExit() end
end
)");
  ASSERT_EQ(record(g).status, 0);
  harness::RunResult r = replay(g);
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_TRUE(contains(r.out, "Replay diverged at frame 4: the lines the scripts printed differ"))
      << r.out;

  GameDir t;
  writeStage(t, "Texture('ball') TriggerExit()");
  std::ifstream png(harness::sourceDir() + "/game/data/ball.png", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  t.write("data/ball.png", bytes);
  ASSERT_EQ(record(t).status, 0);
  t.write("data/ball.png", bytes + "x");
  r = replay(t);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(lines(r.out),
            std::vector<std::string>{"Replay refused: data/ball.png differs from the recording"});
}

// A bad file gets one line that names it and says what is wrong, and
// status 255.
TEST(Replay, BadRecordings) {
  GameDir g;
  writeStage(g, "print('hello') TriggerExit()");
  ASSERT_EQ(record(g).status, 0);
  const std::string good = g.read("run.replay");
  ASSERT_GT(good.size(), 40u);
  std::string flipped = good;
  flipped[flipped.size() - 3] ^= 0x55;
  struct Case {
    const char* name;
    std::string bytes;
    std::string says;
  } cases[] = {
      {"text", "hello, this is no recording\n", "not a recording"},
      {"empty", "", "not a recording"},
      {"version", std::string("PLINKWELL-REPLAY") + "\x09", "unknown version 9"},
      {"truncated", good.substr(0, good.size() - 2),
       "truncated at byte " + std::to_string(good.size() - 2)},
      {"corrupt", flipped, "corrupt at byte"},
  };
  for (const Case& c : cases) {
    g.write("bad.replay", c.bytes);
    harness::RunResult r = g.run({"--replay=" + g.file("bad.replay")}, 30);
    EXPECT_EQ(r.status, 255) << c.name;
    std::vector<std::string> ls = lines(r.out);
    ASSERT_EQ(ls.size(), 1u) << c.name << "\n" << r.out;
    EXPECT_EQ(ls[0].rfind("Replay refused: " + g.file("bad.replay") + " " + c.says, 0), 0u)
        << c.name << ": " << ls[0];
  }
}

// Two edits, the first reloaded by its save (watch) and again with F12,
// the second by its save, and the third version fails. With the stage
// deleted, the replay is refused, and with --replaystored it fails as the
// session did, with the third version's line numbers.
TEST(Replay, EditedSessionReplaysTheStoredTexts) {
  auto version = [](int n) {
    std::string s = "print('version " + std::to_string(n) + "')\n" + std::string(n * 3, '\n') +
                    "local frame = 0\n"
                    "function UI_Key(name, c, kind) print('key', name, kind) end\n"
                    "function UI_Loop()\n"
                    "  frame = frame + 1\n"
                    "  if frame == 3 then print('ready " +
                    std::to_string(n) + "') end\n";
    if (n == 3) s += "  if frame == 5 then error('the third version fails') end\n";
    return s + "end\n";
  };
  GameDir g;
  writeStage(g, version(1));
  // The second version comes with F12, the third with its save alone.
  Process p({harness::executable(), "--record=" + recording(g), "--watch"}, g.path());
  ASSERT_TRUE(p.waitFor("ready 1")) << p.out();
  std::string win = harness::findWindow("Plinkwell", p.pid());
  ASSERT_TRUE(harness::focusWindow(win, p, "z", "key\tz\trelease")) << p.out();
  g.write("data/stage.lua", version(2));
  ASSERT_TRUE(p.waitFor("Reloading: data/stage.lua changed")) << p.out();
  ASSERT_TRUE(p.waitFor("ready 2")) << p.out();
  auto loads = [&] {
    std::vector<std::string> all = lines(p.out());
    return std::count(all.begin(), all.end(), "version 2");
  };
  ASSERT_TRUE(harness::pressUntil(win, "F12", [&] { return loads() == 2; })) << p.out();
  g.write("data/stage.lua", version(3));
  ASSERT_TRUE(p.waitFor("the third version fails")) << p.out();
  ASSERT_EQ(p.wait(30), 255) << p.out();
  const std::string out = p.out();
  ASSERT_TRUE(contains(out, "data/stage.lua:16: the third version fails")) << out;
  g.remove("data/stage.lua");
  harness::RunResult refused = replay(g);
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(lines(refused.out),
            std::vector<std::string>{"Replay refused: data/stage.lua differs from the recording "
                                     "(--replaystored runs the recorded text)"});
  harness::RunResult stored = replay(g, {"--replaystored"});
  EXPECT_EQ(stored.status, 255) << stored.out;
  EXPECT_EQ(comparable(stored.out), comparable(out)) << stored.out;
  EXPECT_FALSE(g.exists("data/stage.lua"));
}

// The scripts' own files, read with require, loadfile and dofile, are
// checked like the stage: one changed since is refused by name, and with
// --replaystored the recorded texts run though the files are gone.
TEST(Replay, FilesReadByRequireLoadfileAndDofile) {
  GameDir g;
  writeStage(g, R"(
local util = require("lib.util")
print("required", util.name, package.loaded["lib.util"] == util)
print("loaded", assert(loadfile("data/part.lua"))())
print("done", dofile("data/other.lua"))
print("absent", pcall(require, "lib.absent"))
TriggerExit()
)");
  g.write("lib/util.lua", "return { name = 'util' }\n");
  g.write("data/part.lua", "return 'part', 2\n");
  g.write("data/other.lua", "#!shebang line\nreturn 'other'\n");
  harness::RunResult rec = record(g);
  ASSERT_EQ(rec.status, 0) << rec.out;
  ASSERT_TRUE(contains(rec.out, "required\tutil\ttrue")) << rec.out;
  ASSERT_TRUE(contains(rec.out, "loaded\tpart\t2")) << rec.out;
  ASSERT_TRUE(contains(rec.out, "done\tother")) << rec.out;
  ASSERT_TRUE(contains(rec.out, "absent\tfalse\tmodule 'lib.absent' not found")) << rec.out;
  harness::RunResult same = replay(g);
  EXPECT_EQ(same.status, 0) << same.out;
  EXPECT_EQ(comparable(same.out), comparable(rec.out)) << same.out;
  // Each file, and the name the refusal gives it: require's as found on
  // package.path.
  const std::vector<std::pair<std::string, std::string>> files{
      {"lib/util.lua", "./lib/util.lua"},
      {"data/part.lua", "data/part.lua"},
      {"data/other.lua", "data/other.lua"}};
  for (const auto& [file, shown] : files) {
    const std::string text = g.read(file);
    g.write(file, text + "print('changed')\n");
    harness::RunResult refused = replay(g);
    EXPECT_EQ(refused.status, 255) << file;
    EXPECT_EQ(lines(refused.out),
              std::vector<std::string>{"Replay refused: " + shown +
                                       " differs from the recording "
                                       "(--replaystored runs the recorded text)"})
        << file;
    g.write(file, text);
  }
  // A module on disk now where the recorded search found none is not read.
  g.write("lib/absent.lua", "print('not recorded') return true\n");
  for (const char* file : {"lib/util.lua", "data/part.lua", "data/other.lua", "data/stage.lua"})
    g.remove(file);
  harness::RunResult stored = replay(g, {"--replaystored"});
  EXPECT_EQ(stored.status, 0) << stored.out;
  EXPECT_EQ(comparable(stored.out), comparable(rec.out)) << stored.out;
}

// The driver's answers to gl queries come from the recording: a run on
// Mesa's llvmpipe replayed on its softpipe prints llvmpipe's names.
TEST(Replay, DriverAnswersComeFromTheRecording) {
  GameDir g;
  writeStage(g, R"(
print("renderer", gl.GetString("RENDERER"))
print("viewport", gl.Get("VIEWPORT"))
print("enabled", gl.IsEnabled("BLEND"), "error", gl.GetError())
print("bad", pcall(gl.GetString, "NOT_AN_ENUM"))
TriggerExit()
)");
  harness::RunResult rec = record(g, {}, {"GALLIUM_DRIVER=llvmpipe"});
  ASSERT_EQ(rec.status, 0) << rec.out;
  ASSERT_TRUE(contains(rec.out, "renderer\tllvmpipe")) << rec.out;
  harness::RunResult live = g.run({}, 60, {"GALLIUM_DRIVER=softpipe"});
  ASSERT_TRUE(contains(live.out, "renderer\tsoftpipe")) << live.out;
  harness::RunResult r = replay(g, {}, {"GALLIUM_DRIVER=softpipe"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(comparable(r.out), comparable(rec.out)) << r.out;
}

// Keys sent to the window while a replay runs change nothing: it prints
// what the recorded run printed and ends as it ended.
TEST(Replay, LiveKeysDuringAReplayAreIgnored) {
  GameDir g;
  writeStage(g, R"(
-- A heap to collect in full every frame: frames that take a while, in the
-- replay too, so that keys can be sent while it runs.
local frame, heap = 0, {}
for i = 1, 200000 do heap[i] = {i} end
function UI_Key(name, c, kind) print("key", name, kind) end
function UI_Loop()
  frame = frame + 1
  collectgarbage("collect")
  if frame % 50 == 0 then print("frame", frame) end
  if frame == 300 then TriggerExit() end
end
)");
  harness::RunResult rec = record(g);
  ASSERT_EQ(rec.status, 0) << rec.out;
  Process p({harness::executable(), "--replay=" + recording(g)}, g.path());
  std::string win = harness::findWindow("Plinkwell", p.pid(), 10);
  ASSERT_FALSE(win.empty());
  int sent = 0;
  harness::pressUntil(
      win, "a", [&] { return !p.running() || ++sent > 15; }, 20, 0.1);
  ASSERT_GT(sent, 1) << "the replay ended before any key reached it";
  ASSERT_EQ(p.wait(60), 0) << p.out();
  EXPECT_EQ(comparable(p.out()), comparable(rec.out)) << p.out();
}

// The shipped game's attract mode, recorded and replayed, prints the same
// lines (its best score, kept data, comes from the recording too).
TEST(Replay, ShippedGameAttractMode) {
  harness::TempDir data, rec;
  const std::vector<std::string> env{"SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + data.path()};
  const std::string game = harness::sourceDir() + "/game", file = rec.file("attract.replay");
  harness::RunResult recorded = harness::run(
      {harness::executable(), "--record=" + file, "attract", "6", "4242"}, game, env, 90);
  ASSERT_EQ(recorded.status, 0) << recorded.out;
  ASSERT_TRUE(contains(recorded.out, "attract done")) << recorded.out;
  harness::RunResult replayed =
      harness::run({harness::executable(), "--replay=" + file}, game, env, 90);
  EXPECT_EQ(replayed.status, 0) << replayed.out;
  EXPECT_EQ(comparable(replayed.out), comparable(recorded.out)) << replayed.out;
}

// A failure writes the recording beside the dump and says so after the
// dump's line; --noreport writes neither.
TEST(Replay, RecordingBesideTheDump) {
  GameDir g;
  writeStage(
      g,
      "local frame = 0 function UI_Loop() frame = frame + 1 if frame == 3 then error('third') end end");
  harness::RunResult r = g.run({}, 60);
  ASSERT_EQ(r.status, 255) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m,
                                std::regex("Wrote debug dump to (\\S+)\nWrote replay to (\\S+)\n")))
      << r.out;
  EXPECT_EQ(m[2].str(), m[1].str() + ".replay");
  harness::RunResult again = g.run({"--noreport", "--replay=" + m[2].str()}, 60);
  EXPECT_EQ(again.status, 255) << again.out;
  EXPECT_TRUE(contains(again.out, "data/stage.lua:1: third")) << again.out;
  std::remove(m[1].str().c_str());
  std::remove(m[2].str().c_str());
  harness::RunResult quiet = g.run({"--noreport"}, 60);
  EXPECT_EQ(quiet.status, 255);
  EXPECT_FALSE(contains(quiet.out, "Wrote ")) << quiet.out;
}
