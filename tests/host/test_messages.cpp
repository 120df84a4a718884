// What a game writer is told when something is wrong: the real error of a
// script that does not compile, the script's place of a failing host call,
// the settings line, the texture and the font that cannot be loaded, and a
// broken first load under safereload.
#include <gtest/gtest.h>

#include <regex>

#include "harness.h"

using harness::contains;
using harness::GameDir;
using harness::inOrder;
using harness::lines;

namespace {

// The index of the first "Error at vrell/FILE:LINE - COND" line, or -1.
int errorLine(const std::string& out, const std::string& file, const std::string& cond) {
  std::regex re("Error at vrell/" + file + ":[0-9]+ - " + cond);
  auto ls = lines(out);
  for (int i = 0; i < static_cast<int>(ls.size()); ++i)
    if (std::regex_match(ls[i], re)) return i;
  return -1;
}

int lineContaining(const std::string& out, const std::string& text) {
  auto ls = lines(out);
  for (int i = 0; i < static_cast<int>(ls.size()); ++i)
    if (contains(ls[i], text)) return i;
  return -1;
}

}  // namespace

// The file that exists and fails is named with its own message before the
// check, whose message stays the last folder's.
TEST(Messages, RealErrorOfAScriptThatDoesNotCompile) {
  struct Case {
    const char* name;
    const char* file;
    const char* text;
    const char* real;   // the file's own message
    const char* check;  // the check's message: the last attempt's
  } cases[] = {
      {"stage syntax", "data/stage.lua", "print(1)\nlocal x = = 1\n",
       "data/stage.lua:2: unexpected symbol near '='", "stage.lua: No such file or directory"},
      {"stage continue outside a loop", "data/stage.lua", "local a = 1\ncontinue\n",
       "data/stage.lua:3: no loop to continue", "stage.lua: No such file or directory"},
      {"wrap syntax", "data/wrap.lua", "function generic_wrap(",
       "data/wrap.lua:1:", "cannot open vrell/wrap.lua"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameDir g;
    if (std::string(c.file) != "data/wrap.lua")
      g.write("vrell/wrap.lua", harness::kAnnouncingWrap);
    else
      g.write("data/stage.lua", "function UI_Loop() TriggerExit() end");
    g.write(c.file, c.text);
    auto r = g.run({"--noreport"});
    EXPECT_EQ(r.status, 255);
    int real = lineContaining(r.out, c.real);
    int at = errorLine(r.out, "core\\.cpp", "0");
    ASSERT_GE(real, 0) << r.out;
    ASSERT_GE(at, 0) << r.out;
    EXPECT_LT(real, at) << r.out;
    auto ls = lines(r.out);
    ASSERT_LT(at + 1, static_cast<int>(ls.size()));
    EXPECT_TRUE(contains(ls[at + 1], c.check)) << r.out;
  }
}

// A check that fails in a host function a script called: the script's
// traceback comes before the "Error at" line.
TEST(Messages, HostSideChecksNameTheScriptsPlace) {
  struct Case {
    const char* name;
    const char* call;
    const char* cond;
  } cases[] = {
      {"missing sound", "PlaySound_Core('nosuch', 1)", "0"},
      {"empty key name", "IsKeyDownFrame('')", "id\\.size\\(\\) > 0"},
      {"missing stack level", "get_stack_entry(50)", "lua_getstack\\(L, level, &ar\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = harness::runStage(
        std::string("local function eat()\n  ") + c.call + "\nend\nfunction UI_Loop() eat() end\n",
        {"--noreport"});
    EXPECT_EQ(r.status, 255);
    int place = lineContaining(r.out, "data/stage.lua:2: in function 'eat'");
    int at = errorLine(r.out, "core\\.cpp", c.cond);
    ASSERT_GE(place, 0) << r.out;
    ASSERT_GE(at, 0) << r.out;
    EXPECT_LT(place, at) << r.out;
    EXPECT_GE(lineContaining(r.out, "data/stage.lua:4: in function"), 0) << r.out;
  }
}

TEST(Messages, ABadSettingsLineNamesItsFileAndLine) {
  struct Case {
    const char* line;
    const char* after;  // a line that follows the place
  } cases[] = {
      {"windowed", "Invalid commandline argument windowed"},
      {"report=maybe", "Error at vrell/args.cpp:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    GameDir g;
    g.writeStage("function UI_Loop() TriggerExit() end");
    g.write("vrell/settings", std::string("# settings\nnoreport\n") + c.line + "   # here\n");
    auto r = g.run();
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(inOrder(r.out, {std::string("vrell/settings:3: ") + c.line})) << r.out;
    int place = lineContaining(r.out, "vrell/settings:3:");
    int after = lineContaining(r.out, c.after);
    EXPECT_GE(after, 0) << r.out;
    EXPECT_LT(place, after) << r.out;
  }
}

TEST(Messages, TexturesThatCannotLoadSayWhy) {
  GameDir g;
  g.write("data/notpng.png", "this is text");
  g.writeStage(R"(
print("missing", Texture("missing"))
print("not png", Texture("notpng"))
function UI_Loop() TriggerExit() end
)");
  auto r = g.run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_GE(lineContaining(r.out, "Texture(\"missing\"): cannot load data/missing.png: "), 0)
      << r.out;
  EXPECT_GE(
      lineContaining(r.out, "Texture(\"notpng\"): cannot load data/notpng.png: not a PNG file"), 0)
      << r.out;
  EXPECT_TRUE(inOrder(r.out, {"missing\tnil", "not png\tnil"})) << r.out;
}

TEST(Messages, AMissingFontNamesTheFile) {
  GameDir g;
  g.writeStage("function UI_Loop() TriggerExit() end");
  g.remove("aescrawl.ttf");
  auto r = g.run({"--noreport"});
  EXPECT_EQ(r.status, 255);
  int named = lineContaining(r.out, "Cannot load the font aescrawl.ttf: ");
  int at = errorLine(r.out, "core\\.cpp", "font");
  ASSERT_GE(named, 0) << r.out;
  EXPECT_LT(named, at) << r.out;
  EXPECT_GT(lines(r.out)[named].size(), std::string("Cannot load the font aescrawl.ttf: ").size())
      << "the reason is given";
}

// Under safereload a stage that does not load at start-up is held and shown;
// closing the window reports it as the failure it is, with the real error.
TEST(Messages, SafeReloadHoldsABrokenFirstLoadUntilTheWindowCloses) {
  GameDir g;
  g.write("vrell/settings", "safereload\nnoreport\n");
  g.writeStage("function UI_Loop()\n  x = = 1\nend\n");
  harness::Process p(g.command({}), g.path());
  ASSERT_TRUE(p.waitFor("Script error, the scripts are stopped: data/stage.lua:2:")) << p.out();
  std::string win = harness::findWindow("Plinkwell", p.pid());
  ASSERT_FALSE(win.empty());
  EXPECT_TRUE(p.running()) << p.out();
  harness::closeWindow(win);
  EXPECT_EQ(p.wait(30), 255) << p.out();
  EXPECT_TRUE(inOrder(p.out(), {"Crash", "data/stage.lua:2: unexpected symbol near '='"}))
      << p.out();
  EXPECT_GE(errorLine(p.out(), "core\\.cpp", "0"), 0) << p.out();
}
