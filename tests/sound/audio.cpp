/*
 * Builds square-wave test sounds and measures raw 16-bit output read back from a file. The two WAV
 * writers lay out samples and hand them to writeRiff, which prepends a PCM RIFF header; writeOgg
 * feeds the same wave through libvorbis into Ogg pages. All three writers share square(), so each
 * written sample is plus or minus the amplitude. The readers turn output bytes into samples for
 * counting levels, finding positions and computing RMS.
 */
#include "audio.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace audio {

namespace {

// Low byte first: RIFF fields are little-endian.
void put16(std::string& s, int v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<int>(v & 0xffff));
  put16(s, static_cast<int>(v >> 16));
}

// The sign flips every 50 frames. For example, frame 120 gives 120/50 = 2, which is even, so the
// result is +amplitude.
int square(int frame, int amplitude) { return (frame / 50) % 2 == 0 ? amplitude : -amplitude; }

void writeRiff(const std::string& path, const std::string& data, int channels, int rate, int bits) {
  std::string s = "RIFF";
  // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
  put32(s, static_cast<uint32_t>(36 + data.size()));
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);  // PCM
  put16(s, channels);
  put32(s, static_cast<uint32_t>(rate));
  // Byte rate; for example, 44100 * 2 * 16 / 8 = 176400 for 16-bit stereo.
  put32(s, static_cast<uint32_t>(rate * channels * bits / 8));
  put16(s, channels * bits / 8);
  put16(s, bits);
  s += "data";
  put32(s, static_cast<uint32_t>(data.size()));
  s += data;
  std::ofstream(path, std::ios::binary) << s;
}

}  // namespace

void writeWav(const std::string& path, int amplitude, int frames, int channels, int rate,
              int right) {
  // A negative right amplitude means the right channel matches the left.
  if (right < 0) right = amplitude;
  std::string data;
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) put16(data, square(f, c == 1 ? right : amplitude));
  writeRiff(path, data, channels, rate, 16);
}

void writeWav8(const std::string& path, int amplitude, int frames, int rate) {
  std::string data;
  // 8-bit WAV samples are unsigned around 128, so amplitude 64 gives bytes 192 and 64.
  for (int f = 0; f < frames; ++f) data += static_cast<char>(128 + square(f, amplitude));
  writeRiff(path, data, 1, rate, 8);
}

void writeOgg(const std::string& path, int amplitude, int frames) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, 1, kRate, 0.9f) != 0)
    throw std::runtime_error("vorbis_encode_init_vbr");
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  std::ofstream out(path, std::ios::binary);
  ogg_page og;
  ogg_packet op;
  auto writePage = [&] {
    out.write(reinterpret_cast<const char*>(og.header), og.header_len);
    out.write(reinterpret_cast<const char*>(og.body), og.body_len);
  };
  ogg_packet header, comm, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comm, &code);
  // The three header packets are flushed onto their own pages before any audio packet.
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comm);
  ogg_stream_packetin(&os, &code);
  while (ogg_stream_flush(&os, &og)) writePage();
  float** buf = vorbis_analysis_buffer(&vd, frames);
  // Scales samples to floats in -1..1, the range the encoder takes.
  for (int f = 0; f < frames; ++f) buf[0][f] = square(f, amplitude) / 32768.0f;
  vorbis_analysis_wrote(&vd, frames);
  // Writing zero frames marks the end of the stream, so the last blocks come out.
  vorbis_analysis_wrote(&vd, 0);
  while (vorbis_analysis_blockout(&vd, &vb) == 1) {
    vorbis_analysis(&vb, nullptr);
    vorbis_bitrate_addblock(&vb);
    while (vorbis_bitrate_flushpacket(&vd, &op)) {
      ogg_stream_packetin(&os, &op);
      while (ogg_stream_pageout(&os, &og)) writePage();
    }
  }
  while (ogg_stream_flush(&os, &og)) writePage();
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
}

std::vector<int16_t> readOutput(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An odd trailing byte is dropped, and a missing or empty file gives no samples; memcpy keeps
  // the host byte order.
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

std::map<int, long> levels(const std::vector<int16_t>& pcm) {
  std::map<int, long> m;
  for (int16_t s : pcm)
    if (s != 0) ++m[std::abs(static_cast<int>(s))];
  return m;
}

long countLevel(const std::vector<int16_t>& pcm, int level, size_t from) {
  long n = 0;
  for (size_t i = from; i < pcm.size(); ++i) n += std::abs(static_cast<int>(pcm[i])) == level;
  return n;
}

size_t firstAtLevel(const std::vector<int16_t>& pcm, int level) {
  // Stops at the first match, so the result is pcm.size() when no sample has that level.
  size_t i = 0;
  while (i < pcm.size() && std::abs(static_cast<int>(pcm[i])) != level) ++i;
  return i;
}

double rms(const std::vector<int16_t>& pcm) {
  double sum = 0;
  for (int16_t s : pcm) sum += static_cast<double>(s) * s;
  // An empty input returns 0 rather than dividing by zero.
  return pcm.empty() ? 0 : std::sqrt(sum / pcm.size());
}

std::vector<std::string> diskAudioEnv(const std::string& path) {
  return {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + path};
}

}  // namespace audio
