#include "platform/image.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstring>

// Null, with the reason in why when asked for.
static Image* failed(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return nullptr;
}

Image* Image::Load(const InputStream& stream, std::string* why) {
  static const bool png_ready = (IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) != 0;
  if (!png_ready) return failed(why, std::string("no PNG decoder: ") + IMG_GetError());
  SDL_RWops* rw = SDL_RWFromFile(stream.path().c_str(), "rb");
  if (!rw) return failed(why, SDL_GetError());
  // Only PNG files: the decoder would take other formats by their magic
  // numbers, but the game's images are PNG and nothing else is promised.
  if (!IMG_isPNG(rw)) {
    SDL_RWclose(rw);
    return failed(why, "not a PNG file");
  }
  SDL_Surface* decoded = IMG_LoadPNG_RW(rw);
  SDL_RWclose(rw);
  if (!decoded) return failed(why, IMG_GetError());
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(decoded);
  if (!rgba) return failed(why, SDL_GetError());
  Image* image = new Image;
  image->width_ = rgba->w;
  image->height_ = rgba->h;
  image->pixels_.resize(static_cast<size_t>(rgba->w) * rgba->h * 4);
  SDL_LockSurface(rgba);
  const size_t row = static_cast<size_t>(rgba->w) * 4;
  for (int y = 0; y < rgba->h; ++y)
    std::memcpy(&image->pixels_[y * row],
                static_cast<const unsigned char*>(rgba->pixels) + y * rgba->pitch, row);
  SDL_UnlockSurface(rgba);
  SDL_FreeSurface(rgba);
  return image;
}

Image::~Image() = default;
