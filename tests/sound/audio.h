// Sound files made by the tests and the raw output of SDL's disk audio
// driver read back (signed 16-bit stereo at 44100 Hz, the mixer's format).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace audio {

constexpr int kRate = 44100;

// A square wave of frames frames, switching sign every 50 frames: every
// sample is +amplitude or -amplitude, so a level in the output is exact.
// For stereo, right is the right channel's amplitude (left uses amplitude).
void writeWav(const std::string& path, int amplitude, int frames, int channels = 1,
              int rate = kRate, int right = -1);
// The same wave as unsigned 8-bit samples (amplitude out of 127).
void writeWav8(const std::string& path, int amplitude, int frames, int rate);
// The same wave as Ogg Vorbis, mono at 44100 Hz (amplitude out of 32767).
void writeOgg(const std::string& path, int amplitude, int frames);

// The samples of a disk audio output file.
std::vector<int16_t> readOutput(const std::string& path);
// How many samples have each absolute value (silence left out).
std::map<int, long> levels(const std::vector<int16_t>& pcm);
// How many samples from index from on have the absolute value level.
long countLevel(const std::vector<int16_t>& pcm, int level, size_t from = 0);
// The index of the first sample of absolute value level; pcm.size() if none.
size_t firstAtLevel(const std::vector<int16_t>& pcm, int level);
// Root mean square of the samples: a square wave's amplitude, also after
// lossy coding or resampling, whose ripples spoil the peak.
double rms(const std::vector<int16_t>& pcm);

// The environment that sends a program's sound to path.
std::vector<std::string> diskAudioEnv(const std::string& path);

}  // namespace audio
