// A vertical list of items with a focused item, single or multiple
// selection, keyboard and pointer navigation and divider lines. The list
// paints only its background; each item asks the list theme for its look
// and font. Items are controls on the list's frame, usually with one
// caption each.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/controls/cvListTheme.h"
#include "ui/toolkit/cvFrameControls.h"

namespace cv {

class TFrameCaption;
class TFrameListItem;
class TDivItem;

// The virtual keys the lists and menus react to.
constexpr uint16_t kVkEnter = 13;
constexpr uint16_t kVkEscape = 27;
constexpr uint16_t kVkSpace = 32;
constexpr uint16_t kVkPrior = 33;
constexpr uint16_t kVkNext = 34;
constexpr uint16_t kVkEnd = 35;
constexpr uint16_t kVkHome = 36;
constexpr uint16_t kVkLeft = 37;
constexpr uint16_t kVkUp = 38;
constexpr uint16_t kVkRight = 39;
constexpr uint16_t kVkDown = 40;
constexpr uint16_t kVkA = 'A';

// Selection modes of a running key or pointer action.
constexpr int32_t kSelectSingle = 0;
constexpr int32_t kSelectRange = 1;
constexpr int32_t kSelectToggle = 2;
constexpr int32_t kSelectRangeAdd = 3;

class TFrameList : public TFrameControl {
 public:
  explicit TFrameList(TDrawFrame* frame);

  void BeginUpdate();
  void EndUpdate();
  // nil unless 0 <= index <= Count.
  TFrameListItem* AddItem(const std::u16string& text);
  TFrameListItem* InsertItem(int32_t index, const std::u16string& text);
  // A negative height is automatic.
  TDivItem* InsertDivider(int32_t index, int32_t height);
  // Adds an item made by the caller (on a frame of CreateChildFrame) at the
  // end; the list's frame array holds it.
  void AppendItem(TFrameListItem* item);
  void ClearItems();
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  TFrameListItem* GetItem(int32_t index) const;
  TFrameListItem* FocusedItem() const;
  void FocusItem(TFrameListItem* item);
  void MoveItem(TFrameListItem* item, int32_t index);
  void RemoveItem(TFrameListItem* item);
  void SetColor(uint32_t color);
  void SetMultiSelect(bool on) { MultiSelect = on; }
  void SetHotTrack(bool on) { HotTrack = on; }
  void SetWrap(bool on) { Wrap = on; }
  void SetShowActive(bool on);
  void SetNoItemPaint(bool on);
  void SetSyncSelection(bool on) { SyncSelection = on; }
  // Whether the items are drawn as in the focused list.
  bool IsActive() const { return Focused || ShowActive; }
  // The first selectable enabled item from index on, stepping by step
  // (+1 or -1); nil when none.
  TFrameListItem* FindSelectable(int32_t index, int32_t step) const;
  void Layout();

  void Paint(TDrawSurfaceEx* surface) override;
  void Resized() override;
  void FocusChanged() override;
  void ActiveChildChanging() override;
  void ActiveChildChanged() override;
  void Changed(void* data) override;
  bool GetTabStop() override;
  void SetTabStop(bool on) override;
  void KeyEvent(TKeyboardData* key) override;
  bool HitTest(int32_t, int32_t) override { return false; }
  int32_t GetAutoWidth() override;
  int32_t GetHeightForWidth(int32_t width) override;
  virtual void SelectAll();
  virtual void DeselectAll();

  TListTheme* Theme;
  uint8_t ListTabStop;
  uint32_t Color;
  std::vector<TFrameListItem*> Items;
  int32_t UpdateCount;
  uint8_t PendingChange;
  uint8_t PendingLayout;
  int32_t ContentHeight;
  int32_t Generation;
  TFrameListItem* Anchor;
  int32_t SelMode;
  uint8_t ShowActive;
  uint8_t NoItemPaint;
  uint8_t HotTrack;
  uint8_t Wrap;
  uint8_t MultiSelect;
  uint8_t SyncSelection;
  // Set for a press on a selected item that is not the focused one: the
  // selection then changes at the release.
  uint8_t PressPending;

 protected:
  void Dispose() override;

 private:
  friend class TFrameListItem;
  void Renumber(int32_t from);
  void InsertAt(int32_t index, TFrameListItem* item);
  void InvalidateItems();
  void SelectRange(TFrameListItem* a, TFrameListItem* b, bool exclusive, bool state);
};

class TFrameListItem : public TFrameControl {
 public:
  explicit TFrameListItem(TDrawFrame* frame);

  // The first caption child; made when asked.
  TFrameCaption* GetCaption(bool create);
  TRect GetContentBounds();
  virtual void SetSelectable(bool on);
  virtual void SetSelected(bool on);
  virtual bool GetSelectable() { return Selectable != 0; }
  TRect GetMargins();
  uint32_t StateBits() const;
  void DropSizeCaches();

  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(TMouseEx* mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void VisibleChanged() override;
  void Resized() override;
  void FocusChanged() override;
  void ChildAdded(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void Changed(void* data) override;
  void KeyEvent(TKeyboardData* key) override;
  void GetFont(TFontParams& font) override;
  int32_t GetAutoWidth() override;
  int32_t GetHeightForWidth(int32_t width) override;

  // Re-reads the font and repaints after a change of the look's inputs.
  void LookChanged();

  TFrameList* List;
  int32_t ListIndex;
  uint8_t Selected;
  int32_t PreferredWidth;
  int32_t WidthGeneration;
  static constexpr int32_t kHeightCacheSize = 4;
  std::array<std::pair<int32_t, int32_t>, kHeightCacheSize> Heights;
  int32_t HeightCount;
  int32_t HeightGeneration;
  int32_t Selectable;

 protected:
  void Dispose() override;

 private:
  void SelectByPointer(TMouseEx* mouse);
};

class TDivItem : public TFrameListItem {
 public:
  explicit TDivItem(TDrawFrame* frame);

  void SetSelectable(bool) override {}
  void SetSelected(bool) override {}
  void Paint(TDrawSurfaceEx* surface) override;
  int32_t GetHeightForWidth(int32_t width) override;

  int32_t FixedHeight;
};

}  // namespace cv
