// The executable and file-system helpers behind the crash report.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "failure_fixture.h"
#include "vrell/debug.h"
#include "vrell/os.h"

using failure::Ended;
using failure::runFailing;
using failure::sourceLine;

namespace {

TEST(Executable, RecordedAsProcSelfExeWhateverTheProgramName) {
  Ended e = runFailing([] {
    int argc = 2;
    const char* args[] = {"no such program", "--x", nullptr};
    const char** argv = args;
    set_exename(&argc, &argv);
    struct stat st;
    stat("/proc/self/exe", &st);
    // The command line is read, not changed.
    printf("%s|%d|%s|%d\n", exename().c_str(), argc, argv[0], exesize() == st.st_size);
  });
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out, "/proc/self/exe|2|no such program|1\n");
}

// Each misuse fails a check in os.cpp. The expected output is the optional message, the error
// place and a blank line, with "End of stack" appended below, and the status is 255.
TEST(Executable, UnusableRecordsAreFatal) {
  struct Case {
    const char* name;
    void (*misuse)();
    std::vector<std::string> expected;
  } cases[] = {
      {"no program name",
       [] {
         int argc = 0;
         const char* args[] = {nullptr};
         const char** argv = args;
         set_exename(&argc, &argv);
       },
       {"Error at vrell/os.cpp:" +
            std::to_string(sourceLine("vrell/os.cpp", "void set_exename", "CHECK(")) +
            " - *argc >= 1",
        ""}},
      {"nothing recorded",
       [] {
         // With no name recorded, exesize fails its check before any stat is made.
         loc_exename.clear();
         exesize();
       },
       {"Error at vrell/os.cpp:" +
            std::to_string(sourceLine("vrell/os.cpp", "int64_t exesize", "CHECK(")) +
            " - loc_exename.size()",
        ""}},
      {"no such file",
       [] {
         loc_exename = "/nonexistent/plinkwell";
         exesize();
       },
       {"Couldn't stat file /nonexistent/plinkwell",
        "Error at vrell/os.cpp:" +
            std::to_string(sourceLine("vrell/os.cpp", "int64_t exesize", "CHECK(0)")) + " - 0",
        ""}},
      {"delimiter of two characters",
       [] {
         // makeConfigDirectory requires a delimiter of exactly one character.
         directory_delimiter = "//";
         makeConfigDirectory();
       },
       {"Error at vrell/os.cpp:" +
            std::to_string(sourceLine("vrell/os.cpp", "void makeConfigDirectory", "CHECK(")) +
            " - directory_delimiter.size() == 1",
        ""}},
  };
  for (Case& c : cases) {
    Ended e = runFailing([&] {
      // With the native trace disabled, the output holds only fixed lines, so it can be compared
      // whole.
      disableStackTrace();
      c.misuse();
    });
    // Every case ends with the same line, so it is added here rather than in each case.
    c.expected.push_back("End of stack");
    EXPECT_EQ(e.status, 255) << c.name;
    EXPECT_EQ(e.lines, c.expected) << c.name;
  }
}

TEST(TempFiles, EachCallMakesANewEmptyPrivateFile) {
  std::string a = getTempFilename(), b = getTempFilename();
  EXPECT_NE(a, b);
  for (const std::string& p : {a, b}) {
    // Each name is /tmp/vantu- followed by six letters or digits, and each file is empty with mode
    // 0600.
    EXPECT_TRUE(testing::internal::RE::FullMatch(p, "/tmp/vantu-[A-Za-z0-9]{6}")) << p;
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(p.c_str());
  }
}

TEST(ConfigDirectory, FollowsHomeOrThePasswordDatabase) {
  // HOME is used when set. Without it, the home directory comes from the user's password database
  // entry. Either way ".vantu/" is appended with its trailing slash.
  Ended e = runFailing([] {
    setenv("HOME", "/home/u", 1);
    printf("%s\n", getConfigDirectory().c_str());
    unsetenv("HOME");
    printf("%s\n", getConfigDirectory().c_str());
  });
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(e.lines,
            (std::vector<std::string>{"/home/u/.vantu/", std::string(pw->pw_dir) + "/.vantu/"}));
}

TEST(ConfigDirectory, MadeWithEveryMissingParentAsOwnerOnly) {
  struct Case {
    std::string home;               // relative to the working directory unless absolute
    std::vector<std::string> made;  // relative to the working directory
  };
  harness::TempDir cwd;
  Case cases[] = {
      {cwd.file("abs//deeper/"), {"abs", "abs/deeper", "abs/deeper/.vantu"}},
      {"rel/home", {"rel", "rel/home", "rel/home/.vantu"}},
  };
  for (const Case& c : cases) {
    Ended e = runFailing(
        [&] {
          setenv("HOME", c.home.c_str(), 1);
          makeConfigDirectory();
          makeConfigDirectory();  // everything there already: nothing happens
        },
        cwd.path());
    EXPECT_EQ(e.status, 0) << e.out;
    for (const std::string& d : c.made) {
      struct stat st;
      ASSERT_EQ(stat(cwd.file(d).c_str(), &st), 0) << d;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
      // Every level made, the parents included, gets mode 0700.
      EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    }
  }
}

TEST(OutputDebugString, EndsEveryTextWithOneNewline) {
  Ended e = runFailing([] {
    for (const char* text : {"", "plain", "ends\n", "in\nside", "two\n\n"}) {
      outputDebugString(text);
      printf("|");
    }
  });
  // The empty text becomes a lone newline. A text already ending in one gets none added, an inner
  // newline is kept, and "two\n\n" keeps both.
  EXPECT_EQ(e.out, "\n|plain\n|ends\n|in\nside\n|two\n\n|");
}

}  // namespace
