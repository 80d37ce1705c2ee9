// Menus of the drawn toolkit, described apart from any platform: a named
// tree of items that controls build and subscribe to, the per-form menu
// services with the main-menu bar and popups deferred through a posted
// event of the application, and two small fills of drawn controls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvByteString.h"
#include "core/cvEvents.h"
#include "core/cvMethod.h"
#include "imaging/cvFloatGeometry.h"
#include "platform/win/cvInputTypes.h"
#include "winport/wintypes.h"

namespace cv {

class TDirectBitmap;
class TMenuDesc;

constexpr int32_t kMenuDisposing = 0;
constexpr int32_t kMenuItemClicked = 13;
constexpr uint32_t kMenuItemRadio = 1;
constexpr uint32_t kMenuItemChecked = 2;

struct TMenuItemDesc {
  // "-" makes a separator.
  std::u16string Caption;
  TByteString Command;
  int32_t Id = 0;
  uint8_t Disabled = 0;
  TShortCut Shortcut;
  uint32_t Flags = 0;
  // Owned by the menu that holds the item.
  TMenuDesc* Submenu = nullptr;

  bool GetChecked() const { return (Flags & kMenuItemChecked) != 0; }
  bool GetRadioItem() const { return (Flags & kMenuItemRadio) != 0; }
};

class TMenuDesc : public TEvents {
 public:
  static constexpr size_t kFirstCapacity = 16;

  explicit TMenuDesc(const std::u16string& name);

  // The new item, valid until the next item is added.
  TMenuItemDesc& AddItem(const std::u16string& caption, const std::u16string& command, bool enabled);
  TMenuItemDesc& AddItemId(const std::u16string& caption, int32_t id, bool enabled);
  TMenuItemDesc& AddSeparator();
  void Clear();
  // A deep copy: submenus become new menus.
  void Assign(TMenuDesc* other);
  // -1 outside an ItemClicked call.
  int32_t GetClickedId() const;
  void SubscribeClick(TEventHandler* handler, bool recursive, int32_t tag);
  // The platform's report of a chosen item: event 13 with ClickedIndex set.
  void ItemClicked(int32_t index);
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }

  std::vector<TMenuItemDesc> Items;
  int32_t ClickedIndex;
  std::u16string Name;
  int32_t DefaultIndex;
  // The platform's object for the menu, owned.
  TRefObject* Tag;

 protected:
  void Dispose() override;

 private:
  TMenuItemDesc& Append();
};

class TMenuServices;

class TMainMenuItem : public TRefObject {
 public:
  explicit TMainMenuItem(const std::u16string& caption);

  void SetCaption(const std::u16string& text);
  virtual void Changed() = 0;
  virtual void MenuChanged() = 0;

  TMenuServices* Owner;
  int32_t Index;
  std::u16string Caption;
  TMenuDesc* Menu;
  TMethod<void(TMainMenuItem*)> OnClick;
  uint8_t Hidden;
  uint8_t Disabled;

 protected:
  void Dispose() override;
};

class TPopupData : public TRefObject {
 public:
  // Takes over a reference of menu.
  TPopupData(int32_t x, int32_t y, TMenuDesc* menu) : X(x), Y(y), Menu(menu) {}
  int32_t X;
  int32_t Y;
  TMenuDesc* Menu;

 protected:
  void Dispose() override;
};

class TMenuServices : public TEventHandler {
 public:
  virtual TMainMenuItem* CreateMainMenuItem(const std::u16string& caption, TRefObject* data) = 0;
  // Shows and tracks a popup at the screen point.
  virtual void Popup(int32_t x, int32_t y, TMenuDesc* menu) = 0;
  virtual void SetMenuFlag(uint8_t value) { MenuFlag = value; }
  // The platform attaches its bar again from that item on.
  virtual void UpdateMenuBar(int32_t /*start*/) {}

  // Shows the menu after the current input has been handled. Without
  // ownsMenu a reference of its own is taken; false when nothing was posted.
  bool PopupLater(int32_t x, int32_t y, TMenuDesc* menu, bool ownsMenu);
  // The bar takes over the item's reference.
  void AddMainMenuItem(TMainMenuItem* item);
  void RemoveMainMenuItem(TMainMenuItem* item);
  // Bar changes wait while the lock is above 0.
  void BeginUpdate() { ++UpdateLock; }
  void EndUpdate();
  void BarChanged(int32_t start);
  int32_t MainItemCount() const { return static_cast<int32_t>(MainItems.size()); }

  std::vector<TMainMenuItem*> MainItems;
  uint32_t PopupEventId;
  int32_t UpdateLock;
  uint8_t UpdatePending;
  uint8_t MenuFlag;
  TMethod<void(TMenuServices*)> OnChange;

 protected:
  void Dispose() override;

 private:
  void HandlePopup(TRefObject* sender, uint32_t id, TRefObject* data);
};

class TControlStyles;

// Makes the menu services of a form's window; without one (until a
// platform's menus register theirs) forms have no menus.
using TMenuServicesFactory = TMenuServices* (*)(HWND window, TControlStyles* styles);
TMenuServicesFactory SetMenuServicesFactory(TMenuServicesFactory factory);
TMenuServicesFactory GetMenuServicesFactory();

// The context menu of a file as a submenu to put into a menu: a menu whose
// Tag is the platform's menu of the file, or nil when the platform has none.
using TExplorerMenuFactory = TMenuDesc* (*)(const std::u16string& path);
TExplorerMenuFactory SetExplorerMenuFactory(TExplorerMenuFactory factory);
TExplorerMenuFactory GetExplorerMenuFactory();

// The bitmap fill of the rectangle's part inside clip.
void FillClippedRect(TDirectBitmap* bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     uint32_t color, const TRect& clip);
// One-pixel outline: left and top edges in color1, right and bottom in
// color2.
void DrawFrame3D(TDirectBitmap* bitmap, const TRect& rect, uint32_t color1, uint32_t color2, const TRect& clip);

}  // namespace cv
