// Keep_Read and Keep_Write through the real executable: texts kept from one
// run to the next, where they are kept, names that must stay inside the
// game's folder, folders that refuse the write (read-only, full), and writes
// cut short by SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "harness.h"

namespace fs = std::filesystem;
using harness::contains;
using harness::GameDir;
using harness::lines;

namespace {

// A stage whose body runs at load, after which the program ends.
std::string once(const std::string& body) { return body + "\nTriggerExit()\n"; }

std::vector<std::string> env(const std::string& data) {
  return {"SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + data};
}

// The name of the game folder g, the default name of its kept folder.
std::string base(const GameDir& g) { return fs::path(g.path()).filename().string(); }

// Every file under dir, relative to it, sorted.
std::vector<std::string> filesUnder(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (!it->is_directory()) found.push_back(fs::relative(it->path(), dir).string());
  std::sort(found.begin(), found.end());
  return found;
}

int modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace

// Texts of every kind come back as they went in, in the same run and in the
// next one; a second write replaces the first; a name never written reads
// as nil. On disk each is one file of its name, readable by its owner only,
// in a folder of mode 0700, and no temporary file is left.
TEST(Keep, TextsComeBackInTheNextRun) {
  GameDir g;
  std::string data = g.file("xdg");
  const std::string texts = R"(
local texts = {
  ["plain"] = "best 19",
  ["empty"] = "",
  ["bytes"] = "a\0b\255\r\n",
  ["long"] = string.rep("0123456789", 20000),
  ["with spaces"] = "x",
  ["sauv\195\169"] = "\195\169t\195\169",
}
local names = {}
for name in pairs(texts) do names[#names + 1] = name end
table.sort(names)
)";
  g.writeStage(once(texts + R"(
print("before " .. tostring(Keep_Read("plain")))
Keep_Write("plain", "an older text")
for _, name in ipairs(names) do
  Keep_Write(name, texts[name])
  print("same run " .. name .. " " .. tostring(Keep_Read(name) == texts[name]))
end
)"));
  auto first = g.run({"--noreport"}, 60, env(data));
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_TRUE(harness::inOrder(
      first.out,
      {"before nil", "same run bytes true", "same run empty true", "same run long true",
       "same run plain true", "same run sauv\xc3\xa9 true", "same run with spaces true"}));

  g.writeStage(once(texts + R"(
for _, name in ipairs(names) do
  print("next run " .. name .. " " .. tostring(Keep_Read(name) == texts[name]))
end
print("never written " .. tostring(Keep_Read("other")))
)"));
  auto second = g.run({"--noreport"}, 60, env(data));
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(harness::inOrder(
      second.out,
      {"next run bytes true", "next run empty true", "next run long true", "next run plain true",
       "next run sauv\xc3\xa9 true", "next run with spaces true", "never written nil"}));

  std::string folder = data + "/" + base(g);
  EXPECT_EQ(filesUnder(folder), (std::vector<std::string>{"bytes", "empty", "long", "plain",
                                                          "sauv\xc3\xa9", "with spaces"}));
  EXPECT_EQ(g.read("xdg/" + base(g) + "/plain"), "best 19");
  EXPECT_EQ(g.read("xdg/" + base(g) + "/bytes"), std::string("a\0b\xff\r\n", 6));
  EXPECT_EQ(modeOf(folder + "/plain"), 0600);
  EXPECT_EQ(modeOf(folder), 0700);
}

// The folder: $XDG_DATA_HOME/<game> when that is an absolute path, else
// $HOME/.local/share/<game>; <game> is the gamename flag (command line or
// settings file) or else the game folder's name.
TEST(Keep, TheFolderFollowsTheEnvironmentAndTheGameName) {
  struct Case {
    std::vector<std::string> env;  // besides SDL_AUDIODRIVER; ROOT is the game folder
    std::vector<std::string> args;
    std::string settings;
    std::string where;  // the kept file, relative to the game folder; GAME its name
  } cases[] = {
      {{"XDG_DATA_HOME=ROOT/xdg"}, {}, "", "xdg/GAME/where"},
      {{"XDG_DATA_HOME=", "HOME=ROOT/home"}, {}, "", "home/.local/share/GAME/where"},
      {{"XDG_DATA_HOME=relative", "HOME=ROOT/home"}, {}, "", "home/.local/share/GAME/where"},
      {{"XDG_DATA_HOME=ROOT/xdg"}, {"--gamename=other"}, "", "xdg/other/where"},
      {{"XDG_DATA_HOME=ROOT/xdg"}, {}, "gamename=fromsettings\n", "xdg/fromsettings/where"},
      {{"XDG_DATA_HOME=ROOT/xdg"},
       {"--gamename=line"},
       "gamename=fromsettings\n",
       "xdg/line/where"},
  };
  for (const Case& c : cases) {
    GameDir g;
    g.writeStage(once("Keep_Write('where', 'here')"));
    if (!c.settings.empty()) g.write("vrell/settings", c.settings);
    std::vector<std::string> e{"SDL_AUDIODRIVER=dummy"};
    for (const std::string& v : c.env)
      e.push_back(std::regex_replace(v, std::regex("ROOT"), g.path()));
    std::vector<std::string> args{"--noreport"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = g.run(args, 60, e);
    std::string where = std::regex_replace(c.where, std::regex("GAME"), base(g));
    EXPECT_EQ(r.status, 0) << where << "\n" << r.out;
    EXPECT_EQ(g.read(where), "here") << where << "\n" << r.out;
  }
}

// A name that would leave the folder, or could not name a file in it, is a
// script error that says why, for reads and writes alike, and nothing is
// written anywhere; so is a game name that cannot name a folder.
TEST(Keep, NamesStayInsideTheFolder) {
  GameDir g;
  g.writeStage(once(R"(
local cases = {
  {"''", ""}, {"'.'", "."}, {"'..'", ".."}, {"'../up'", "../up"}, {"'/tmp/abs'", "/tmp/abs"},
  {"'a/b'", "a/b"}, {"'.hidden'", ".hidden"}, {"'tab\\t'", "tab\t"}, {"'line\\n'", "line\n"},
  {"'nul\\0'", "nul\0"}, {"'del\\127'", "del\127"}, {"'esc\\27'", "esc\27"},
  {"201 bytes", string.rep("n", 201)},
}
for _, c in ipairs(cases) do
  local _, w = pcall(Keep_Write, c[2], "text")
  local _, r = pcall(Keep_Read, c[2])
  print("case " .. c[1] .. " | " .. tostring(w) .. " | " .. tostring(r))
end
print("number name | " .. select(2, pcall(Keep_Write, 5, "text")))
print("number text | " .. select(2, pcall(Keep_Write, "n", 5)))
print("no text | " .. select(2, pcall(Keep_Write, "n")))
print("no name | " .. select(2, pcall(Keep_Read)))
print("longest | " .. tostring(pcall(Keep_Write, string.rep("n", 200), "fits")))
)"));
  std::string data = g.file("xdg");
  auto r = g.run({"--noreport"}, 60, env(data));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  struct Expect {
    const char* label;
    const char* shown;  // the name as the message quotes it
    const char* why;
  } expect[] = {
      {"''", "", "is empty"},
      {"'.'", ".", "begins with a dot"},
      {"'..'", "..", "begins with a dot"},
      {"'../up'", "../up", "begins with a dot"},
      {"'/tmp/abs'", "/tmp/abs", "holds a \"/\""},
      {"'a/b'", "a/b", "holds a \"/\""},
      {"'.hidden'", ".hidden", "begins with a dot"},
      {"'tab\\t'", "tab\\9", "holds a control character"},
      {"'line\\n'", "line\\10", "holds a control character"},
      {"'nul\\0'", "nul\\0", "holds a control character"},
      {"'del\\127'", "del\\127", "holds a control character"},
      {"'esc\\27'", "esc\\27", "holds a control character"},
      {"201 bytes", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...", "is longer than 200 bytes"},
  };
  std::string out = r.out;
  auto ls = lines(out);
  for (const Expect& e : expect) {
    std::string prefix = std::string("case ") + e.label + " | ";
    auto line = std::find_if(ls.begin(), ls.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    ASSERT_NE(line, ls.end()) << e.label << "\n" << out;
    EXPECT_EQ(*line, prefix + "Keep_Write: the name \"" + e.shown + "\" " + e.why +
                         " | Keep_Read: the name \"" + e.shown + "\" " + e.why);
  }
  EXPECT_TRUE(contains(out, "number name | Keep_Write: the name must be a string, not number"))
      << out;
  EXPECT_TRUE(contains(out, "number text | Keep_Write: the text must be a string, not number"))
      << out;
  EXPECT_TRUE(contains(out, "no text | Keep_Write takes two arguments, the name and the text"))
      << out;
  EXPECT_TRUE(contains(out, "no name | Keep_Read takes one argument, the name")) << out;
  EXPECT_TRUE(contains(out, "longest | true")) << out;
  // Only the one good name was written, and nothing outside the folder.
  EXPECT_EQ(
      filesUnder(g.path()),
      (std::vector<std::string>{"aescrawl.ttf", "data/stage.lua", "vrell/settings",
                                "vrell/wrap.lua", "xdg/" + base(g) + "/" + std::string(200, 'n')}));
  EXPECT_FALSE(fs::exists("/tmp/abs"));

  // A game name that cannot name a folder: each call says so. Uncaught, the
  // error ends the program like any script error, with the message logged.
  for (const char* name : {"..", "a/b", ".x"}) {
    GameDir bad;
    bad.writeStage(once("Keep_Write('score', '1')"));
    auto b = bad.run({"--noreport", std::string("--gamename=") + name}, 60, env(bad.file("xdg")));
    EXPECT_EQ(b.status, 255) << name << "\n" << b.out;
    EXPECT_TRUE(
        contains(b.out, std::string("Keep_Write(\"score\"): the game's name \"") + name + "\""))
        << name << "\n"
        << b.out;
    EXPECT_FALSE(fs::exists(bad.file("xdg"))) << name;
  }
}

namespace {

// Runs the game of g in a mount namespace of its own, in which a tmpfs
// mounted with options on g/xdg holds the file <game>/kept with the text
// "old"; with ro among the options the tmpfs is made read-only once that file
// is there. The output ends with the folder's listing.
harness::RunResult runOnTmpfs(const GameDir& g, const std::string& options) {
  std::string script = R"(
d=$1 folder=$1/$2 options=$3; shift 3
mkdir -p "$d"
mount -t tmpfs -o "${options%,ro}" tmpfs "$d" || exit 90
mkdir "$folder" && printf old > "$folder/kept" || exit 91
case $options in *,ro) mount -o remount,ro "$d" || exit 92 ;; esac
"$@"
echo "game status $?"
echo "listing" $(ls -A "$folder")
)";
  // Root makes the mount namespace itself; anybody else gets one through a
  // user namespace in which they are root.
  std::vector<std::string> argv{"unshare", getuid() == 0 ? "--mount" : "--map-root-user",
                                "--mount", "sh",
                                "-c",      script,
                                "sh",      g.file("xdg"),
                                base(g),   options};
  for (const auto& a : g.command({"--noreport"})) argv.push_back(a);
  return harness::run(argv, g.path(), env(g.file("xdg")), 60);
}

}  // namespace

// A write that the folder refuses, read-only or full, is a script error that
// says why, and the old text stays; a full folder takes the next small text
// once the failed write has gone, and no temporary file is left.
TEST(Keep, RefusedWritesKeepTheOldText) {
  struct Case {
    const char* options;
    const char* why;
    const char* small;  // what the small write after it gives
    const char* last;   // the text kept in the end
  } cases[] = {
      {"size=1m,ro", "Read-only file system", "false", "old"},
      {"size=64k", "No space left on device", "true", "small"},
  };
  for (const Case& c : cases) {
    GameDir g;
    g.writeStage(once(R"(
print("before " .. Keep_Read("kept"))
local ok, err = pcall(Keep_Write, "kept", string.rep("x", 200000))
print("big " .. tostring(ok) .. " " .. tostring(err))
print("after " .. Keep_Read("kept"))
print("small " .. tostring(pcall(Keep_Write, "kept", "small")))
print("last " .. Keep_Read("kept"))
)"));
    auto r = runOnTmpfs(g, c.options);
    ASSERT_EQ(r.status, 0) << c.options << "\n" << r.out << r.err;
    std::string out = r.out;
    EXPECT_TRUE(
        harness::inOrder(out, {"before old", "after old", std::string("small ") + c.small,
                               std::string("last ") + c.last, "game status 0", "listing kept"}))
        << c.options;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(out, m, std::regex("big false Keep_Write\\(\"kept\"\\): ([^\n]*)")))
        << out;
    EXPECT_TRUE(contains(m[1], c.why)) << m[1];
    EXPECT_TRUE(contains(m[1], g.file("xdg/" + base(g)))) << m[1];
  }
}

namespace {

// The text the stage below writes as its n-th value: its length varies, and
// every byte depends on n, so a torn or mixed file shows.
std::string counterValue(long n) {
  size_t len = 1000 + (n * 7919) % 40000;
  return "value " + std::to_string(n) + " " + std::string(len, static_cast<char>('a' + n % 26)) +
         " end " + std::to_string(n);
}

const char* const kCounterStage = R"(
local function value(n)
  local len = 1000 + (n * 7919) % 40000
  return "value " .. n .. " " .. string.rep(string.char(97 + n % 26), len) .. " end " .. n
end
local n = tonumber((Keep_Read("counter") or ""):match("^value (%d+) ")) or 0
function UI_Loop()
  n = n + 1
  Keep_Write("counter", value(n))
end
)";

// The number of the value the file holds, or -1 when it holds none whole.
long heldValue(const std::string& text) {
  if (text.compare(0, 6, "value ") != 0) return -1;
  long n = std::strtol(text.c_str() + 6, nullptr, 10);
  return text == counterValue(n) ? n : -1;
}

}  // namespace

// A stage writes a new value every frame and is killed with SIGKILL at 200
// random moments shortly after its first writes (four games at a time, each
// with its own file; a lane starts its next game as soon as the last one is
// checked). After every kill the file holds one whole value, newer than the
// one the killed run started from. A killed write leaves its temporary file
// behind; they do not pile up, and the next run that writes and ends
// normally leaves none.
TEST(Keep, SigkillLeavesOneWholeValue) {
  constexpr int kLanes = 4, kKills = 200;
  using Clock = std::chrono::steady_clock;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 30000);
  struct Lane {
    std::unique_ptr<GameDir> game;
    std::unique_ptr<harness::Process> run;
    long last = 0;  // the value the file held after the last kill
    Clock::time_point started;
    bool armed = false;  // the run has written: kill at kill_at
    Clock::time_point kill_at;
  };
  std::vector<Lane> lanes(kLanes);
  for (Lane& l : lanes) {
    l.game = std::make_unique<GameDir>();
    l.game->write("vrell/wrap.lua",
                  "function generic_wrap(f, ...) if f then return f(...) end end");
    l.game->write("data/stage.lua", kCounterStage);
  }
  auto folder = [](const Lane& l) { return l.game->file("xdg/" + base(*l.game)); };
  auto held = [](const Lane& l) {
    return heldValue(l.game->read("xdg/" + base(*l.game) + "/counter"));
  };
  int started = 0, kills = 0, interrupted = 0;
  while (kills < kKills) {
    for (Lane& l : lanes) {
      if (!l.run) {
        if (started == kKills) continue;
        ++started;
        l.run = std::make_unique<harness::Process>(l.game->command({"--noreport"}), l.game->path(),
                                                   env(l.game->file("xdg")));
        l.started = Clock::now();
        l.armed = false;
        continue;
      }
      if (!l.armed) {
        ASSERT_TRUE(l.run->running()) << "kill " << kills << "\n" << l.run->out() << l.run->err();
        ASSERT_LT(Clock::now() - l.started, std::chrono::seconds(30)) << "no write in 30 s";
        if (held(l) > l.last) {
          l.armed = true;
          l.kill_at = Clock::now() + std::chrono::microseconds(delay_us(rng));
        }
        continue;
      }
      if (Clock::now() < l.kill_at) continue;
      l.run->signal(SIGKILL);
      ASSERT_EQ(l.run->wait(30), 128 + SIGKILL);
      ++kills;
      std::string text = l.game->read("xdg/" + base(*l.game) + "/counter");
      long now = heldValue(text);
      ASSERT_GT(now, l.last) << "kill " << kills << ": " << text.size()
                             << " bytes: " << text.substr(0, 40) << "..."
                             << text.substr(text.size() > 20 ? text.size() - 20 : 0);
      l.last = now;
      std::vector<std::string> files = filesUnder(folder(l));
      interrupted +=
          std::count(files.begin(), files.end(), ".counter~" + std::to_string(l.run->pid())) > 0;
      // A run killed before its write cleared up may leave an earlier run's
      // file too, and no more.
      EXPECT_LE(files.size(), 3u) << "kill " << kills;
      for (const auto& f : files)
        EXPECT_TRUE(f == "counter" || f.rfind(".counter~", 0) == 0) << f << " at kill " << kills;
      l.run.reset();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  // The kills did land in the middle of writes, where a torn file would come
  // from, and not only between them.
  EXPECT_GE(interrupted, kKills / 10) << interrupted << " of " << kKills;
  std::cout << interrupted << " of " << kKills << " kills interrupted a write\n";

  // A run that writes and ends normally reads the last value, goes on from
  // it, and leaves only the kept file.
  for (Lane& l : lanes) {
    l.game->write("data/stage.lua", std::string(kCounterStage) + R"(
local frames = 0
local write = UI_Loop
function UI_Loop()
  write()
  frames = frames + 1
  if frames == 3 then TriggerExit() end
end
)");
    auto r = l.game->run({"--noreport"}, 60, env(l.game->file("xdg")));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(held(l), l.last + 3);
    EXPECT_EQ(filesUnder(folder(l)), std::vector<std::string>{"counter"});
  }
}
