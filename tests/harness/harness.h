// Helpers for tests that run real programs: the game executable in a
// temporary game folder, tools such as xdotool, or a piece of code in a
// child process whose exit status and output the test reads.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace harness {

struct RunResult {
  int status = -1;         // exit status, or 128 + signal number
  bool timed_out = false;  // killed after the time limit
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
};

// Runs argv[0] (searched on PATH) in cwd with extra "NAME=value" environment
// entries, waits at most timeout seconds and returns what it did.
RunResult run(const std::vector<std::string>& argv, const std::string& cwd = ".",
              const std::vector<std::string>& env = {}, double timeout = 60);

// Runs fn in a forked child with its standard output and error captured;
// the child exits 0 when fn returns.
RunResult runInChild(const std::function<void()>& fn, double timeout = 60);

// A program started in the background, its output collected in files.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& cwd,
          const std::vector<std::string>& env = {});
  ~Process();  // kills the process if it is still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  std::string out() const;  // standard output so far
  std::string err() const;
  // Waits until standard output contains text; false after timeout seconds
  // or when the process ended without writing it.
  bool waitFor(const std::string& text, double timeout = 30);
  // Waits for the end; returns the exit status (128 + signal), -1 on timeout.
  int wait(double timeout = 60);
  bool running();
  void signal(int sig);

 private:
  int pid_ = -1;
  int status_ = -1;
  bool done_ = false;
  std::string dir_;
};

// A temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }
  void write(const std::string& rel, const std::string& content) const;  // makes folders
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  void remove(const std::string& rel) const;

 private:
  std::string path_;
};

// A game folder for the real executable: data/ and vrell/ (empty unless the
// test writes scripts), the font, and a settings file that is empty unless
// the test writes one. Runs the executable with this folder as working
// directory.
class GameDir : public TempDir {
 public:
  GameDir();
  // Writes kAnnouncingWrap as vrell/wrap.lua and stage as data/stage.lua.
  void writeStage(const std::string& stage) const;
  std::vector<std::string> command(const std::vector<std::string>& args) const;
  RunResult run(const std::vector<std::string>& args = {}, double timeout = 60,
                const std::vector<std::string>& env = {}) const;
};

// A vrell/wrap.lua for fixtures: generic_wrap passes every call on, and
// prints "wrap got nil" when the target is missing.
extern const char* const kAnnouncingWrap;

// Runs the executable with args in a new game folder given stage by
// writeStage.
RunResult runStage(const std::string& stage, const std::vector<std::string>& args = {});

// Paths of the build and the source tree.
std::string executable();  // build/plinkwell
std::string sourceDir();
std::string buildDir();

// Output split into lines (without their newlines).
std::vector<std::string> lines(const std::string& text);
// Index of the first line equal to text at or after from, or -1.
int findLine(const std::vector<std::string>& ls, const std::string& text, int from = 0);
// Index of the first line at or after from that begins with prefix, or -1.
int lineStarting(const std::vector<std::string>& ls, const std::string& prefix, int from = 0);
bool contains(const std::string& haystack, const std::string& needle);
// How many lines of text are exactly line.
int countLines(const std::string& text, const std::string& line);
// Waits until the process's output holds line (a whole line) at least count
// times; false after timeout seconds.
bool waitForLines(Process& p, const std::string& line, int count, double timeout = 10);
// Whether text has the lines want in this order (others may stand between);
// the failure message names the first one missing.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& want);

// Window tools under the X display of the test run.
// A connection to the display, or null after a few seconds without one: an
// X server resets when its last client leaves (a game that ended), and
// refuses connections while it does.
::_XDisplay* openDisplay();
// The X window id of the window with this title and of process pid; with no
// pid, or none found in the first half of timeout, the newest of that title.
std::string findWindow(const std::string& title, int pid = 0, double timeout = 20);
void xdo(const std::vector<std::string>& args);  // runs xdotool with args, fails the test on error
// Taps key in the window until done() holds, up to attempts times, waiting
// up to wait seconds after each tap. The window is raised and given the focus
// only when it has not got it. Whether done() held at the end.
bool pressUntil(const std::string& window_id, const std::string& key,
                const std::function<bool()>& done, int attempts = 20, double wait = 1);
// Gives the window the keyboard focus and proves it: taps key until the
// running game's output holds one more line equal to echo than before
// (the game must print that line when it sees the key). A key sent before
// the window really has the focus is lost, so tests send nothing before this.
bool focusWindow(const std::string& window_id, Process& game, const std::string& key,
                 const std::string& echo);
// Asks the window manager protocol to close the window (WM_DELETE_WINDOW).
void closeWindow(const std::string& window_id);
// A window's place on the screen and its size, as the X server has them.
struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Geometry& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
Geometry windowGeometry(const std::string& window_id);
// Waits until the window has the size w x h; false after timeout seconds.
bool waitForSize(const std::string& window_id, int w, int h, double timeout = 20);
// The size of the X screen.
Geometry screenSize();

}  // namespace harness
