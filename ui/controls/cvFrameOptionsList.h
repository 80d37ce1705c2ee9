// A scrollable property sheet: a vertical stack of lines, each holding
// property cells placed in columns; a cell wraps one editor control (a
// caption, an edit, a drop-down choice) and reads and writes its value as
// text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/controls/cvParamList.h"
#include "ui/toolkit/cvFormServices.h"
#include "ui/toolkit/cvFramePanels.h"

namespace cv {

class TComboHelper;
class TFrameButton;
class TFrameCaption;
class TFrameOptionsList;
class TFrameScrollBar;
class TOptionsLine;
class TOptionsProp;

// Cell margins in 96-dpi pixels: left, top, right, bottom.
extern int32_t OptionsCellMargins[4];
// Cell captions lose their "&".
extern bool OptionsStripAmpersands;

// Makes a cell on a new child frame of the line; nil when it cannot.
using TOptionsPropFactory = TOptionsProp* (*)(TOptionsLine* line, TDrawFrame* frame);
// The text variable, the editor, the new text and whether to set it.
using TOptionsValueAccessor =
    std::function<void(std::u16string& text, TFrameControl* editor, const std::u16string& newText, bool set)>;

class TOptionsLineFormat : public TRefObject {
 public:
  static constexpr size_t kFirstCapacity = 4;
  void AddColumn(int32_t x);
  int32_t Count() const { return static_cast<int32_t>(Columns.size()); }

  std::vector<int32_t> Columns;
  // A column's x is also limited by every later column's x.
  uint8_t UpperBound;
};

class TOptionsProp : public TFrameControl {
 public:
  explicit TOptionsProp(TDrawFrame* frame);

  // The editor fills the cell; its clicks and changes reach the cell.
  void SetEditor(TFrameControl* editor);
  TOptionsLine* GetLine() const { return Line; }

  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void Resized() override;
  bool HitTest(int32_t, int32_t) override { return false; }
  int32_t GetAutoWidth() override;
  int32_t GetHeightForWidth(int32_t width) override;

  virtual void AccessValue(std::u16string& text, const std::u16string& newText, bool set);
  virtual std::u16string GetCaptionText();
  virtual void SetCaptionText(const std::u16string& text);
  void SetValueByName(const std::u16string& name);
  virtual void SetValueIndex(int32_t /*index*/) {}
  virtual void ValueChanged() {}
  virtual bool HasValue() { return false; }

  TOptionsLine* Line;
  TFrameControl* Editor;
  TFrameCaption* Caption;
  TFrameControl* Second;
  TParamInfoList Params;
  int32_t MarginLeft, MarginTop, MarginRight, MarginBottom;
  int32_t RadioGroup;
  std::vector<std::u16string> Choices;
  TOptionsValueAccessor Accessor;
};

// A cell whose value goes through its accessor.
class TOptionsPropProxy : public TOptionsProp {
 public:
  using TOptionsProp::TOptionsProp;
  void AccessValue(std::u16string& text, const std::u16string& newText, bool set) override;
  bool HasValue() override { return static_cast<bool>(Accessor); }
};

// A cell choosing one of its choices: a push button showing the current
// choice, whose combo helper drops the list of choices down from it. Its
// value is the index of the shown choice as decimal text.
class TComboProp : public TOptionsProp {
 public:
  using TOptionsProp::TOptionsProp;
  void AccessValue(std::u16string& text, const std::u16string& newText, bool set) override;
  // The choices, separated by "|".
  std::u16string GetCaptionText() override;
  void SetCaptionText(const std::u16string& text) override;
  bool HasValue() override { return true; }

  TFrameButton* Button;
  TComboHelper* Helper;
};

class TOptionsLine : public TFramePanel {
 public:
  static constexpr size_t kFirstCapacity = 16;

  TOptionsLine(TDrawFrame* frame, TFrameOptionsList* list);

  TOptionsProp* AddProp(TOptionsPropFactory factory, const std::u16string* text, const std::u16string* value);
  // nil for an index outside 0..count.
  TOptionsProp* InsertProp(int32_t index, TOptionsPropFactory factory, const std::u16string* text,
                           const std::u16string* value);
  TOptionsProp* Prop(int32_t index) const { return Cells[static_cast<size_t>(index)]; }
  int32_t PropCount() const { return static_cast<int32_t>(Cells.size()); }
  int32_t ColumnX(int32_t i);
  // Lays the cells out; the line's height.
  int32_t LayoutCells();
  // Takes the visibility after delay milliseconds.
  void SetVisibleDelayed(bool visible, uint32_t delay);
  TRect VisibleRect();

  void Animate() override;
  bool HitTest(int32_t, int32_t) override { return false; }

  TFrameOptionsList* List;
  int32_t LineIndex;
  // Borrowed: the line's control tree holds them.
  std::vector<TOptionsProp*> Cells;
  uint32_t DelayStart;
  uint32_t Delay;
  uint8_t TargetVisible;
  uint8_t DelayRunning;
  int32_t FormatIndex;
  int32_t RadioGroup;
  std::function<TRect(TOptionsLine* line, void* data)> VisibleRectCallback;
  void* VisibleRectData;
};

class TFrameOptionsList : public TFormComponent {
 public:
  static constexpr size_t kFirstCapacity = 16;
  static constexpr size_t kFirstFormatCapacity = 4;

  explicit TFrameOptionsList(TFrameControl* owner);

  TOptionsLine* AddLine(int32_t formatIndex);
  TOptionsLine* InsertLine(int32_t index, int32_t formatIndex);
  TOptionsLine* LastLine();
  TOptionsLine* Line(int32_t index) const { return Lines[static_cast<size_t>(index)]; }
  int32_t LineCount() const { return static_cast<int32_t>(Lines.size()); }
  TOptionsLineFormat* GetLineFormat(int32_t index);
  // Lays the lines out from line first on; the content height.
  int32_t Relayout(int32_t first);
  // A rectangle of the content panel.
  void ScrollIntoView(const TRect& rect);
  // Unchecks every radio-button cell of the group but the one given.
  void UncheckRadioGroup(int32_t group, TOptionsProp* except);
  int32_t ContentWidth() const;
  int32_t ScrollBarWidth() const;

  void CreateControls() override;
  TDrawFrame* CreateChildFrame() override;
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void Resized() override;
  void FocusChanged() override;

  std::vector<TOptionsLine*> Lines;
  int32_t RadioGroup;
  TFramePanel* Panel;
  TFrameScrollBar* ScrollBar;
  std::vector<TOptionsLineFormat*> Formats;
  uint8_t Clip;
  uint8_t ClickFocus;
  uint8_t NoScrollBar;
  int32_t MarginLeft, MarginTop, MarginRight, MarginBottom;
  uint32_t LineColor;
  int32_t ContentHeight;

 protected:
  void Dispose() override;

 private:
  bool BarVisible() const;
  int32_t Overflow() const;
  void UpdateScrollBar();
  void ScrollTo(int32_t scrolled);
  void ScrollActiveLineIntoView();
};

TFrameOptionsList* NewFrameOptionsList(TFrameControl* owner);

// The cell factories.
TOptionsProp* NewSpacerProp(TOptionsLine* line, TDrawFrame* frame);
TOptionsProp* NewCaptionProp(TOptionsLine* line, TDrawFrame* frame);
TOptionsProp* NewEditProp(TOptionsLine* line, TDrawFrame* frame);
// A TComboProp.
TOptionsProp* NewChoiceProp(TOptionsLine* line, TDrawFrame* frame);

std::u16string GetPropValue(TOptionsProp* cell);
void SetPropValue(TOptionsProp* cell, const std::u16string& text);

}  // namespace cv
