/*
 * Holds the process-wide formats and lookup hooks, all null until assigned from outside, and a
 * converter lookup that asserts instead of answering null.
 */
#include "imaging/cvPixelFormat.h"

#include "core/cvUTF8.h"
#include "core/cxExceptions.h"

namespace cv {

TPixelFormat* Y8;
TPixelFormat* A8;
TPixelFormat* R8G8B8;
TPixelFormat* A8R8G8B8;
TPixelFormat* A16R16G16B16;
TPixelFormat* B8G8R8;
TPixelFormat* A8B8G8R8;
TPixelFormat* B5G6R5;
TPixelFormat* B5G5R5X1;
TPixelFormat* X8B8G8R8;
TPixelFormat* A8r8g8b8;
TPixelFormat* A8b8g8r8;

TPixelFormatByNameFunc PixelFormatByName;
TPixelConverterForFunc PixelConverterFor;

// PixelConverterFor must be set before this is called. A null format appears as "nil" in the
// message.
TPixelConverter* RequirePixelConverter(TPixelFormat* dest, TPixelFormat* source) {
  if (TPixelConverter* converter = PixelConverterFor(dest, source)) return converter;
  auto nameOf = [](TPixelFormat* format) { return format ? Utf8ToUtf16(format->Name) : std::u16string(u"nil"); };
  AssertFailure(u"No pixel converter from " + nameOf(source) + u" to " + nameOf(dest), u"cvPixelFormat", __LINE__);
}

}  // namespace cv
