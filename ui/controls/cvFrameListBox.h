// The scrolling container of the drawn toolkit, a clipping view over a
// content panel with scroll bars that come and go with the content's size;
// and the list box, a scroll box holding one list that it sizes, scrolls
// with the wheel and the page keys, and keeps the focused item in view.
#pragma once

#include <cstdint>
#include <string>

#include "ui/controls/cvFrameList.h"
#include "ui/toolkit/cvFramePanels.h"
#include "ui/toolkit/cvStdFrameControls.h"

namespace cv {

// Bits of the bars mask.
constexpr uint32_t kBarHorizontal = 1;
constexpr uint32_t kBarVertical = 2;
// The shortest a scroll bar gets, however small the box.
constexpr int32_t kMinScrollBarLength = 48;

struct TScrollSteps {
  int32_t Line;
  int32_t Page;
};

class TFrameScrollBox : public TFrameControl {
 public:
  static constexpr TScrollSteps kDefaultSteps{8, 64};

  explicit TFrameScrollBox(TDrawFrame* frame);

  void SetAutoBars(bool on);
  // Only while auto-bars is off.
  void SetBars(uint32_t mask);
  void SetScrollSteps(int32_t line, int32_t page);
  // A child of the box on a frame of its own (not in the content), placed
  // under the view at full width; nil removes it from the layout.
  void SetBottomControl(TFrameControl* control);
  // How far the content is scrolled: 0 or more along each axis.
  TPoint Scrolled() const;
  void ScrollTo(int32_t x, int32_t y);
  // A frame on the box's own frame, above the view (bars and the bottom
  // control live there).
  TDrawFrame* CreateOwnFrame();

  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void Resized() override;
  TDrawFrame* CreateChildFrame() override;
  bool HitTest(int32_t, int32_t) override { return false; }
  virtual void Arrange();

  uint32_t Bars;
  TFrameScrollBar* HorzBar;
  TFrameScrollBar* VertBar;
  uint8_t AutoBars;
  TFramePanel* View;
  TFramePanel* Content;
  TFrameControl* Bottom;
  TScrollSteps HorzSteps;
  TScrollSteps VertSteps;
  TScrollBarFactory BarFactory;

 protected:
  void Dispose() override;

 private:
  TFrameScrollBar* MakeBar(TFrameScrollBar*& bar, uint8_t kind);
  void ReleaseBar(TFrameScrollBar*& bar);
  void UpdateBar(TFrameScrollBar* bar, int32_t content, int32_t view, int32_t scrolled, const TScrollSteps& steps);

  int32_t arranging_;
};

// Option bits of a list box.
constexpr uint32_t kListBoxStepsFollowItems = 1;
constexpr uint32_t kListBoxWheelByLineStep = 2;

class TFrameListBox : public TFrameScrollBox {
 public:
  explicit TFrameListBox(TDrawFrame* frame);

  virtual TFrameList* CreateList();
  void LayoutList();
  // rect in the list's coordinates.
  void ScrollIntoView(const TRect& rect);
  void ScrollFocusedIntoView();
  void SetOptions(uint32_t options);
  void SetFill(bool on);
  void SetTakesMouse(bool on) { TakesMouse = on; }
  void SetFitWidth(bool on);
  void SetClipWidth(bool on);

  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void MouseEvent(TMouseEx* mouse) override;
  void Resized() override;
  bool HitTest(int32_t x, int32_t y) override;
  int32_t GetAutoWidth() override;

  TFrameList* List;
  uint32_t Options;
  uint8_t TakesMouse;
  uint8_t Fill;
  uint8_t FitWidth;
  uint8_t ClipWidth;

 private:
  void PageKey(TKeyboardData* key);
  TFrameListItem* PageTarget(TFrameListItem* focused, bool down, int32_t from, int32_t to);

  int32_t layingOut_;
};

}  // namespace cv
