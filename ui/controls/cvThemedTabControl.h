// The tab control of the drawn toolkit: a row of tabs in a band along the
// top or bottom edge, one page per tab of which only the selected one is
// shown and enabled, a common page under all pages, scroll arrows when the
// tabs do not fit (or tabs stretched to share the band), Ctrl+Tab
// switching, and a size that can follow the pages' content. Geometry and
// pictures come from a theme object found in the style section "tabctrl";
// the theme class is whatever the theme unit put in the hook at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/cvFloatGeometry.h"
#include "ui/toolkit/cvThemedControlUtils.h"

namespace cv {

class TFrameCaption;
class TFrameTabControl;
class TFrameTabControlTheme;
class TImage;
class TList;
class TThemedPage;
class TThemedTabControl;

// State flags of the theme's state names.
constexpr int32_t kTabStateSelected = 4;
constexpr int32_t kTabStateHot = 2;
// Tab positions.
constexpr int32_t kTabsAtTop = 0;
constexpr int32_t kTabsAtBottom = 1;
// Modes.
constexpr int32_t kTabScrollMode = 0;
constexpr int32_t kTabStretchMode = 1;
// Alignments: the theme's default, centred when the tabs fit; an
// alignment of 1 counts as this one while they do not.
constexpr int32_t kTabAlignDefault = 0;
constexpr int32_t kTabAlignCenter = 1;
constexpr int32_t kTabAlignNotCentred = 3;
// Auto-size bits.
constexpr int32_t kTabAutoWidth = 1;
constexpr int32_t kTabAutoHeight = 2;
// Edge flags of a tab cut by the band's visible part.
constexpr uint8_t kTabCutLeft = 1;
constexpr uint8_t kTabCutRight = 2;
// Shapes of a tab in its row.
constexpr uint8_t kTabShapeFirst = 0;
constexpr uint8_t kTabShapeMiddle = 1;
constexpr uint8_t kTabShapeLast = 2;
constexpr uint8_t kTabShapeSingle = 3;
constexpr uint8_t kTabShapeFirstAtEdge = 4;
constexpr uint8_t kTabShapeLastAtEdge = 5;

// What a control of auto size never gets below, either way.
constexpr int32_t kTabControlMinSize = 50;
// What of the neighbouring tab stays visible when a tab scrolls into view.
constexpr int32_t kTabScrollMargin = 12;

using TTabControlFactory = TFrameTabControl* (*)(TDrawFrame* frame, const std::u16string& name);
// Made by this unit at start-up: a TThemedTabControl.
extern TTabControlFactory TabControlFactory;
// The theme class of every tab control; the theme unit fills it at start-up.
extern const TFrameControlThemeClass* TabControlThemeClass;

class TFrameTabControlTheme : public TFrameControlTheme {
 public:
  virtual int32_t GetDefaultAlignment(TFrameTabControl* control) = 0;
  // A slot the tab control does not call.
  virtual int32_t GetSecondOption() = 0;
  virtual void GetFont(TFontParams& font) = 0;
  virtual int32_t GetRepeatInterval() { return 120; }
  virtual bool TouchesBandEdge(const TRect& tab, const TRect& band);
  virtual int32_t GetTabHeight(TDrawFrame* frame) = 0;
  virtual TRect GetCaptionRect(int32_t w, int32_t h) = 0;
  virtual void GetCaptionOffset(int32_t flags, int32_t& dx, int32_t& dy) = 0;
  virtual void GetPageRect(TRect& rect, int32_t w, int32_t h, int32_t position) = 0;
  virtual void GetArrowRect(TRect& rect, TDrawFrame* frame, int32_t w, int32_t h, int32_t index,
                            int32_t position) = 0;
  // Gives what the band takes: its height without arrows, the arrows'
  // width with them.
  virtual int32_t GetBandRect(TRect& rect, TDrawFrame* frame, int32_t w, int32_t h, bool withArrows,
                              int32_t position) = 0;
  virtual int32_t GetTabWidth(int32_t textWidth) = 0;
  virtual void GetTabMargins(int32_t& left, int32_t& right) { left = right = 0; }
  virtual std::u16string GetStateName(int32_t flags, int32_t position) = 0;
  // Pictures with one reference for the caller; nil for an empty size.
  virtual TImage* MakeBandPicture(const std::u16string& state, int32_t top, int32_t w, int32_t h) = 0;
  virtual TImage* MakeArrowPicture(const std::u16string& state, int32_t index, int32_t w, int32_t h) = 0;
  virtual TImage* MakeTabPicture(const std::u16string& state, uint8_t shape, uint8_t edgeFlags, int32_t w,
                                 int32_t h, TPoint& position) = 0;
  // A slot the tab control does not call.
  virtual TRefObject* GetEighteenthObject() = 0;
  virtual uint8_t GetSingleTabShape(int32_t /*alignment*/) { return kTabShapeSingle; }
};

// A control drawn as one cached picture.
class TPushControl : public TFrameControl {
 public:
  explicit TPushControl(TDrawFrame* frame);

  // The picture and where it goes (control coordinates).
  virtual TImage* MakePicture(TPoint& position) = 0;
  TRect GetContentRect();
  void SetPressed(bool on);
  void SetHot(bool on);
  void SetShown(bool on);
  // Made when missing; nil when there is nothing to show.
  TImage* EnsurePicture();
  void DropPicture();

  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(TMouseEx* mouse) override;
  void MouseLeave() override;
  bool HitTest(int32_t x, int32_t y) override;
  void Resized() override;
  virtual void PressedChanged() {}

  TImage* Picture;
  int32_t PictureX;
  int32_t PictureY;
  uint8_t Shown;
  uint8_t Hot;
  uint8_t Pressed;

 protected:
  void Dispose() override;

 private:
  TRect PictureRect();
};

class TThemedTabButton : public TPushControl {
 public:
  TThemedTabButton(TDrawFrame* frame, TThemedTabControl* tabControl);

  TImage* MakePicture(TPoint& position) override;
  // The caption in the theme's caption rectangle, moved as the state asks.
  void PlaceCaption();
  void Paint(TDrawSurfaceEx* surface) override;
  void PressedChanged() override;
  void Resized() override;
  void GetFont(TFontParams& font) override;

  TThemedTabControl* TabControl;
  TThemedPage* Page;
  TFrameCaption* Caption;
  uint8_t Shape;
  uint8_t EdgeFlags;
  int32_t AssignedWidth;
  TFrameTabControlTheme* Theme;
};

class TThemedTabArrow : public TPushControl {
 public:
  TThemedTabArrow(TDrawFrame* frame, TThemedTabControl* tabControl, uint8_t index);

  TImage* MakePicture(TPoint& position) override;
  void PressedChanged() override;
  void MouseLeave() override;
  void Animate() override;
  void Click() override;

  TThemedTabControl* TabControl;
  uint8_t ArrowIndex;
  uint8_t Repeating;
  uint32_t PressTime;
};

class TThemedPage : public TFramePage {
 public:
  TThemedPage(TDrawFrame* frame, TThemedTabControl* tabControl);

  TFrameControl* GetTabButton() override;
  TFrameCaption* GetCaption() override;
  bool GetTabVisible() override { return TabVisible != 0; }
  void SetTabVisible(bool on) override;
  void ChildAdded(TFrameControl* child) override;
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void UpdateChildBounds();

  TThemedTabControl* TabControl;
  TThemedTabButton* TabButton;
  uint8_t TabVisible;
  uint8_t OutOfView;
  uint8_t Selected;
  TRect ChildBounds;
};

class TCommonThemedPage : public TFramePage {
 public:
  TCommonThemedPage(TDrawFrame* frame, TThemedTabControl* tabControl);

  TFrameControl* GetTabButton() override { return nullptr; }
  TFrameCaption* GetCaption() override { return nullptr; }
  bool GetTabVisible() override { return true; }
  void SetTabVisible(bool) override {}
  void ChildAdded(TFrameControl* child) override;
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void UpdateChildBounds();

  TThemedTabControl* TabControl;
  TRect ChildBounds;
};

class TFrameTabControl : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;

  virtual TFramePage* GetPage(int32_t index) = 0;
  virtual int32_t GetPageCount() = 0;
  virtual void SetTabPosition(int32_t position) = 0;
  virtual int32_t GetTabPosition() = 0;
  virtual void SetAlignment(int32_t alignment) = 0;
  virtual int32_t GetAlignment() = 0;
  virtual TFramePage* GetActivePage() = 0;
  virtual void SetActivePage(TFramePage* page) = 0;
  virtual int32_t GetMode() = 0;
  virtual void SetMode(int32_t mode) = 0;
  virtual int32_t GetFixedTabWidth() = 0;
  virtual void SetFixedTabWidth(int32_t width) = 0;
  virtual int32_t GetAutoSize() = 0;
  virtual void SetAutoSize(int32_t bits) = 0;
  virtual TFramePage* GetCommonPage() = 0;
  // A new page with its tab; the result is borrowed.
  virtual TFramePage* AddPage() = 0;
};

class TThemedTabControl : public TFrameTabControl {
 public:
  explicit TThemedTabControl(TDrawFrame* frame);

  TFramePage* GetPage(int32_t index) override;
  int32_t GetPageCount() override;
  void SetTabPosition(int32_t position) override;
  int32_t GetTabPosition() override { return TabPosition; }
  void SetAlignment(int32_t alignment) override { Alignment = alignment; }
  int32_t GetAlignment() override { return Alignment; }
  TFramePage* GetActivePage() override;
  void SetActivePage(TFramePage* page) override;
  int32_t GetMode() override { return Mode; }
  void SetMode(int32_t mode) override;
  int32_t GetFixedTabWidth() override { return FixedTabWidth; }
  void SetFixedTabWidth(int32_t width) override;
  int32_t GetAutoSize() override { return AutoSize; }
  void SetAutoSize(int32_t bits) override;
  TFramePage* GetCommonPage() override;
  TFramePage* AddPage() override;

  // Ctrl+Tab goes forward, Ctrl+Shift+Tab back.
  static bool IsTabSwitchKey(TKeyboardData* key, bool& forward);

  void Layout();
  void SelectPage(TThemedPage* page);
  void BringIntoView(TThemedPage* page);
  void ArrowClick(int32_t index);
  // The page after (before) the active one with a visible tab, round.
  TThemedPage* NextPage(bool forward);
  // Fits the size to the pages' content as AutoSize asks.
  void FitToContent();
  // The width a tab takes in the row.
  int32_t TabWidth(TThemedPage* page);
  int32_t NaturalTabWidth(TThemedPage* page);
  TRect PageRect();
  void DropPictures();

  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void Resized() override;
  void ChildKeyEvent(TKeyboardData* key) override;

  int32_t Mode;
  TFrameTabControlTheme* Theme;
  TList* Pages;
  int32_t TabPosition;
  TImage* BandPicture;
  TPoint BandPicturePos;
  TThemedTabArrow* Arrows[2];
  uint8_t Layouting;
  int32_t Alignment;
  int32_t AutoSize;
  int32_t FixedTabWidth;
  int32_t ScrollOffset;
  TThemedPage* ActivePage;
  TCommonThemedPage* CommonPage;
  uint8_t Measuring;
  uint8_t Disposing;

 protected:
  void Dispose() override;

 private:
  void ScrollLayout();
  void StretchLayout();
  void AssignShapes(const TRect& band, int32_t alignment);
  // The band's visible width: with the arrows when they are shown.
  int32_t VisibleBandWidth();
  void PlaceTab(TThemedPage* page, TRect bounds, const TRect& visibleBand);
};

TFrameTabControl* NewThemedTabControl(TDrawFrame* frame, const std::u16string& name);

}  // namespace cv
