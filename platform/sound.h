// Sound samples and the sources that play them, mixed by our own small mixer
// on an SDL audio device.
//
// Rules of this layer:
// - The audio device opens at the first SoundSample::Load. If no device can
//   be opened, one log line says that sound is muted; samples still load and
//   decode from their files (so a missing or broken file is still noticed),
//   and every Play gives a source that is already stopped.
// - A sample is decoded once, at load, into signed 16-bit stereo at the
//   device rate, with its volume multiplied in; the mixer adds the playing
//   sources and clamps. Nothing else changes the level.
// - A source is one 32-bit word: the mixer channel in the low 8 bits and the
//   channel's generation in the upper 24. A channel gets a new generation
//   each time it starts a sound, so an old handle to a reused channel reads
//   as stopped and its Stop does nothing.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/stream.h"

class SoundSource {
 public:
  // A source that plays nothing: stopped.
  SoundSource();
  explicit SoundSource(uint32_t handle);
  // True once the sound ended by itself or was stopped.
  bool IsStopped() const;
  // Stops the sound at once; nothing happens when it is already stopped.
  void Stop();
  uint32_t handle() const { return handle_; }

 private:
  uint32_t handle_;
};

class SoundSample {
 public:
  // The Ogg Vorbis or WAV file of the stream, decoded, with every frame
  // multiplied by volume (fixed here for the life of the sample). Null when
  // the file is missing or cannot be decoded. streaming is accepted for the
  // callers' sake; samples are always decoded whole.
  static SoundSample* Load(const InputStream& stream, bool streaming, float volume);
  // Starts the sample on a free channel, over and over when looping. The
  // second flag is accepted for the callers' sake and means nothing here.
  // With no free channel or no device the source is stopped.
  SoundSource Play(bool looping, bool paused_flag_unused);
  // Stops every source still playing this sample.
  ~SoundSample();

  // Interleaved signed 16-bit stereo frames at the device rate, volume applied.
  const std::vector<int16_t>& frames() const { return frames_; }

 private:
  SoundSample() = default;
  std::vector<int16_t> frames_;
};

namespace sound {
// The number of mixer channels: sources beyond this many at once are stopped
// from the start.
constexpr int kChannels = 32;
// The rate the device is asked for and samples are converted to.
constexpr int kRate = 44100;
// Whether a device is open (false before the first Load and when muted).
bool DeviceOpen();
}  // namespace sound
