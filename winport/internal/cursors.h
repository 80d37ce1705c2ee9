// Inside the platform layer only: cursor objects. A system cursor has its
// IDC_ id; a colour cursor has premultiplied-free B, G, R, A pixels and a hot
// spot. The back end makes its own cursor from one on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "winport/internal/handles.h"
#include "winport/user32/user32_windows.h"

namespace winport {

class Cursor : public KernelObject {
 public:
  WORD systemId = 0;
  int width = 0;
  int height = 0;
  int hotX = 0;
  int hotY = 0;
  // Straight (not premultiplied) alpha, rows top-down.
  std::vector<uint32_t> pixels;
  bool shared = false;
  // The back end's cursor and how to free it.
  std::mutex lock;
  void* video = nullptr;
  void (*freeVideo)(void*) = nullptr;
  ~Cursor() override {
    if (video && freeVideo) freeVideo(video);
  }
};

std::shared_ptr<Cursor> LookupCursor(HCURSOR cursor);

}  // namespace winport
