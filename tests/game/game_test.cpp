// The shipped game, run from game/ as a player runs it: the attract mode
// playing by itself, a reload in the middle of a round, a picture of the
// board, the same seed playing the same game, and the best score kept from
// one run to the next.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.h"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using harness::contains;
using harness::lines;
using harness::Process;

namespace {

std::string gameFolder() { return harness::sourceDir() + "/game"; }

std::vector<std::string> gameCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv{harness::executable()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// No sound, and the game's kept data (its best score) in a folder of the
// test's own rather than the user's.
std::vector<std::string> quiet(const harness::TempDir& data) {
  return {"SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + data.path()};
}

// The lines of out that start with prefix.
std::vector<std::string> linesStarting(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& l : lines(out))
    if (l.compare(0, prefix.size(), prefix) == 0) found.push_back(l);
  return found;
}

bool waitForLinesStarting(Process& p, const std::string& prefix, size_t count, double timeout) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (std::chrono::steady_clock::now() < end) {
    if (linesStarting(p.out(), prefix).size() >= count) return true;
    if (!p.running()) return linesStarting(p.out(), prefix).size() >= count;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// "key=value;..." as the game writes its saved state.
std::map<std::string, std::string> decodeState(const std::string& text) {
  std::map<std::string, std::string> m;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ';')) {
    auto eq = item.find('=');
    if (eq != std::string::npos) m[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return m;
}

struct Rgb {
  int r, g, b;
  int max() const { return std::max(r, std::max(g, b)); }
};

// What the window shows, read back from the X server.
class Picture {
 public:
  explicit Picture(const std::string& window) {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    Window w = static_cast<Window>(std::stoul(window));
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, w, &a)) return;
    img_ = XGetImage(d_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  }
  ~Picture() {
    if (img_) XDestroyImage(img_);
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return img_ != nullptr; }
  Rgb at(int x, int y) const {
    unsigned long p = XGetPixel(img_, x, y);
    return {static_cast<int>((p & img_->red_mask) >> 16),
            static_cast<int>((p & img_->green_mask) >> 8), static_cast<int>(p & img_->blue_mask)};
  }

 private:
  Display* d_ = nullptr;
  XImage* img_ = nullptr;
};

// The numbers of a "layout ..." line, one group per blank-separated item.
std::vector<std::vector<int>> layout(const std::string& out, const std::string& what) {
  std::vector<std::vector<int>> items;
  auto found = linesStarting(out, "layout " + what + " ");
  if (found.empty()) return items;
  std::stringstream ss(found.front().substr(8 + what.size()));
  std::string item;
  while (ss >> item) {
    std::vector<int> nums;
    std::stringstream is(item);
    std::string n;
    while (std::getline(is, n, ',')) nums.push_back(std::stoi(n));
    items.push_back(nums);
  }
  return items;
}

// What is wrong with a picture of the board drawn at the layout the game
// printed (pegs: x, y; wells: x1, y1, x2, y2, value); empty when nothing is.
std::string boardFaults(const Picture& pic, const std::vector<std::vector<int>>& pegs,
                        const std::vector<std::vector<int>>& wells) {
  if (!pic.ok()) return "no picture";
  std::stringstream faults;
  int bright_pegs = 0, dark_gaps = 0, gaps = 0;
  for (size_t i = 0; i < pegs.size(); ++i) {
    int x = pegs[i][0], y = pegs[i][1];
    bright_pegs += pic.at(x, y).b > 150;
    if (i + 1 < pegs.size() && pegs[i + 1][1] == y) {
      ++gaps;
      dark_gaps += pic.at((x + pegs[i + 1][0]) / 2, y).max() < 90;
    }
  }
  // A falling ball or a lit peg may cover a few.
  if (bright_pegs * 10 < static_cast<int>(pegs.size()) * 9)
    faults << bright_pegs << " of " << pegs.size() << " pegs bright; ";
  if (dark_gaps * 10 < gaps * 9) faults << dark_gaps << " of " << gaps << " gaps dark; ";
  int lit_wells = 0, walls = 0, black_below = 0;
  for (size_t i = 0; i < wells.size(); ++i) {
    int x1 = wells[i][0], top = wells[i][1], x2 = wells[i][2], floor = wells[i][3];
    lit_wells += pic.at(x1 + 8, floor - 5).max() > 60;
    if (i > 0) walls += pic.at(x1, (top + floor) / 2).b > 150;  // the divider on its left
    black_below += pic.at((x1 + x2) / 2, floor + 30).max() < 20;
  }
  if (lit_wells != 9) faults << lit_wells << " of 9 wells lit; ";
  if (walls < 7) faults << walls << " of 8 dividers seen; ";
  if (black_below != 9) faults << "drawn below the floor; ";
  int left = wells.front()[0], right = wells.back()[2], top = wells.front()[1];
  if (pic.at(left - 40, top).max() >= 20 || pic.at(right + 40, top).max() >= 20)
    faults << "drawn beside the board; ";
  return faults.str();
}

}  // namespace

// The attract mode plays rounds by itself for twenty seconds, with a picture
// taken while balls fall: pegs and wells are where the game says it draws
// them, and nothing is drawn beside the board.
TEST(Game, AttractModePlaysAndShowsTheBoard) {
  harness::TempDir data;
  Process p(gameCommand({"attract", "20"}), gameFolder(), quiet(data));
  ASSERT_TRUE(waitForLinesStarting(p, "well ", 1, 30)) << p.out() << p.err();
  std::string win = harness::findWindow("Plinkwell", p.pid());
  ASSERT_FALSE(win.empty());
  auto pegs = layout(p.out(), "pegs");
  auto wells = layout(p.out(), "wells");
  ASSERT_GT(pegs.size(), 50u);
  ASSERT_EQ(wells.size(), 9u);
  // Other games may open their windows over this one meanwhile: the window is
  // raised and read again, a few times at most, until a picture shows it.
  std::string faults = "no picture";
  for (int attempt = 0; attempt < 5 && !faults.empty(); ++attempt) {
    harness::xdo({"windowraise", win});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    faults = boardFaults(Picture(win), pegs, wells);
  }
  EXPECT_EQ(faults, "");
  ASSERT_EQ(p.wait(60), 0) << p.out() << p.err();
  std::string out = p.out();
  EXPECT_FALSE(contains(out, "Script error")) << out;
  EXPECT_FALSE(linesStarting(out, "round 1 final score ").empty()) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("attract done: (\\d+) frames"))) << out;
  EXPECT_GT(std::stoi(m[1]), 0);
}

// F12 in the middle of a round: the new scripts carry on with the round, the
// score and the best score that the old ones had.
TEST(Game, ReloadKeepsTheRoundAndScore) {
  harness::TempDir data;
  Process p(gameCommand({"attract", "60"}), gameFolder(), quiet(data));
  ASSERT_TRUE(waitForLinesStarting(p, "well ", 2, 40)) << p.out() << p.err();
  std::string win = harness::findWindow("Plinkwell", p.pid());
  ASSERT_FALSE(win.empty());
  ASSERT_TRUE(harness::pressUntil(
      win, "F12", [&p] { return !linesStarting(p.out(), "restored ").empty(); }, 5, 10))
      << p.out();
  auto saved = decodeState(linesStarting(p.out(), "saved ").front().substr(6));
  auto restored = decodeState(linesStarting(p.out(), "restored ").front().substr(9));
  ASSERT_FALSE(saved["score"].empty()) << p.out();
  EXPECT_GT(std::stoi(saved["score"]), 0);
  for (const char* key : {"round", "score", "best", "balls"})
    EXPECT_EQ(restored[key], saved[key]) << key;

  // The next ball into a well adds to the kept score.
  size_t wells_before = linesStarting(p.out(), "well ").size();
  ASSERT_TRUE(waitForLinesStarting(p, "well ", wells_before + 1, 40)) << p.out();
  std::string next = linesStarting(p.out(), "well ")[wells_before];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(next, m, std::regex("well \\d+ \\+(\\d+) score (\\d+)"))) << next;
  if (restored["screen"] == "play") {
    EXPECT_GE(std::stoi(m[2]), std::stoi(saved["score"]) + std::stoi(m[1])) << p.out();
  }

  EXPECT_TRUE(harness::pressUntil(
      win, "Escape", [&p] { return !p.running(); }, 5, 10))
      << p.out();
  EXPECT_EQ(p.wait(30), 0) << p.out() << p.err();
}

// The same seed plays the same round: every ball lands in the same well with
// the same score, however fast the frames come. Another seed plays another.
TEST(Game, SameSeedSameGame) {
  auto wellsOfRoundOne = [](const std::string& out) {
    std::vector<std::string> seq;
    for (const auto& l : lines(out)) {
      if (l.compare(0, 5, "well ") == 0 || l.compare(0, 19, "round 1 final score") == 0)
        seq.push_back(l);
      if (l.compare(0, 19, "round 1 final score") == 0) break;
    }
    return seq;
  };
  harness::TempDir da, db, dc;
  Process a(gameCommand({"attract", "20", "4242"}), gameFolder(), quiet(da));
  Process b(gameCommand({"attract", "20", "4242"}), gameFolder(), quiet(db));
  Process c(gameCommand({"attract", "20", "777"}), gameFolder(), quiet(dc));
  ASSERT_EQ(a.wait(90), 0) << a.out() << a.err();
  ASSERT_EQ(b.wait(90), 0) << b.out() << b.err();
  ASSERT_EQ(c.wait(90), 0) << c.out() << c.err();
  auto sa = wellsOfRoundOne(a.out()), sb = wellsOfRoundOne(b.out()), sc = wellsOfRoundOne(c.out());
  ASSERT_FALSE(sa.empty());
  ASSERT_TRUE(contains(sa.back(), "round 1 final score")) << a.out();
  EXPECT_EQ(sa.size(), 11u) << "ten balls, then the round's end";
  EXPECT_EQ(sa, sb);
  EXPECT_NE(sa, sc);
}

// A game folder made by scripts/new-game runs, draws its ball and survives
// an F12 reload with its state handed across.
TEST(Game, NewGameFolderRunsAndReloads) {
  harness::TempDir t;
  std::string dir = t.file("mine");
  auto made = harness::run({harness::sourceDir() + "/scripts/new-game", dir}, ".", {}, 300);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  for (const char* f : {"data/stage.lua", "data/ball.png", "data/plink.wav", "vrell/wrap.lua",
                        "vrell/util.lua", "vrell/settings", "aescrawl.ttf"})
    EXPECT_TRUE(t.exists(std::string("mine/") + f)) << f;
  // A second call refuses to overwrite the folder.
  EXPECT_NE(harness::run({harness::sourceDir() + "/scripts/new-game", dir}).status, 0);

  // The window is titled after the folder.
  EXPECT_TRUE(harness::contains(t.read("mine/vrell/settings"), "\ntitle=mine\n"))
      << t.read("mine/vrell/settings");
  harness::TempDir data;
  Process p(gameCommand({"--noreport"}), dir, quiet(data));
  std::string win = harness::findWindow("mine", p.pid());
  ASSERT_FALSE(win.empty()) << p.out();
  ASSERT_TRUE(harness::pressUntil(win, "F12", [&] { return contains(p.out(), "lua closed"); }))
      << p.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  harness::closeWindow(win);
  EXPECT_EQ(p.wait(30), 0) << p.out();
  EXPECT_FALSE(contains(p.out(), "Script error")) << p.out();
  EXPECT_FALSE(contains(p.out(), "cannot load")) << p.out();
}

// Every script of scripts/ answers --help with its usage, and does nothing
// else: no set-up, no build, no game (each takes seconds or minutes).
TEST(Scripts, HelpPrintsTheUsageAndDoesNothingElse) {
  for (const char* script :
       {"bench", "build", "new-game", "package", "run", "setup", "soak", "test"}) {
    SCOPED_TRACE(script);
    const std::string path = harness::sourceDir() + "/scripts/" + script;
    std::string first;
    {
      std::ifstream in(path);
      std::getline(in, first);  // the #! line
      std::getline(in, first);
    }
    ASSERT_EQ(first.compare(0, 2, "# "), 0) << first;
    auto r = harness::run({path, "--help"}, ".", {}, 10);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.compare(0, first.size() - 2, first.substr(2)), 0) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

// scripts/build says what it did in a line: with everything built, that
// there was nothing to do; a failed build shows what the build said.
TEST(Scripts, BuildSaysWhatItDid) {
  const std::string build = harness::sourceDir() + "/scripts/build";
  const std::vector<std::string> env = {"PLINKWELL_BUILD_DIR=" + harness::buildDir()};
  auto done = harness::run({build, "plinkwell"}, harness::sourceDir(), env, 120);
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_EQ(done.out, "build: nothing to do (" + harness::buildDir() + "/ is up to date)\n");
  auto failed = harness::run({build, "no_such_target"}, harness::sourceDir(), env, 120);
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(contains(failed.err, "no_such_target")) << failed.err;
  EXPECT_TRUE(contains(failed.err, "build: failed")) << failed.err;
}

// The best score outlives the program: one run of the attract mode scores,
// and the next one starts with that best score on the board; the file holds
// the number the first run ended with.
TEST(Game, BestScoreIsKeptAcrossRuns) {
  harness::TempDir data;
  auto bestAtEnd = [](const std::string& out) {
    std::smatch m;
    return std::regex_search(
               out, m, std::regex("attract done: \\d+ frames, round \\d+, score \\d+, best (\\d+)"))
               ? std::stoi(m[1])
               : -1;
  };
  auto first = harness::run(gameCommand({"attract", "7", "31"}), gameFolder(), quiet(data), 60);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(linesStarting(first.out, "kept best "), std::vector<std::string>{"kept best 0"});
  int best = bestAtEnd(first.out);
  ASSERT_GT(best, 0) << first.out;
  EXPECT_EQ(data.read("plinkwell/best"), std::to_string(best));

  auto second = harness::run(gameCommand({"attract", "2"}), gameFolder(), quiet(data), 60);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(linesStarting(second.out, "kept best "),
            std::vector<std::string>{"kept best " + std::to_string(best)});
  EXPECT_GE(bestAtEnd(second.out), best) << second.out;
  EXPECT_FALSE(contains(first.out + second.out, "could not")) << first.out << second.out;
}
