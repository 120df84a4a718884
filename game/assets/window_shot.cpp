// Saves what an X window shows as a PNG file, for machines that have no
// screenshot tool. Usage: window_shot WINDOW_ID OUTPUT.png
// The window is read from the X server ($DISPLAY) with XGetImage.
#include <SDL.h>
#include <SDL_image.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Position of the lowest set bit of a channel mask, and the channel's width.
void maskShape(unsigned long mask, int* shift, int* bits) {
  *shift = 0;
  *bits = 0;
  if (!mask) return;
  while (!(mask & 1)) {
    mask >>= 1;
    ++*shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++*bits;
  }
}

uint8_t channel(unsigned long pixel, unsigned long mask) {
  int shift, bits;
  maskShape(mask, &shift, &bits);
  if (!bits) return 0;
  unsigned long v = (pixel & mask) >> shift;
  return static_cast<uint8_t>(v * 255 / ((1ul << bits) - 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WINDOW_ID OUTPUT.png\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "window_shot: cannot open the X display\n");
    return 1;
  }
  Window w = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  XWindowAttributes attr;
  if (!XGetWindowAttributes(d, w, &attr)) {
    std::fprintf(stderr, "window_shot: no window %s\n", argv[1]);
    return 1;
  }
  XImage* img = XGetImage(d, w, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
  if (!img) {
    std::fprintf(stderr, "window_shot: cannot read window %s\n", argv[1]);
    return 1;
  }
  SDL_Surface* s =
      SDL_CreateRGBSurfaceWithFormat(0, attr.width, attr.height, 24, SDL_PIXELFORMAT_RGB24);
  for (int y = 0; y < attr.height; ++y) {
    auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
    for (int x = 0; x < attr.width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      row[3 * x + 0] = channel(p, img->red_mask);
      row[3 * x + 1] = channel(p, img->green_mask);
      row[3 * x + 2] = channel(p, img->blue_mask);
    }
  }
  int rc = IMG_SavePNG(s, argv[2]) == 0 ? 0 : 1;
  if (rc) std::fprintf(stderr, "window_shot: cannot write %s: %s\n", argv[2], SDL_GetError());
  SDL_FreeSurface(s);
  XDestroyImage(img);
  XCloseDisplay(d);
  return rc;
}
