/*
 * Test support that runs the game executable, or a function in a forked copy of the test, and then
 * drives its X windows. Process forks, redirects the child's stdout and stderr into files in its
 * own temporary directory, and execs. out() and err() re-read those files, so callers can poll
 * output while the child runs. running() reaps the child once and caches its status; wait,
 * waitFor, signal and the destructor all rely on that cached state. GameDir lays out a scratch
 * game tree and run() starts the executable inside it, while the X helpers open a display per call
 * to find, focus, size and close windows.
 */
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// After the test framework: Xlib defines macros (None, Bool) that clash with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace harness {

namespace {

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Seconds on the steady clock, so deadlines are unaffected by changes to the wall clock.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Follows the shell's convention: a normal exit gives its code, and death by a signal gives 128
// plus the signal, so SIGKILL (9) reports 137.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Runs only in the forked child. Stdin comes from /dev/null so the program never waits on a
// terminal. The child exits 126 when the directory change fails and 127 when exec fails.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const std::string& cwd,
                            const std::vector<std::string>& env, const std::string& out,
                            const std::string& err) {
  int in = open("/dev/null", O_RDONLY);
  dup2(in, 0);
  int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(o, 1);
  dup2(e, 2);
  // A process group of its own lets the destructor kill the child together with anything it
  // starts.
  setpgid(0, 0);
  if (chdir(cwd.c_str()) != 0) _exit(126);
  // putenv keeps the pointer it is given, so each entry is duplicated; exec replaces the image
  // anyway.
  for (const auto& kv : env) putenv(strdup(kv.c_str()));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execvp searches PATH, which lets helpers run "xdotool" by name.
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& env) {
  char tmpl[] = "/tmp/harness-proc-XXXXXX";
  dir_ = mkdtemp(tmpl);
  std::string out = dir_ + "/out", err = dir_ + "/err";
  // Flushes stdio before forking so buffered parent output is not written a second time by the
  // child.
  fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) execChild(argv, cwd, env, out, err);
}

// A child that was never reaped is killed by group and then by pid, covering a child that has not
// yet called setpgid. It is then waited for so no zombie remains, and the temporary directory is
// removed with errors ignored.
Process::~Process() {
  if (!done_ && pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string Process::out() const { return slurp(dir_ + "/out"); }
std::string Process::err() const { return slurp(dir_ + "/err"); }

// Non-blocking reap. Once it succeeds, done_ and status_ are fixed and later calls return false
// without calling waitpid again, since a pid can be reaped only once.
bool Process::running() {
  if (done_) return false;
  int st;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    done_ = true;
    status_ = decode(st);
    return false;
  }
  return true;
}

// After the child exits, the output is checked once more, because the text may have been written
// just before the exit.
bool Process::waitFor(const std::string& text, double timeout) {
  double end = now() + timeout;
  while (now() < end) {
    if (out().find(text) != std::string::npos) return true;
    if (!running()) return out().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Returns -1 on timeout and leaves the child running; the destructor kills it later.
int Process::wait(double timeout) {
  double end = now() + timeout;
  while (now() < end) {
    if (!running()) return status_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Goes to the child's pid only, not to its process group.
void Process::signal(int sig) {
  if (!done_) kill(pid_, sig);
}

RunResult run(const std::vector<std::string>& argv, const std::string& cwd,
              const std::vector<std::string>& env, double timeout) {
  Process p(argv, cwd, env);
  RunResult r;
  r.status = p.wait(timeout);
  r.timed_out = r.status == -1;
  r.out = p.out();
  r.err = p.err();
  return r;
}

// Forks without exec, so fn runs in a copy of the test process. A normal return ends with status 0
// and a crash reports 128 plus the signal. On timeout the child is killed and timed_out is set.
// Output is flushed before _exit because _exit skips stdio flushing.
RunResult runInChild(const std::function<void()>& fn, double timeout) {
  char tmpl[] = "/tmp/harness-child-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string out = dir + "/out", err = dir + "/err";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    fn();
    fflush(nullptr);
    _exit(0);
  }
  RunResult r;
  double end = now() + timeout;
  int st = 0;
  while (true) {
    if (waitpid(pid, &st, WNOHANG) == pid) {
      r.status = decode(st);
      break;
    }
    if (now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.out = slurp(out);
  r.err = slurp(err);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return r;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/plinkwell-test-XXXXXX";
  path_ = mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Creates any missing parent directories and truncates an existing file.
void TempDir::write(const std::string& rel, const std::string& content) const {
  fs::path p = fs::path(path_) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempDir::read(const std::string& rel) const { return slurp(file(rel)); }
bool TempDir::exists(const std::string& rel) const { return fs::exists(file(rel)); }
// remove_all also handles directories, and a missing path is not an error.
void TempDir::remove(const std::string& rel) const {
  std::error_code ec;
  fs::remove_all(file(rel), ec);
}

// Unlike a plain wrapper, this one prints "wrap got nil" when handed nil, so tests can see that
// call in the output.
const char* const kAnnouncingWrap = R"(
function generic_wrap(f, ...)
  if f == nil then print("wrap got nil") return end
  return f(...)
end
)";

std::string executable() { return buildDir() + "/plinkwell"; }
std::string sourceDir() { return PLINKWELL_SOURCE_DIR; }
std::string buildDir() { return PLINKWELL_BUILD_DIR; }

// Every game directory starts with data and vrell folders, an empty settings file and the font.
// copy_file throws if the font is missing in the source tree.
GameDir::GameDir() {
  fs::create_directories(file("data"));
  fs::create_directories(file("vrell"));
  write("vrell/settings", "");
  fs::copy_file(sourceDir() + "/game/aescrawl.ttf", file("aescrawl.ttf"));
}

// Replaces any wrapper already written with the announcing one.
void GameDir::writeStage(const std::string& stage) const {
  write("vrell/wrap.lua", kAnnouncingWrap);
  write("data/stage.lua", stage);
}

RunResult runStage(const std::string& stage, const std::vector<std::string>& args) {
  GameDir g;
  g.writeStage(stage);
  return g.run(args);
}

std::vector<std::string> GameDir::command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{executable()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult GameDir::run(const std::vector<std::string>& args, double timeout,
                       const std::vector<std::string>& env) const {
  return harness::run(command(args), path(), env, timeout);
}

// Splits on '\n' only. Empty lines in the middle are kept, and a trailing newline adds no empty
// last element: "a\n\nb" gives {"a", "", "b"}, and "a\n" gives {"a"}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Matches whole lines exactly, starting at index from; -1 means not found.
int findLine(const std::vector<std::string>& ls, const std::string& text, int from) {
  for (int i = from; i < static_cast<int>(ls.size()); ++i)
    if (ls[i] == text) return i;
  return -1;
}

int lineStarting(const std::vector<std::string>& ls, const std::string& prefix, int from) {
  for (size_t i = from; i < ls.size(); ++i)
    if (ls[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  return -1;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Counts lines that equal line exactly, not lines that merely contain it.
int countLines(const std::string& text, const std::string& line) {
  int n = 0;
  for (const auto& l : lines(text)) n += l == line;
  return n;
}

// Polls every 10 ms for timeout*100 rounds, so a timeout of 2 allows up to 200 polls. The final
// count decides the result.
bool waitForLines(Process& p, const std::string& line, int count, double timeout) {
  for (int i = 0; i < timeout * 100 && countLines(p.out(), line) < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return countLines(p.out(), line) >= count;
}

::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& want) {
  // Each wanted line must appear after the match for the one before it. Repeated wants therefore
  // need repeated lines: {"a", "a"} needs two "a" lines.
  auto ls = lines(text);
  int at = 0;
  for (const auto& w : want) {
    int i = findLine(ls, w, at);
    if (i < 0)
      return ::testing::AssertionFailure()
             << "missing \"" << w << "\" after line " << at << " in:\n"
             << text;
    at = i + 1;
  }
  return ::testing::AssertionSuccess();
}

namespace {

// Returning 0 keeps Xlib's default handler from ending the process on errors such as a window that
// no longer exists.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// The windows under root whose name is title, with the process id that each
// one names (0 if none). Windows may vanish while this walks the tree (other
// games closing): the errors that brings are ignored, and such a window is
// simply not found.
std::vector<std::pair<Window, long>> windowsNamed(Display* d, const std::string& title) {
  std::vector<std::pair<Window, long>> found;
  // The walk is depth-first over an explicit stack, starting at the root window.
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  std::vector<Window> todo{DefaultRootWindow(d)};
  while (!todo.empty()) {
    Window w = todo.back();
    todo.pop_back();
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      if (title == name) {
        long pid = 0;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
          // The pid is taken only from a single 32-bit cardinal, which Xlib hands back stored as a
          // long.
          if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
          XFree(data);
        }
        found.emplace_back(w, pid);
      }
      XFree(name);
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) && children) {
      todo.insert(todo.end(), children, children + n);
      XFree(children);
    }
  }
  return found;
}

}  // namespace

// Retries for up to 5 seconds, every 50 ms, and returns nullptr if no display opens. The caller
// closes the display.
Display* openDisplay() {
  double end = now() + 5;
  while (true) {
    if (Display* d = XOpenDisplay(nullptr)) return d;
    if (now() > end) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// For the first half of the timeout only a window naming pid is accepted; after that, the highest
// window id of that title is taken. A pid of 0 or less takes the highest id at once. On failure it
// records a non-fatal test failure listing the matching windows seen, and returns "".
std::string findWindow(const std::string& title, int pid, double timeout) {
  Display* d = openDisplay();
  if (!d) {
    ADD_FAILURE() << "no X display";
    return "";
  }
  XErrorHandler previous = XSetErrorHandler(ignoreXErrors);
  double end = now() + timeout;
  // Should the window not name its process, after a while the newest window
  // of that title will do (window ids grow with each client).
  double by_pid_until = now() + timeout / 2;
  std::string id;
  std::vector<std::pair<Window, long>> found;
  while (id.empty() && now() < end) {
    found = windowsNamed(d, title);
    bool by_pid = pid > 0 && now() < by_pid_until;
    Window pick = 0;
    for (const auto& [w, owner] : found)
      if (by_pid ? owner == pid : w > pick) pick = w;
    if (pick)
      id = std::to_string(pick);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // XSync makes pending X errors reach the ignoring handler before the previous handler is
  // restored.
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  if (id.empty()) {
    std::string seen;
    for (const auto& [w, owner] : found)
      seen += " " + std::to_string(w) + " (process " + std::to_string(owner) + ")";
    ADD_FAILURE() << "no window named " << title << " of process " << pid
                  << "; of that name:" << (seen.empty() ? " none" : seen);
  }
  return id;
}

// Runs xdotool from the current directory with a 30-second limit and expects it to exit 0.
void xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv, ".", {}, 30);
  EXPECT_EQ(r.status, 0) << "xdotool failed: " << r.err;
}

// Each attempt refocuses the window only if it is not already focused, sends one key, and waits up
// to wait seconds for done. It returns false once every attempt has run without done.
bool pressUntil(const std::string& window_id, const std::string& key,
                const std::function<bool()>& done, int attempts, double wait) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // A key that comes right after a new focus is now and then lost: focus
    // only when needed, and give the game a moment after it.
    auto focus = lines(run({"xdotool", "getwindowfocus"}, ".", {}, 10).out);
    if (focus.empty() || focus.front() != window_id) {
      run({"xdotool", "windowraise", window_id}, ".", {}, 10);
      run({"xdotool", "windowfocus", "--sync", window_id}, ".", {}, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    run({"xdotool", "key", key}, ".", {}, 10);
    double end = now() + wait;
    while (!done() && now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (done()) return true;
  }
  return false;
}

// The count taken before pressing means an echo printed earlier does not count. Pressing stops
// once the game exits, and the result says whether a new echo line appeared.
bool focusWindow(const std::string& window_id, Process& game, const std::string& key,
                 const std::string& echo) {
  int before = countLines(game.out(), echo);
  auto seen = [&] { return countLines(game.out(), echo) > before; };
  pressUntil(window_id, key, [&] { return seen() || !game.running(); });
  return seen();
}

// Asks the window to close with the WM_DELETE_WINDOW protocol message. When no display opens,
// ASSERT_NE returns from this function early.
void closeWindow(const std::string& window_id) {
  Display* d = openDisplay();
  ASSERT_NE(d, nullptr) << "no X display";
  Window w = static_cast<Window>(std::stoul(window_id));
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
}

// The position is translated into root coordinates. If the window is gone, errors are ignored and
// the default Geometry comes back.
Geometry windowGeometry(const std::string& window_id) {
  Geometry g;
  Display* d = openDisplay();
  if (!d) {
    ADD_FAILURE() << "no X display";
    return g;
  }
  XErrorHandler previous = XSetErrorHandler(ignoreXErrors);
  Window w = static_cast<Window>(std::stoul(window_id));
  XWindowAttributes attr;
  if (XGetWindowAttributes(d, w, &attr)) {
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
    g.w = attr.width;
    g.h = attr.height;
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return g;
}

// Each poll opens a fresh display connection, 50 ms apart.
bool waitForSize(const std::string& window_id, int w, int h, double timeout) {
  double end = now() + timeout;
  while (now() < end) {
    Geometry g = windowGeometry(window_id);
    if (g.w == w && g.h == h) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Reports the size of the default screen only; x and y are left untouched.
Geometry screenSize() {
  Geometry g;
  Display* d = openDisplay();
  if (!d) {
    ADD_FAILURE() << "no X display";
    return g;
  }
  g.w = DisplayWidth(d, DefaultScreen(d));
  g.h = DisplayHeight(d, DefaultScreen(d));
  XCloseDisplay(d);
  return g;
}

}  // namespace harness
