// Inside the platform layer only: GDI's objects. Bitmaps hold their pixels
// in the DIB layout (rows padded to 4 bytes, bottom-up unless made
// top-down); fonts hold their LOGFONTW and the face it was realised on;
// device contexts are memory DCs or the screen's, with the font and the
// text colours selected into them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/gdi32/gdi32_text.h"
#include "winport/internal/handles.h"
#include "winport/internal/window_surface.h"

namespace winport::gdi {

// GDI objects share the process's handle table with the kernel objects;
// every GDI call checks that a handle names an object of its own kind.
class Object : public KernelObject {};

class Bitmap : public Object {
 public:
  Bitmap() = default;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap() override;

  // Owns zero-filled pixels in the layout that info describes; false when
  // the layout is not one GDI accepts. With toFill the caller writes every
  // pixel before it reads one: only the padding at row ends is zeroed.
  bool Init(const BITMAPINFO* info, bool toFill = false);
  // Lays the bitmap over pixels that the caller keeps.
  bool View(const BITMAPINFO* info, const void* bits);

  int width = 0;
  int height = 0;
  int bitCount = 0;
  bool topDown = false;
  int stride = 0;
  uint8_t* bits = nullptr;
  RGBQUAD palette[256] = {};
  int paletteSize = 0;
  DWORD masks[3] = {};
  bool stock = false;
  HDC selectedInto = nullptr;

  // Row y counted from the top of the image.
  uint8_t* Row(int y) const { return bits + static_cast<ptrdiff_t>(topDown ? y : height - 1 - y) * stride; }
  COLORREF Read(int x, int y) const;
  void Write(int x, int y, COLORREF color);
  bool SameLayout(const Bitmap& other) const;

 private:
  bool Layout(const BITMAPINFO* info);
  std::vector<uint8_t> memory_;
  // The pixels of a big bitmap, from the large blocks.
  void* block_ = nullptr;
};

class RealizedFont;

class Font : public Object {
 public:
  LOGFONTW logFont{};
  bool stock = false;
  // Matched and realised on first use; nil when no face is installed.
  std::shared_ptr<RealizedFont> Realized();

 private:
  std::once_flag realizeOnce_;
  std::shared_ptr<RealizedFont> realized_;
};

// The font a DC holds until another is selected: bold, 16 pixels high, of
// the default family.
HFONT StockFont();

class Brush : public Object {
 public:
  COLORREF color = 0;
};

// A DC is used by one thread at a time, as on Windows.
class DC : public Object {
 public:
  bool screen = false;
  // A window DC draws into its window's part of the top-level buffer,
  // clipped to clip (client coordinates) when clipped is set.
  HWND window = nullptr;
  bool clipped = false;
  RECT clip{};
  HBITMAP bitmap = nullptr;
  HFONT font = StockFont();
  // Kept with the DC, so that a font deleted while selected still serves it.
  std::shared_ptr<Font> fontObject;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;

  // The realised font of the selected font.
  std::shared_ptr<RealizedFont> RealizedFontOf();
};

// The screen's depth in bits per pixel and its pixels per inch.
constexpr int kScreenBitsPerPixel = 24;
constexpr int kScreenPixelsPerInch = 96;

// The realised font selected into a DC, nil (with the last error set) when
// the handle is not a DC or no face could be had.
std::shared_ptr<RealizedFont> SelectedFontOf(HDC hdc);

// What a drawing call writes to or reads from: the bitmap of a memory DC,
// or a view over the visible part of a window DC's buffer, held locked
// while the target lives. A DC point p is bitmap point p + offset.
struct DrawTarget {
  std::shared_ptr<Bitmap> bitmap;
  POINT offset{};
  std::shared_ptr<WindowSurface> surface;
  std::unique_lock<std::mutex> held;
  // The buffer rectangle the view covers, marked changed when drawn.
  RECT area{};
  ~DrawTarget();
  void Changed();
};
// False for a screen DC, an unknown handle, or a window that is not shown.
bool TargetOf(HDC hdc, DrawTarget* target);
// The colour of a brush handle: a solid brush, or a system colour index + 1.
bool BrushColor(HBRUSH brush, COLORREF* color);

// SelectObject and DeleteObject for fonts; bitmaps.cpp hands them on.
HGDIOBJ SelectFont(DC& dc, HGDIOBJ object);
BOOL DeleteFont(HGDIOBJ object);

template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle) {
  return LookupHandleAs<T>(handle);
}

}  // namespace winport::gdi
