// The form services of drawn windows, and the function through which
// AllocForm makes them: each services object pairs with a drawn frame form
// whose root control hosts the content; it maps the form options onto the
// window, runs modal loops, shows popups without activation with a soft
// drop shadow and closes them when their owner is clicked or deactivated,
// sends keys to the topmost popup, and gives the controls the styles of
// the current theme at the display's scale.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvMethod.h"
#include "ui/toolkit/cvDrawFrameForm.h"
#include "ui/toolkit/cvFormServices.h"

namespace cv {

class TControlStyles;
class TDesktopChangeHook;
class TDirectBitmap;
class TDrawFormServices;
class TFormPosHelper;
class TList;
class TMenuServices;

// The shadow around popups: its width and its opacity (of 256).
constexpr int32_t kPopupShadowWidth = 8;
constexpr int32_t kPopupShadowOpacity = 64;

// An "A8R8G8B8" bitmap of the colour whose alpha ramps up over d pixels
// from every edge, with a transparent middle; all opaque for d < 1.
TDirectBitmap* MakeShadowBitmap(int32_t width, int32_t height, int32_t d, uint32_t color);
// The function AllocForm calls: the colour becomes the default form colour.
TFormServices* AllocDrawFormServices(int32_t kind, uint32_t color);

// Hosts a drawn window's content; paints nothing itself.
class TRootControl : public TFrameControl {
 public:
  TRootControl(TDrawFrame* frame, uint8_t theme);

  void GetPaintRect(TRect& rect) override;
  // The styles of its theme at the scale of its device, shared per theme.
  TControlStyles* GetStyles() override;

  uint8_t Theme;
  TControlStyles* Styles;

 protected:
  void Dispose() override;
};

class TServiceForm : public TDrawFrameForm {
 public:
  explicit TServiceForm(int32_t kind) : TDrawFrameForm(kind) {}

  void Changed(int32_t type) override;
  void DoAdjustBounds(TRect& rect) override;
  int32_t DoClose() override;
  void DoMouse(TShiftState shift, int32_t x, int32_t y, int32_t button, int32_t action) override;

  TRootControl* RootControl;
  TDrawFormServices* Services;
  TCvForm* ShadowForm;

 protected:
  void Dispose() override;
};

class TDrawFormServices : public TFormServices {
 public:
  explicit TDrawFormServices(int32_t kind);

  std::u16string GetCaption() override;
  void SetCaption(const std::u16string& caption) override;
  bool GetFormOption(int32_t option) override;
  void SetFormOption(int32_t option, bool value) override;
  void GetFormBounds(TRect& rect) override;
  void SetFormBounds(const TRect& rect) override;
  bool IsForeground() override;
  TMenuServices* GetMenuServices() override;
  void SetCursor(int32_t kind) override;
  uint8_t ShowModal(TFormServices* owner) override;
  void Update() override;
  bool ShowPopup(TFormServices* owner) override;
  void EndModal(uint8_t result) override;
  void GetRestoredBounds(TRect& rect) override;
  bool IsKeyDown(int32_t virtualKey) override;
  void UpdateLayered(TImage* image, double opacity, bool owned) override;
  void SetProgress(int32_t kind, double value) override;
  void SetInputMethod(bool focused, TPoint screenPoint, const TFontParams& font) override;

  // Closes the popups shown over this form, the newest first; true when
  // there was any.
  bool ClosePopups();
  // A popup's form was hidden: its shadow and its own popups go, and it
  // leaves its owner's list.
  void PopupHidden();
  void ReleaseShadow();
  int32_t PopupCount() const;

  TServiceForm* Form;
  TFormPosHelper* PosHelper;
  int32_t ModalResult;
  TList* Popups;
  TDrawFormServices* OwnerServices;
  uint8_t FullScreen;
  int32_t SavedBorderStyle;
  uint8_t SavedMaximized;
  TRect SavedBounds;
  TMenuServices* MenuServices;
  TDesktopChangeHook* DesktopHook;
  TMethod<void(TKeyboardData*)> KeyHandler;

 protected:
  void Dispose() override;

 private:
  void SetFullScreenState(bool on);
  void RouteKey(TKeyboardData* key);
  void DesktopChanged(TDesktopChangeHook* sender);
  void MenuChanged(TMenuServices* sender);
};

}  // namespace cv
