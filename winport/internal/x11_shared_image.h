// Inside the platform layer only: a window's pixels in memory that the X
// server reads itself (the MIT-SHM extension). A window buffer that lives
// in such memory reaches the screen without a copy of its own: the server
// takes the changed rectangle straight from it.
#pragma once

#include <cstdint>
#include <memory>

#include "winport/wingeometry.h"

struct SDL_Window;

namespace winport::video {

class SharedImage {
 public:
  // Memory for width x height pixels of X8R8G8B8 that the X server of an
  // SDL window shows in it; nil for a window of another video driver or
  // where the server cannot read shared memory (a remote display, no
  // extension, a visual of another layout). SDL's video thread only, as
  // every call below.
  static std::unique_ptr<SharedImage> Make(SDL_Window* window, int width, int height);
  ~SharedImage();
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Rows of Width() pixels, top-down, without a gap.
  uint32_t* Pixels() const { return pixels_; }
  // Shows the rectangle of the pixels at the same place of the window and
  // returns once the server has read them, so that they may change again.
  void Put(const RECT& rect);

 private:
  SharedImage() = default;
  struct Parts;
  std::unique_ptr<Parts> parts_;
  int width_ = 0;
  int height_ = 0;
  uint32_t* pixels_ = nullptr;
};

}  // namespace winport::video
