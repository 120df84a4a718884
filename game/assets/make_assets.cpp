// Makes every image and sound of the game from code, so that the game ships
// no third-party art: small RGBA PNG sprites (written with SDL2_image) and
// 16-bit mono WAV tones, and the program's icon for the desktop.
// Usage: make_assets OUTPUT_FOLDER [ICON_PNG]
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;
const int kRate = 44100;

struct Rgba {
  double r, g, b, a;
};

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

// A square sprite: shade(u, v) gets coordinates from -1 to 1 across the image.
bool writeSprite(const std::string& path, int size,
                 const std::function<Rgba(double, double)>& shade) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, size, size, 32, SDL_PIXELFORMAT_RGBA32);
  if (!s) return false;
  for (int y = 0; y < size; ++y) {
    auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
    for (int x = 0; x < size; ++x) {
      double u = (x + 0.5) / size * 2 - 1, v = (y + 0.5) / size * 2 - 1;
      Rgba c = shade(u, v);
      row[4 * x + 0] = static_cast<uint8_t>(std::lround(clamp01(c.r) * 255));
      row[4 * x + 1] = static_cast<uint8_t>(std::lround(clamp01(c.g) * 255));
      row[4 * x + 2] = static_cast<uint8_t>(std::lround(clamp01(c.b) * 255));
      row[4 * x + 3] = static_cast<uint8_t>(std::lround(clamp01(c.a) * 255));
    }
  }
  bool ok = IMG_SavePNG(s, path.c_str()) == 0;
  SDL_FreeSurface(s);
  return ok;
}

// Coverage of a disc of radius 1 with an edge about one pixel wide.
double disc(double u, double v, int size) {
  double d = std::sqrt(u * u + v * v);
  return clamp01((1 - d) * size / 2 + 0.5);
}

void put16(std::FILE* f, uint16_t v) {
  std::fputc(v & 0xff, f);
  std::fputc(v >> 8, f);
}
void put32(std::FILE* f, uint32_t v) {
  put16(f, v & 0xffff);
  put16(f, v >> 16);
}

bool writeWav(const std::string& path, const std::vector<double>& samples) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  put32(f, 36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, 1);  // PCM
  put16(f, 1);  // mono
  put32(f, kRate);
  put32(f, kRate * 2);
  put16(f, 2);
  put16(f, 16);
  std::fwrite("data", 1, 4, f);
  put32(f, bytes);
  for (double s : samples)
    put16(f, static_cast<uint16_t>(
                 static_cast<int16_t>(std::lround(std::max(-1.0, std::min(1.0, s)) * 32000))));
  return std::fclose(f) == 0;
}

// seconds of sound; voice(t) gives the sample at time t.
std::vector<double> tone(double seconds, const std::function<double(double)>& voice) {
  std::vector<double> out(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < out.size(); ++i) out[i] = voice(static_cast<double>(i) / kRate);
  return out;
}

// A struck bell-like note: a sine with one overtone, fast attack, exponential decay.
double pluck(double t, double freq, double decay) {
  if (t < 0) return 0;
  double attack = std::min(1.0, t / 0.002);
  return attack * std::exp(-t * decay) *
         (std::sin(2 * kPi * freq * t) + 0.3 * std::sin(2 * kPi * freq * 2.01 * t));
}

// The icon: a ball above a triangle of pegs on a dark blue tile with
// rounded corners.
bool writeIcon(const std::string& path) {
  const int size = 64;
  // Centres of the pegs and the ball, in the sprite's coordinates (-1 to 1).
  std::vector<std::pair<double, double>> pegs;
  for (int row = 0; row < 4; ++row)
    for (int i = 0; i <= row; ++i) pegs.emplace_back((i - row / 2.0) * 0.36, -0.2 + row * 0.3);
  return writeSprite(path, size, [&](double u, double v) {
    // The tile: a rounded square with an edge about one pixel wide.
    double qu = std::max(0.0, std::fabs(u) - 0.7), qv = std::max(0.0, std::fabs(v) - 0.7);
    double tile = clamp01((0.25 - std::sqrt(qu * qu + qv * qv)) * size / 2 + 0.5);
    Rgba c{0.05 + 0.05 * (1 - v), 0.08 + 0.06 * (1 - v), 0.22 + 0.12 * (1 - v), tile};
    for (const auto& p : pegs) {
      double a = disc((u - p.first) / 0.09, (v - p.second) / 0.09, size) * 0.95;
      c = Rgba{c.r + (0.55 - c.r) * a, c.g + (0.85 - c.g) * a, c.b + (1.0 - c.b) * a, c.a};
    }
    double bu = (u + 0.05) / 0.17, bv = (v + 0.62) / 0.17;
    double a = disc(bu, bv, size);
    double z = std::sqrt(std::max(0.0, 1 - bu * bu - bv * bv));
    double light = clamp01(0.35 + 0.65 * (-0.45 * bu - 0.55 * bv + 0.7 * z));
    c = Rgba{c.r + (light - c.r) * a, c.g + (0.85 * light - c.g) * a,
             c.b + (0.55 * light - c.b) * a, c.a};
    return c;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [ICON_PNG]\n", argv[0]);
    return 2;
  }
  std::string out = argv[1];
  auto at = [&](const char* name) { return out + "/" + name; };
  bool ok = true;

  // The ball: a lit sphere, warm white.
  ok &= writeSprite(at("ball.png"), 32, [](double u, double v) {
    double a = disc(u, v, 32);
    double z = std::sqrt(std::max(0.0, 1 - u * u - v * v));
    double light = clamp01(0.25 + 0.75 * (-0.45 * u - 0.55 * v + 0.7 * z));
    double shine = std::pow(clamp01(-0.4 * u - 0.5 * v + 0.77 * z), 24);
    return Rgba{light + shine, 0.85 * light + shine, 0.55 * light + shine, a};
  });
  // A peg: a flat disc with a bright rim, tinted by the game with gl.Color.
  ok &= writeSprite(at("peg.png"), 32, [](double u, double v) {
    double d = std::sqrt(u * u + v * v);
    double rim = clamp01(1 - std::fabs(d - 0.8) * 6);
    double c = 0.7 + 0.3 * rim;
    return Rgba{c, c, c, disc(u, v, 32)};
  });
  // A soft radial glow for hits and the aim marker.
  ok &= writeSprite(at("glow.png"), 64, [](double u, double v) {
    double d = std::sqrt(u * u + v * v);
    double a = d >= 1 ? 0 : std::pow(1 - d, 2);
    return Rgba{1, 1, 1, a};
  });

  // Peg hit: a short high plink.
  ok &= writeWav(at("plink.wav"), tone(0.18, [](double t) { return 0.5 * pluck(t, 1318.5, 28); }));
  // Ball into a well: two rising notes.
  ok &= writeWav(at("well.wav"), tone(0.5, [](double t) {
                   return 0.4 * (pluck(t, 659.3, 8) + pluck(t - 0.08, 987.8, 7));
                 }));
  // A ball leaves the dropper.
  ok &= writeWav(at("drop.wav"), tone(0.12, [](double t) {
                   return 0.5 * std::exp(-t * 40) * std::sin(2 * kPi * (220 + 600 * t) * t);
                 }));
  // End of a round: a falling arpeggio.
  ok &= writeWav(at("round_end.wav"), tone(1.2, [](double t) {
                   const double notes[] = {1046.5, 784.0, 659.3, 523.3};
                   double s = 0;
                   for (int i = 0; i < 4; ++i) s += pluck(t - 0.15 * i, notes[i], 4);
                   return 0.3 * s;
                 }));
  // The background tone: a soft chord whose frequencies fit whole cycles into
  // the four seconds, so the loop has no seam.
  ok &= writeWav(at("drone.wav"), tone(4.0, [](double t) {
                   double swell = 0.75 + 0.25 * std::sin(2 * kPi * 0.25 * t);
                   return 0.12 * swell *
                          (std::sin(2 * kPi * 110 * t) + 0.6 * std::sin(2 * kPi * 165 * t) +
                           0.35 * std::sin(2 * kPi * 220.5 * t));
                 }));

  if (argc == 3) ok &= writeIcon(argv[2]);

  if (!ok) {
    std::fprintf(stderr, "make_assets: could not write into %s: %s\n", out.c_str(), SDL_GetError());
    return 1;
  }
  return 0;
}
