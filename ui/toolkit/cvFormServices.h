// What drawn controls know of the window that hosts them: the abstract
// form services (caption, options, bounds and placement, modal runs, menus,
// cursor, minimum size, layered update, taskbar progress) found from any
// control through its root, the one registered function that makes new
// drawn windows by kind, and the base of the content that fills an owner
// control.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/SysObj.h"
#include "core/cvMethod.h"
#include "imaging/cvFloatGeometry.h"
#include "ui/toolkit/cvFrameControls.h"

namespace cv {

class TImage;
class TFormServices;
class TMenuDesc;
class TMenuServices;

// Form options.
constexpr int32_t kFormVisible = 0;
constexpr int32_t kFormMinimized = 1;
constexpr int32_t kFormMaximized = 2;
constexpr int32_t kFormFullScreen = 3;
constexpr int32_t kFormDrawn3D = 4;

// The theme of new windows (0 light, 1 dark) and the drawer kind of new
// drawn windows (0 system bitmap, 1 3D device); both 1 at start.
uint8_t GetCurrentTheme();
void SetCurrentTheme(uint8_t theme);
uint8_t GetNewFormDrawerKind();
void SetNewFormDrawerKind(uint8_t kind);

// Makes the services of a new window of that kind on the background colour.
using TAllocFormFunc = TFormServices* (*)(int32_t kind, uint32_t background);
TAllocFormFunc SetAllocFormFunc(TAllocFormFunc func);
// New services with the caller's reference; assertions without a
// registered function or when it makes nothing.
TFormServices* AllocForm(int32_t kind, bool applyDefaultBounds);
// The services of the control's window, or nil.
TFormServices* GetFormServices(TFrameControl* control);

// Attached to the root control's tags, so that any control finds its
// window's services.
class TRootTag : public TRefObject {
 public:
  explicit TRootTag(TFormServices* services) : Services(services) {}
  TFormServices* Services;

 protected:
  void Dispose() override;
};

class TFormServices : public TRefObject {
 public:
  explicit TFormServices(int32_t kind);

  virtual void SetRootControl(TFrameControl* control);
  virtual std::u16string GetCaption() = 0;
  virtual void SetCaption(const std::u16string& caption) = 0;
  virtual bool GetFormOption(int32_t option) = 0;
  virtual void SetFormOption(int32_t option, bool value) = 0;
  // The window rectangle in screen coordinates.
  virtual void GetFormBounds(TRect& rect) = 0;
  virtual void SetFormBounds(const TRect& rect) = 0;
  virtual bool IsForeground() = 0;
  virtual TMenuServices* GetMenuServices() { return nullptr; }
  virtual void SetCursor(int32_t kind) { Cursor = kind; }
  virtual void SetMinSize(TSize size) { MinSize = size; }
  // Runs the window modally over the owner's window; the modal result.
  virtual uint8_t ShowModal(TFormServices* owner) = 0;
  // Layout, painting and animation now.
  virtual void Update() = 0;
  // Shows the window without activating it; false when already visible.
  virtual bool ShowPopup(TFormServices* owner) = 0;
  virtual void EndModal(uint8_t result) = 0;
  virtual void GetRestoredBounds(TRect& rect) = 0;
  virtual void SetDefaultBounds();
  virtual void MoveTo(int32_t x, int32_t y);
  virtual void SetSize(int32_t w, int32_t h);
  virtual void SetClientSize(int32_t w, int32_t h);
  virtual void CenterInRect(const TRect& rect);
  virtual void CenterOnWorkArea();
  virtual void FitToMonitors(bool center);
  virtual bool IsKeyDown(int32_t virtualKey) = 0;
  // Shows the image (32-bit) as the window's layered content at an
  // opacity of 0..1; releases the image when owned.
  virtual void UpdateLayered(TImage* image, double opacity, bool owned);
  virtual void SetProgress(int32_t /*kind*/, double /*value*/) {}
  // Where the input method composes while a text control has the focus
  // (screen coordinates), and in which font; focused false moves it away.
  virtual void SetInputMethod(bool /*focused*/, TPoint /*screenPoint*/, const TFontParams& /*font*/) {}

  bool GetVisible() { return GetFormOption(kFormVisible); }
  TFormServices* Show();
  bool GetFullScreen() { return GetFormOption(kFormFullScreen); }
  void SetFullScreen(bool on);
  // The modal result; ModalOwner is set only while it runs.
  uint8_t ExecuteModal(TFormServices* owner);
  // The zero rectangle for nil services.
  static TRect GetBounds(TFormServices* services);
  // Hands the menu to the form's menu services to show later at (x, y);
  // false, releasing an owned menu, when that is not possible.
  static bool PopupMenu(TFormServices* services, TMenuDesc* menu, int32_t x, int32_t y, bool ownsMenu);

  TFrameControl* RootControl;
  TRootTag* RootTag;
  uint8_t Kind;
  TFormServices* ModalOwner;
  TSize MinSize;
  int32_t Cursor;
  uint8_t FreeOnClose;
  TMethod<bool(TFormServices*)> OnCloseQuery;

 protected:
  void Dispose() override;
};

// Content built in an owner control: the main window's content, message
// boxes, dialog forms, option lists, popups.
class TFormComponent : public TFrameControl {
 public:
  // On a new child frame of owner.
  explicit TFormComponent(TFrameControl* owner);

  // Components build their controls here, calling the inherited one first.
  virtual void CreateControls() {}
  void SetAlignToOwner(bool on);
  // The bounds inside the owner less the margins.
  void FitToOwner();
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;

  TFrameControl* Owner;
  TFormServices* Services;
  TRect Margins;
  uint8_t AlignToOwner;
};

// Makes a component of class T in owner (its array owns it), aligned,
// built and activated as asked; the result is borrowed.
template <class T, class... Args>
T* CreateComponent(TFrameControl* owner, bool alignToOwner, bool createControls, bool activate, Args&&... args) {
  T* component = New<T>(owner, std::forward<Args>(args)...);
  component->SetAlignToOwner(alignToOwner);
  if (createControls) component->CreateControls();
  if (activate) owner->SetActiveChild(component);
  return component;
}

}  // namespace cv
