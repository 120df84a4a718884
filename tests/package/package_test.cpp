// The Debian package made by scripts/package from this build: lintian finds
// no error in it, it holds the files of a Debian game and no others, its
// dependencies come from the libraries, its manual page names every flag,
// and the launcher runs the game from any folder.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>

#include "harness.h"
#include "vrell/args.h"

namespace fs = std::filesystem;
using harness::contains;
using harness::lines;

namespace {

// The flag names the manual page writes as \-\-NAME, canonical.
std::set<std::string> manualFlags(const std::string& page) {
  std::set<std::string> names;
  const std::string dashes = "\\-\\-";
  for (size_t at = page.find(dashes); at != std::string::npos; at = page.find(dashes, at + 1)) {
    size_t from = at + dashes.size(), to = from;
    while (to < page.size() &&
           (std::isalnum(static_cast<unsigned char>(page[to])) || page[to] == '-'))
      ++to;
    std::string name = page.substr(from, to - from);
    if (name.rfind("no", 0) == 0 && !getLinkageSingleton().count(canonize(name)))
      name = name.substr(2);
    if (!name.empty()) names.insert(canonize(name));
  }
  return names;
}

}  // namespace

// One package, made by scripts/package from this build, checked in three
// ways: lintian; its files; the launcher run from an unpacked copy, with its
// manual page.
TEST(Package, BuildsChecksAndRuns) {
  harness::TempDir dir;
  auto made =
      harness::run({harness::sourceDir() + "/scripts/package", "--no-build", "--no-lintian",
                    "--out", dir.path()},
                   harness::sourceDir(), {"PLINKWELL_BUILD_DIR=" + harness::buildDir()}, 300);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::string arch = lines(harness::run({"dpkg", "--print-architecture"}).out).at(0);
  std::string deb = dir.file("plinkwell_1.0-1_" + arch + ".deb");
  ASSERT_TRUE(fs::exists(deb)) << made.out;

  auto checked = harness::run({"lintian", "--fail-on", "error", deb}, ".", {}, 300);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  for (const auto& l : lines(checked.out)) EXPECT_NE(l.rfind("E: ", 0), 0u) << l;

  // The files of a Debian game, and no others: the launcher in /usr/games,
  // the program beside the game's other architecture-dependent files, the
  // game folder in /usr/share/games with the font linked from
  // fonts-dejavu-core, the desktop entry, the icon, the manual page and the
  // copyright file. The dependencies come from the libraries linked.
  auto listed = harness::run({"dpkg-deb", "--contents", deb});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::set<std::string> files;
  for (const auto& l : lines(listed.out)) {
    if (l.empty() || l[0] == 'd') continue;  // folders
    std::istringstream in(l);
    std::string field, rest;
    for (int i = 0; i < 6; ++i) in >> field;  // mode, owner, size, date, time, path
    std::getline(in, rest);                   // " -> target" of a link
    files.insert(field + rest);
  }
  std::set<std::string> want = {
      "./usr/games/plinkwell",
      "./usr/lib/games/plinkwell/plinkwell",
      "./usr/share/applications/plinkwell.desktop",
      "./usr/share/icons/hicolor/64x64/apps/plinkwell.png",
      "./usr/share/man/man6/plinkwell.6.gz",
      "./usr/share/doc/plinkwell/copyright",
      "./usr/share/doc/plinkwell/changelog.Debian.gz",
      "./usr/share/lintian/overrides/plinkwell",
      "./usr/share/games/plinkwell/aescrawl.ttf -> ../../fonts/truetype/dejavu/DejaVuSans.ttf",
      "./usr/share/games/plinkwell/vrell/settings",
      "./usr/share/games/plinkwell/vrell/util.lua",
      "./usr/share/games/plinkwell/vrell/wrap.lua",
  };
  for (const char* f : {"board.lua", "physics.lua", "stage.lua", "ball.png", "peg.png", "glow.png",
                        "plink.wav", "well.wav", "drop.wav", "round_end.wav", "drone.wav"})
    want.insert(std::string("./usr/share/games/plinkwell/data/") + f);
  EXPECT_EQ(files, want);
  auto fields = harness::run({"dpkg-deb", "--field", deb, "Depends", "Section"});
  for (const char* dep : {"libc6", "libsdl2-2.0-0", "libsdl2-ttf-2.0-0", "libsdl2-mixer-2.0-0",
                          "libx11-6", "fonts-dejavu-core"})
    EXPECT_TRUE(contains(fields.out, dep)) << dep << " in " << fields.out;
  EXPECT_TRUE(contains(fields.out, "Section: games")) << fields.out;

  // Unpacked into a folder of its own (with the system's fonts where the
  // link points), the launcher runs the attract mode from another folder,
  // passes the arguments on, and the game reads its kept best score from
  // $XDG_DATA_HOME/plinkwell/, as the checkout's game does.
  harness::TempDir root, elsewhere;
  elsewhere.write("data/plinkwell/best", "7");
  ASSERT_EQ(harness::run({"dpkg-deb", "--extract", deb, root.path()}).status, 0);
  fs::create_symlink("/usr/share/fonts", root.file("usr/share/fonts"));
  auto played = harness::run(
      {root.file("usr/games/plinkwell"), "--noreport", "--nopacing", "attract", "2"},
      elsewhere.path(), {"SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + elsewhere.file("data")}, 60);
  EXPECT_EQ(played.status, 0) << played.out << played.err;
  EXPECT_TRUE(contains(played.out, "attract done: ")) << played.out;
  EXPECT_EQ(harness::countLines(played.out, "kept best 7"), 1) << played.out;

  // The manual page names every flag the program has.
  auto man = harness::run({"zcat", root.file("usr/share/man/man6/plinkwell.6.gz")});
  ASSERT_EQ(man.status, 0);
  std::set<std::string> named = manualFlags(man.out);
  ASSERT_FALSE(getLinkageSingleton().empty());
  for (const auto& entry : getLinkageSingleton())
    EXPECT_TRUE(named.count(entry.first)) << entry.first;
}
