/*
 * Checks the flag system: names are canonized to lowercase ASCII letters, each DEFINE_ registers a
 * LinkageData record in the linkage singleton, and initFlags fills the flags from defaults, then a
 * settings file, then the leading "--" arguments, compacting argv in place. runFlags drives
 * initFlags for each case; each call first restores the defaults and sources, as
 * DefaultsWithoutArgumentsOrFile shows, so cases can run one after another on the shared FLAGS_
 * variables. Tests that register records or massagers, or set the spawner's file and ignore count,
 * run in a child, and failed checks are caught with expectFatal against the check text of
 * args.cpp.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "fatal.h"
#include "vrell/args.h"
#include "vrell/init.h"
#include "vrell/window_settings.h"

using std::string;
using std::vector;

// Registered under canonized names, so show_fps is found as "showfps" and log2file as "logfile";
// the descriptions feed getFlagDescriptions.
DEFINE_bool(show_fps, true, "Show the frame rate");
DEFINE_bool(log2file, false, "Write the log to a file");
DEFINE_int(level_count, 3, "Number of levels");
DEFINE_float(speed, 1.5, "Game speed");
DEFINE_string(player_name, "Ada", "Name of the player");
// Its own name starts with "no", so every text naming it loses those letters.
DEFINE_string(notice, "hello", "Shown at start");

// Only declared here; FullscreenChoice reads it back after parsing a rewritten settings text.
DECLARE_bool(fullscreen);

// The path that the checks of args.cpp print in their "Error at FILE:LINE" line, which expectFatal
// matches.
static const char* const kArgs = "vrell/args.cpp";

// Runs initFlags on a command line and, when given, a settings file; returns
// the command line as it is afterwards.
static vector<string> runFlags(const vector<string>& args, const string* settings = nullptr,
                               int ignore = 0) {
  harness::TempDir dir;
  string path;
  // With no settings text the path stays empty, and initFlags then reads no file.
  if (settings) {
    dir.write("settings", *settings);
    path = dir.file("settings");
  }
  vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  // argc leaves out the trailing null, which the check after the call expects to still end the
  // list.
  int argc = int(args.size());
  const char** av = argv.data();
  initFlags(&argc, &av, ignore, path);
  // initFlags removes consumed flags by shifting within the same array, so the pointer comes back
  // unchanged and the list stays null-terminated at the new count: {"prog", "--log2file", null}
  // becomes {"prog", null} with argc 1.
  EXPECT_EQ(av, argv.data());
  EXPECT_EQ(av[argc], nullptr);
  return vector<string>(av, av + argc);
}

// Takes the settings text directly; it is written to a file in a temporary directory for the call.
static vector<string> runFlags(const vector<string>& args, const string& settings) {
  return runFlags(args, &settings);
}

// canonize keeps ASCII letters only, lowercased: "Add-R2_Line" loses the dash, digit and
// underscore to become "addrline", and the two bytes above 0x7f in the fifth case drop along with
// the 9, leaving "zz".
TEST(Canonize, KeepsLettersLowerCased) {
  struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"addr2line", "addrline"}, {"Add-R2_Line", "addrline"}, {"", ""},
      {"a b\tc.d=e", "abcde"},   {"\xc3\x84Zz9", "zz"},       {"--", ""},
  };
  for (auto& c : cases) EXPECT_EQ(canonize(c.name), c.want) << c.name;
}

TEST(Linkage, RecordsAndRegistration) {
  // A default-constructed record has no type and no links; BrokenRecordsAreFatal shows what
  // happens when such a record is registered.
  LinkageData fresh;
  EXPECT_EQ(fresh.type, LINK_NONE);
  EXPECT_EQ(fresh.source, nullptr);
  EXPECT_EQ(fresh.bool_link, nullptr);
  EXPECT_EQ(fresh.str_link, nullptr);
  EXPECT_EQ(fresh.default_int, 0);
  static_assert(sizeof(FlagSource) == 4, "FlagSource is stored in 32 bits");
  EXPECT_EQ(int(FLAGSOURCE_FILE), 1);
  EXPECT_EQ(int(FLAGSOURCE_COMMANDLINE), 2);

  // The registry is keyed by canonized name, and each record points at both the flag variable and
  // its _OVERRIDDEN source variable.
  const LinkageData& ld = getLinkageSingleton().at("playername");
  EXPECT_EQ(ld.type, LINK_STRING);
  EXPECT_EQ(ld.default_str, "Ada");
  EXPECT_EQ(ld.str_link, &FLAGS_player_name);
  EXPECT_EQ(ld.source, &FLAGS_player_name_OVERRIDDEN);
  EXPECT_EQ(getLinkageSingleton().at("speed").default_float, 1.5f);
  EXPECT_EQ(getLinkageSingleton().at("levelcount").int_link, &FLAGS_level_count);

  std::map<string, string> d = getFlagDescriptions();
  EXPECT_EQ(d.at("showfps"), "Show the frame rate");
  EXPECT_EQ(d.at("logfile"), "Write the log to a file");
  // One description per registered record, keyed by the same canonized names.
  EXPECT_EQ(d.size(), getLinkageSingleton().size());
}

// A record registered under a name that canonizes to an existing key replaces it: "Show-FPS" takes
// "showfps", so --showfps sets `other` to 1 with source 2 (command line), FLAGS_show_fps is not
// set to true, and the description becomes "Replaced".
TEST(Linkage, LaterRegistrationReplaces) {
  // In a child, so the replacement stays out of the registry that the other tests use.
  harness::RunResult r = harness::runInChild([] {
    static bool other = true;
    static FlagSource src = FLAGSOURCE_FILE;
    ARGS_LinkageObject again("Show-FPS", &other, &src, false, "Replaced");
    vector<string> rest = runFlags({"prog", "--showfps"});
    printf("%d %d %d %s\n", FLAGS_show_fps, other, int(src),
           getFlagDescriptions().at("showfps").c_str());
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "0 1 2 Replaced\n");
}

// Stale values and a stale source are planted first: the call must restore each flag's default and
// set every listed source back to FLAGSOURCE_DEFAULT.
TEST(InitFlags, DefaultsWithoutArgumentsOrFile) {
  FLAGS_show_fps = false;
  FLAGS_player_name = "stale";
  FLAGS_speed_OVERRIDDEN = FLAGSOURCE_COMMANDLINE;
  EXPECT_EQ(runFlags({"prog"}), (vector<string>{"prog"}));
  EXPECT_TRUE(FLAGS_show_fps);
  EXPECT_FALSE(FLAGS_log2file);
  EXPECT_EQ(FLAGS_level_count, 3);
  EXPECT_EQ(FLAGS_speed, 1.5f);
  EXPECT_EQ(FLAGS_player_name, "Ada");
  EXPECT_EQ(FLAGS_notice, "hello");
  for (FlagSource s :
       {FLAGS_show_fps_OVERRIDDEN, FLAGS_log2file_OVERRIDDEN, FLAGS_level_count_OVERRIDDEN,
        FLAGS_speed_OVERRIDDEN, FLAGS_player_name_OVERRIDDEN, FLAGS_notice_OVERRIDDEN})
    EXPECT_EQ(s, FLAGSOURCE_DEFAULT);
  // A settings path that names no file reads nothing.
  runFlags({"prog"}, nullptr);
  EXPECT_EQ(FLAGS_speed_OVERRIDDEN, FLAGSOURCE_DEFAULT);
}

// Names match after canonizing and the "no" prefix matches in any case, so "--nOShowFps" clears
// show_fps; a bare name sets true, "=true" and "=false" set either way, and each form marks the
// source as command line.
TEST(InitFlags, BoolForms) {
  struct {
    const char* arg;
    bool* flag;
    bool want;
  } cases[] = {
      {"--log2file", &FLAGS_log2file, true},        {"--log2file=true", &FLAGS_log2file, true},
      {"--Log_2_File", &FLAGS_log2file, true},      {"--log-2-file=false", &FLAGS_log2file, false},
      {"--noshow_fps", &FLAGS_show_fps, false},     {"--NOSHOWFPS", &FLAGS_show_fps, false},
      {"--no-show-fps", &FLAGS_show_fps, false},    {"--nOShowFps", &FLAGS_show_fps, false},
      {"--show-fps=false", &FLAGS_show_fps, false}, {"--show_fps", &FLAGS_show_fps, true},
  };
  for (auto& c : cases) {
    // Each case runs initFlags afresh, so the previous case's value is reset before this argument
    // applies, and the consumed flag leaves only "prog".
    EXPECT_EQ(runFlags({"prog", c.arg}), (vector<string>{"prog"})) << c.arg;
    EXPECT_EQ(*c.flag, c.want) << c.arg;
    FlagSource src =
        c.flag == &FLAGS_log2file ? FLAGS_log2file_OVERRIDDEN : FLAGS_show_fps_OVERRIDDEN;
    EXPECT_EQ(src, FLAGSOURCE_COMMANDLINE) << c.arg;
  }
}

// Int and float values use their leading number, so "12abc" gives 12 and "abc" gives 0; a string
// value is everything after the first '=', so "--player-name=Bob=Jr" gives "Bob=Jr".
TEST(InitFlags, ValueForms) {
  runFlags({"prog", "--level_count=12abc", "--speed=2.25", "--player-name=Bob=Jr"});
  EXPECT_EQ(FLAGS_level_count, 12);
  EXPECT_EQ(FLAGS_speed, 2.25f);
  EXPECT_EQ(FLAGS_player_name, "Bob=Jr");
  EXPECT_EQ(FLAGS_level_count_OVERRIDDEN, FLAGSOURCE_COMMANDLINE);
  EXPECT_EQ(FLAGS_player_name_OVERRIDDEN, FLAGSOURCE_COMMANDLINE);

  // An empty string value is stored as "", unlike a bool flag given "=" with nothing after, which
  // BadFlagsAreFatal shows failing.
  runFlags({"prog", "--levelcount=abc", "--speed=abc", "--player_name="});
  EXPECT_EQ(FLAGS_level_count, 0);
  EXPECT_EQ(FLAGS_speed, 0.0f);
  EXPECT_EQ(FLAGS_player_name, "");

  // A flag given twice keeps the later value: level_count reads -7 then +4 and ends at 4; speed
  // reads 1000 then 0.1.
  runFlags({"prog", "--level_count=  -7x", "--speed=1e3", "--speed=0.1", "--level_count=+4"});
  EXPECT_EQ(FLAGS_level_count, 4);
  EXPECT_EQ(FLAGS_speed, 0.1f);
}

// Only arguments starting with "--" are parsed, and the first one that does not ends the scan; it
// and everything after stay, "-x" and "-" included. `ignore` leaves that many arguments after the
// program name in place first: with 1, "keep" stays and "--log2file" is parsed, while in the last
// case "--log2file" is itself the ignored argument and log2file stays false.
TEST(InitFlags, ScanStopsAtTheFirstArgumentWithoutTwoDashes) {
  struct {
    vector<string> args;
    int ignore;
    vector<string> want;
    bool log2file;
    bool show_fps;
  } cases[] = {
      {{"prog", "--log2file", "level1", "--show_fps=false"},
       0,
       {"prog", "level1", "--show_fps=false"},
       true,
       true},
      {{"prog", "level1", "--log2file"}, 0, {"prog", "level1", "--log2file"}, false, true},
      {{"prog", "-x", "--log2file"}, 0, {"prog", "-x", "--log2file"}, false, true},
      {{"prog", "--log2file", "--noshowfps"}, 0, {"prog"}, true, false},
      {{"prog", "keep", "--log2file", "-", "--noshowfps"},
       1,
       {"prog", "keep", "-", "--noshowfps"},
       true,
       true},
      {{"prog", "--log2file"}, 1, {"prog", "--log2file"}, false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    EXPECT_EQ(runFlags(c.args, nullptr, c.ignore), c.want);
    EXPECT_EQ(FLAGS_log2file, c.log2file);
    EXPECT_EQ(FLAGS_show_fps, c.show_fps);
  }
}

// The file is read before the command line, so "--nolog2file" overrides "log2file=true" with
// source command line; show_fps is set only by the file, "# on" being a comment, and keeps source
// file.
TEST(InitFlags, SettingsFileThenCommandLine) {
  runFlags({"prog", "--nolog2file"}, "log2file=true\nshow_fps # on\n");
  EXPECT_FALSE(FLAGS_log2file);
  EXPECT_EQ(FLAGS_log2file_OVERRIDDEN, FLAGSOURCE_COMMANDLINE);
  EXPECT_TRUE(FLAGS_show_fps);
  EXPECT_EQ(FLAGS_show_fps_OVERRIDDEN, FLAGSOURCE_FILE);

  // "\tspeed = 2 " still names speed because canonizing drops the space, and " 2" parses as 2;
  // that later line beats "speed=1". "--log2file" works in a file since the dashes drop too, and
  // show_fps, absent here, is back to its default source.
  runFlags({"prog", "level1"},
           "# settings\n\n   speed=1  \n\tspeed = 2 \nplayer_name=Zed # the name\n"
           "--log2file\nlevel_count=9");
  EXPECT_EQ(FLAGS_speed, 2.0f);
  EXPECT_EQ(FLAGS_player_name, "Zed");
  EXPECT_TRUE(FLAGS_log2file);
  EXPECT_EQ(FLAGS_log2file_OVERRIDDEN, FLAGSOURCE_FILE);
  EXPECT_EQ(FLAGS_level_count, 9);
  EXPECT_EQ(FLAGS_show_fps_OVERRIDDEN, FLAGSOURCE_DEFAULT);

  runFlags({"prog", "--speed=4"}, "speed=3\n");
  EXPECT_EQ(FLAGS_speed, 4.0f);
  EXPECT_EQ(FLAGS_speed_OVERRIDDEN, FLAGSOURCE_COMMANDLINE);
}

// Massagers registered with real_worker run after parsing, in registration order, on each
// initFlags call: 5 then +1 gives 6, then ×2 gives 12; with no argument the default 3 becomes 4
// then 8. "Ada" gains one "!" each time, so the string default is restored before massaging.
TEST(InitFlags, MassagersRunAfterwardsInOrder) {
  // In a child, since the massagers stay registered for the rest of the process.
  harness::RunResult r = harness::runInChild([] {
    ARGS_Massager::real_worker<int>(&FLAGS_level_count, [](int* v) { *v += 1; });
    ARGS_Massager::real_worker<int>(&FLAGS_level_count, [](int* v) { *v *= 2; });
    ARGS_Massager::real_worker<string>(&FLAGS_player_name, [](string* v) { *v += "!"; });
    runFlags({"prog", "--level_count=5"});
    printf("%d %s\n", FLAGS_level_count, FLAGS_player_name.c_str());
    runFlags({"prog"});
    printf("%d %s\n", FLAGS_level_count, FLAGS_player_name.c_str());
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "12 Ada!\n8 Ada!\n");
}

// initProgram runs the flag initialiser expected at key 0 of getFuncs, which takes its settings
// path and ignore count from setInitFlagFile and setInitFlagIgnore.
TEST(InitFlagSpawner, RunsFromTheInitialiserRegistryWithItsSettings) {
  harness::TempDir dir;
  dir.write("settings", "level_count=8\nplayer_name=Cy\n");
  string path = dir.file("settings");
  harness::RunResult r = harness::runInChild([path] {
    EXPECT_EQ(getFuncs().count(0), 1u);
    setInitFlagFile(path);
    setInitFlagIgnore(1);
    vector<const char*> argv = {"prog", "keep", "--speed=5", "--noshowfps", "rest", nullptr};
    int argc = 5;
    const char** av = argv.data();
    initProgram(&argc, &av);
    printf("%d:", argc);
    for (int i = 0; i <= argc; i++) printf(" %s", av[i] ? av[i] : "(null)");
    printf("\n%d %s %g %d\n", FLAGS_level_count, FLAGS_player_name.c_str(), FLAGS_speed,
           FLAGS_show_fps);
  });
  EXPECT_EQ(r.status, 0) << r.out;
  // With ignore 1, "keep" stays and the scan consumes "--speed=5" and "--noshowfps" until "rest";
  // argc drops from 5 to 3, the list stays null-terminated, and the file supplies level_count 8
  // and "Cy".
  EXPECT_EQ(r.out, "3: prog keep rest (null)\n8 Cy 5 0\n");
}

// The child drops the program's own "report" flag first, so that the failure
// road prepares no crash report for these expected failures.
static void childFlags(const vector<string>& args, const string& settings) {
  getLinkageSingleton().erase("report");
  runFlags(args, settings);
}

// Names are loose but values are not: a bool value must be exactly "true" or "false", so "TRUE"
// and an empty value fail. "no" is recognised only at the very start, so "--nolog2file" in a file
// stays unknown, while "--notice=x" and "notes" lose their "no" and are reported as "tice=x" and
// "tes". A non-bool flag needs a value and refuses "no", and a bad file line is fatal even when
// the command line is fine.
TEST(InitFlags, BadFlagsAreFatal) {
  const string boolValue = "!eq || string(eq) == \"true\" || string(eq) == \"false\"";
  struct {
    vector<string> args;
    string settings;
    string condition;
    string before;
  } cases[] = {
      {{"p", "--show_fps=TRUE"}, "", boolValue, ""},
      {{"p", "--show_fps="}, "", boolValue, ""},
      {{"p", "--noshow_fps=false"}, "", "!eq || !isBoolNo", ""},
      {{"p", "--"}, "", "0", "Invalid commandline argument "},
      {{"p", "--log2file", "--unknown=3"}, "", "0", "Invalid commandline argument unknown=3"},
      {{"p", "--level_count"}, "", "!isBoolNo && eq", ""},
      {{"p", "--nolevel_count=3"}, "", "!isBoolNo && eq", ""},
      {{"p", "--speed"}, "", "!isBoolNo && eq", ""},
      {{"p", "--player_name"}, "", "!isBoolNo && eq", ""},
      {{"p", "--notice=x"}, "", "0", "Invalid commandline argument tice=x"},
      {{"p"}, "# ok\nnotes\n", "0", "Invalid commandline argument tes"},
      {{"p"}, "--nolog2file\n", "0", "Invalid commandline argument --nolog2file"},
      {{"p", "--log2file"}, "show_fps=yes\n", boolValue, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " / " + c.settings);
    auto args = c.args;
    auto settings = c.settings;
    expectFatal([args, settings] { childFlags(args, settings); }, kArgs, c.condition, c.before);
  }
}

// A record with no type, an unknown type, or a type whose link is null ends the program; the check
// for a typed record names the missing link.
TEST(InitFlags, BrokenRecordsAreFatal) {
  struct {
    int type;
    string condition;
  } cases[] = {
      {LINK_NONE, "0"},
      {7, "0"},
      {LINK_BOOL, "ld.bool_link"},
      {LINK_STRING, "ld.str_link"},
      {LINK_INT, "ld.int_link"},
      {LINK_FLOAT, "ld.float_link"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.type);
    int type = c.type;
    expectFatal(
        [type] {
          static FlagSource src;
          LinkageData ld;
          ld.type = type;
          ld.source = &src;
          // Neither the empty settings nor the command line names "broken", so the failure comes
          // from initFlags visiting the record through the registry itself.
          getLinkageSingleton()["broken"] = ld;
          childFlags({"p"}, "");
        },
        kArgs, c.condition);
  }
}

// The player's fullscreen switch is kept on the settings file's last line
// that sets the flag, in the form the flags reader reads; its indentation
// and comment stay. A file that does not set it is left alone.
TEST(FullscreenChoice, RewritesTheLastLineThatSetsTheFlag) {
  // Matching is by canonized name on whole setting lines: "Full-Screen=false" counts, but "#
  // fullscreen" is a comment and "fullscreenish" and a value of "fullscreen" name other things. Of
  // two setting lines the later is rewritten, being the one the reader applies; a missing final
  // newline stays missing, and empty text gains no line.
  struct Case {
    string text;
    bool on;
    string want;
  } cases[] = {
      {"nofullscreen\n", true, "fullscreen\n"},
      {"fullscreen\n", false, "nofullscreen\n"},
      {"  fullscreen=true   # mine\nsafereload\n", false, "  nofullscreen   # mine\nsafereload\n"},
      {"Full-Screen=false", true, "fullscreen"},
      {"--fullscreen\nnoFULLSCREEN # later wins\n", true,
       "--fullscreen\nfullscreen # later wins\n"},
      {"# fullscreen\nsafereload\n", true, "# fullscreen\nsafereload\n"},
      {"fullscreenish\ntitle=fullscreen\n", true, "fullscreenish\ntitle=fullscreen\n"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withFullscreenLine(c.text, c.on), c.want) << c.text;
    // What was written reads back as the choice.
    if (c.want != c.text) {
      // The rewritten text, placed after another setting line, is parsed as a settings file and
      // must leave fullscreen at the chosen value.
      runFlags({"prog"}, "noshowfps\n" + c.want);
      EXPECT_EQ(FLAGS_fullscreen, c.on) << c.want;
    }
  }
}
