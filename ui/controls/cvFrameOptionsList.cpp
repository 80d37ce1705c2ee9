/*
 * Lays out and scrolls a stack of lines of property cells and moves the cells' values in and out
 * as text. A list puts its lines on an inner panel, a line makes its cells through factory
 * functions, and a cell passes reads and writes to the control it wraps. Changes to the set of
 * lines or cells lead to Relayout, which sizes each line from its format's columns, stacks the
 * lines and then settles the scroll bar. The scroll state is the panel's Y, which is zero or
 * negative. CreateControls must have run before lines are added, because they are built on that
 * panel.
 */
#include "ui/controls/cvFrameOptionsList.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/SysLock.h"
#include "core/cvByteStringLists.h"
#include "core/cvCaseFolding.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "imaging/SysRounding.h"
#include "ui/controls/cvComboHelper.h"
#include "ui/controls/cvFrameEdit.h"
#include "ui/controls/cvFrameHyperlink.h"
#include "ui/controls/cvStdFrameEdit.h"
#include "ui/toolkit/cvFrameCaption.h"
#include "ui/toolkit/cvStdFrameControls.h"

namespace cv {

int32_t OptionsCellMargins[4] = {3, 4, 3, 4};
bool OptionsStripAmpersands = true;

namespace {

constexpr const char16_t* kUnit = u"cvFrameOptionsList";
// Unscaled pixels; ScaleX or ScaleY is applied where these three are used.
constexpr int32_t kSpacerHeight = 8;
constexpr int32_t kFirstColumnX = 12;
constexpr int32_t kWheelStep = 32;
constexpr size_t kMaxItems = 0x7FFFFFF;

// Decimal text, optionally signed, that fits 32 bits.
bool ParseDecimal(const std::u16string& text, int32_t& value) {
  // Eleven characters are enough for "-2147483648", and the limit also keeps the 64-bit sum below
  // from overflowing. On failure value is left untouched.
  if (text.empty() || text.size() > 11) return false;
  size_t i = text[0] == u'-' || text[0] == u'+' ? 1 : 0;
  // A sign alone is no number.
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + (text[i] - u'0');
  }
  if (text[0] == u'-') v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::u16string DecimalText(int32_t v) { return Utf8ToUtf16(std::to_string(v)); }

template <class T>
void GrowFor(std::vector<T>& items, size_t first) {
  // The bound keeps item counts well inside int32_t, which the Count methods cast to.
  CV_ASSERT(items.size() < kMaxItems, u"Too many items", kUnit);
  // Grows only when full: to first at the start, then by doubling, so the insertion that follows
  // does not reallocate.
  if (items.size() == items.capacity()) items.reserve(std::max(first, items.capacity() * 2));
}

}  // namespace

void TOptionsLineFormat::AddColumn(int32_t x) {
  GrowFor(Columns, kFirstCapacity);
  Columns.push_back(x);
}

// Cells.

TOptionsProp::TOptionsProp(TDrawFrame* frame) : TFrameControl(frame) {
  // The global margins are read and scaled once, here, so changing them later affects only cells
  // made afterwards.
  MarginLeft = ScaleX(OptionsCellMargins[0]);
  MarginTop = ScaleY(OptionsCellMargins[1]);
  MarginRight = ScaleX(OptionsCellMargins[2]);
  MarginBottom = ScaleY(OptionsCellMargins[3]);
}

// HandleEvent compares the sender with Editor, so the radio handling follows only the control set
// last.
void TOptionsProp::SetEditor(TFrameControl* editor) {
  Editor = editor;
  if (editor) editor->GetEvents()->Subscribe(kCtrlChanged, this);
}

void TOptionsProp::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  // A radio button that has become checked clears the others of its group across all lines of the
  // list. Clearing them cannot start another round, since a radio button that reports a change
  // while unchecked fails the Checked test.
  if (tag == kCtrlChanged && owner == Editor && Editor)
    if (auto* radio = dynamic_cast<TFrameRadioButton*>(Editor); radio && radio->Checked && Line && Line->List)
      Line->List->UncheckRadioGroup(RadioGroup, this);
  TFrameControl::HandleEvent(owner, tag, data);
}

void TOptionsProp::Resized() {
  if (Editor) {
    if (Second) {
      // With a second control the editor keeps its automatic width and the second gets the rest,
      // after a gap of both side margins.
      const int32_t w = Editor->GetAutoWidth();
      Editor->SetBoundsRect({0, 0, w, Height});
      const int32_t x = w + MarginLeft + MarginRight;
      // Centred vertically and moved down one pixel: with Height 20 and a second control 14 high,
      // it runs from 4 to 18. The max keeps the right edge from falling left of x in a narrow
      // cell.
      Second->SetBoundsRect({x, (Height - Second->Height) / 2 + 1, std::max(x, Width),
                             (Height - Second->Height) / 2 + 1 + Second->Height});
    } else {
      Editor->SetBoundsRect({0, 0, Width, Height});
    }
  }
  TFrameControl::Resized();
}

int32_t TOptionsProp::GetAutoWidth() { return Editor ? Editor->GetAutoWidth() : Width; }

// Without an editor the cell keeps the height it has, which is how a spacer holds its gap.
int32_t TOptionsProp::GetHeightForWidth(int32_t width) {
  return Editor ? Editor->GetHeightForWidth(width) : Height;
}

// A plain cell has no value: reading gives empty text and writing is ignored.
void TOptionsProp::AccessValue(std::u16string& text, const std::u16string&, bool set) {
  if (!set) text.clear();
}

std::u16string TOptionsProp::GetCaptionText() { return Caption ? Caption->Text : std::u16string(); }

void TOptionsProp::SetCaptionText(const std::u16string& text) {
  if (Caption) Caption->SetText(OptionsStripAmpersands ? RemoveAmpersands(text) : text);
}

// SetValueIndex is empty in TOptionsProp, so this takes effect only in a class that overrides it.
void TOptionsProp::SetValueByName(const std::u16string& name) { SetValueIndex(Params.ValueOf(name)); }

void TOptionsPropProxy::AccessValue(std::u16string& text, const std::u16string& newText, bool set) {
  if (Accessor && Editor) {
    Accessor(text, Editor, newText, set);
  } else if (!set) {
    text.clear();
  }
}

// A cell with choices may report an index, which is turned into the choice's text: with choices
// "Off" and "On", "1" becomes "On". Text that is no valid index is returned as it is, and a null
// cell gives empty text.
std::u16string GetPropValue(TOptionsProp* cell) {
  std::u16string text;
  if (!cell) return text;
  cell->AccessValue(text, u"", false);
  int32_t index;
  if (!cell->Choices.empty() && ParseDecimal(text, index) && index >= 0 &&
      index < static_cast<int32_t>(cell->Choices.size()))
    return cell->Choices[static_cast<size_t>(index)];
  return text;
}

// The reverse of GetPropValue: text equal to a choice, ignoring case, is written as that choice's
// index, so "on" among "Off" and "On" is sent as "1". The first match wins. Other text goes to the
// cell unchanged, so an index can be passed directly if no choice has that same text.
void SetPropValue(TOptionsProp* cell, const std::u16string& text) {
  if (!cell) return;
  std::u16string unused;
  for (size_t i = 0; i < cell->Choices.size(); ++i)
    if (SameTextFolded(cell->Choices[i], text)) {
      cell->AccessValue(unused, DecimalText(static_cast<int32_t>(i)), true);
      return;
    }
  cell->AccessValue(unused, text, true);
}

// The cell factories.

TOptionsProp* NewSpacerProp(TOptionsLine*, TDrawFrame* frame) {
  auto* cell = New<TOptionsProp>(frame);
  // The gap of an empty line is the spacer alone.
  cell->MarginLeft = cell->MarginTop = cell->MarginRight = cell->MarginBottom = 0;
  cell->SetSize(0, cell->ScaleY(kSpacerHeight));
  return cell;
}

TOptionsProp* NewCaptionProp(TOptionsLine*, TDrawFrame* frame) {
  auto* cell = New<TOptionsProp>(frame);
  // The caption control is both Editor and Caption, so SetCaptionText changes what the cell
  // displays.
  TFrameCaption* caption = NewFrameCaption(cell->CreateChildFrame(), u"");
  cell->SetEditor(caption);
  cell->Caption = caption;
  THyperlinkHelper* link = GetHyperlinkHelper(caption);
  link->TransparentWhenPassive = 1;
  link->SetPassive(true);
  return cell;
}

TOptionsProp* NewEditProp(TOptionsLine*, TDrawFrame* frame) {
  auto* cell = New<TOptionsPropProxy>(frame);
  cell->SetEditor(NewFrameEdit(cell->CreateChildFrame()));
  cell->Accessor = [](std::u16string& text, TFrameControl* editor, const std::u16string& newText, bool set) {
    // The cast is unchecked, so the editor of such a cell must stay a TFrameEdit.
    auto* edit = static_cast<TFrameEdit*>(editor);
    if (!set) {
      text = edit->GetText();
    } else if (edit->GetText() != newText) {
      edit->SetText(newText);
    }
  };
  return cell;
}

TOptionsProp* NewChoiceProp(TOptionsLine*, TDrawFrame* frame) {
  auto* cell = New<TComboProp>(frame);
  TFrameButton* button = ButtonFactory(cell->CreateChildFrame(), u"");
  button->SetWidthRule(0);
  button->GetCaption()->SetAlignment(kCaptionAlignLeft);
  cell->Button = button;
  cell->SetEditor(button);
  // Caption is the button's own caption, the same text that AccessValue reads as the current
  // choice.
  cell->Caption = button->GetCaption();
  cell->Helper = GetComboHelper(nullptr, button, true);
  return cell;
}

// The choice cell.

void TComboProp::AccessValue(std::u16string& text, const std::u16string& newText, bool set) {
  // The button's caption is the only record of the current choice. Reading looks it up by exact
  // comparison and gives the first matching index, or empty text if none matches. Writing accepts
  // only a valid index; other text leaves the choice as it was.
  if (!Button) {
    if (!set) text.clear();
    return;
  }
  if (!set) {
    text.clear();
    const std::u16string& shown = Button->GetCaption()->Text;
    for (size_t i = 0; i < Choices.size(); ++i)
      if (Choices[i] == shown) {
        text = DecimalText(static_cast<int32_t>(i));
        break;
      }
    return;
  }
  int32_t index;
  if (ParseDecimal(newText, index) && index >= 0 && index < static_cast<int32_t>(Choices.size()))
    Button->GetCaption()->SetText(Choices[static_cast<size_t>(index)]);
}

std::u16string TComboProp::GetCaptionText() {
  std::u16string text;
  for (size_t i = 0; i < Choices.size(); ++i) {
    if (i > 0) text += u'|';
    text += Choices[i];
  }
  return text;
}

// Replaces the choices and resets the current one to the first: "Low|Mid|High" gives three choices
// and shows "Low". The helper's items are refilled in the same order as Choices. An empty list
// leaves the button blank.
void TComboProp::SetCaptionText(const std::u16string& text) {
  TCommaList parts;
  parts.SplitUnicode(text, '|');
  Choices.clear();
  for (int32_t i = 0; i < parts.Count(); ++i) Choices.push_back(parts.GetString(i));
  if (Helper) {
    Helper->Items->Clear();
    for (const std::u16string& choice : Choices) Helper->Items->Add(choice);
  }
  if (Button) Button->GetCaption()->SetText(Choices.empty() ? std::u16string() : Choices.front());
}

// Lines.

TOptionsLine::TOptionsLine(TDrawFrame* frame, TFrameOptionsList* list) : TFramePanel(frame), List(list) {
  // The wheel and mouse hits are left to the list, whose panel takes them in HandleEvent.
  AcceptsWheel = 0;
  HitMode = kPanelHitNever;
  Cells.reserve(kFirstCapacity);
}

TOptionsProp* TOptionsLine::AddProp(TOptionsPropFactory factory, const std::u16string* text,
                                    const std::u16string* value) {
  return InsertProp(PropCount(), factory, text, value);
}

// Returns null for a bad index or a null factory, but asserts if the factory yields no cell. The
// radio group is copied from the line at this moment, so it has to be set on the line beforehand.
TOptionsProp* TOptionsLine::InsertProp(int32_t index, TOptionsPropFactory factory, const std::u16string* text,
                                       const std::u16string* value) {
  if (index < 0 || index > PropCount() || !factory) return nullptr;
  TDrawFrame* frame = CreateChildFrame();
  TOptionsProp* cell;
  {
    // Cells and their editors leave the wheel to the list.
    TNoWheelScope noWheel;
    cell = factory(this, frame);
  }
  CV_ASSERT(cell != nullptr, u"Options cell not inserted", kUnit);
  cell->Line = this;
  cell->RadioGroup = RadioGroup;
  GrowFor(Cells, kFirstCapacity);
  Cells.insert(Cells.begin() + index, cell);
  // The caption must come before the value: for a choice cell it fills Choices, which SetPropValue
  // searches. With text "Low|Mid|High" and value "mid", the cell ends up showing "Mid".
  if (text) cell->SetCaptionText(*text);
  if (value) SetPropValue(cell, *value);
  if (List) List->Relayout(LineIndex);
  return cell;
}

// The left edge of column i, which is also the right edge of column i - 1. Past the format's last
// column it is the content width, so the last column's cell reaches to the right edge; a format
// without columns gives the first cell the full width. The result is never more than the content
// width.
int32_t TOptionsLine::ColumnX(int32_t i) {
  const int32_t contentWidth = List ? List->ContentWidth() : Width;
  TOptionsLineFormat* format = List ? List->GetLineFormat(FormatIndex) : nullptr;
  if (!format || i >= format->Count()) return i == 0 ? 0 : contentWidth;
  int32_t x = std::min(format->Columns[static_cast<size_t>(i)], contentWidth);
  // With columns 12, 200 and 150, column 1 starts at 150 rather than 200.
  if (format->UpperBound)
    for (int32_t j = i + 1; j < format->Count(); ++j) x = std::min(x, format->Columns[static_cast<size_t>(j)]);
  return x;
}

// Works in two passes, because a cell can be centred only once the tallest one is known. The first
// gives each cell its column's width less margins and collects the heights; the second places
// them.
int32_t TOptionsLine::LayoutCells() {
  const int32_t count = PropCount();
  std::vector<int32_t> heights(static_cast<size_t>(count));
  int32_t b = 0;
  for (int32_t i = 0; i < count; ++i) {
    TOptionsProp* cell = Prop(i);
    const int32_t w = std::max(0, ColumnX(i + 1) - ColumnX(i) - cell->MarginLeft - cell->MarginRight);
    const int32_t h = cell->SetWidthAutoHeight(w);
    heights[static_cast<size_t>(i)] = h;
    b = std::max(b, cell->MarginTop + h + cell->MarginBottom);
  }
  // The line spans the list's whole width, side margins included and scroll bar excluded; the left
  // margin is added back to the cells below.
  const int32_t width = List ? List->Width - (List->ScrollBar && List->ScrollBar->GetVisible() ? List->ScrollBarWidth() : 0)
                             : Width;
  SetSize(width, b);
  const int32_t left = List ? List->MarginLeft : 0;
  for (int32_t i = 0; i < count; ++i) {
    TOptionsProp* cell = Prop(i);
    const int32_t h = heights[static_cast<size_t>(i)];
    cell->SetPosition(left + ColumnX(i) + cell->MarginLeft,
                      (b - (cell->MarginTop + h + cell->MarginBottom)) / 2 + cell->MarginTop);
  }
  return b;
}

// The change is made in Animate, even for a delay of 0. A second call before then restarts the
// wait and replaces the wanted visibility.
void TOptionsLine::SetVisibleDelayed(bool visible, uint32_t delay) {
  DelayStart = ReadMsClock();
  Delay = delay;
  TargetVisible = visible;
  DelayRunning = 1;
  StartAnimation();
}

void TOptionsLine::Animate() {
  if (DelayRunning) {
    if (ReadMsClock() - DelayStart < Delay) {
      // Asks for another animation step until the delay has passed.
      StartAnimation();
    } else {
      DelayRunning = 0;
      SetVisible(TargetVisible != 0);
      // Hidden lines take up no height, so the lines have to be stacked again.
      if (List) List->Relayout(0);
    }
  }
  TFramePanel::Animate();
}

// The rectangle is in panel coordinates, as ScrollIntoView expects; a callback can put another
// area in place of the line's bounds.
TRect TOptionsLine::VisibleRect() {
  return VisibleRectCallback ? VisibleRectCallback(this, VisibleRectData) : GetBoundsRect();
}

// The list.

TFrameOptionsList::TFrameOptionsList(TFrameControl* owner) : TFormComponent(owner) {}

TFrameOptionsList* NewFrameOptionsList(TFrameControl* owner) {
  return CreateComponent<TFrameOptionsList>(owner, false, true, true);
}

void TFrameOptionsList::Dispose() {
  // The list owns its formats. Each slot is emptied before its object is freed, so no dangling
  // pointer stays in it.
  for (TOptionsLineFormat*& format : Formats) cv::Free(std::exchange(format, nullptr));
  Formats.clear();
  TFormComponent::Dispose();
}

void TFrameOptionsList::CreateControls() {
  TFormComponent::CreateControls();
  LineColor = 0;
  ClickFocus = 1;
  // The panel's frame belongs directly to the list, whereas the override of CreateChildFrame
  // places later children on the panel, so that they scroll with it.
  Panel = NewFramePanel(TFrameControl::CreateChildFrame(), u"");
  Panel->SetColor(0);
  Panel->HitMode = kPanelHitRect;
  Panel->GetEvents()->SubscribeMany({kCtrlMouse, kCtrlActiveChildChanged, kCtrlResized}, this);
  GetEvents()->Subscribe(kCtrlMouse, this);
  // Format 0 is the default, with one column that starts after a small indent and runs to the
  // right edge.
  TOptionsLineFormat* first = GetLineFormat(0);
  first->AddColumn(ScaleX(kFirstColumnX));
  first->UpperBound = 1;
}

TDrawFrame* TFrameOptionsList::CreateChildFrame() {
  return Panel ? Panel->CreateChildFrame() : TFrameControl::CreateChildFrame();
}

// Creates the format on first use, so any index from 0 up yields one. The slots grow by doubling:
// index 9 takes an empty vector to 16 slots, and the unused ones stay null.
TOptionsLineFormat* TFrameOptionsList::GetLineFormat(int32_t index) {
  if (index < 0) return nullptr;
  if (static_cast<size_t>(index) >= Formats.size()) {
    size_t size = std::max(kFirstFormatCapacity, Formats.size());
    while (size <= static_cast<size_t>(index)) size *= 2;
    Formats.resize(size, nullptr);
  }
  TOptionsLineFormat*& format = Formats[static_cast<size_t>(index)];
  if (!format) format = New<TOptionsLineFormat>();
  return format;
}

TOptionsLine* TFrameOptionsList::AddLine(int32_t formatIndex) { return InsertLine(LineCount(), formatIndex); }

TOptionsLine* TFrameOptionsList::InsertLine(int32_t index, int32_t formatIndex) {
  index = std::clamp(index, 0, LineCount());
  // A last line still without cells becomes a gap once another line is inserted, so calling
  // AddLine twice in a row leaves a blank space.
  if (LineCount() > 0 && Lines.back()->PropCount() == 0) Lines.back()->AddProp(NewSpacerProp, nullptr, nullptr);
  auto* line = New<TOptionsLine>(Panel->CreateChildFrame(), this);
  line->SetColor(LineColor);
  line->FormatIndex = formatIndex;
  line->RadioGroup = RadioGroup;
  GrowFor(Lines, kFirstCapacity);
  Lines.insert(Lines.begin() + index, line);
  // LineIndex must match the position in Lines, since InsertProp passes it to Relayout.
  for (int32_t i = index; i < LineCount(); ++i) Line(i)->LineIndex = i;
  Relayout(index);
  return line;
}

TOptionsLine* TFrameOptionsList::LastLine() { return Lines.empty() ? AddLine(0) : Lines.back(); }

int32_t TFrameOptionsList::ScrollBarWidth() const {
  return const_cast<TFrameOptionsList*>(this)->ScaleX(kScrollBarThickness);
}

bool TFrameOptionsList::BarVisible() const { return ScrollBar && ScrollBar->GetVisible(); }

int32_t TFrameOptionsList::ContentWidth() const {
  return std::max(0, Width - MarginLeft - MarginRight - (BarVisible() ? ScrollBarWidth() : 0));
}

int32_t TFrameOptionsList::Overflow() const { return std::max(0, ContentHeight - Height); }

// Lines before first are taken as correctly placed, and stacking goes on from the bottom of the
// one just before it. Hidden lines are laid out too but add no height.
int32_t TFrameOptionsList::Relayout(int32_t first) {
  if (!Panel) return 0;
  first = std::clamp(first, 0, LineCount());
  int32_t y = MarginTop;
  if (first > 0) {
    TOptionsLine* before = Line(first - 1);
    y = before->GetPosition().Y + (before->GetVisible() ? before->Height : 0);
  }
  for (int32_t i = first; i < LineCount(); ++i) {
    TOptionsLine* line = Line(i);
    line->LayoutCells();
    // The panel itself sits at MarginLeft, so this offset brings the line back to the list's left
    // edge.
    line->SetPosition(-MarginLeft, y);
    if (line->GetVisible()) y += line->Height;
  }
  ContentHeight = y + MarginBottom;
  const bool needsBar = ContentHeight > Height && !NoScrollBar;
  // The bar is created when content first overflows and a factory is set; afterwards it is only
  // shown or hidden.
  if (needsBar && !ScrollBar && ScrollBarFactory) {
    ScrollBar = ScrollBarFactory(Frame->InsertFrameAfter(Panel->Frame), kScrollVerticalToo, u"");
    ScrollBar->GetEvents()->Subscribe(kCtrlChanged, this);
  }
  if (ScrollBar && ScrollBar->GetVisible() != needsBar) {
    ScrollBar->SetVisible(needsBar);
    // The lines' width depends on the bar.
    for (int32_t i = 0; i < LineCount(); ++i) Line(i)->LayoutCells();
  }
  Panel->SetPosition(MarginLeft, Panel->GetPosition().Y);
  // At least as tall as the list, so clicks below the last line still land on the panel.
  Panel->SetSize(ContentWidth(), std::max(Height, ContentHeight));
  UpdateScrollBar();
  return ContentHeight;
}

void TFrameOptionsList::UpdateScrollBar() {
  if (!ScrollBar || !Panel) return;
  const int32_t barWidth = ScrollBarWidth();
  ScrollBar->SetBoundsRect({Width - barWidth, 0, Width, Height});
  const int32_t h = Height, H = ContentHeight;
  if (H <= h || h <= 0) {
    Panel->SetPosition(Panel->GetPosition().X, 0);
    return;
  }
  // The scrollable distance. With Height 200 and ContentHeight 500 it is 300; a panel at Y -150
  // then gives position 0.5 and a page share of 0.4.
  const int32_t o = H - h;
  // Content that has become shorter could leave the panel scrolled past its end, so it is pulled
  // back.
  if (Panel->GetPosition().Y < -o) Panel->SetPosition(Panel->GetPosition().X, -o);
  const float scrolled = static_cast<float>(-Panel->GetPosition().Y);
  ScrollBar->SetSmallChange(static_cast<float>(ScaleY(kWheelStep)) / o);
  ScrollBar->SetLargeChange(static_cast<float>(h) / o);
  ScrollBar->SetParams(scrolled / o, static_cast<float>(h) / H, false);
}

void TFrameOptionsList::ScrollTo(int32_t scrolled) {
  // Limits the distance to 0..Overflow, so callers may pass values outside that range.
  Panel->SetPosition(Panel->GetPosition().X, -std::clamp(scrolled, 0, Overflow()));
  UpdateScrollBar();
}

// Scrolls only if an edge lies outside the view. With Height 200 and the panel at -100, a
// rectangle from 290 to 320 ends at 220 in the view, so the list scrolls to 120.
void TFrameOptionsList::ScrollIntoView(const TRect& r) {
  if (IsRectEmpty(r) || !Panel) return;
  const int32_t panelY = Panel->GetPosition().Y;
  if (r.Top + panelY < 0)
    ScrollTo(r.Top);
  else if (r.Bottom + panelY > Height)
    ScrollTo(r.Bottom - Height);
}

void TFrameOptionsList::ScrollActiveLineIntoView() {
  if (!Panel) return;
  if (auto* line = dynamic_cast<TOptionsLine*>(Panel->ActiveChild)) ScrollIntoView(line->VisibleRect());
}

// Cells without an editor, or with one that is no radio button, are passed over by the cast.
void TFrameOptionsList::UncheckRadioGroup(int32_t group, TOptionsProp* except) {
  for (TOptionsLine* line : Lines)
    for (TOptionsProp* cell : line->Cells)
      if (cell != except && cell->RadioGroup == group)
        if (auto* radio = dynamic_cast<TFrameRadioButton*>(cell->Editor)) radio->SetChecked(false);
}

void TFrameOptionsList::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (tag == kCtrlChanged && ScrollBar && owner == ScrollBar && BarVisible()) {
    // The reverse of UpdateScrollBar: the bar's position is a fraction of the overflow, so 0.5 of
    // 300 puts the panel at -150.
    Panel->SetPosition(Panel->GetPosition().X, -RoundInt(Overflow() * ScrollBar->Position));
  } else if (tag == kCtrlMouse && (owner == Panel || owner == this) && data) {
    auto* mouse = static_cast<TMouseData*>(data);
    if (mouse->Kind == kMouseDown && mouse->Button == kButtonLeft && !mouse->Captured && ClickFocus) {
      // A left press on the panel or list itself takes the focus away from the active line.
      Panel->SetActiveChild(nullptr);
      Panel->SetFocus();
    } else if (mouse->Kind == kMouseWheel && BarVisible()) {
      // A positive wheel delta lessens the scrolled distance, moving towards the top.
      ScrollTo(-Panel->GetPosition().Y - mouse->WheelDelta * ScaleY(kWheelStep));
      RefreshMouse();
    }
  } else if (tag == kCtrlActiveChildChanged && owner == Panel) {
    ScrollActiveLineIntoView();
  }
  TFormComponent::HandleEvent(owner, tag, data);
}

void TFrameOptionsList::Resized() {
  UpdateScrollBar();
  Relayout(0);
  if (Clip && Frame) Frame->SetClip({0, 0, Width, Height}, true);
  TFormComponent::Resized();
}

void TFrameOptionsList::FocusChanged() {
  if (Focused) ScrollActiveLineIntoView();
  TFormComponent::FocusChanged();
}

}  // namespace cv
