// The scripts' sound calls through the real executable, heard through SDL's
// disk audio driver.
#include <gtest/gtest.h>

#include <regex>

#include "audio.h"
#include "harness.h"

using audio::countLevel;
using harness::contains;
using harness::GameDir;
using harness::lines;

namespace {

const char* kWrap = "function generic_wrap(f, ...) if f then return f(...) end end\n";

// A stage that runs the steps of a list, one per frame, each after the time
// the previous one asked to wait (in the loop's milliseconds), then quits.
std::string stage(const std::string& steps) {
  return R"(
local steps = {)" +
         steps + R"(}
local i, wait = 1, 0
function UI_Loop(ms)
  wait = wait - ms
  if wait > 0 then return end
  if i > #steps then TriggerExit() return end
  wait = steps[i]() or 0
  i = i + 1
end
)";
}

struct Heard {
  harness::RunResult r;
  std::vector<int16_t> pcm;
};

Heard play(const GameDir& g, const std::string& steps) {
  g.write("vrell/wrap.lua", kWrap);
  g.write("data/stage.lua", stage(steps));
  Heard run;
  run.r = g.run({}, 60, audio::diskAudioEnv(g.file("out.raw")));
  run.pcm = audio::readOutput(g.file("out.raw"));
  return run;
}

int countLines(const std::string& out, const std::string& line) {
  int n = 0;
  for (const auto& l : lines(out)) n += l == line;
  return n;
}

constexpr int kFrames = 2205;  // 50 ms

}  // namespace

TEST(Sound, QuantisedVolumesShareSamplesAndLevels) {
  GameDir g;
  audio::writeWav(g.file("data/tone.wav"), 16000, kFrames);
  // 0.51 loads at 0.5625, 0.5 at 0.5; with the file gone, 0.49 still plays
  // from the sample of 0.5, and so does 0.5 again.
  Heard run = play(g, R"(
    function() PlaySound_Core("tone", 0.51) return 200 end,
    function() PlaySound_Core("tone", 0.5) return 200 end,
    function() print("removed", os.remove("data/tone.wav")) PlaySound_Core("tone", 0.49) return 200 end,
    function() PlaySound_Core("tone", 0.5) return 200 end,
  )");
  ASSERT_EQ(run.r.status, 0) << run.r.out;
  EXPECT_TRUE(contains(run.r.out, "removed\ttrue")) << run.r.out;
  EXPECT_EQ(countLines(run.r.out, "Looping: 0"), 4) << run.r.out;
  std::map<int, long> want{{9000, 2 * kFrames}, {8000, 3 * 2 * kFrames}};
  EXPECT_EQ(audio::levels(run.pcm), want);
}

TEST(Sound, OggFirstThenWav) {
  GameDir g;
  // "both" has an Ogg file and a louder WAV file; "wavonly" only a WAV file.
  audio::writeOgg(g.file("data/both.ogg"), 4000, kFrames);
  audio::writeWav(g.file("data/both.wav"), 20000, kFrames);
  audio::writeWav(g.file("data/wavonly.wav"), 12000, kFrames);
  Heard run = play(g, R"(
    function() PlaySound_Core("both", 1) return 300 end,
    function() PlaySound_Core("wavonly", 1) return 300 end,
  )");
  ASSERT_EQ(run.r.status, 0) << run.r.out;
  EXPECT_EQ(countLevel(run.pcm, 20000), 0) << "the WAV beside an Ogg file is not used";
  EXPECT_EQ(countLevel(run.pcm, 12000), 2 * kFrames);
  std::vector<int16_t> ogg;
  for (int16_t s : run.pcm)
    if (s != 0 && std::abs(s) != 12000) ogg.push_back(s);
  EXPECT_NEAR(audio::rms(ogg), 4000, 400);
}

TEST(Sound, ControlledSoundsLoopUntilStopped) {
  GameDir g;
  audio::writeWav(g.file("data/music.wav"), 5000, 441);
  audio::writeWav(g.file("data/drone.wav"), 3000, 441);
  // music is kept and stopped; drone is dropped and collected, and plays on.
  Heard run = play(g, R"(
    function() music = ControlSound_Core("music", 1, true) return 300 end,
    function() music:Stop() print("stopped") return 200 end,
    function() ControlSound_Core("drone", 1, true) collectgarbage("collect") return 300 end,
    function() collectgarbage("collect") return 200 end,
  )");
  ASSERT_EQ(run.r.status, 0) << run.r.out;
  EXPECT_EQ(countLines(run.r.out, "Looping: 1"), 2) << run.r.out;
  const auto& pcm = run.pcm;
  EXPECT_GE(countLevel(pcm, 5000), 3 * 2 * 441) << "music loops";
  const size_t drone = audio::firstAtLevel(pcm, 3000);
  ASSERT_LT(drone, pcm.size());
  EXPECT_EQ(countLevel(pcm, 5000, drone), 0) << "no music after Stop";
  // The drone plays to the end of the run: the last buffer is all drone.
  ASSERT_GT(pcm.size(), drone + 2048);
  EXPECT_EQ(countLevel(pcm, 3000, pcm.size() - 2048), 2048);
}

TEST(Sound, ManyShortSoundsInARow) {
  // Far more fire-and-forget sounds than the mixer has channels, each
  // finished before the next: every one is heard in full.
  GameDir g;
  audio::writeWav(g.file("data/tick.wav"), 2000, 441);
  std::string steps;
  for (int i = 0; i < 40; ++i) steps += "function() PlaySound_Core('tick', 1) return 100 end,\n";
  Heard run = play(g, steps);
  ASSERT_EQ(run.r.status, 0) << run.r.out;
  EXPECT_EQ(countLines(run.r.out, "Looping: 0"), 40);
  EXPECT_EQ(countLevel(run.pcm, 2000), 40 * 2 * 441);
}

TEST(Sound, AMissingSoundEndsTheProgram) {
  struct Case {
    const char* name;
    const char* driver;
  } cases[] = {{"miss%d%s", "disk"}, {"miss%d%s", "no_such_driver"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    GameDir g;
    g.write("vrell/wrap.lua", kWrap);
    g.write("data/stage.lua",
            std::string("function UI_Loop() PlaySound_Core('") + c.name + "', 1) end\n");
    auto r = g.run(
        {}, 60,
        {std::string("SDL_AUDIODRIVER=") + c.driver, "SDL_DISKAUDIOFILE=" + g.file("out.raw")});
    EXPECT_EQ(r.status, 255) << r.out;
    auto ls = lines(r.out);
    int name = harness::findLine(ls, c.name);
    ASSERT_GE(name, 1) << r.out;
    EXPECT_TRUE(std::regex_match(ls[name - 1], std::regex("Error at vrell/core\\.cpp:[0-9]+ - 0")))
        << ls[name - 1];
    EXPECT_FALSE(contains(r.out, "Looping")) << r.out;
  }
}

TEST(Sound, WithoutADeviceTheGameRunsMuted) {
  GameDir g;
  audio::writeWav(g.file("data/tone.wav"), 1000, 441);
  g.write("vrell/wrap.lua", kWrap);
  g.write("data/stage.lua", stage(R"(
    function() PlaySound_Core("tone", 1) end,
    function() local s = ControlSound_Core("tone", 0.5, true) s:Stop() end,
  )"));
  auto r = g.run({}, 60, {"SDL_AUDIODRIVER=no_such_driver"});
  EXPECT_EQ(r.status, 0) << r.out;
  int muted = 0;
  for (const auto& l : lines(r.out)) muted += contains(l, "sound is muted");
  EXPECT_EQ(muted, 1) << r.out;
  EXPECT_EQ(countLines(r.out, "Looping: 0"), 1);
  EXPECT_EQ(countLines(r.out, "Looping: 1"), 1);
}
