// Native menus: TCvMenu and TCvMenuItem mirror one menu and its items into
// a native menu, which exists only while a helper shows the tree: a popup
// helper tracks a popup menu modally from a hidden window of its own, a
// main-menu helper keeps a form's menu bar on the form's window and applies
// live item changes. Command ids come from one process-wide pool; item
// pictures become premultiplied 32-bit bitmaps.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "core/cvMethod.h"
#include "platform/win/cvInputTypes.h"
#include "platform/win/winWndAPI.h"
#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/user32/user32_menus.h"

namespace cv {

class TCvMenu;
class TCvMenuHelper;
class TCvMenuItem;
class TFastDIB;
class TImage;

// Command ids: never 0; the pool starts with 256 bits and doubles when full.
uint16_t AllocMenuCommandId();
void ReleaseMenuCommandId(uint16_t id);
// count consecutive ids from first, the pool grown to hold them.
void ReserveMenuCommandIds(int32_t first, int32_t count);
void ReleaseMenuCommandIds(int32_t first, int32_t count);
// The highest id in use (0 when none is).
int32_t HighestMenuCommandId();
int32_t MenuCommandPoolSize();

// Flag bits of an item.
constexpr uint8_t kNativeItemDefault = 0x01;
constexpr uint8_t kNativeItemRadio = 0x02;
constexpr uint8_t kNativeItemChecked = 0x04;
constexpr uint8_t kNativeItemHidden = 0x08;
constexpr uint8_t kNativeItemDisabled = 0x10;

// Kinds of a live item change.
constexpr int32_t kMenuChangeDelete = 0;
constexpr int32_t kMenuChangeUpdate = 1;
constexpr int32_t kMenuChangeInsert = 2;

inline constexpr const char16_t* kMenuSeparatorCaption = u"-";

using TMenuItemClick = void (*)(void* userData, TCvMenuItem* item);
using TMenuPopupCallback = void (*)(void* userData, TCvMenu* menu);
using TMenuDrawCallback = void (*)(void* userData, TCvMenuItem* item, HDC dc, const RECT& rect, bool selected);
using TMenuMeasureCallback = void (*)(void* userData, TCvMenuItem* item, UINT& width, UINT& height);

class TCvMenuItem : public TRefObject {
 public:
  TCvMenuItem();

  virtual void Changed();
  virtual void Click();

  TCvMenu* Parent;
  uint8_t Flags;
  TCvMenu* Submenu;
  std::u16string Caption;
  TImage* Picture;
  uint16_t CommandId;
  TShortCut Shortcut;
  TMenuItemClick OnClick;
  void* ClickData;

  bool IsSeparator() const { return Caption == kMenuSeparatorCaption; }
  // The native record; false for a hidden item. text keeps the string the
  // record points to.
  bool BuildInfo(MENUITEMINFOW& info, std::u16string& text);
  // The premultiplied 32-bit picture, made on first use; nil without one.
  TFastDIB* PictureDib();
  // Takes over the caller's reference; nil removes the picture.
  void SetPicture(TImage* picture);
  // Takes over the caller's reference and releases the previous submenu.
  void SetSubmenu(TCvMenu* submenu);
  // Stores the flags and reports the change when they differ.
  void SetFlags(uint8_t flags);

 protected:
  void Dispose() override;

 private:
  TFastDIB* pictureDib_;
};

class TCvMenu : public TRefObject {
 public:
  TCvMenu();

  virtual void Rebuild();
  virtual bool FindItemById(uint16_t id, TCvMenuItem*& item);
  // True when the message was answered (result set).
  virtual bool HandleMessage(TWndMessage& message, LRESULT& result);
  virtual void PopupNotify();
  virtual void ItemChanged(TCvMenuItem* item, int32_t kind);
  virtual bool GetAltFlag();
  virtual void SetAltFlag(bool flag);

  HMENU Handle;
  TList* Items;
  TCvMenuHelper* Helper;
  TRefObject* Tag;
  TMenuPopupCallback OnPopup;
  void* PopupData;
  bool OwnerDraw;
  TMenuDrawCallback OnDraw;
  void* DrawData;
  TMenuMeasureCallback OnMeasure;
  void* MeasureData;

  int32_t Count() const { return Items->Count(); }
  // An index outside the list is an assertion ("winMenu2" line 385).
  TCvMenuItem* Item(int32_t index) const;
  int32_t IndexOf(TCvMenuItem* item) const;
  // A new item at the end (reported as an insert).
  TCvMenuItem* AddItem(const std::u16string& caption);
  // Releases the item (reported as a delete).
  void RemoveItem(int32_t index);

 protected:
  void Dispose() override;

 private:
  bool alt_;
};

// The owner of the native handles of one shown menu tree.
class TCvMenuHelper : public TRefObject {
 public:
  explicit TCvMenuHelper(TCvMenu* root);

  virtual HMENU CreateNativeMenu() = 0;
  virtual void RebuildMenu(TCvMenu* menu);
  virtual LRESULT HandleMessage(TWndMessage& message) = 0;
  virtual void ItemChanged(TCvMenu* menu, TCvMenuItem* item, int32_t kind);
  virtual void MenuChanged(TCvMenu* menu);

  TCvMenu* Root;

  // A native popup menu for a submenu of the tree, which records the
  // helper.
  HMENU CreateNativeMenuFor(TCvMenu* submenu);
  // The helper becomes the helper of every menu of the tree that has none;
  // Forget takes it out of every menu that recorded it.
  void RecordInTree();
  void ForgetInTree();
  // Destroys the root's native menu and clears the handles of the tree.
  void DestroyNativeTree();
};

class TCvPopupMenuHelper : public TCvMenuHelper {
 public:
  static constexpr const char16_t* kWindowClass = u"PopupMenuCallbackHelper";
  static constexpr UINT kClassStyle = 0x80;
  static constexpr DWORD kWindowStyle = 0x80880000u;

  TCvPopupMenuHelper(TCvMenu* root, bool selectFirst);
  HMENU CreateNativeMenu() override;
  LRESULT HandleMessage(TWndMessage& message) override;
  void RebuildMenu(TCvMenu* menu) override;

  HWND Window;
  WNDPROC Previous;
  bool SelectFirst;

 protected:
  void Dispose() override;

 private:
  int32_t WindowMessage(TWndMessage& message);
  bool firstShown_;
};

class TCvMainMenuHelper : public TCvMenuHelper {
 public:
  TCvMainMenuHelper(TCvMenu* root, HWND window);
  HMENU CreateNativeMenu() override;
  LRESULT HandleMessage(TWndMessage& message) override;
  void ItemChanged(TCvMenu* menu, TCvMenuItem* item, int32_t kind) override;
  void MenuChanged(TCvMenu* menu) override;

  HWND Window;
  WNDPROC Previous;

  // Unhooks the window and takes the bar off it.
  void Detach();

 protected:
  void Dispose() override;

 private:
  int32_t WindowMessage(TWndMessage& message);
};

// Tracks the menu as a popup at (x, y) in screen coordinates; the chosen
// item (after its Click), or nil when the menu was dismissed.
TCvMenuItem* PopupMenuAt(TCvMenu* menu, int32_t x, int32_t y, bool selectFirst);
// The menu becomes the window's bar (nothing unless the window exists);
// a bar attached before is detached first.
void AttachMainMenu(HWND window, TCvMenu* menu);
void DetachMainMenu(TCvMenu* menu);
// The popup helper's window class is unregistered at shutdown when it was
// registered; for tests: whether it is.
bool PopupHelperClassRegistered();

}  // namespace cv
