/*
 * Keeps device-independent bitmaps in memory and presents them as TDibBitmap pictures. The sizing
 * methods of TFastDIB end in SetSizeEx, which frees the old memory, takes new memory from the
 * caller, a GDI section, the page allocator or a vector, and refills Rows with one pointer per row
 * in memory order. RLE decoding, drawing and wrapping build on that state, so a size must be set
 * first. ImageRow translates rows counted from the top of the picture into Rows. A maker in the
 * bitmap maker chain creates DIB-backed bitmaps on request.
 */
#include "imaging/FastDIB.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32_memory.h"
#include "winport/user32/user32_dc.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"FastDIB";
constexpr int32_t kScreenDepth16 = 16;
constexpr int32_t kScreenDepth32 = 32;
constexpr int32_t kDefault16Bits = 5;
constexpr int32_t kDefault32Bits = 8;
constexpr int32_t kWideGreenBits = 6;
// 100 is a multiple of 4 but not of 8: six bits hold it exactly, while dropping its three low bits
// leaves 96.
constexpr BYTE kProbeGreen = 100;
// Row sizes beyond this are refused: no pixel memory is made for them.
constexpr int64_t kMaxDibBytes = int64_t(1) << 31;
// DIBs this big take whole pages of their own from the kernel.
constexpr int64_t kLargeDibBytes = int64_t(1) << 20;

constexpr uint8_t kRleEscape = 0;
constexpr uint8_t kRleEndOfLine = 0;
constexpr uint8_t kRleEndOfBitmap = 1;
constexpr uint8_t kRleDelta = 2;

// Bytes per row, padded to a multiple of 4; -1 marks an unsupported depth. A 24-bit row of 5
// pixels needs 15 bytes and takes 16. The 64-bit arithmetic keeps wide rows from overflowing.
int64_t RowBytes(int64_t w, int32_t depth) {
  switch (depth) {
    case 1: return ((w + 7) / 8 + 3) & ~int64_t(3);
    case 4: return ((4 * w + 7) / 8 + 3) & ~int64_t(3);
    case 8: return ((8 * w + 31) & ~int64_t(31)) / 8;
    case 16: return ((16 * w + 31) & ~int64_t(31)) / 8;
    case 24: return (3 * w + 3) & ~int64_t(3);
    case 32: return 4 * w;
    default: return -1;
  }
}

int32_t CountBits(uint32_t value) { return static_cast<int32_t>(__builtin_popcount(value)); }

// 32 bits need their own case, because shifting a 32-bit value by 32 is undefined.
uint32_t LowMask(int32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << bits) - 1; }

void DeleteGdi(HGDIOBJ& object) {
  // The handle is cleared as it is handed over, so a second call does nothing.
  if (object) DeleteObject(std::exchange(object, nullptr));
}

// Pixels of RLE data land through this, which drops those outside the rows.
class RleWriter {
 public:
  RleWriter(TFastDIB* dib, int32_t bitsPerPixel) : dib_(dib), bits_(bitsPerPixel) {}
  bool Done() const { return y >= dib_->AbsHeight; }
  void Put(uint8_t value) {
    if (!Done() && x >= 0 && x < dib_->Width()) {
      uint8_t* row = dib_->Rows[static_cast<size_t>(y)];
      if (bits_ == 8) {
        row[x] = value;
      } else {
        uint8_t& byte = row[x / 2];
        // The pixel at an even x is the high half of its byte: writing 5 at x = 0 over 0xAB gives
        // 0x5B.
        byte = x % 2 == 0 ? static_cast<uint8_t>((byte & 0x0F) | (value << 4)) : static_cast<uint8_t>((byte & 0xF0) | (value & 0x0F));
      }
    }
    // Advances for dropped pixels too, so a run past the right edge does not wrap into the next
    // row.
    ++x;
  }
  int64_t x = 0;
  // Counts rows in memory order, so 0 is the bottom row of a bottom-up DIB.
  int64_t y = 0;

 private:
  TFastDIB* dib_;
  int32_t bits_;
};

// Shared walk of RLE8 and RLE4 data; nibbles says whether a value byte
// holds two 4-bit pixels.
void DecodeRle(TFastDIB* dib, std::span<const uint8_t> data, bool nibbles) {
  // The DIB must already be sized to the matching depth and have rows; the decoder makes no memory
  // itself.
  if (dib->Depth() != (nibbles ? 4 : 8) || dib->Rows.empty()) AssertFailure(u"", kUnit, __LINE__);
  RleWriter out(dib, nibbles ? 4 : 8);
  size_t pos = 0;
  // In nibble mode a run alternates the two halves of its byte: five pixels of 0x12 are 1, 2, 1,
  // 2, 1.
  auto pixelOf = [&](uint8_t byte, int64_t i) {
    return nibbles ? static_cast<uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte;
  };
  // Codes come in pairs of bytes, so a single byte left at the end is ignored.
  while (pos + 2 <= data.size() && !out.Done()) {
    uint8_t count = data[pos], value = data[pos + 1];
    pos += 2;
    if (count != kRleEscape) {
      for (int64_t i = 0; i < count; ++i) out.Put(pixelOf(value, i));
      continue;
    }
    // Ending a line leaves its remaining pixels as they were; nothing is filled in.
    if (value == kRleEndOfLine) {
      out.x = 0;
      ++out.y;
    } else if (value == kRleEndOfBitmap) {
      return;
    } else if (value == kRleDelta) {
      if (pos + 2 > data.size()) return;
      out.x += data[pos];
      out.y += data[pos + 1];
      pos += 2;
    } else {
      // Values from 3 up announce that many literal pixels, padded to an even number of bytes.
      // Five 4-bit pixels take 3 bytes and pos moves by 4.
      size_t bytes = nibbles ? (value + 1u) / 2 : value;
      for (int64_t i = 0; i < value; ++i) {
        size_t at = pos + static_cast<size_t>(nibbles ? i / 2 : i);
        // Data cut off inside a literal run ends the decoding; pixels already placed stay.
        if (at >= data.size()) return;
        out.Put(pixelOf(data[at], i));
      }
      pos += bytes + (bytes & 1);
    }
  }
}

// Declared ahead because the link below needs the function, and the function hands requests on
// through the link.
TBitmap* MakeDibBitmap(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass bitmapClass,
                       TBitmap* source, TProgressHook progress);

// The priority constructs this link before objects that have none, in other units as well.
__attribute__((init_priority(212))) TBitmapMakerLink fastDibMaker(MakeDibBitmap);

bool IsDibFormat(TPixelFormat* format) {
  if (!format) return false;
  if (format->BitsPerPixel == 16) return format == B5G6R5 || format == B5G5R5X1;
  // The depth is tested first because PixelFormatForDibDepth asserts on depths it does not know.
  switch (format->BitsPerPixel) {
    case 8: case 24: case 32: return PixelFormatForDibDepth(format->BitsPerPixel) == format;
    default: return false;
  }
}

TBitmap* MakeDibBitmap(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass bitmapClass,
                       TBitmap* source, TProgressHook progress) {
  // Requests for another bitmap class or a format that no DIB depth stands for go to the next
  // maker in the chain.
  if (bitmapClass != &TDibBitmap::ClassInfo || !IsDibFormat(format))
    return fastDibMaker.HandOn(width, height, format, bitmapClass, source, progress);
  auto* dib = New<TFastDIB>();
  // The field widths must be given here, since SetSize at depth 16 would lay out five bits for
  // each colour.
  if (format == B5G6R5)
    dib->SetSizeEx(nullptr, width, height, 16, kDefault16Bits, kWideGreenBits, kDefault16Bits);
  else
    dib->SetSize(width, height, format->BitsPerPixel);
  // A grey format needs a palette in which entry i is grey level i, so that a pixel's index is
  // also its brightness.
  if (format == Y8)
    for (int32_t i = 0; i < kDibColorEntries; ++i) {
      auto level = static_cast<BYTE>(i);
      dib->Colors[i] = RGBQUAD{level, level, level, 0};
    }
  auto* bitmap = New<TDibBitmap>(dib, true, format);
  bitmap->Progress = progress;
  if (source) bitmap->CopyFrom(source);
  return bitmap;
}

}  // namespace

TFastDIB::TFastDIB() {
  Info.Header.biSize = sizeof(BITMAPINFOHEADER);
  Info.Header.biPlanes = 1;
  // Colors points into Info, so palette changes made through it stay behind the header that is
  // handed to GDI.
  Colors = Info.Colors;
  UseSection = true;
}

// y counts from the top of the picture. With a positive height the bottom row comes first in
// memory, so row 0 of a DIB 10 high is Rows[9]. The range is not checked: y must lie in
// 0..AbsHeight - 1 and Rows must be filled.
uint8_t* TFastDIB::ImageRow(int32_t y) const {
  size_t row = static_cast<size_t>(Info.Header.biHeight < 0 ? y : AbsHeight - 1 - y);
  return Rows[row];
}

// Releases what the DIB owns and merely forgets what it was lent. Rows is left alone and then
// points at released memory, so callers must clear or refill it.
void TFastDIB::FreeResources() {
  // The DC goes first, because GDI does not delete a bitmap that is still selected into one.
  if (DC && OwnsDC) DeleteDC(DC);
  DC = nullptr;
  if (Handle && OwnsHandle) DeleteObject(Handle);
  Handle = nullptr;
  for (auto& object : Objects) DeleteGdi(object);
  memory_.clear();
  // Clearing alone would keep the capacity, so the vector is also asked to give its memory back.
  memory_.shrink_to_fit();
  if (block_) VirtualFree(block_, 0, MEM_RELEASE);
  block_ = nullptr;
  Bits = nullptr;
  OwnsDC = OwnsHandle = OwnsBits = false;
}

void TFastDIB::Dispose() {
  FreeResources();
  Rows.clear();
  TRefObject::Dispose();
}

void TFastDIB::SetSize(int32_t width, int32_t height, int32_t depth) { SetSizeEx(nullptr, width, height, depth, 0, 0, 0); }

// Sends SetSizeEx to the ToFill allocators for this call alone; the flag is reset on both ways out
// so that a later SetSize does not inherit it. An unchanged size still keeps the old memory and
// pixels.
void TFastDIB::SetSizeToFill(int32_t width, int32_t height, int32_t depth) {
  toFill_ = true;
  try {
    SetSizeEx(nullptr, width, height, depth, 0, 0, 0);
  } catch (...) {
    toFill_ = false;
    throw;
  }
  toFill_ = false;
}

// A negative height means top-down rows. Memory passed in bits stays the caller's and must hold
// all the padded rows. If no memory can be made, Bits is null and Rows is empty while the header
// already shows the new size, so test Bits before touching pixels.
void TFastDIB::SetSizeEx(uint8_t* bits, int32_t width, int32_t height, int32_t depth, int32_t redBits,
                         int32_t greenBits, int32_t blueBits) {
  if (depth == 0) {
    HDC screen = GetDC(nullptr);
    depth = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    if (depth == kScreenDepth16) {
      redBits = kDefault16Bits;
      greenBits = ProbeScreenGreenBits();
      blueBits = kDefault16Bits;
    } else if (depth == kScreenDepth32) {
      redBits = greenBits = blueBits = kDefault32Bits;
    }
  }
  // Depth 15 is stored as 16 bits per pixel. Zeroing the widths leads to the plain 5-5-5 layout
  // below.
  if (depth == 15) {
    depth = 16;
    redBits = greenBits = blueBits = 0;
  }
  int64_t rowBytes = RowBytes(width, depth);
  if (rowBytes < 0 || width < 0) AssertFailure(u"", kUnit, __LINE__);
  DWORD compression = BI_RGB;
  if (redBits || greenBits || blueBits) {
    compression = BI_BITFIELDS;
  } else if (depth == 16) {
    redBits = greenBits = blueBits = kDefault16Bits;
  } else if (depth == 32) {
    redBits = greenBits = blueBits = kDefault32Bits;
  }
  // Blue takes the lowest bits, then green, then red. Widths 5, 6, 5 give the masks 0x001F, 0x07E0
  // and 0xF800, which occupy the first three colour entries, where GDI looks for them with
  // BI_BITFIELDS.
  if (depth == 16 || depth == 32) {
    uint32_t blue = LowMask(blueBits);
    uint32_t green = LowMask(blueBits + greenBits) & ~blue;
    uint32_t red = LowMask(blueBits + greenBits + redBits) & ~(blue | green);
    std::memcpy(&Colors[0], &red, 4);
    std::memcpy(&Colors[1], &green, 4);
    std::memcpy(&Colors[2], &blue, 4);
  }
  BITMAPINFOHEADER& h = Info.Header;
  // The same size and layout keep the memory and its pixels, and OnChange is not called. The
  // height is compared with its sign, so turning the row order over rebuilds the DIB.
  if (!bits && Bits && h.biWidth == width && h.biHeight == height && h.biBitCount == depth && RedBits == redBits &&
      GreenBits == greenBits && BlueBits == blueBits)
    return;
  h.biWidth = width;
  h.biHeight = height;
  h.biBitCount = static_cast<WORD>(depth);
  h.biCompression = compression;
  AbsHeight = height < 0 ? -height : height;
  RedBits = static_cast<uint8_t>(redBits);
  GreenBits = static_cast<uint8_t>(greenBits);
  BlueBits = static_cast<uint8_t>(blueBits);
  // Left shift that widens a field to 8 bits: 5 bits give 3, 6 give 2, and 8 or more give 0.
  auto shiftOf = [](int32_t bits) { return static_cast<uint8_t>(bits > 7 ? 0 : 8 - bits); };
  RedShift = shiftOf(redBits);
  GreenShift = shiftOf(greenBits);
  BlueShift = shiftOf(blueBits);
  // Bit positions of the fields in a pixel; with 5-6-5, green starts at bit 5 and red at bit 11.
  GreenPos = static_cast<uint8_t>(blueBits);
  RedPos = static_cast<uint8_t>(blueBits + greenBits);
  int64_t imageBytes = rowBytes * AbsHeight;
  bool fits = imageBytes <= kMaxDibBytes;
  BytesPerLine = fits ? static_cast<int32_t>(rowBytes) : 0;
  // Padding bytes at the end of a row: a 24-bit row of 5 pixels has 16 - 15 = 1.
  Gap = fits ? static_cast<int32_t>(rowBytes - (int64_t(width) * depth + 7) / 8) : 0;
  h.biSizeImage = fits ? static_cast<DWORD>(imageBytes) : 0;
  // A DC that held the old section would draw stale pixels, so the old
  // resources go also when the caller brings its own memory.
  FreeResources();
  Rows.clear();
  if (bits) {
    Bits = bits;
  } else if (fits && imageBytes > 0 && UseSection) {
    void* sectionBits = nullptr;
    // The colour table must directly follow the header in Info, because GDI reads the two as one
    // BITMAPINFO.
    const auto* info = reinterpret_cast<const BITMAPINFO*>(&Info);
    Handle = toFill_ ? winport::CreateDIBSectionToFill(nullptr, info, DIB_RGB_COLORS, &sectionBits)
                     : CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    if (Handle) {
      OwnsHandle = true;
      // A memory DC with the section selected lets Draw use BitBlt. Without one, Draw still works
      // from Bits.
      DC = CreateCompatibleDC(nullptr);
      OwnsDC = DC != nullptr;
      if (DC) SelectObject(DC, Handle);
      Bits = static_cast<uint8_t*>(sectionBits);
    }
  } else if (fits && imageBytes >= kLargeDibBytes) {
    const auto size = static_cast<SIZE_T>(imageBytes);
    block_ = toFill_ ? winport::VirtualAllocToFill(size)
                     : VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    Bits = static_cast<uint8_t*>(block_);
    OwnsBits = Bits != nullptr;
    // In fill mode the padding is cleared by hand, because whoever fills the pixels has no reason
    // to write these bytes.
    if (Bits && toFill_ && Gap > 0)
      for (int64_t i = 0; i < AbsHeight; ++i)
        std::memset(Bits + i * BytesPerLine + (BytesPerLine - Gap), 0, size_t(Gap));
  } else if (fits && imageBytes > 0) {
    try {
      memory_.assign(static_cast<size_t>(imageBytes), 0);
      Bits = memory_.data();
      OwnsBits = true;
    } catch (const std::bad_alloc&) {
      Bits = nullptr;
    }
  }
  // These pointers hold until the next rebuild; code that keeps copies must fetch them again.
  if (Bits)
    for (int32_t i = 0; i < AbsHeight; ++i) Rows.push_back(Bits + int64_t(i) * BytesPerLine);
  // Called after each rebuild, even one that got no memory, so a handler must check Bits.
  if (OnChange.Handler) OnChange.Handler(OnChange.UserData, this);
}

void TFastDIB::SetSizeFromInfo(const BITMAPINFO* info) {
  if (!info) AssertFailure(u"", kUnit, __LINE__);
  const BITMAPINFOHEADER& given = info->bmiHeader;
  // Only the entries that the header says follow it are read: palette
  // colours up to 8 bits per pixel, the three masks with bit fields.
  size_t entries = 0;
  if (given.biBitCount <= 8) {
    // A 4-bit image has 16 colours unless the header names fewer; a count of 0 or one too large
    // means the full 16.
    entries = size_t(1) << given.biBitCount;
    if (given.biClrUsed > 0 && given.biClrUsed < entries) entries = given.biClrUsed;
  } else if (given.biCompression == BI_BITFIELDS) {
    entries = 3;
  }
  RGBQUAD table[kDibColorEntries] = {};
  std::memcpy(table, info->bmiColors, entries * sizeof(RGBQUAD));
  uint32_t masks[3];
  std::memcpy(masks, table, sizeof masks);
  // The size check of SetSizeEx compares with the DIB as it was.
  BITMAPINFOHEADER previous = Info.Header;
  Info.Header = given;
  Info.Header.biSize = sizeof(BITMAPINFOHEADER);
  Info.Header.biWidth = previous.biWidth;
  Info.Header.biHeight = previous.biHeight;
  Info.Header.biBitCount = previous.biBitCount;
  DWORD compression = given.biCompression;
  if (compression == BI_RLE8 || compression == BI_RLE4)
    compression = (masks[0] || masks[1] || masks[2]) ? BI_BITFIELDS : BI_RGB;
  Info.Header.biCompression = compression;
  int32_t depth = given.biBitCount;
  int32_t red = 0, green = 0, blue = 0;
  if ((depth == 16 || depth == 32) && compression == BI_BITFIELDS) {
    // The widths alone are passed on; SetSizeEx builds the masks again from them. 0xF800, 0x07E0
    // and 0x001F give 5, 6 and 5.
    red = CountBits(masks[0]);
    green = CountBits(masks[1]);
    blue = CountBits(masks[2]);
  }
  // The palette must be in place before SetSizeEx, which creates the section from it and calls
  // OnChange. Copying the whole table also zeroes the entries the source did not supply.
  if (depth <= 8) std::memcpy(Colors, table, sizeof table);
  SetSizeEx(nullptr, given.biWidth, given.biHeight, depth, red, green, blue);
}

void TFastDIB::DecodeRLE8(std::span<const uint8_t> data) { DecodeRle(this, data, false); }
void TFastDIB::DecodeRLE4(std::span<const uint8_t> data) { DecodeRle(this, data, true); }

void TFastDIB::Draw(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sourceX, int32_t sourceY) {
  if (DC) {
    BitBlt(dc, x, y, w, h, DC, sourceX, sourceY, SRCCOPY);
    return;
  }
  if (!Bits) return;
  // Source rows count from the top here as with BitBlt; StretchDIBits
  // counts those of a bottom-up DIB from its bottom.
  int32_t ySource = Info.Header.biHeight < 0 ? sourceY : AbsHeight - sourceY - h;
  // For a bottom-up DIB of 100 rows, drawing 20 rows from source row 10 gives ySource 100 - 10 -
  // 20 = 70.
  StretchDIBits(dc, x, y, w, h, sourceX, ySource, w, h, Bits, reinterpret_cast<const BITMAPINFO*>(&Info),
                DIB_RGB_COLORS, SRCCOPY);
}

// Blends by copying the target area into a 24-bit DIB, mixing the source in row by row and copying
// the result back. Depths other than 32 carry no alpha and are drawn plainly.
void TFastDIB::DrawAlpha(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sourceX, int32_t sourceY) {
  if (Depth() != 32) {
    Draw(dc, x, y, w, h, sourceX, sourceY);
    return;
  }
  // The loops below index rows and pixels without checks, so the rectangle must first be clipped
  // to the source.
  if (!Bits || !ClipCopyRect(x, y, w, h, sourceX, sourceY, {x + w, y + h}, {Width(), AbsHeight})) return;
  TRef<TFastDIB> device = TRef<TFastDIB>::Adopt(New<TFastDIB>());
  device->SetSize(w, h, 24);
  if (!device->DC) return;
  BitBlt(device->DC, 0, 0, w, h, dc, x, y, SRCCOPY);
  for (int32_t i = 0; i < h; ++i) {
    // ImageRow on both sides pairs rows by their place in the picture, whichever way each DIB is
    // stored.
    const uint8_t* from = ImageRow(sourceY + i) + int64_t(sourceX) * 4;
    uint8_t* to = device->ImageRow(i);
    for (int32_t j = 0; j < w; ++j, from += 4, to += 3) {
      int32_t alpha = from[3];
      if (alpha == 0) continue;
      for (int c = 0; c < 3; ++c) {
        int32_t d = to[c];
        // With alpha 128, target 200 and source 100 the step is 128 * 100 / 256 = 50, giving 150.
        // Dividing by 256 would stop short of the source at alpha 255 (101 instead of 100), so
        // that case copies it.
        to[c] = static_cast<uint8_t>(alpha == 255 ? from[c]
                                                  : d - static_cast<int32_t>(std::floor(alpha * (d - from[c]) / 256.0)));
      }
    }
  }
  BitBlt(dc, x, y, w, h, device->DC, 0, 0, SRCCOPY);
}

// Writes a known green to a bitmap compatible with the screen and reads it back: a lower value
// means five bits kept it. An unreadable pixel counts as six bits.
int32_t ProbeScreenGreenBits() {
  HDC screen = GetDC(nullptr);
  HBITMAP probe = CreateCompatibleBitmap(screen, 1, 1);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ previous = SelectObject(dc, probe);
  SetPixel(dc, 0, 0, RGB(0, kProbeGreen, 0));
  COLORREF back = GetPixel(dc, 0, 0);
  // The probe must leave the DC before it can be deleted.
  SelectObject(dc, previous);
  DeleteDC(dc);
  DeleteObject(probe);
  ReleaseDC(nullptr, screen);
  return back != CLR_INVALID && GetGValue(back) < kProbeGreen ? kDefault16Bits : kWideGreenBits;
}

TPixelFormat* PixelFormatForDibDepth(int32_t depth) {
  switch (depth) {
    case 8: return Y8;
    case 15: return B5G5R5X1;
    case 16: return B5G6R5;
    case 24: return R8G8B8;
    case 32: return A8R8G8B8;
    default: AssertFailure(u"", kUnit, __LINE__);
  }
}

TPixelFormat* PixelFormatOfDib(const TFastDIB* dib) {
  // A 15-bit DIB reports depth 16, so the green width has to tell the two 16-bit formats apart.
  if (dib->Depth() == 16 && dib->GreenBits != kWideGreenBits) return B5G5R5X1;
  return PixelFormatForDibDepth(dib->Depth());
}

// MakeDibBitmap recognises the class by the address of this object, not by its name.
const TBitmapClassInfo TDibBitmap::ClassInfo = {u"TDibBitmap", &TSysBitmap::ClassInfo};

namespace {

// Lists the row pointers from the top of the picture down. A DIB without memory gives an empty
// list.
TScanLines DibLines(TFastDIB* dib, TPixelFormat* format) {
  if (!dib || !format || format->BitsPerPixel != dib->Depth())
    AssertFailure(u"Pixel Formats Not Compatible", kUnit, __LINE__);
  TScanLines lines(dib->Rows.size());
  for (int32_t i = 0; i < static_cast<int32_t>(lines.size()); ++i) lines[static_cast<size_t>(i)] = dib->ImageRow(i);
  // In a bottom-up DIB the next picture row lies one row lower in memory, so the first pointer
  // must exceed the second by BytesPerLine.
  if (dib->Info.Header.biHeight > 0 && lines.size() >= 2 && lines[0] - lines[1] != dib->BytesPerLine)
    AssertFailure(u"invalid pitch", kUnit, __LINE__);
  return lines;
}

}  // namespace

// The base starts empty and receives its rows once they have been checked. The rows point into the
// DIB: one that is not owned must outlive the bitmap, and resizing it leaves the rows stale.
TDibBitmap::TDibBitmap(TFastDIB* dib, bool ownsDib, TPixelFormat* format)
    : TSysBitmap({0, 0}, nullptr, {}, 0) {
  TScanLines lines = DibLines(dib, format);
  // The step from one picture row to the next, negative when the rows are stored bottom-up.
  int32_t pitch = dib->Info.Header.biHeight < 0 ? dib->BytesPerLine : -dib->BytesPerLine;
  // Without rows the width is 0 as well, so the bitmap does not claim pixels it lacks.
  TSize size{lines.empty() ? 0 : dib->Width(), static_cast<int32_t>(lines.size())};
  SetRows(size, format, std::move(lines), pitch);
  DIB = dib;
  OwnsDIB = ownsDib;
}

void TDibBitmap::Dispose() {
  // Clearing the pointer while freeing keeps a repeated Dispose from freeing the DIB twice.
  if (OwnsDIB) cv::Free(std::exchange(DIB, nullptr));
  TSysBitmap::Dispose();
}

TDibBitmap* WrapFastDIB(TFastDIB* dib, bool ownsDib) { return New<TDibBitmap>(dib, ownsDib, PixelFormatOfDib(dib)); }

// Depths 15 and 16 both give B5G5R5X1 here, since SetSize then uses five bits per colour. The
// returned bitmap owns its DIB.
TDibBitmap* CreateDibBitmap(int32_t width, int32_t height, int32_t depth) {
  auto* dib = New<TFastDIB>();
  dib->SetSize(width, height, depth);
  return WrapFastDIB(dib, true);
}

}  // namespace cv
