/*
 * Implements three child windows, mostly by handling their messages directly. The label turns a
 * press and release inside itself into a click, holding the mouse capture in between. The image
 * panel keeps the loaded picture and a copy fitted to its client area; the copy is built at a
 * paint, reused by later ones, and dropped when the panel is resized or cleared.
 */
#include "platform/win/winCommonControls.h"

#include "core/cxExceptions.h"
#include "imaging/FastDIB.h"
#include "imaging/cvImage.h"
#include "imaging/winImageUtils.h"
#include "winport/comctl32/comctl32.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_cursors.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_sysparams.h"

namespace cv {

namespace {

constexpr const char16_t* kStaticClass = u"STATIC";

struct CommonControlsUnit {
  CommonControlsUnit() { InitCommonControls(); }
};

CommonControlsUnit commonControlsUnit;

// A system colour holds red in its low byte, while TFColor is filled blue first.
TFColor ButtonFace() {
  DWORD c = GetSysColor(COLOR_BTNFACE);
  return TFColor{GetBValue(c), GetGValue(c), GetRValue(c)};
}

void FillFace(HDC dc, const RECT& rect) {
  if (rect.left >= rect.right || rect.top >= rect.bottom) return;
  HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  FillRect(dc, &rect, face);
  DeleteObject(face);
}

}  // namespace

namespace winCommonControls {

void TWinLabel::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.width = kDefaultWidth;
  params.height = kDefaultHeight;
  params.exStyle |= WS_EX_TRANSPARENT;
}

// The null instance finds the system's own class; the program's module is tried only when that
// fails.
void TWinLabel::FillWindowClass(WNDCLASSW& windowClass) {
  if (!GetClassInfoW(nullptr, kStaticClass, &windowClass) &&
      !GetClassInfoW(GetModuleHandleW(nullptr), kStaticClass, &windowClass))
    RaiseLastSystemError();
}

void TWinLabel::WndProc(TWinMessage& message) {
  // Answering 1 claims the erase is done, so no background is painted behind the label.
  if (message.message == WM_ERASEBKGND) {
    message.result = 1;
    return;
  }
  TWinControl::WndProc(message);
  HWND window = message.window;
  if (message.message == WM_LBUTTONDOWN) {
    SetCapture(window);
  } else if (message.message == WM_LBUTTONUP) {
    // Read before ReleaseCapture, after which this window no longer holds the capture.
    bool held = GetCapture() == window;
    if (held) ReleaseCapture();
    // The halves are signed: capture also delivers releases from outside the window, where 0xFFFB
    // means x = -5, not 65531.
    POINT p{static_cast<int16_t>(message.lParam & 0xFFFF), static_cast<int16_t>((message.lParam >> 16) & 0xFFFF)};
    RECT client{};
    GetClientRect(window, &client);
    bool inside = p.x >= client.left && p.x < client.right && p.y >= client.top && p.y < client.bottom;
    if (held && inside && OnClick) OnClick(ClickData, this);
  }
}

void TWinPanel::FillWindowClass(WNDCLASSW& windowClass) {
  windowClass = WNDCLASSW{};
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = &DefWindowProcW;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
}

bool TImagePanel::LoadPicture(const std::u16string& path) {
  Clear();
  try {
    // Clear has already invalidated the window, and the paint that follows later shows the new
    // picture. A failed load leaves the panel empty.
    picture_ = LoadImageFromFile(path);
  } catch (const Exception&) {
    picture_ = nullptr;
  }
  return picture_ != nullptr;
}

void TImagePanel::Clear() {
  cv::Free(picture_);
  picture_ = nullptr;
  cv::Free(fitted_);
  fitted_ = nullptr;
  if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
}

void TImagePanel::Dispose() {
  // The window goes first so that no paint arrives once the picture is freed.
  if (Handle()) GetWndAPI()->DestroyWindow(Handle());
  Clear();
  TWinPanel::Dispose();
}

void TImagePanel::Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  int32_t width = client.right - client.left, height = client.bottom - client.top;
  if (picture_ && width > 0 && height > 0) {
    if (!fitted_) fitted_ = CreateFittedDib(picture_, width, height, ButtonFace(), false, true);
    if (fitted_) {
      int32_t w = fitted_->Width(), h = fitted_->AbsHeight;
      // A 100 by 50 copy in a 100 by 80 panel gets x = 0 and y = 15, so the strips above and below
      // are each 15 rows high.
      int32_t x = (width - w) / 2, y = (height - h) / 2;
      if (h < height) {
        FillFace(dc, RECT{0, 0, width, y});
        FillFace(dc, RECT{0, y + h, width, height});
      }
      // The side strips span only the copy's rows, as the strips above and below already cover the
      // corners.
      if (w < width) {
        FillFace(dc, RECT{0, y, x, y + h});
        FillFace(dc, RECT{x + w, y, width, y + h});
      }
      fitted_->Draw(dc, x, y, w, h, 0, 0);
    }
  } else {
    FillFace(dc, paint.rcPaint);
  }
  EndPaint(window, &paint);
}

void TImagePanel::WndProc(TWinMessage& message) {
  switch (message.message) {
    case WM_SIZE:
      // The copy was fitted to the old size; the next paint builds another.
      cv::Free(fitted_);
      fitted_ = nullptr;
      InvalidateRect(message.window, nullptr, FALSE);
      TWinPanel::WndProc(message);
      return;
    case WM_PAINT:
      Paint(message.window);
      message.result = 0;
      return;
    case WM_ERASEBKGND: message.result = 1; return;
    default: TWinPanel::WndProc(message);
  }
}

}  // namespace winCommonControls
}  // namespace cv
