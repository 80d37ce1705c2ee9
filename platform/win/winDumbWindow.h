// The hidden device window: a hidden top-level window of the class
// "TDumbWindow" that the Direct3D device and the sound output need as their
// device or cooperative-level window. It is never shown, so it never
// becomes a window on the screen.
#pragma once

#include "core/SysObj.h"
#include "platform/win/winWndAPI.h"

namespace cv {

// What a platform window's WndProc receives; result is what its window
// procedure returns, 0 unless set.
struct TWinMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result;
};

class TDumbWindow : public TRefObject {
 public:
  // Registers the class once and makes the window when there is none.
  void CreateHandle();
  // Makes the window if needed and places it, hidden and not activated.
  void SetBoundsHidden(const RECT& rect);
  // The base hands the message to the default procedure.
  virtual void WndProc(TWinMessage& message);
  HWND Handle() const { return handle_; }

 protected:
  void Dispose() override;

 private:
  friend LRESULT DumbCreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  int32_t HandleMessage(TWndMessage& message);

  HWND handle_;
  HWND handleCopy_;
  WNDPROC previous_;
};

}  // namespace cv
