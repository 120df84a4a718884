// Sound samples and the sources that play them, decoded and mixed by
// SDL_mixer on its channels.
//
// Rules of this layer:
// - The mixer opens at the first SoundSample::Load. If no audio device can
//   be opened, one log line says that sound is muted; the mixer then opens on
//   SDL's dummy driver, which plays nothing, so that samples still load and
//   decode from their files (a missing or broken file is still noticed), and
//   every Play gives a source that is already stopped.
// - A sample is decoded once, at load, into signed 16-bit stereo at the
//   device rate. Its volume is the mixer's chunk volume, in steps of 1/128
//   of full level, so every sixteenth is exact; the mixer adds the playing
//   channels and clamps. Nothing else changes the level.
// - The mixer starts with kInitialChannels channels and doubles them when
//   all are busy, up to kChannels.
// - A source is one 32-bit word: the mixer channel in the low 8 bits and the
//   channel's generation in the upper 24. A channel gets a new generation
//   each time it starts a sound, so an old handle to a reused channel reads
//   as stopped and its Stop does nothing.
// - The mixer is never closed: it may still mix while the process exits
//   (closing it there could deadlock on the failure road).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

struct Mix_Chunk;

class SoundSource {
 public:
  // A source that plays nothing: stopped.
  SoundSource();
  // The source that handle() of some source gave.
  explicit SoundSource(uint32_t handle);
  // True once the sound ended by itself or was stopped.
  bool IsStopped() const;
  // Stops the sound at once; nothing happens when it is already stopped.
  void Stop();
  // The word that names this source.
  uint32_t handle() const { return handle_; }

 private:
  uint32_t handle_;
};

class SoundSample {
 public:
  // The Ogg or WAV file of the stream (the content decides, not the name),
  // decoded, to play at volume: 0 to 1, below 0 is silence and above 1 full
  // level (fixed here for the life of the sample). Null when the file is
  // missing or cannot be decoded. streaming is accepted for the callers'
  // sake; samples are always decoded whole.
  static SoundSample* Load(const InputStream& stream, bool streaming, float volume);
  // Starts the sample on a free channel, over and over when looping. The
  // second flag is accepted for the callers' sake and means nothing here.
  // With kChannels sources playing, or no device, the source is stopped.
  SoundSource Play(bool looping, bool paused_flag_unused);
  // Stops every source still playing this sample.
  ~SoundSample();

 private:
  SoundSample() = default;
  Mix_Chunk* chunk_ = nullptr;
  // The chunk's frames when they were laid out here rather than by the mixer.
  std::vector<int16_t> frames_;
};

namespace sound {
// The most sources that play at once: beyond this many, a source is stopped
// from the start.
constexpr int kChannels = 256;
// The mixer channels allocated when the mixer opens.
constexpr int kInitialChannels = 32;
// The rate the device is asked for and samples are converted to.
constexpr int kRate = 44100;
// Whether a device is open (false before the first Load and when muted).
bool DeviceOpen();

// The volume a cached sample plays at: volume rounded up to a sixteenth.
float CachedVolume(float volume);
// The sample of STEM.ogg, else of STEM.wav, at CachedVolume(volume): loaded
// at the first request for that stem and volume, then kept for the life of
// the process (never destroyed, as the mixer may read it while the process
// exits). Null, and nothing kept, when neither file loads.
SoundSample* CachedSample(const std::string& stem, float volume);
// Keeps a source that nobody else holds until SweepStopped finds it ended.
void KeepUntilStopped(const SoundSource& source);
// Lets go of every kept source that has ended.
void SweepStopped();
}  // namespace sound
