// profile=FILE: the frames, their phases and the scripts' named sections in
// the Trace Event Format, read back with python3's JSON parser, after each
// way a run can end.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <sstream>

#include "harness.h"

using harness::GameDir;

namespace {

// Parses the file with a real JSON parser and prints its events one a line:
// ph, name, ts, dur (0 when none), tab-separated; exits 1 when the file is
// not the object form.
const char kReadProfile[] = R"(
import json, sys
d = json.load(open(sys.argv[1]))
assert isinstance(d, dict) and isinstance(d["traceEvents"], list)
for e in d["traceEvents"]:
    assert isinstance(e["ts"], int) and isinstance(e.get("dur", 0), int)
    print("%s\t%s\t%d\t%d" % (e["ph"], e["name"], e["ts"], e.get("dur", 0)))
)";

struct Event {
  std::string ph, name;
  long long ts = 0, dur = 0;
  int parent = -1;  // index of the complete event it lies in
  long long end() const { return ts + dur; }
};

// The events of the profile, each with the innermost complete event that
// holds it; fails the test when the file does not parse or the complete
// events do not nest strictly.
std::vector<Event> readProfile(const std::string& path) {
  harness::RunResult r = harness::run({"python3", "-c", kReadProfile, path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Event> events;
  std::vector<int> open;
  for (const std::string& line : harness::lines(r.out)) {
    std::istringstream in(line);
    Event e;
    std::getline(in, e.ph, '\t');
    std::getline(in, e.name, '\t');
    in >> e.ts >> e.dur;
    while (!open.empty() && events[open.back()].end() <= e.ts &&
           !(e.ph != "X" && events[open.back()].end() == e.ts))
      open.pop_back();
    if (!open.empty()) {
      e.parent = open.back();
      if (e.ph == "X") {
        EXPECT_LE(e.end(), events[e.parent].end())
            << e.name << " at " << e.ts << " leaves " << events[e.parent].name;
      }
    }
    events.push_back(e);
    if (e.ph == "X") open.push_back(static_cast<int>(events.size()) - 1);
  }
  return events;
}

// The name of the complete event that holds event i at depth "frame + 1".
std::string phaseOf(const std::vector<Event>& ev, int i) {
  while (i >= 0 && ev[i].parent >= 0 && ev[ev[i].parent].name != "frame") i = ev[i].parent;
  return i >= 0 && ev[i].parent >= 0 ? ev[i].name : std::string();
}

// A stage that ends itself after `frames` frames, marking a named section in
// UI_Loop and render and an unnamed (yellow) one, and `fail` at that frame
// instead when asked.
std::string stage(int frames, bool fail) {
  return R"(
local n = 0
function UI_Loop()
  n = n + 1
  local s = Perfbar_Init(1, 1, 1, "logic " .. n) s:Destroy()
  local y = Perfbar_Init(1, 0.8, 0) y:Destroy()
  if n == 40 then print("ready") end
  if n == )" +
         std::to_string(frames) +
         (fail ? R"( then error("frame " .. n) end)" : R"( then TriggerExit() end)") + R"(
end
function render() local s = Perfbar_Init(1, 0, 1, "draw") s:Destroy() end
function gcstep() end
)";
}

}  // namespace

TEST(Profile, FramesHoldTheirPhasesAndTheScriptsSections) {
  GameDir g;
  g.writeStage(stage(40, false));
  harness::RunResult r = g.run({"--noreport", "--profile=" + g.file("p.json")});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<Event> ev = readProfile(g.file("p.json"));
  const std::vector<std::string> phases = {"input", "render", "swap", "pace", "UI_Loop", "gcstep"};
  int frames = 0, heaps = 0, logic = 0, draws = 0, yellow = 0;
  long long last = -1;
  for (size_t i = 0; i < ev.size(); ++i) {
    const Event& e = ev[i];
    if (e.name == "frame") {
      ++frames;
      EXPECT_EQ(e.parent, -1);
      EXPECT_GT(e.ts, last);
      last = e.ts;
      // Its phases, each once, cover at least 90 % of it.
      long long covered = 0;
      std::vector<std::string> seen;
      for (size_t k = i + 1; k < ev.size() && ev[k].ts <= e.end() && ev[k].name != "frame"; ++k)
        if (ev[k].parent == static_cast<int>(i) && ev[k].ph == "X") {
          covered += ev[k].dur;
          seen.push_back(ev[k].name);
        }
      for (const std::string& p : phases)
        EXPECT_EQ(std::count(seen.begin(), seen.end(), p), 1) << p << " in frame " << frames;
      EXPECT_GE(covered * 10, e.dur * 9) << "frame " << frames << " lasted " << e.dur;
    }
    if (e.ph == "C" && e.name == "Lua heap") ++heaps;
    if (e.name.compare(0, 6, "logic ") == 0) {
      EXPECT_EQ(phaseOf(ev, static_cast<int>(i)), "UI_Loop");
      EXPECT_EQ(e.name, "logic " + std::to_string(frames));
      ++logic;
    }
    if (e.name == "#ffcc00") {
      EXPECT_EQ(phaseOf(ev, static_cast<int>(i)), "UI_Loop");
      ++yellow;
    }
    if (e.name == "draw") {
      EXPECT_EQ(phaseOf(ev, static_cast<int>(i)), "render");
      ++draws;
    }
  }
  EXPECT_EQ(frames, 40);
  EXPECT_EQ(heaps, 40);
  EXPECT_EQ(logic, 40);
  EXPECT_EQ(yellow, 40);
  EXPECT_GE(draws, 39);  // the frame that ends the game draws before its UI_Loop ends it
}

// Each way a run ends leaves a whole file; at most profileframes frames,
// the newest, are kept.
TEST(Profile, EveryEndLeavesValidJsonWithTheNewestFrames) {
  struct End {
    const char* name;
    bool fail;
    bool sigterm;
    int status;
  };
  const End ends[] = {
      {"the scripts end it", false, false, 0},
      {"SIGTERM", false, true, 0},
      {"a failure at frame 100", true, false, 255},
  };
  for (const End& end : ends) {
    SCOPED_TRACE(end.name);
    GameDir g;
    g.writeStage(stage(end.sigterm ? 100000 : 100, end.fail));
    harness::Process p(g.command({"--noreport", "--nopacing", "--profileframes=30",
                                  "--profile=" + g.file("p.json")}),
                       g.path());
    if (end.sigterm) {
      ASSERT_TRUE(p.waitFor("ready")) << p.out();
      p.signal(SIGTERM);
    }
    ASSERT_EQ(p.wait(60), end.status) << p.out();
    std::vector<Event> ev = readProfile(g.file("p.json"));
    ASSERT_FALSE(ev.empty());
    std::vector<int> kept;
    for (const Event& e : ev)
      if (e.name.compare(0, 6, "logic ") == 0) kept.push_back(std::atoi(e.name.c_str() + 6));
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const Event& e) { return e.name == "frame"; }),
              30);
    ASSERT_EQ(kept.size(), 30u);
    for (size_t k = 1; k < kept.size(); ++k) EXPECT_EQ(kept[k], kept[k - 1] + 1);
    if (!end.sigterm) {
      EXPECT_EQ(kept.back(), 100);
    }
    if (end.fail) {
      EXPECT_EQ(ev.back().ph, "i");
      EXPECT_EQ(ev.back().name, "failure");
      // Where it failed: inside the last frame's UI_Loop.
      EXPECT_EQ(phaseOf(ev, static_cast<int>(ev.size()) - 1), "UI_Loop");
    } else {
      EXPECT_NE(ev.back().name, "failure");
    }
  }
}
