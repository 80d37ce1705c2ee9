// Feeds arbitrary bytes to the reader of GetGlyphOutlineW's polygon and
// curve records: a buffer it accepts must give a path that starts with a
// move to; any other buffer must stop with the assertion.
#include <cstdint>
#include <cstdlib>

#include "core/cxExceptions.h"
#include "text/winTextVectorizer.h"

using namespace cv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPath path;
  try {
    ReadGlyphOutline(data, size, path);
  } catch (const EAssertionFailed&) {
    return 0;
  }
  if (size > 0 && (path.Count == 0 || path.Points[0].Kind != kPathMove)) std::abort();
  if (size == 0 && path.Count != 0) std::abort();
  return 0;
}
