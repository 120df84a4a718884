// Reading back the picture the window shows, from the X server: the one
// copy of the last frame shown while the back buffer holds part of the next.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/window.h"

bool KeshWindow::ReadShownPicture(std::vector<uint32_t>* bgra) const {
  // A window that shows the frame scaled does not hold its pixels.
  if (!sdl_ || offscreen_) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl_, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  XImage* image =
      XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, static_cast<unsigned>(width_),
                static_cast<unsigned>(height_), AllPlanes, ZPixmap);
  if (!image) return false;
  bool ok = image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
            image->blue_mask == 0xff && image->width == width_ && image->height == height_;
  if (ok) {
    bgra->resize(static_cast<size_t>(width_) * height_);
    // OpenGL's order: the bottom row first.
    for (int y = 0; y < height_; ++y) {
      uint32_t* row = bgra->data() + static_cast<size_t>(height_ - 1 - y) * width_;
      for (int x = 0; x < width_; ++x)
        row[x] = 0xff000000u | static_cast<uint32_t>(XGetPixel(image, x, y));
    }
  }
  XDestroyImage(image);
  return ok;
}
