#include "platform/sound.h"

#include <SDL.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/log.h"

namespace {

// One mixer channel. Touched by the audio thread and the main thread, always
// under the device lock (or before the device runs).
struct Channel {
  const SoundSample* sample = nullptr;
  size_t pos = 0;  // next frame
  bool looping = false;
  bool playing = false;
  uint32_t generation = 0;  // 24 bits; 0 is never handed out
};

constexpr uint32_t kChannelBits = 8;
constexpr uint32_t kChannelMask = (1u << kChannelBits) - 1;
constexpr uint32_t kGenerationMask = 0xffffffu;
static_assert(sound::kChannels <= (1 << kChannelBits), "channel number must fit its bits");

Channel g_channels[sound::kChannels];
SDL_AudioDeviceID g_device = 0;
bool g_tried = false;

class DeviceLock {
 public:
  DeviceLock() {
    if (g_device) SDL_LockAudioDevice(g_device);
  }
  ~DeviceLock() {
    if (g_device) SDL_UnlockAudioDevice(g_device);
  }
};

int16_t clamp16(int32_t v) {
  return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, v)));
}

// Adds every playing channel into the buffer (stereo S16 frames) and ends the
// channels that ran out.
void mix(void*, Uint8* stream, int len) {
  const int samples = len / static_cast<int>(sizeof(int16_t));
  // Never destroyed: the audio thread may still mix while the process exits
  // (from the failure road too, where closing the device could deadlock),
  // and everything else it reads is never freed either.
  static std::vector<int32_t>& acc = *new std::vector<int32_t>;
  acc.assign(samples, 0);
  for (Channel& c : g_channels) {
    if (!c.playing) continue;
    const std::vector<int16_t>& src = c.sample->frames();
    const size_t frames = src.size() / 2;
    if (frames == 0) {
      c.playing = false;
      continue;
    }
    for (int i = 0; i < samples; i += 2) {
      if (c.pos >= frames) {
        if (!c.looping) {
          c.playing = false;
          break;
        }
        c.pos = 0;
      }
      acc[i] += src[2 * c.pos];
      acc[i + 1] += src[2 * c.pos + 1];
      ++c.pos;
    }
    if (c.playing && !c.looping && c.pos >= frames) c.playing = false;
  }
  int16_t* out = reinterpret_cast<int16_t*>(stream);
  for (int i = 0; i < samples; ++i) out[i] = clamp16(acc[i]);
}

// Opens the device once; on failure says once that sound is muted.
void ensureDevice() {
  if (g_tried) return;
  g_tried = true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    Logf("No audio device, sound is muted: %s", SDL_GetError());
    return;
  }
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = sound::kRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = mix;
  SDL_AudioSpec have;
  // No allowed changes: SDL converts to whatever the hardware takes, so the
  // mixer always works in the format above.
  g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (g_device == 0) {
    Logf("No audio device, sound is muted: %s", SDL_GetError());
    return;
  }
  SDL_PauseAudioDevice(g_device, 0);
}

// Converts interleaved frames of any format, rate and channel count to S16
// stereo at the mixer rate. S16 mono and stereo at the mixer rate are copied
// exactly; anything else goes through SDL's converter.
bool toMixerFormat(const Uint8* in, size_t bytes, SDL_AudioFormat format, int channels, int rate,
                   std::vector<int16_t>& out) {
  if (channels < 1 || rate < 1) return false;
  if (format == AUDIO_S16SYS && rate == sound::kRate && (channels == 1 || channels == 2)) {
    const int16_t* s = reinterpret_cast<const int16_t*>(in);
    size_t frames = bytes / sizeof(int16_t) / channels;
    out.resize(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
      out[2 * f] = s[f * channels];
      out[2 * f + 1] = s[f * channels + channels - 1];
    }
    return true;
  }
  SDL_AudioCVT cvt;
  if (SDL_BuildAudioCVT(&cvt, format, static_cast<Uint8>(channels), rate, AUDIO_S16SYS, 2,
                        sound::kRate) < 0)
    return false;
  size_t frame_bytes = SDL_AUDIO_BITSIZE(format) / 8 * channels;
  bytes -= bytes % frame_bytes;
  std::vector<Uint8> work(bytes * std::max(1, cvt.len_mult));
  std::memcpy(work.data(), in, bytes);
  cvt.buf = work.data();
  cvt.len = static_cast<int>(bytes);
  if (SDL_ConvertAudio(&cvt) != 0) return false;
  out.resize(cvt.len_cvt / sizeof(int16_t) / 2 * 2);
  std::memcpy(out.data(), work.data(), out.size() * sizeof(int16_t));
  return true;
}

// WAV through SDL: any format SDL reads.
bool decodeWav(const std::string& bytes, std::vector<int16_t>& out) {
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_AudioSpec wav_format;
  Uint8* buf = nullptr;
  Uint32 len = 0;
  if (!SDL_LoadWAV_RW(rw, 1, &wav_format, &buf, &len)) return false;
  bool ok = toMixerFormat(buf, len, wav_format.format, wav_format.channels, wav_format.freq, out);
  SDL_FreeWAV(buf);
  return ok;
}

// Ogg Vorbis from memory through vorbisfile.
struct MemoryFile {
  const std::string* bytes;
  size_t pos;
};

size_t memRead(void* ptr, size_t size, size_t n, void* src) {
  MemoryFile* m = static_cast<MemoryFile*>(src);
  size_t want = size * n, left = m->bytes->size() - m->pos;
  size_t got = std::min(want, left);
  std::memcpy(ptr, m->bytes->data() + m->pos, got);
  m->pos += got;
  return size ? got / size : 0;
}

int memSeek(void* src, ogg_int64_t offset, int whence) {
  MemoryFile* m = static_cast<MemoryFile*>(src);
  ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(m->pos)
                                                                 : static_cast<ogg_int64_t>(m->bytes->size());
  ogg_int64_t p = base + offset;
  if (p < 0 || p > static_cast<ogg_int64_t>(m->bytes->size())) return -1;
  m->pos = static_cast<size_t>(p);
  return 0;
}

long memTell(void* src) { return static_cast<long>(static_cast<MemoryFile*>(src)->pos); }

bool decodeOgg(const std::string& bytes, std::vector<int16_t>& out) {
  MemoryFile m{&bytes, 0};
  ov_callbacks cb = {memRead, memSeek, nullptr, memTell};
  OggVorbis_File vf;
  if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0) return false;
  vorbis_info* info = ov_info(&vf, -1);
  int channels = info ? info->channels : 0;
  int rate = info ? static_cast<int>(info->rate) : 0;
  std::vector<int16_t> pcm;
  char buf[8192];
  bool ok = channels > 0;
  int section = 0;
  const int bigendian = SDL_BYTEORDER == SDL_BIG_ENDIAN ? 1 : 0;
  while (ok) {
    long n = ov_read(&vf, buf, sizeof buf, bigendian, 2, 1, &section);
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    // A chained file may change its layout; one sample keeps one layout.
    vorbis_info* now = ov_info(&vf, section);
    if (!now || now->channels != channels || static_cast<int>(now->rate) != rate) {
      ok = false;
      break;
    }
    size_t old = pcm.size();
    pcm.resize(old + n / sizeof(int16_t));
    std::memcpy(pcm.data() + old, buf, (n / sizeof(int16_t)) * sizeof(int16_t));
  }
  ov_clear(&vf);
  return ok && toMixerFormat(reinterpret_cast<const Uint8*>(pcm.data()), pcm.size() * sizeof(int16_t),
                             AUDIO_S16SYS, channels, rate, out);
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

}  // namespace

bool sound::DeviceOpen() { return g_device != 0; }

SoundSource::SoundSource() : handle_(0) {}
SoundSource::SoundSource(uint32_t handle) : handle_(handle) {}

bool SoundSource::IsStopped() const {
  uint32_t ch = handle_ & kChannelMask, gen = handle_ >> kChannelBits;
  if (gen == 0 || ch >= static_cast<uint32_t>(sound::kChannels)) return true;
  DeviceLock lock;
  const Channel& c = g_channels[ch];
  return !(c.playing && c.generation == gen);
}

void SoundSource::Stop() {
  uint32_t ch = handle_ & kChannelMask, gen = handle_ >> kChannelBits;
  if (gen == 0 || ch >= static_cast<uint32_t>(sound::kChannels)) return;
  DeviceLock lock;
  Channel& c = g_channels[ch];
  if (c.generation == gen) c.playing = false;
}

SoundSample* SoundSample::Load(const InputStream& stream, bool, float volume) {
  ensureDevice();
  std::string bytes;
  if (!readFile(stream.path(), bytes)) return nullptr;
  std::vector<int16_t> frames;
  bool ok;
  if (bytes.compare(0, 4, "OggS") == 0)
    ok = decodeOgg(bytes, frames);
  else if (bytes.compare(0, 4, "RIFF") == 0)
    ok = decodeWav(bytes, frames);
  else
    ok = false;
  if (!ok) return nullptr;
  // The volume is applied once, here; a negative volume is silence and one
  // above 1 amplifies (with clipping).
  const double v = volume > 0 ? volume : 0.0;
  for (int16_t& s : frames) s = clamp16(static_cast<int32_t>(std::lround(s * v)));
  SoundSample* sample = new SoundSample;
  sample->frames_.swap(frames);
  return sample;
}

SoundSource SoundSample::Play(bool looping, bool) {
  if (!g_device) return SoundSource();
  DeviceLock lock;
  for (uint32_t i = 0; i < static_cast<uint32_t>(sound::kChannels); ++i) {
    Channel& c = g_channels[i];
    if (c.playing) continue;
    c.generation = (c.generation + 1) & kGenerationMask;
    if (c.generation == 0) c.generation = 1;
    c.sample = this;
    c.pos = 0;
    c.looping = looping;
    c.playing = true;
    return SoundSource((c.generation << kChannelBits) | i);
  }
  return SoundSource();
}

SoundSample::~SoundSample() {
  DeviceLock lock;
  for (Channel& c : g_channels)
    if (c.sample == this) {
      c.playing = false;
      c.sample = nullptr;
    }
}
