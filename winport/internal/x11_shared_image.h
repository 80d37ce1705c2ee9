// Inside the platform layer only: a window's pixels in memory that the X
// server reads itself (the MIT-SHM extension). A window buffer that lives
// in such memory reaches the screen without a copy of its own: the server
// takes the changed rectangle straight from it, while the program goes on.
// The image talks to the server through a connection of its own, so that
// whichever thread holds the buffer may wait for the server's reading.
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
  // extension, a visual of another layout). SDL's video thread.
  static std::unique_ptr<SharedImage> Make(SDL_Window* window, int width, int height);
  ~SharedImage();
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Rows of Width() pixels, top-down, without a gap.
  uint32_t* Pixels() const { return pixels_; }
  // Shows the rectangle of the pixels at the same place of the window; the
  // server reads them after the call returns. Put and Settle are called
  // under the lock of the buffer that lives in the image, one at a time.
  void Put(const RECT& rect);
  // Returns once the server has read what was put, so that the pixels may
  // change again.
  void Settle();
  // Settle for a buffer's writers: data is the image.
  static void SettleImage(void* data);

 private:
  SharedImage() = default;
  struct Parts;
  std::unique_ptr<Parts> parts_;
  int width_ = 0;
  int height_ = 0;
  uint32_t* pixels_ = nullptr;
  bool unread_ = false;
};

}  // namespace winport::video
