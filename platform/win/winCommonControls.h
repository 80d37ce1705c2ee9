// Three native child windows on the window-control base: a static text
// that reports clicks, a plain container, and a panel that shows one
// picture fitted and centred on the button face.
#pragma once

#include <string>

#include "platform/win/winWinControl.h"

namespace cv {

class TFastDIB;
class TImage;

// The unit's own namespace: the 3D layer's device panel is a TWinPanel too.
namespace winCommonControls {

class TWinLabel;

using TLabelClick = void (*)(void* userData, TWinLabel* label);

class TWinLabel : public TWinControl {
 public:
  static constexpr int32_t kDefaultWidth = 31;
  static constexpr int32_t kDefaultHeight = 13;

  explicit TWinLabel(HWND parent) : TWinControl(parent) {}
  void CreateParams(TCreateParams& params) override;
  // The system's "STATIC" class under the control's own name; a missing
  // class raises the system error.
  void FillWindowClass(WNDCLASSW& windowClass) override;
  void WndProc(TWinMessage& message) override;

  TLabelClick OnClick = nullptr;
  void* ClickData = nullptr;
};

class TWinPanel : public TWinControl {
 public:
  explicit TWinPanel(HWND parent) : TWinControl(parent) {}
  void FillWindowClass(WNDCLASSW& windowClass) override;
};

class TImagePanel : public TWinPanel {
 public:
  explicit TImagePanel(HWND parent) : TWinPanel(parent) {}
  // Clears the panel and loads the picture; true when it loaded.
  bool LoadPicture(const std::u16string& path);
  // Releases the picture and the fitted copy and repaints.
  void Clear();
  void WndProc(TWinMessage& message) override;

  TImage* Picture() const { return picture_; }
  // The picture fitted to the panel, made at the last paint; nil before.
  TFastDIB* FittedBitmap() const { return fitted_; }

 protected:
  void Dispose() override;

 private:
  void Paint(HWND window);
  TImage* picture_ = nullptr;
  TFastDIB* fitted_ = nullptr;
};

}  // namespace winCommonControls
}  // namespace cv
