/*
 * Keeps one line of text with a caret and an anchor, and turns keys, mouse events, menu clicks and
 * calls from outside into edits of it. Every edit ends in ReplaceSelection, which tells the undo
 * history first, then changes the text store, then recomputes scrolling and caret, and raises the
 * change notice last. The store caches one measured text element and drops it whenever text, font
 * or mask changes, so measuring, hit testing and painting agree. Undo replays its steps through
 * the same path, with a counter that keeps the replay from being recorded.
 */
#include "ui/controls/cvStdFrameEdit.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/SysLock.h"
#include "core/cxExceptions.h"
#include "platform/win/cvClipbrd.h"
#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvDrawSurface.h"
#include "ui/toolkit/cvFormServices.h"
#include "ui/toolkit/cvMenuServices.h"

namespace cv {

int32_t CaretBlinkInterval = 500;
int32_t EditScrollStep = 64;

namespace {

constexpr const char16_t* kUnit = u"cvStdFrameEdit";
// Stands in for the view width while the control is narrower than 2 pixels, so that no text counts
// as overflowing and the scroll offset stays 0.
constexpr int32_t kUnboundedWidth = 134217727;
constexpr int32_t kEditCursor = 3;
constexpr int32_t kMinWidth = 4;
// KeyEvent compares the masked state for equality, as in mods == kShiftCtrl, so bits outside this
// mask must not get through. The mouse button bits are inside it: a shortcut pressed with a button
// held does not match.
constexpr uint32_t kModifierMask = kShiftShift | kShiftAlt | kShiftCtrl | kShiftButtons;

constexpr uint16_t kBackspaceKey = 8;
constexpr uint16_t kEndKey = 35;
constexpr uint16_t kHomeKey = 36;
constexpr uint16_t kLeftKey = 37;
constexpr uint16_t kRightKey = 39;
constexpr uint16_t kInsertKey = 45;
constexpr uint16_t kDeleteKey = 46;

uint32_t Modifiers(uint32_t shift) { return shift & kModifierMask; }

// Flips the three colour bytes and forces the top byte to FF, so 0x00FFFFFF gives 0xFF000000. The
// caret is therefore opaque even where the background colour has a zero top byte.
uint32_t InvertRgb(uint32_t color) { return (~color & 0x00FFFFFFu) | 0xFF000000u; }

TFColor InvertFColor(TFColor c) { return MakeFColor(255 - c.R, 255 - c.G, 255 - c.B); }

// Owns the shared menu and frees it when static objects are destroyed. Callers of
// GetEditContextMenu only borrow the pointer.
struct TEditMenuHolder {
  TMenuDesc* menu = nullptr;
  ~TEditMenuHolder() { cv::Free(std::exchange(menu, nullptr)); }
} editMenu;

}  // namespace

// The codes left over are the ASCII digits and letters and everything from 128 up, so accented
// letters belong to words while the underscore (95) splits them.
bool IsWordDelimiter(char16_t c) {
  return c <= 47 || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 127);
}

// In "ab  cd" from index 1 the loops stop at 1, 3 and 5, and 5 is the 1-based index of c. Callers
// pass Caret + 1 and subtract 1 from the result, which gives caret position 4, just before the c.
int32_t WordEnd(const std::u16string& text, int32_t index) {
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = std::max(index, 1);
  while (i <= length && IsWordDelimiter(text[static_cast<size_t>(i - 1)])) ++i;
  while (i <= length && !IsWordDelimiter(text[static_cast<size_t>(i - 1)])) ++i;
  while (i <= length && IsWordDelimiter(text[static_cast<size_t>(i - 1)])) ++i;
  // Matters for an index beyond length + 1, where no loop runs. From a caret at the end the result
  // is length + 1, which callers turn back into length.
  return std::min(i, length + 1);
}

// In "ab cd" from caret 5 the scan passes d and c and stops on the space with 3. The 1-based index
// of that space is also the caret position right after it, so callers use the result without
// adjusting it.
int32_t WordStart(const std::u16string& text, int32_t caret) {
  int32_t i = std::min(caret, static_cast<int32_t>(text.size()));
  while (i >= 1 && IsWordDelimiter(text[static_cast<size_t>(i - 1)])) --i;
  while (i >= 1 && !IsWordDelimiter(text[static_cast<size_t>(i - 1)])) --i;
  return std::max(i, 0);
}

// This is a template shared by all edits. PopupContextMenu disables items on a copy; doing so here
// would carry one edit's state into the next menu.
TMenuDesc* GetEditContextMenu() {
  if (!editMenu.menu) {
    auto* menu = New<TMenuDesc>(u"EditContextMenu");
    menu->AddItemId(u"Undo", kEditMenuUndo, true);
    menu->AddItemId(u"Redo", kEditMenuRedo, true);
    menu->AddSeparator();
    menu->AddItemId(u"Cut", kEditMenuCut, true);
    menu->AddItemId(u"Copy", kEditMenuCopy, true);
    menu->AddItemId(u"Paste", kEditMenuPaste, true);
    menu->AddItemId(u"Delete", kEditMenuDelete, true);
    menu->AddSeparator();
    menu->AddItemId(u"Select All", kEditMenuSelectAll, true);
    editMenu.menu = menu;
  }
  return editMenu.menu;
}

// The text store.

TTextStore::TTextStore(TDrawFrame* frame) : Frame(frame) {
  CV_ASSERT(frame != nullptr, u"TTextStore needs a frame", kUnit);
}

void TTextStore::Dispose() {
  DropElement();
  TRefObject::Dispose();
}

// Must follow every change of Text, Font or PasswordChar, or widths and caret positions would
// still describe the old text. Pointers obtained from GetElement end here.
void TTextStore::DropElement() { cv::Free(std::exchange(Element, nullptr)); }

void TTextStore::SetFont(const TFontParams& font) {
  Font = font;
  DropElement();
  // Zeroed first, so that without a frame the ascent, descent and line height become 0 instead of
  // keeping the previous font's values.
  TTextFontMetrics metrics{};
  if (Frame) Frame->GetFontMetrics(Font, metrics);
  Ascent = metrics.Ascent;
  Descent = metrics.Descent;
  LineHeight = metrics.Height;
}

void TTextStore::SetPasswordChar(char16_t c) {
  if (c == PasswordChar) return;
  PasswordChar = c;
  DropElement();
}

// Works out the range before touching the text: start 5 with count -2 becomes 3 to 5, and the
// return value is 3 plus the length of the new text. Both ends are clamped to the text, so an
// oversized count just reaches its end.
int32_t TTextStore::Replace(int32_t start, int32_t count, const std::u16string& text) {
  const int32_t length = Length();
  int32_t from = start, to = start + count;
  if (count < 0) std::swap(from, to);
  from = std::clamp(from, 0, length);
  to = std::clamp(to, from, length);
  Text.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), text);
  DropElement();
  return from + static_cast<int32_t>(text.size());
}

// Builds the element on demand and keeps it, so repeated measuring costs one layout. Empty text
// gives null, which callers treat as width 0. The store keeps ownership.
TTextElement* TTextStore::GetElement() {
  if (!Element && Frame && !Text.empty()) {
    // One mask character for each stored code unit, so a caret position means the same in the mask
    // as in the text.
    const std::u16string shown = PasswordChar ? std::u16string(Text.size(), PasswordChar) : Text;
    Element = Frame->CreateTextElement(shown, 1, static_cast<int32_t>(shown.size()), Font, 0);
  }
  return Element;
}

int32_t TTextStore::GetTextWidth() {
  TTextElement* element = GetElement();
  return element ? element->GetTextWidth() : 0;
}

int32_t TTextStore::CaretX(int32_t p) {
  TTextElement* element = GetElement();
  // Position 0 takes the right edge of span 0, and position p that of span p, which is the x just
  // after p characters. Positions beyond the element are held to its last span.
  if (!element || p <= 0) return element && p <= 0 ? element->GetCaretSpan(0).Right : 0;
  return element->GetCaretSpan(std::min(p, element->Count)).Right;
}

// Undo.

void TStdUndo::DropRedoTail() {
  // The undone steps are the last RedoCount of the first Used items. Lowering Used forgets them
  // but leaves their slots in Items for NewItem to fill again.
  Used -= RedoCount;
  RedoCount = 0;
}

// The slot may be a reused one with old contents, so the caller must set all three fields. The
// reference lasts only until Items changes again.
TUndoItem& TStdUndo::NewItem() {
  // The history is bounded: the oldest step goes when it is full.
  if (Used >= kMaxUndoItems) {
    // RecordReplace has dropped the redo tail before this point, so the shift of all items by one
    // disturbs no redo position.
    Items.erase(Items.begin());
    --Used;
  }
  if (static_cast<size_t>(Used) >= Items.size()) {
    if (Items.size() == Items.capacity()) Items.reserve(std::max(kFirstCapacity, Items.capacity() * 2));
    Items.emplace_back();
  }
  CV_ASSERT(static_cast<size_t>(Used) < Items.size(), u"Undo overflow", kUnit);
  return Items[static_cast<size_t>(Used++)];
}

// Has to run before the text changes, because it reads the characters about to go from the current
// selection. It either extends the last step or starts a new one. Typing "abc" at 5 gives one step
// with position 5 and inserted length 1, then 2, then 3.
bool TStdUndo::RecordReplace(const std::u16string& text) {
  // During an undo the replacement is allowed but leaves no step of its own.
  if (Applying > 0) return true;
  DropRedoTail();
  const int32_t caret = Edit->Caret, anchor = Edit->Anchor;
  const int32_t s = std::min(caret, anchor);
  TUndoItem* last = Used > 0 ? &Items[static_cast<size_t>(Used - 1)] : nullptr;
  // Joins when nothing is selected and the caret stands right at the end of the last insertion.
  // The length of text does not matter, so a paste directly after typing joins too, as does typing
  // directly after Backspace.
  if (MergeState == kUndoMergeTyping && caret == anchor && last &&
      s == std::abs(last->Position) + last->InsertedLength) {
    last->InsertedLength += static_cast<int32_t>(text.size());
  } else if (MergeState == kUndoMergeBackspace && text.empty() && last && last->InsertedLength == 0 &&
             last->Position == -caret) {
    // Backspace at 5 stores position -4 with one character. The next one starts at caret 4, which
    // equals the negated position, so its character goes in front and the position becomes -3.
    last->RemovedText.insert(0, Edit->GetSelectedText());
    last->Position += 1;
  } else {
    TUndoItem& item = NewItem();
    // The sign keeps the direction of the selection: negative when the caret was after the anchor.
    // Undo uses it to put the caret back at the same end.
    item.Position = anchor < caret ? -s : s;
    item.RemovedText = Edit->GetSelectedText();
    item.InsertedLength = static_cast<int32_t>(text.size());
  }
  MergeState = kUndoMergeTyping;
  return true;
}

// SetSelection calls this before it stores the new values, so Edit still holds the old ones for
// the comparison. Only a selection stretched one character back from a resting caret, the shape
// RemoveChars makes for Backspace, keeps merging possible. Any other move ends the current step,
// and each call outside an undo discards the redo tail.
void TStdUndo::SelectionChanged(int32_t caret, int32_t anchor) {
  if (Applying > 0) return;
  DropRedoTail();
  const bool oneBack = caret == Edit->Caret && Edit->Caret == Edit->Anchor && anchor == caret - 1;
  MergeState = oneBack ? kUndoMergeBackspace : kUndoMergeNone;
}

// One item serves both directions, because applying it swaps what it removes and what it inserts.
// Typed "abc" at 5 is held as length 3 with no removed text; after the undo it is length 0 with
// "abc", which is just what a redo needs. With 3 used steps, undo takes index 2 and raises
// RedoCount to 1; redo lowers it to 0 and takes index 2 again.
bool TStdUndo::Undo(bool redo) {
  if (redo) {
    if (RedoCount == 0) return false;
    --RedoCount;
  }
  const int32_t index = Used - RedoCount - 1;
  bool applied = false;
  if (index >= 0 && index < Used) {
    // While this is above 0, RecordReplace records nothing and SelectionChanged ignores the
    // selection moves made below, so the redo tail survives.
    ++Applying;
    // A copy: replacing may run code that reaches the history.
    TUndoItem item = Items[static_cast<size_t>(index)];
    const int32_t start = std::abs(item.Position);
    std::u16string removed = Edit->ReplaceRange(start, item.InsertedLength, item.RemovedText);
    const int32_t end = start + static_cast<int32_t>(item.RemovedText.size());
    if (item.Position >= 0)
      Edit->SetSelection(start, end);
    else
      Edit->SetSelection(end, start);
    // Looked up again instead of held by reference across the replacement, since growth of Items
    // would move it.
    TUndoItem& stored = Items[static_cast<size_t>(index)];
    stored.InsertedLength = static_cast<int32_t>(item.RemovedText.size());
    stored.RemovedText = std::move(removed);
    --Applying;
    applied = true;
    if (!redo) ++RedoCount;
  } else if (redo) {
    ++RedoCount;
  }
  // Typing after an undo or redo starts a step of its own instead of growing the one just applied.
  MergeState = kUndoMergeNone;
  return applied;
}

bool TStdUndo::CanUndo(bool redo) {
  if (Applying > 0) return false;
  return redo ? RedoCount > 0 : Used - RedoCount > 0;
}

// The edit text control.

TFrameEditText::TFrameEditText(TDrawFrame* frame) : TFrameControl(frame) {
  Store = New<TTextStore>(frame);
  TabStop = 1;
  // The top byte is cleared, so Paint fills no background by default, yet the colour still decides
  // the caret's inverted colour.
  if (TControlStyles* styles = GetStyles())
    BackgroundColor = styles->TxtFone & 0x00FFFFFFu;
  TFontParams font;
  GetFont(font);
  Store->SetFont(font);
  Baseline = Store->Ascent;
}

TFrameEditText* NewFrameEditText(TDrawFrame* frame, const std::u16string& name) {
  auto* edit = New<TFrameEditText>(frame);
  edit->SetName(name);
  return edit;
}

void TFrameEditText::Dispose() {
  // Cleared before anything is released, so that an Animate call during disposal would not
  // register again. The store and the history are freed before the base class disposes of the
  // control.
  BlinkNesting = 0;
  if (BlinkRegistrations > 0 && Frame && Frame->Device) Frame->Device->RemoveAnimation(this);
  BlinkRegistrations = 0;
  cv::Free(std::exchange(Store, nullptr));
  cv::Free(std::exchange(UndoObject, nullptr));
  TFrameControl::Dispose();
}

// SetSelection and IsAvailable test UndoObject directly instead of calling this, so moving the
// caret or opening the menu creates no history.
TEditTextUndo* TFrameEditText::GetUndo() {
  if (!UndoObject) UndoObject = New<TStdUndo>(this);
  return UndoObject;
}

// Relies on both ends lying within 0 and Length, as SetSelection and ReplaceSelection keep them;
// substr throws for a start beyond the text.
std::u16string TFrameEditText::GetSelectedText() const {
  const int32_t s = std::min(Caret, Anchor), e = std::max(Caret, Anchor);
  return Store->Text.substr(static_cast<size_t>(s), static_cast<size_t>(e - s));
}

std::u16string TFrameEditText::GetCopyText() const { return PasswordChar ? std::u16string() : GetSelectedText(); }

// Goes through the normal edit path, so it is recorded for undo unless UndoOff is set, raises the
// change notice and leaves the caret behind the new text.
void TFrameEditText::SetText(const std::u16string& text) {
  ScrollOffset = 0;
  ReplaceRange(0, Store->Length(), text);
  UpdateCaret();
}

// Clamping here lets callers pass Caret - 1 at the start or Caret + 1 at the end. It returns false
// when nothing moved and raises no change notice itself; callers that want one use
// SelectionNotice.
bool TFrameEditText::SetSelection(int32_t caret, int32_t anchor) {
  const int32_t length = Store->Length();
  caret = std::clamp(caret, 0, length);
  anchor = std::clamp(anchor, 0, length);
  if (caret == Caret && anchor == Anchor) return false;
  if (!UndoOff && UndoObject) UndoObject->SelectionChanged(caret, anchor);
  Caret = caret;
  Anchor = anchor;
  UpdateCaret();
  return true;
}

// A caret move is reported only if it changed something and NotifySelection is on. Select All is
// reported if either holds, so a changed selection is announced even with NotifySelection off.
void TFrameEditText::SelectionNotice(bool changed, bool byCaretMove) {
  if (byCaretMove ? changed && NotifySelection : changed || NotifySelection) Changed(nullptr);
}

void TFrameEditText::MoveCaret(uint32_t shift, int32_t position) {
  const bool changed = (shift & kShiftShift) ? SetSelection(position, Anchor) : SetSelection(position, position);
  SelectionNotice(changed, true);
}

void TFrameEditText::SelectAll() { SelectionNotice(SetSelection(Store->Length(), 0), false); }

// An undo object that returns false vetoes the edit: text, caret and listeners stay untouched.
// With UndoOff set, no history is consulted or created.
void TFrameEditText::ReplaceSelection(const std::u16string& text) {
  if (!UndoOff && !GetUndo()->RecordReplace(text)) return;
  const int32_t s = std::min(Caret, Anchor), e = std::max(Caret, Anchor);
  const int32_t position = Store->Replace(s, e - s, text);
  // Set directly, not through SetSelection: that would call SelectionChanged, reset the merge
  // state and make every typed character a separate undo step.
  Caret = Anchor = position;
  UpdateCaret();
  // Comes last, so a handler that reads the text or edits it again finds store, caret and scroll
  // offset in agreement.
  Changed(nullptr);
}

std::u16string TFrameEditText::ReplaceRange(int32_t start, int32_t count, const std::u16string& text) {
  SetSelection(start + count, start);
  std::u16string removed = GetSelectedText();
  ReplaceSelection(text);
  return removed;
}

void TFrameEditText::SetPasswordChar(char16_t c) {
  // Control codes mean no mask. The value is kept here for copying and painting and in the store
  // for measuring, and the two must stay equal.
  if (c < 32) c = 0;
  if (c == PasswordChar) return;
  PasswordChar = c;
  Store->SetPasswordChar(c);
  UpdateCaret();
}

void TFrameEditText::SetAlignment(uint8_t alignment) {
  Alignment = alignment <= kEditAlignCenter ? alignment : kEditAlignLeft;
  UpdateCaret();
}

void TFrameEditText::SetBackgroundColor(uint32_t color) {
  BackgroundColor = color;
  Invalidate();
}

void TFrameEditText::SetMargins(const TRect& margins) {
  Margins = margins;
  Invalidate();
}

// One pixel is held back for the caret after the last character. With width 100, no margins and
// text 59 wide, 40 are free: right alignment starts at 40, centred text at 20. Scrolled text
// begins at the left whatever the alignment.
int32_t TFrameEditText::AlignmentOffset() {
  if (Alignment == kEditAlignLeft || ScrollOffset != 0) return 0;
  const int32_t free = std::max(0, Width + Margins.Left + Margins.Right - Store->GetTextWidth() - 1);
  return Alignment == kEditAlignRight ? free : free / 2;
}

// Must follow anything that moves the caret or changes text widths or the control's width. Without
// focus it only hides the caret and leaves the scroll offset alone.
void TFrameEditText::UpdateCaret() {
  if (Focused) {
    const int32_t c = std::max(0, Store->CaretX(Caret));
    const int32_t v = Width >= 2 ? Width - 1 : kUnboundedWidth;
    // The overflow, and so the largest useful scroll offset. At width 101 the view is 100; text
    // 300 wide gives 200, and with the caret at its end the offset steps 64, 128, 192, 200. The
    // caret then sits at x 100, the last pixel column.
    const int32_t o = Store->GetTextWidth() - v;
    if (o < 1) {
      ScrollOffset = 0;
    } else {
      // After a deletion the old offset may exceed the new overflow and would leave a gap behind
      // the text.
      ScrollOffset = std::min(ScrollOffset, o);
      // At least 1, so the loops below end even if EditScrollStep is 0 or negative, and at most
      // the view width.
      const int32_t e = std::max(1, std::min(EditScrollStep, v));
      while (ScrollOffset > std::min(c, o)) ScrollOffset = std::max(0, ScrollOffset - e);
      while (ScrollOffset < std::min(o, c - v)) ScrollOffset = std::min(o, ScrollOffset + e);
    }
    CaretXPos = c - ScrollOffset;
    // Restarts the blink phase, so the caret stays solid just after it moved.
    BlinkStart = ReadMsClock();
    CaretVisible = 1;
  } else {
    CaretVisible = 0;
  }
  // ImeFocused remembers the last report, so losing focus sends one final call that switches the
  // input method off, and later updates send none.
  if (Focused || ImeFocused) {
    ImeFocused = Focused;
    if (Focused) {
      ImePoint = ClientToScreen(CaretXPos + AlignmentOffset(), 0);
      GetFont(ImeFont);
    }
    if (TFormServices* services = GetFormServices(this)) services->SetInputMethod(Focused != 0, ImePoint, ImeFont);
  }
  Invalidate();
}

// Reverses the offsets used in painting, then takes the nearer of two neighbouring caret
// positions, the left one on a tie. With positions at x 0, 8 and 16, a click at 12 gives 1 and one
// at 13 gives 2. Points past the text give its length.
int32_t TFrameEditText::PositionFromPoint(int32_t x) {
  const int32_t e = x + ScrollOffset - AlignmentOffset();
  const int32_t length = Store->Length();
  for (int32_t i = 0; i <= length; ++i) {
    const int32_t here = Store->CaretX(i);
    if (here >= e) {
      if (i > 0 && e - Store->CaretX(i - 1) <= here - e) return i - 1;
      return i;
    }
  }
  return length;
}

// BlinkRegistrations is 0 or 1, so however often this is called, one animation request at most is
// pending.
void TFrameEditText::StartBlink() {
  ++BlinkNesting;
  if (BlinkRegistrations == 0 && StartAnimation()) BlinkRegistrations = 1;
}

// The pending request is left alone; the next Animate sees nesting 0 and does not renew it.
void TFrameEditText::StopBlink() {
  if (BlinkNesting > 0) --BlinkNesting;
}

void TFrameEditText::Animate() {
  BlinkRegistrations = 0;
  if (BlinkNesting > 0) {
    const uint32_t interval = static_cast<uint32_t>(std::max(CaretBlinkInterval, 0));
    // With an interval of 500 the caret shows for the first 500 ms of every 1000. Testing for an
    // interval below 1 first also avoids a remainder by zero.
    const bool visible = CaretBlinkInterval < 1 || (ReadMsClock() - BlinkStart) % (2 * interval) < interval;
    if (visible != (CaretVisible != 0)) {
      CaretVisible = visible;
      Invalidate();
    }
    if (StartAnimation()) BlinkRegistrations = 1;
  }
  TFrameControl::Animate();
}

void TFrameEditText::FocusChanged() {
  TFrameControl::FocusChanged();
  // Repeated notices for the same state must not raise the blink nesting twice, or one StopBlink
  // would no longer end the blinking.
  if ((Focused != 0) != (FocusSeen != 0)) {
    if (Focused) {
      StartBlink();
      SelectAll();
    } else {
      StopBlink();
    }
    FocusSeen = Focused;
  }
  UpdateCaret();
}

void TFrameEditText::GetPaintRect(TRect& rect) {
  RectUnion(rect, {-Margins.Left, -Margins.Top, Width + Margins.Right, Height + Margins.Bottom});
}

// The cached element carries the store's own font, so differently coloured text needs a temporary
// element, released on return. The clip limits it to the selection or the caret strip.
void TFrameEditText::DrawTextClipped(TDrawSurfaceEx* surface, const TFontParams& font, TPoint origin,
                                     const TRect& clip) {
  if (Store->Text.empty() || IsRectEmpty(clip)) return;
  const std::u16string shown = PasswordChar ? std::u16string(Store->Text.size(), PasswordChar) : Store->Text;
  TRef<TTextElement> element =
      TRef<TTextElement>::Adopt(Frame->CreateTextElement(shown, 1, static_cast<int32_t>(shown.size()), font, 0));
  if (element) surface->DrawText(element.Get(), origin, clip);
}

// Paints in layers: background, the whole text, then the selected part again over its fill, then
// the caret strip with the text beneath it redrawn in inverted colours. Without focus the last two
// are left out.
void TFrameEditText::Paint(TDrawSurfaceEx* surface) {
  const TRect paintRect{-Margins.Left, -Margins.Top, Width + Margins.Right, Height + Margins.Bottom};
  if ((BackgroundColor >> 24) != 0) surface->FillRect({0, 0, Width, Height}, BackgroundColor);
  const int32_t align = AlignmentOffset();
  const TPoint origin{align - ScrollOffset, 0};
  if (TTextElement* element = Store->GetElement()) surface->DrawText(element, origin, paintRect);
  if (!Focused) return;
  const int32_t lineHeight = Store->LineHeight;
  if (HasSelection()) {
    const int32_t a = Store->CaretX(Caret), b = Store->CaretX(Anchor);
    TRect r{origin.X + std::min(a, b), 0, origin.X + std::max(a, b) - 1, lineHeight};
    if (IntersectRectVar(r, paintRect)) {
      TFontParams font = Store->Font;
      if (TControlStyles* styles = GetStyles()) {
        font.Color = styles->SelFont.Color;
        font.BkColor = styles->SelFont.BkColor;
        surface->FillRect(r, styles->SelFone | 0xFF000000u);
      }
      font.Transparent = true;
      DrawTextClipped(surface, font, origin, r);
    }
  }
  if (CaretVisible) {
    // CaretXPos already has the scroll offset taken off, so only the alignment is added.
    TRect r{CaretXPos + align, 0, CaretXPos + align + 1, lineHeight};
    if (IntersectRectVar(r, paintRect)) {
      surface->FillRect(r, InvertRgb(BackgroundColor));
      TFontParams font = Store->Font;
      font.Color = InvertFColor(font.Color);
      font.BkColor = InvertFColor(font.BkColor);
      DrawTextClipped(surface, font, origin, r);
    }
  }
}

int32_t TFrameEditText::AcceptsMouse(TMouseEx* mouse) {
  // The wheel follows the focus, not the pointer position.
  if (mouse->Kind == kMouseWheel) return Focused ? 1 : 0;
  return HitTest(mouse->Pos.X, mouse->Pos.Y) ? 1 : 0;
}

void TFrameEditText::MouseEvent(TMouseEx* mouse) {
  TFrameControl::MouseEvent(mouse);
  if (!GetEnabled()) return;
  const uint32_t shift = Modifiers(mouse->Shift);
  switch (mouse->Kind) {
    case kMouseDown:
      if (!Focused) {
        if (mouse->Button != kButtonLeft || (shift & (kShiftShift | kShiftCtrl))) {
          SetFocus();
        } else {
          const int32_t p = PositionFromPoint(mouse->Pos.X);
          SetSelection(p, p);
          // FocusChanged selects the whole text. This flag makes the moves of the same click leave
          // that selection alone until the button is released.
          if (!mouse->Captured) ClickFocus = 1;
          SetFocus();
        }
      } else if (mouse->Button == kButtonLeft) {
        MoveCaret(mouse->Shift, PositionFromPoint(mouse->Pos.X));
      }
      break;
    case kMouseUp:
      if (mouse->Captured && mouse->Button == mouse->CapturedButton) {
        ClickFocus = 0;
        if (mouse->Button == kButtonRight) PopupContextMenu(mouse);
      }
      break;
    case kMouseDoubleClick:
      if (mouse->Button == kButtonLeft) {
        // Counts on the caret already standing where the click was. In "ab cd" with the caret at 1
        // this selects 0 to 3, the word with its trailing space.
        const int32_t start = WordStart(Store->Text, Caret);
        SetSelection(start, start);
        SetSelection(WordEnd(Store->Text, Caret + 1) - 1, Anchor);
      }
      break;
    case kMouseMove:
      if (mouse->Captured && !ClickFocus) MoveCaret(kShiftShift, PositionFromPoint(mouse->Pos.X));
      break;
    default:
      break;
  }
  mouse->Cursor = kEditCursor;
}

bool TFrameEditText::IsAvailable(int32_t id) {
  switch (id) {
    case kEditMenuUndo:
      return UndoObject && UndoObject->CanUndo(false);
    case kEditMenuRedo:
      return UndoObject && UndoObject->CanUndo(true);
    case kEditMenuCut:
    case kEditMenuCopy:
    case kEditMenuDelete:
      return HasSelection();
    case kEditMenuPaste: {
      TClipbrd* clipboard = GetClipbrd();
      if (!clipboard) return false;
      std::u16string text;
      clipboard->GetText(text);
      return !text.empty();
    }
    case kEditMenuSelectAll:
      // Holds for either direction of the selection. Empty text counts as fully selected, so the
      // item is disabled there.
      return !(std::min(Caret, Anchor) == 0 && std::max(Caret, Anchor) == Store->Length());
    default:
      return true;
  }
}

void TFrameEditText::PopupContextMenu(TMouseEx* mouse) {
  TFormServices* services = GetFormServices(this);
  if (!services) return;
  auto* copy = New<TMenuDesc>(GetEditContextMenu()->Name);
  copy->Assign(GetEditContextMenu());
  for (TMenuItemDesc& item : copy->Items)
    if (item.Caption != u"-" && !IsAvailable(item.Id)) item.Disabled = 1;
  // The tag returns in HandleEvent, which reads the clicked id from the menu and passes it to
  // RunCommand.
  copy->SubscribeClick(this, false, kEditMenuTag);
  TFormServices::PopupMenu(services, copy, mouse->ScreenPos.X, mouse->ScreenPos.Y, true);
}

void TFrameEditText::CopyToClipboard() {
  TClipbrd* clipboard = GetClipbrd();
  if (clipboard && HasSelection()) clipboard->SetText(GetCopyText());
}

void TFrameEditText::PasteFromClipboard() {
  TClipbrd* clipboard = GetClipbrd();
  if (!clipboard) return;
  std::u16string text;
  clipboard->GetText(text);
  ReplaceSelection(text);
}

void TFrameEditText::RemoveSelection(bool copyFirst) {
  // Without a selection nothing is recorded, copied or announced.
  if (!HasSelection()) return;
  if (copyFirst) CopyToClipboard();
  ReplaceSelection(u"");
}

void TFrameEditText::RunCommand(int32_t id) {
  switch (id) {
    case kEditMenuUndo:
      if (UndoObject) UndoObject->Undo(false);
      break;
    case kEditMenuRedo:
      if (UndoObject) UndoObject->Undo(true);
      break;
    case kEditMenuCut:
      RemoveSelection(true);
      break;
    case kEditMenuCopy:
      CopyToClipboard();
      break;
    case kEditMenuPaste:
      PasteFromClipboard();
      break;
    case kEditMenuDelete:
      RemoveSelection(false);
      break;
    case kEditMenuSelectAll:
      SelectAll();
      break;
    default:
      break;
  }
}

void TFrameEditText::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (tag == kEditMenuTag)
    if (auto* menu = dynamic_cast<TMenuDesc*>(owner)) {
      RunCommand(menu->GetClickedId());
      return;
    }
  TFrameControl::HandleEvent(owner, tag, data);
}

void TFrameEditText::RemoveChars(int32_t start, int32_t count) {
  // The selection runs from the kept caret, so that Backspace steps merge.
  if (count == 0) return;
  // For count -1 at caret 5 this sets caret 5 and anchor 4, the shape SelectionChanged recognises
  // as Backspace. A forward deletion puts the anchor after the caret and so starts a new undo step
  // each time.
  SetSelection(start, start + count);
  ReplaceSelection(u"");
}

// Key-down events carry the editing commands and character events the typed text. A key marked as
// handled by the base class is left alone.
void TFrameEditText::KeyEvent(TKeyboardData* key) {
  TFrameControl::KeyEvent(key);
  if (key->Handled) return;
  const uint32_t mods = Modifiers(key->Shift);
  const bool ctrl = (mods & kShiftCtrl) != 0, shifted = (mods & kShiftShift) != 0;
  const int32_t length = Store->Length();
  TClipbrd* clipboard = GetClipbrd();
  auto handled = [key] { key->Handled = 1; };

  if (key->Kind == kKeyUp) {
    if (key->Code == kBackspaceKey && mods == kShiftAlt) handled();
    return;
  }
  if (key->Kind == kKeyDown) {
    if (mods & kShiftAlt) return;
    const uint16_t code = key->Code;
    if ((code == kBackspaceKey || code == kDeleteKey) && !ReadOnly) {
      // Shift makes Delete work backwards like Backspace when nothing is selected.
      const bool backwards = code == kBackspaceKey || shifted;
      if (!ctrl) {
        // A selection goes without touching the clipboard: deleting is
        // not cutting, and a password box must not empty it.
        if (HasSelection())
          ReplaceSelection(u"");
        else if (backwards && Caret > 0)
          RemoveChars(Caret, -1);
        else if (!backwards && Caret < length)
          RemoveChars(Caret, 1);
      } else if (!shifted) {
        if (HasSelection()) {
          if (code == kDeleteKey) ReplaceSelection(u"");
        } else if (code == kBackspaceKey) {
          // The count is negative or 0: in "ab cd" at caret 5 it is 3 - 5 = -2, which removes
          // "cd".
          RemoveChars(Caret, WordStart(Store->Text, Caret) - Caret);
        } else {
          // In "ab cd" at caret 0 this is 4 - 1 - 0 = 3, which removes the word and the space
          // after it.
          RemoveChars(Caret, WordEnd(Store->Text, Caret + 1) - 1 - Caret);
        }
      }
      // Taken even when there was nothing to delete, so the key does not travel on from either end
      // of the text.
      handled();
      return;
    }
    if (mods == kShiftCtrl && code == 'A') {
      SelectAll();
      handled();
    } else if ((mods == kShiftCtrl || mods == (kShiftCtrl | kShiftShift)) && code == 'Z') {
      // Marked as handled only if a step was applied; with an empty history the key stays free for
      // others.
      if (GetUndo()->Undo(mods != kShiftCtrl)) handled();
    } else if (mods == kShiftCtrl && code == 'Y') {
      if (GetUndo()->Undo(true)) handled();
    } else if (mods == kShiftCtrl && (code == 'C' || code == kInsertKey)) {
      if (clipboard) {
        CopyToClipboard();
        handled();
      }
    } else if (((mods == kShiftCtrl && code == 'V') || (mods == kShiftShift && code == kInsertKey)) && !ReadOnly) {
      if (clipboard) {
        PasteFromClipboard();
        handled();
      }
    } else if (code == kLeftKey) {
      MoveCaret(key->Shift, ctrl ? WordStart(Store->Text, Caret) : Caret - 1);
      handled();
    } else if (code == kRightKey) {
      MoveCaret(key->Shift, ctrl ? WordEnd(Store->Text, Caret + 1) - 1 : Caret + 1);
      handled();
    } else if (code == kHomeKey) {
      MoveCaret(key->Shift, 0);
      handled();
    } else if (code == kEndKey) {
      MoveCaret(key->Shift, length);
      handled();
    }
    return;
  }
  if (key->Kind != kKeyChar) return;
  if (mods == kShiftAlt) {
    if (key->Code == kBackspaceKey) GetUndo()->Undo(false);
    handled();
  } else if (mods == kShiftCtrl && key->Code == kBackspaceKey) {
    if (!HasSelection() && Caret > 0) RemoveChars(Caret, -1);
    handled();
  } else if (mods == kShiftCtrl) {
    // Control codes made by Ctrl and a letter are not text. Ctrl with Alt matches none of these
    // branches, so characters typed with AltGr still reach the insertion below.
    return;
  } else if (key->Code >= 32 && !ReadOnly) {
    ReplaceSelection(std::u16string(1, static_cast<char16_t>(key->Code)));
    handled();
  }
}

void TFrameEditText::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameControl::ConstrainSize(width, height);
  width = std::max(width, kMinWidth);
}

void TFrameEditText::Resized() {
  // Runs before the base class, so that resize handling there meets a scroll offset that fits the
  // new width.
  UpdateCaret();
  TFrameControl::Resized();
}

void TFrameEditText::FontChanged(bool& descend) {
  TFrameControl::FontChanged(descend);
  TFontParams font;
  GetFont(font);
  Store->SetFont(font);
  Baseline = Store->Ascent;
  UpdateCaret();
}

int32_t TFrameEditText::GetAutoWidth() { return Frame ? Store->GetTextWidth() : Width; }

int32_t TFrameEditText::GetHeightForWidth(int32_t) { return Frame ? Store->LineHeight : 0; }

}  // namespace cv
