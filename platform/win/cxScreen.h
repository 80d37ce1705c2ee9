// The program's view of the desktop: the global screen object and the
// screen's pixels per inch, by which drawn sizes scale (divided by 96).
// Installs the vertical pixels per inch as the platform's source
// (GetScreenPixelsPerInch).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/SysObj.h"
#include "winport/wingeometry.h"

namespace cv {

class TScreen : public TRefObject {
 public:
  // Horizontal in x, vertical in y; asked from the system once, then kept.
  POINT GetPixelsPerInch();

 private:
  // 0 until first asked.
  std::atomic<int32_t> pixelsPerInchX_;
  std::atomic<int32_t> pixelsPerInchY_;
};

// The global screen, made on first use and freed when the unit finalises.
TScreen* GetScreen();

}  // namespace cv
