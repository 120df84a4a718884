// watch: a save of a script file that the last load read reloads the
// scripts as F12 does, once per burst, and nothing else does.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "harness.h"

using harness::contains;
using harness::countLines;
using harness::GameDir;

namespace {

// A stage that prints its version when it loads, keeps a frame count across
// reloads, and reads a module through require and a file through dofile.
std::string stage(const std::string& version) {
  return R"(
local frames = 0
local m = require("data.mod")
dofile("data/table.lua")
print("version )" +
         version + R"(")
function fuckshit() print("saving frames=" .. frames) return "frames=" .. frames end
function de_fuckshit(t) print("restored " .. t) end
function UI_Loop() frames = frames + 1 if frames == 3 then print("ready") end end
)";
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A save by writing a new file beside the old one and renaming it over.
void saveByRename(const GameDir& g, const std::string& rel, const std::string& text) {
  g.write(rel + ".new", text);
  ASSERT_EQ(std::rename(g.file(rel + ".new").c_str(), g.file(rel).c_str()), 0);
}

struct Game {
  explicit Game(const std::string& settings) {
    g.writeStage(stage("1"));
    g.write("data/mod.lua", "return 1\n");
    g.write("data/table.lua", "t = 1\n");
    g.write("vrell/settings", settings);
    p.reset(new harness::Process(g.command({"--noreport"}), g.path()));
  }
  ~Game() {
    if (p->running()) p->signal(SIGTERM);
    EXPECT_EQ(p->wait(30), 0) << p->out();
  }
  GameDir g;
  std::unique_ptr<harness::Process> p;
};

}  // namespace

struct SaveCase {
  const char* name;
  // Saves; the game then shows version 2 if it reloads.
  std::function<void(const GameDir&)> save;
  const char* reloading;  // the line the host logs, or null: no reload
};

TEST(Watch, ASaveReloadsOncePerBurstAndOnlyForFilesTheScriptsRead) {
  const SaveCase cases[] = {
      {"a save by writing in place",
       [](const GameDir& g) { g.write("data/stage.lua", stage("2")); },
       "Reloading: data/stage.lua changed"},
      {"a save by rename", [](const GameDir& g) { saveByRename(g, "data/stage.lua", stage("2")); },
       "Reloading: data/stage.lua changed"},
      {"a burst of saves, a module's and the stage's",
       [](const GameDir& g) {
         for (int i = 0; i < 5; ++i) {
           g.write("data/mod.lua", "return " + std::to_string(i) + "\n");
           sleepMs(10);
         }
         saveByRename(g, "data/stage.lua", stage("2"));
         g.write("data/table.lua", "t = 2\n");
       },
       "Reloading: ./data/mod.lua, data/stage.lua, data/table.lua changed"},
      {"an unrelated file, in a watched folder and beside it",
       [](const GameDir& g) {
         g.write("data/notes.lua", "x = 1\n");
         g.write("data/stage.lua.orig", stage("2"));
         g.write("other.lua", "x = 1\n");
       },
       nullptr},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Game game("watch\n");
    harness::Process& p = *game.p;
    ASSERT_TRUE(p.waitFor("ready")) << p.out();
    c.save(game.g);
    if (c.reloading) {
      ASSERT_TRUE(p.waitFor("version 2")) << p.out();
      EXPECT_TRUE(harness::inOrder(p.out(), {"version 1", c.reloading, "lua closed", "version 2"}))
          << p.out();
      EXPECT_TRUE(contains(p.out(), "\nrestored frames=")) << p.out();
    }
    // Long past the quiet time: nothing more comes.
    sleepMs(800);
    EXPECT_EQ(countLines(p.out(), "lua closed"), c.reloading ? 1 : 0) << p.out();
    EXPECT_EQ(countLines(p.out(), "version 1") + countLines(p.out(), "version 2"),
              c.reloading ? 2 : 1)
        << p.out();
  }
}

TEST(Watch, OffByDefault) {
  Game game("");
  ASSERT_TRUE(game.p->waitFor("ready")) << game.p->out();
  game.g.write("data/stage.lua", stage("2"));
  sleepMs(800);
  EXPECT_FALSE(contains(game.p->out(), "Reloading:")) << game.p->out();
  EXPECT_FALSE(contains(game.p->out(), "version 2")) << game.p->out();
}

// Under safereload a saved mistake stops the scripts; the saved fix brings
// them back with the state saved at the failure.
TEST(Watch, ASyntaxErrorSavedThenItsFixUnderSafereload) {
  Game game("watch\nsafereload\n");
  harness::Process& p = *game.p;
  ASSERT_TRUE(p.waitFor("ready")) << p.out();
  game.g.write("data/stage.lua", "x = = 1\n");
  const std::string stopped =
      "Script error, the scripts are stopped: data/stage.lua:1: unexpected symbol near '='";
  ASSERT_TRUE(p.waitFor(stopped)) << p.out();
  ASSERT_TRUE(p.waitFor("lua closed")) << p.out();
  saveByRename(game.g, "data/stage.lua", stage("2"));
  ASSERT_TRUE(p.waitFor("version 2")) << p.out();
  EXPECT_EQ(countLines(p.out(), "Reloading: data/stage.lua changed"), 2) << p.out();
  ASSERT_TRUE(harness::waitForLines(p, "ready", 2)) << p.out();
  std::vector<std::string> ls = harness::lines(p.out());
  int restored = harness::findLine(ls, "version 2");
  ASSERT_GE(restored, 0);
  EXPECT_TRUE(harness::inOrder(p.out(), {"version 1", "Reloading: data/stage.lua changed", stopped,
                                         "Reloading: data/stage.lua changed", "version 2"}))
      << p.out();
  // The state saved before the mistake arrives with the fix.
  std::string saved;
  for (int i = 0; i < restored; ++i)
    if (ls[i].compare(0, 7, "saving ") == 0) saved = ls[i].substr(7);
  ASSERT_FALSE(saved.empty()) << p.out();
  EXPECT_EQ(ls[restored + 1], "restored " + saved) << p.out();
}

// The issue's promise is a reload within 300 ms of the last save; a loaded
// machine may be slower, so this checks only that the save is acted on
// promptly (the figure itself is measured by scripts/bench).
TEST(Watch, TheNewCodeRunsSoonAfterTheSave) {
  Game game("watch\n");
  harness::Process& p = *game.p;
  ASSERT_TRUE(p.waitFor("ready")) << p.out();
  auto saved = std::chrono::steady_clock::now();
  game.g.write("data/stage.lua", stage("2"));
  ASSERT_TRUE(harness::waitForLines(p, "version 2", 1)) << p.out();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  saved)
                .count();
  EXPECT_LT(ms, 1500) << p.out();
}
