// The platform's samples and sources, in a child process per case, with the
// sound going to SDL's disk audio driver, whose output file is read back.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>

#include "audio.h"
#include "harness.h"
#include "platform/sound.h"

using audio::countLevel;
using harness::RunResult;
using harness::TempDir;

static_assert(sizeof(SoundSource) == 4, "a source is one 32-bit word");

namespace {

// Inside the child: a failed condition prints where and ends it with 1.
#define REQUIRE(cond) \
  do { \
    if (!(cond)) { \
      printf("FAILED line %d: %s\n", __LINE__, #cond); \
      fflush(stdout); \
      _exit(1); \
    } \
  } while (0)

// Waits (at most 10 s) for the source to end by itself.
bool waitStopped(const SoundSource& s) {
  for (int i = 0; i < 1000; ++i) {
    if (s.IsStopped()) return true;
    SDL_Delay(10);
  }
  return false;
}

SoundSample* load(const std::string& path, float volume) {
  return SoundSample::Load(InputStream(path), false, volume);
}

// Runs fn in a child whose sound goes to dir/out.raw (or the driver given),
// closing SDL at the end so that the output file is complete.
RunResult inChild(const TempDir& dir, const std::function<void()>& fn,
                  const char* driver = "disk") {
  return harness::runInChild([&] {
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_DISKAUDIOFILE", dir.file("out.raw").c_str(), 1);
    fn();
    SDL_Quit();
  });
}

constexpr int kFrames = 4410;  // a tenth of a second

}  // namespace

TEST(PlatformSound, VolumeIsAppliedExactlyAtLoad) {
  TempDir d;
  audio::writeWav(d.file("mono.wav"), 16000, kFrames);
  audio::writeWav(d.file("stereo.wav"), 12000, kFrames, 2, audio::kRate, 6000);
  RunResult r = inChild(d, [&] {
    struct {
      const char* file;
      float volume;
    } plays[] = {{"mono.wav", 1}, {"mono.wav", 0.5f}, {"mono.wav", 0.5625f}, {"stereo.wav", 0.5f}};
    for (const auto& p : plays) {
      SoundSample* s = load(d.file(p.file), p.volume);
      REQUIRE(s);
      SoundSource src = s->Play(false, false);
      REQUIRE(!src.IsStopped());
      REQUIRE(waitStopped(src));
    }
    REQUIRE(sound::DeviceOpen());
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto pcm = audio::readOutput(d.file("out.raw"));
  // Each play of F mono frames gives 2F samples at its level, nothing else.
  std::map<int, long> want{{16000, 2 * kFrames},
                           {8000, 2 * kFrames},
                           {9000, 2 * kFrames},
                           {6000, kFrames},
                           {3000, kFrames}};
  EXPECT_EQ(audio::levels(pcm), want);
  // The stereo file keeps its sides apart: left at 6000, right at 3000.
  for (size_t i = 0; i < pcm.size(); ++i) {
    if (std::abs(pcm[i]) == 6000) {
      ASSERT_EQ(i % 2, 0u) << i;
    }
    if (std::abs(pcm[i]) == 3000) {
      ASSERT_EQ(i % 2, 1u) << i;
    }
  }
}

TEST(PlatformSound, OggAndConvertedWavPlay) {
  TempDir d;
  audio::writeOgg(d.file("tone.ogg"), 16000, kFrames);
  audio::writeWav8(d.file("low.wav"), 64, kFrames, 22050);
  RunResult r = inChild(d, [&] {
    for (const char* f : {"tone.ogg", "low.wav"}) {
      SoundSample* s = load(d.file(f), 0.5f);
      REQUIRE(s);
      REQUIRE(waitStopped(s->Play(false, false)));
      // Separate the two in the output by a silent gap.
      SDL_Delay(300);
    }
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto pcm = audio::readOutput(d.file("out.raw"));
  // The two sounds, told apart by the silent gap between them.
  size_t first = 0;
  while (first < pcm.size() && pcm[first] == 0) ++first;
  size_t gap = first, zeros = 0;
  for (; gap < pcm.size() && zeros < 2000; ++gap) zeros = pcm[gap] == 0 ? zeros + 1 : 0;
  size_t second = gap;
  while (second < pcm.size() && pcm[second] == 0) ++second;
  size_t end = pcm.size();
  while (end > second && pcm[end - 1] == 0) --end;
  ASSERT_LT(second, end);
  std::vector<int16_t> ogg(pcm.data() + first, pcm.data() + gap - zeros);
  std::vector<int16_t> wav(pcm.data() + second, pcm.data() + end);
  // Vorbis is lossy: near the level 8000 and the length of F stereo frames.
  EXPECT_NEAR(audio::rms(ogg), 8000, 800);
  EXPECT_NEAR(static_cast<double>(ogg.size()), 2.0 * kFrames, 400);
  // 8-bit samples at half the rate: 64/128 of full scale, halved, and twice
  // the frames.
  EXPECT_NEAR(audio::rms(wav), 8192, 800);
  EXPECT_NEAR(static_cast<double>(wav.size()), 4.0 * kFrames, 400);
}

TEST(PlatformSound, FilesThatCannotBeDecodedGiveNoSample) {
  TempDir d;
  audio::writeWav(d.file("good.wav"), 1000, 100);
  audio::writeOgg(d.file("good.ogg"), 1000, 1000);
  std::string wav = d.read("good.wav"), ogg = d.read("good.ogg");
  d.write("empty.wav", "");
  d.write("text.ogg", "not a sound at all\n");
  d.write("cut.wav", wav.substr(0, 30));
  d.write("cut.ogg", ogg.substr(0, 60));
  d.write("wav_named.ogg", wav);  // the content decides, not the name
  RunResult r = inChild(d, [&] {
    for (const char* f : {"missing.wav", "empty.wav", "text.ogg", "cut.wav", "cut.ogg", "."})
      if (load(d.file(f), 1)) printf("loaded %s\n", f);
    REQUIRE(load(d.file("good.wav"), 1));
    REQUIRE(load(d.file("good.ogg"), 1));
    REQUIRE(load(d.file("wav_named.ogg"), 1));
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(harness::contains(r.out, "loaded")) << r.out;
}

TEST(PlatformSound, HandlesAreWordsThatOutliveTheirChannel) {
  TempDir d;
  audio::writeWav(d.file("short.wav"), 1000, 441);
  RunResult r = inChild(d, [&] {
    SoundSource none;
    REQUIRE(none.IsStopped());
    none.Stop();
    std::unique_ptr<SoundSample> s(load(d.file("short.wav"), 1));
    REQUIRE(s);

    // A copy is the same instance; dropping a copy changes nothing.
    SoundSource a = s->Play(true, false);
    {
      SoundSource copy = a;
      REQUIRE(copy.handle() == a.handle());
    }
    REQUIRE(!a.IsStopped());
    SoundSource b(a.handle());
    b.Stop();
    REQUIRE(a.IsStopped());

    // Channel reuse: the old handle stays stopped and cannot stop the new sound.
    SoundSource c = s->Play(true, false);
    REQUIRE(c.handle() != a.handle());
    REQUIRE((c.handle() & 0xff) == (a.handle() & 0xff));
    REQUIRE(a.IsStopped());
    a.Stop();
    REQUIRE(!c.IsStopped());
    c.Stop();

    // A sound that ended by itself frees its channel.
    SoundSource once = s->Play(false, false);
    REQUIRE(waitStopped(once));
    SoundSource again = s->Play(false, false);
    REQUIRE(again.handle() != once.handle());
    REQUIRE(waitStopped(again));

    // All channels busy: the next source is stopped from the start.
    std::vector<SoundSource> all;
    all.reserve(sound::kChannels);
    for (int i = 0; i < sound::kChannels; ++i) all.push_back(s->Play(true, false));
    for (const SoundSource& x : all) REQUIRE(!x.IsStopped());
    REQUIRE(s->Play(true, false).IsStopped());
    all[5].Stop();
    SoundSource late = s->Play(true, false);
    REQUIRE(!late.IsStopped());

    // Freeing the sample stops what it still plays.
    s.reset();
    REQUIRE(late.IsStopped());
    for (const SoundSource& x : all) REQUIRE(x.IsStopped());
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(PlatformSound, MoreSoundsAtOnceThanTheMixerStartsWithAllPlay) {
  TempDir d;
  audio::writeWav(d.file("tone.wav"), 7000, 441);
  RunResult r = inChild(d, [&] {
    // Every first channel busy with the tone looping at volume 0: the tone at
    // full volume still starts, on a channel added for it, and the loops go on.
    SoundSample* silent = load(d.file("tone.wav"), 0);
    SoundSample* heard = load(d.file("tone.wav"), 1);
    REQUIRE(silent && heard);
    std::vector<SoundSource> busy(sound::kInitialChannels);
    for (SoundSource& x : busy) x = silent->Play(true, false);
    SoundSource last = heard->Play(false, false);
    REQUIRE(!last.IsStopped());
    REQUIRE(waitStopped(last));
    for (const SoundSource& x : busy) REQUIRE(!x.IsStopped());
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::map<int, long> want{{7000, 2 * 441}};
  EXPECT_EQ(audio::levels(audio::readOutput(d.file("out.raw"))), want);
}

TEST(PlatformSound, LoopingPlaysUntilStopped) {
  TempDir d;
  audio::writeWav(d.file("loop.wav"), 5000, 441);
  audio::writeWav(d.file("marker.wav"), 7000, 441);
  RunResult r = inChild(d, [&] {
    SoundSample* loop = load(d.file("loop.wav"), 1);
    SoundSample* marker = load(d.file("marker.wav"), 1);
    REQUIRE(loop && marker);
    SoundSource src = loop->Play(true, false);
    SDL_Delay(400);  // many times the tone's length
    REQUIRE(!src.IsStopped());
    src.Stop();
    REQUIRE(src.IsStopped());
    REQUIRE(waitStopped(marker->Play(false, false)));
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto pcm = audio::readOutput(d.file("out.raw"));
  EXPECT_GE(countLevel(pcm, 5000), 3 * 2 * 441) << "loops more than once";
  const size_t m = audio::firstAtLevel(pcm, 7000);
  ASSERT_LT(m, pcm.size());
  EXPECT_EQ(countLevel(pcm, 5000, m), 0) << "nothing of the loop after it was stopped";
  EXPECT_EQ(countLevel(pcm, 7000), 2 * 441);
}

TEST(PlatformSound, WithoutADeviceSamplesLoadAndPlayNothing) {
  TempDir d;
  audio::writeWav(d.file("tone.wav"), 1000, 441);
  RunResult r = inChild(
      d,
      [&] {
        SoundSample* s = load(d.file("tone.wav"), 1);
        REQUIRE(s);
        REQUIRE(!load(d.file("missing.wav"), 1));
        REQUIRE(!sound::DeviceOpen());
        SoundSource src = s->Play(true, false);
        REQUIRE(src.IsStopped());
        src.Stop();
      },
      "no_such_driver");
  EXPECT_EQ(r.status, 0) << r.out;
  auto ls = harness::lines(r.out);
  ASSERT_EQ(ls.size(), 1u) << r.out;
  EXPECT_TRUE(harness::contains(ls[0], "sound is muted")) << r.out;
  EXPECT_FALSE(d.exists("out.raw"));
}
