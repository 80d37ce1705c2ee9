// Drop-down lists for any control: a combo helper owns the choice texts
// and a popup menu that it drops down below (or above) the attached
// control, keeps the control's text and the list's selection in step, and
// adds arrow, page, Home, End and wheel selection on the closed control.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cvStrings.h"
#include "ui/controls/cvPopupMenu.h"
#include "ui/toolkit/cvFramePanels.h"
#include "ui/toolkit/cvStdFrameControls.h"

namespace cv {

// No drop-down within this time after the list closed, so that the click
// that closed it does not open it again.
constexpr uint32_t kComboReopenDelayMs = 200;
constexpr uint32_t kTypeAheadResetMs = 1000;

// The drop-down key: Alt+Down.
uint16_t GetDropDownKey();
uint32_t GetDropDownShift();

using TComboGetter = std::function<bool(std::u16string& text, TFrameControl* textControl)>;
using TComboSetter =
    std::function<void(TFrameControl* control, TFrameControl* textControl, const std::u16string& text, int32_t flag)>;
using TComboMayDrop = std::function<bool(TFrameControl* control)>;
using TComboPressedLook = std::function<void(TFrameControl* control, bool on)>;

class TComboData : public TRefObject {
 public:
  TFrameControl* Control;
  TFrameControl* TextControl;
  TComboGetter Getter;
  TComboSetter Setter;
  TComboMayDrop MayDrop;
  uint8_t FocusOnDrop;
  TComboPressedLook PressedLook;
  std::u16string Remembered;
};

class TPopupHelper : public TEventHandler {
 public:
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;

  virtual void SyncFromText(TComboData*) {}
  virtual void PopupKey(TKeyboardData*) {}
  virtual void Step(TComboData*, int32_t) {}
  virtual void ControlKey(TFrameControl* control, TKeyboardData* key);
  virtual void TypeAhead(TKeyboardData*) {}
  virtual void DropDown(TComboData* data) = 0;
  virtual TComboData* Attach(TFrameControl* control, TFrameControl* textControl, TComboGetter getter,
                             TComboSetter setter, TComboPressedLook pressedLook, bool focusOnDrop);

  TComboData* FindAttachment(TRefObject* control) const;
  TPopupMenu* GetPopup();
  void ClosePopup();

  TFrameControl* Current;
  std::vector<TComboData*> Attachments;
  TPopupMenu* Popup;
  TFrameControl* OwnerControl;
  uint8_t DropUp;
  uint8_t AlignRight;

 protected:
  void Dispose() override;
  void Detach(TComboData* data);
  virtual void PopupCloseNotify(TPopupForm* popup) = 0;
};

using TComboItemFactory = std::function<TFrameListItem*(TFrameList* list, const std::u16string& text)>;
using TComboChangeNotify =
    std::function<void(class TComboHelper* helper, TFrameControl* textControl, const std::u16string& text, int32_t flag)>;
using TComboDropNotify = std::function<void(TFrameControl* control)>;

class TComboHelper : public TPopupHelper {
 public:
  TComboHelper();

  TPopupMenu* FillPopup(bool refill);
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void SyncFromText(TComboData* data) override;
  void PopupKey(TKeyboardData* key) override;
  void Step(TComboData* data, int32_t delta) override;
  void ControlKey(TFrameControl* control, TKeyboardData* key) override;
  void TypeAhead(TKeyboardData* key) override;
  void DropDown(TComboData* data) override;
  virtual void PopupClosed(bool cancelled, const std::u16string& text);
  // The empty text for an index without an item.
  virtual std::u16string GetItemText(int32_t index);

  TStringList* Items;
  uint8_t OwnsObjects;
  uint32_t LastClose;
  uint32_t TypeAheadTime;
  std::u16string TypeAheadBuffer;
  uint8_t TypeAheadActive;
  std::u16string CurrentText;
  int32_t FirstSelectable;
  TComboItemFactory ItemFactory;
  TComboChangeNotify ChangeNotify;
  TComboDropNotify DropNotify;
  uint8_t RefillOnDrop;
  uint8_t LiveUpdate;

 protected:
  void Dispose() override;
  void PopupCloseNotify(TPopupForm* popup) override;

 private:
  void WriteBack(TComboData* data, const std::u16string& text, int32_t notifyFlag, int32_t setterFlag);
  void FocusPrefix(TComboData* data, const std::u16string& text);

  uint8_t closedOnce_;
  int32_t suspended_;
  TFrameControl* focusBefore_;
};

class TIconAnchorHelper : public TEventHandler {
 public:
  TIconAnchorHelper(TFrameControl* control, TFrameControl* picture);
  void Place();
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;

  TFrameControl* Control;
  TFrameControl* Picture;
};

// The first index at or after first whose item begins with text (case
// insensitive), or -1.
int32_t FindPrefix(TStringList* items, const std::u16string& text, int32_t first);
// A downward triangle in the text colour at the button's right edge.
TFrameImage* AddDropDownArrow(TFrameButton* button);
TComboHelper* GetComboHelper(TFrameControl* owner, TFrameControl* control, bool addArrow);

}  // namespace cv
