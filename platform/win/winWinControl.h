// The base of the few native child windows the program makes (the 3D
// device's panel, the labels and picture panels of the classic file
// dialog): a window of the control's own class, subclassed so that the
// control's WndProc sees every message, keeping the font it is given.
#pragma once

#include <string>

#include "core/SysObj.h"
#include "platform/win/winDumbWindow.h"
#include "winport/gdi32/gdi32_fonts.h"

namespace cv {

struct TCreateParams {
  std::u16string caption;
  DWORD style;
  DWORD exStyle;
  int32_t x, y, width, height;
  void* param;
  WNDCLASSW windowClass;
  std::u16string className;
};

class TWinControl : public TRefObject {
 public:
  explicit TWinControl(HWND parent);
  // Runs after the outermost constructor (New does this), so the control's
  // own class fills the window class: makes the window as a child of parent,
  // of the window class named after the control's class, and takes the
  // parent's font.
  void AfterConstruction();

  // Raises the system error when no window results.
  void CreateHandle(HWND parent);
  void SetParentWindow(HWND parent);
  void SetBounds(const RECT& rect);
  RECT GetBoundsRect();
  void SetText(const std::u16string& text);
  void SetVisible(bool visible);
  HWND Handle() const { return handle_; }
  HFONT Font() const { return font_; }

  // The base: all zero with WS_CHILD.
  virtual void CreateParams(TCreateParams& params);
  // Fills the class record: at least the window procedure, which becomes
  // the control's default procedure.
  virtual void FillWindowClass(WNDCLASSW& windowClass) = 0;
  virtual void WndProc(TWinMessage& message);

 protected:
  void Dispose() override;

 private:
  friend LRESULT SharedControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  int32_t HandleMessage(TWndMessage& message);

  HWND parent_;
  HWND handle_;
  HFONT font_;
  WNDPROC defaultProc_;
  WNDPROC previous_;
  std::u16string className_;
};

}  // namespace cv
