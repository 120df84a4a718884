#include "platform/sound.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/log.h"

namespace {

constexpr uint32_t kChannelBits = 8;
constexpr uint32_t kChannelMask = (1u << kChannelBits) - 1;
constexpr uint32_t kGenerationMask = 0xffffffu;
static_assert(sound::kChannels <= (1 << kChannelBits), "channel number must fit its bits");
static_assert(sound::kInitialChannels <= sound::kChannels, "the mixer starts within its ceiling");

// Each channel's generation (24 bits; 0 is never handed out). Main thread only:
// only Play starts a channel.
uint32_t g_generation[sound::kChannels];
// The channels the mixer has allocated.
int g_allocated = 0;
// A device plays the sound; without one the mixer may still be open to decode.
bool g_device = false;
bool g_decoder = false;
bool g_tried = false;

// The output format: no changes are allowed, so SDL converts to whatever the
// hardware takes and every chunk is in this format.
bool openMixer() {
  return Mix_OpenAudioDevice(sound::kRate, AUDIO_S16SYS, 2, 1024, nullptr, 0) == 0;
}

// Opens the mixer once. Without a device it says once that sound is muted and
// opens the mixer on SDL's dummy driver, which plays nothing, so that samples
// are still decoded and checked.
void ensureMixer() {
  if (g_tried) return;
  g_tried = true;
  const bool audio = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (audio && openMixer()) {
    g_device = g_decoder = true;
    g_allocated = Mix_AllocateChannels(sound::kInitialChannels);
  } else {
    Logf("No audio device, sound is muted: %s", SDL_GetError());
    if (audio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    g_decoder = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 && openMixer();
  }
  if (g_decoder) Mix_Init(MIX_INIT_OGG);
}

bool readFile(const std::string& path, std::string& bytes) {
  SDL_RWops* rw = SDL_RWFromFile(path.c_str(), "rb");
  if (!rw) return false;
  // Read to the end rather than trusting a size: a folder opens but has none.
  char buf[65536];
  size_t n;
  while ((n = SDL_RWread(rw, buf, 1, sizeof buf)) > 0) bytes.append(buf, n);
  SDL_RWclose(rw);
  return true;
}

SDL_RWops* readFrom(const std::string& bytes) {
  return SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
}

// A WAV of signed 16-bit mono or stereo at the device rate, laid out as
// stereo frames exactly: SDL's converter goes through floating point and
// may lose one step of level. False for any other WAV.
bool exactWav(const std::string& bytes, std::vector<int16_t>& frames) {
  SDL_AudioSpec layout;
  Uint8* buf = nullptr;
  Uint32 len = 0;
  if (!SDL_LoadWAV_RW(readFrom(bytes), 1, &layout, &buf, &len)) return false;
  const int channels = layout.channels;
  const bool exact = layout.format == AUDIO_S16SYS && layout.freq == sound::kRate &&
                     (channels == 1 || channels == 2);
  if (exact) {
    const int16_t* s = reinterpret_cast<const int16_t*>(buf);
    const size_t count = len / sizeof(int16_t) / channels;
    frames.resize(count * 2);
    for (size_t f = 0; f < count; ++f) {
      frames[2 * f] = s[f * channels];
      frames[2 * f + 1] = s[f * channels + channels - 1];
    }
  }
  SDL_FreeWAV(buf);
  return exact;
}

}  // namespace

bool sound::DeviceOpen() { return g_device; }

float sound::CachedVolume(float volume) { return std::ceil(16.0f * volume) / 16.0f; }

SoundSample* sound::CachedSample(const std::string& stem, float volume) {
  // Reached through a pointer that is never freed: the samples outlive the
  // static destructors.
  static auto& cache = *new std::map<std::pair<std::string, float>, SoundSample*>;
  const float level = CachedVolume(volume);
  const auto key = std::make_pair(stem, level);
  auto found = cache.find(key);
  if (found != cache.end()) return found->second;
  SoundSample* sample = SoundSample::Load(InputStream(stem + ".ogg"), false, level);
  if (!sample) sample = SoundSample::Load(InputStream(stem + ".wav"), false, level);
  if (sample) cache.emplace(key, sample);
  return sample;
}

namespace {
std::vector<SoundSource>& keptSources() {
  static std::vector<SoundSource> kept;
  return kept;
}
}  // namespace

void sound::KeepUntilStopped(const SoundSource& source) { keptSources().push_back(source); }

void sound::SweepStopped() {
  std::vector<SoundSource>& kept = keptSources();
  kept.erase(
      std::remove_if(kept.begin(), kept.end(), [](const SoundSource& s) { return s.IsStopped(); }),
      kept.end());
}

SoundSource::SoundSource() : handle_(0) {}
SoundSource::SoundSource(uint32_t handle) : handle_(handle) {}

bool SoundSource::IsStopped() const {
  const uint32_t ch = handle_ & kChannelMask, gen = handle_ >> kChannelBits;
  if (gen == 0 || static_cast<int>(ch) >= g_allocated) return true;
  return !(g_generation[ch] == gen && Mix_Playing(static_cast<int>(ch)));
}

void SoundSource::Stop() {
  const uint32_t ch = handle_ & kChannelMask, gen = handle_ >> kChannelBits;
  if (gen == 0 || static_cast<int>(ch) >= g_allocated) return;
  if (g_generation[ch] == gen) Mix_HaltChannel(static_cast<int>(ch));
}

SoundSample* SoundSample::Load(const InputStream& stream, bool, float volume) {
  ensureMixer();
  if (!g_decoder) return nullptr;  // nothing to decode with
  std::string bytes;
  if (!readFile(stream.path(), bytes)) return nullptr;
  const bool ogg = bytes.compare(0, 4, "OggS") == 0, wav = bytes.compare(0, 4, "RIFF") == 0;
  if (!ogg && !wav) return nullptr;
  std::unique_ptr<SoundSample> sample(new SoundSample);
  std::vector<int16_t>& frames = sample->frames_;
  if (wav && exactWav(bytes, frames))
    sample->chunk_ = Mix_QuickLoad_RAW(reinterpret_cast<Uint8*>(frames.data()),
                                       static_cast<Uint32>(frames.size() * sizeof(int16_t)));
  else
    sample->chunk_ = Mix_LoadWAV_RW(readFrom(bytes), 1);
  if (!sample->chunk_) return nullptr;
  const float level = std::min(1.0f, std::max(0.0f, volume));  // NaN gives 0
  Mix_VolumeChunk(sample->chunk_, static_cast<int>(std::lround(level * MIX_MAX_VOLUME)));
  return sample.release();
}

SoundSource SoundSample::Play(bool looping, bool) {
  // An empty chunk would loop forever without advancing.
  if (!g_device || chunk_->alen == 0) return SoundSource();
  if (Mix_Playing(-1) >= g_allocated && g_allocated < sound::kChannels)
    g_allocated = Mix_AllocateChannels(std::min(2 * g_allocated, sound::kChannels));
  const int ch = Mix_PlayChannel(-1, chunk_, looping ? -1 : 0);
  if (ch < 0) return SoundSource();
  uint32_t& gen = g_generation[ch];
  gen = (gen + 1) & kGenerationMask;
  if (gen == 0) gen = 1;
  return SoundSource((gen << kChannelBits) | static_cast<uint32_t>(ch));
}

SoundSample::~SoundSample() {
  // Halts the channels that play the chunk before it goes (null is allowed).
  Mix_FreeChunk(chunk_);
}
