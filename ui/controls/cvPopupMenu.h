// Drawn windows shown without activation next to a control of another
// window: the popup form, closed by Escape, by a move or resize of its
// owner window or when the owner is clicked; and the popup menu, a popup
// that shows a vertical list of text items and dividers in a list box and
// reports the chosen item.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvMethod.h"
#include "ui/controls/cvFrameListBox.h"
#include "ui/toolkit/cvFormServices.h"

namespace cv {

// The form kind of popups: a window without a taskbar button.
constexpr int32_t kPopupFormKind = 5;
// Theme kinds of a popup.
constexpr int32_t kPopupThemeSetting = 0;
constexpr int32_t kPopupThemeDark = 2;

// The theme of popups of kind 0 (0 light, 1 dark); light at start.
uint8_t GetPopupTheme();
void SetPopupTheme(uint8_t theme);

class TPopupForm : public TFormComponent {
 public:
  using TCloseNotify = TMethod<void(TPopupForm*)>;

  // Use MakePopup.
  explicit TPopupForm(TFrameControl* owner) : TFormComponent(owner) {}

  // A popup of class T in a new popup window of that theme kind, built and
  // focused. The caller owns the result's window: ReleaseForm ends both.
  template <class T, class... Args>
  static T* MakePopup(int32_t themeKind, Args&&... args) {
    TFrameControl* root = AllocPopupWindow(themeKind);
    TFormServices* services = GetFormServices(root);
    T* popup = nullptr;
    try {
      popup = CreateComponent<T>(root, true, true, true, std::forward<Args>(args)...);
    } catch (...) {
      FinishPopupWindow(nullptr, services);
      throw;
    }
    FinishPopupWindow(popup, services);
    return popup;
  }

  void Close();
  // Shown below c (above with dropUp, right-aligned with alignRight), kept
  // on c's monitor.
  bool PopupAt(TFrameControl* c, bool dropUp, bool alignRight);
  bool ShowAt(TFormServices* owner, TPoint point);
  bool IsShown() const { return OwnerServices != nullptr; }
  void ReleaseForm();

  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void Resized() override;
  void ChildKeyEvent(TKeyboardData* key) override;
  virtual void OnClose();

  TFormServices* OwnerServices;
  TCloseNotify CloseNotify;
  // The window's services, the reference that AllocForm gave.
  TFormServices* Window;

 protected:
  virtual void Shown() {}

 private:
  static TFrameControl* AllocPopupWindow(int32_t themeKind);
  static void FinishPopupWindow(TPopupForm* popup, TFormServices* services);
  bool CloseQuery(TFormServices* services);
  void ForgetOwner();
};

class TPopupMenu : public TPopupForm {
 public:
  // Use Create.
  TPopupMenu(TFrameControl* owner, TFormServices* ownerServices);
  static TPopupMenu* Create(TFormServices* ownerServices);

  TFrameList* GetList() const { return ListBox ? ListBox->List : nullptr; }
  TFrameListItem* AddItem(const std::u16string& text);
  TDivItem* AddDivider();
  int32_t SelectedIndex() const;
  // The smallest outer width.
  void SetWidth(int32_t width);

  void CreateControls() override;
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void OnClose() override;

  TFrameListBox* ListBox;
  TFrameListItem* Clicked;
  uint8_t Cancelled;
  int32_t MaxHeight;
  TFormServices* MenuOwner;

 protected:
  void Shown() override;

 private:
  void Remember(TFrameListItem* item);
};

}  // namespace cv
