// The editing core of every text box of the drawn toolkit: one line of
// text with a caret, a selection, horizontal scrolling, an optional
// password character, alignment, caret blinking, keyboard and mouse
// editing, clipboard commands, a right-click menu, and undo and redo. It
// draws no border; the framed edit puts one around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/cvColorUtils.h"
#include "text/cvTextElement.h"
#include "ui/toolkit/cvFrameControls.h"

namespace cv {

class TMenuDesc;
class TFrameEditText;

// Milliseconds; 0 or less: no blinking.
extern int32_t CaretBlinkInterval;
// Pixels the text scrolls by to keep the caret visible.
extern int32_t EditScrollStep;
// The mask of password boxes.
constexpr char16_t kPasswordBoxChar = u'\u25CF';
// The undo history keeps at most this many steps; the oldest go first.
constexpr int32_t kMaxUndoItems = 1024;

// Alignments.
constexpr uint8_t kEditAlignLeft = 0;
constexpr uint8_t kEditAlignRight = 1;
constexpr uint8_t kEditAlignCenter = 2;

// Ids of the edit context menu.
constexpr int32_t kEditMenuUndo = 1;
constexpr int32_t kEditMenuRedo = 2;
constexpr int32_t kEditMenuCut = 3;
constexpr int32_t kEditMenuCopy = 4;
constexpr int32_t kEditMenuPaste = 5;
constexpr int32_t kEditMenuDelete = 6;
constexpr int32_t kEditMenuSelectAll = 7;
// The tag with which an edit subscribes to its menu copy's clicks.
constexpr int32_t kEditMenuTag = 100;

// Codes 0..47, 58..64, 91..96 and 123..127.
bool IsWordDelimiter(char16_t c);
// From the 1-based index: delimiters, then word characters, then
// delimiters; the index reached (length + 1 at the end).
int32_t WordEnd(const std::u16string& text, int32_t index);
// Backwards from the caret position over delimiters, then word
// characters; the 1-based index of the delimiter found, or 0.
int32_t WordStart(const std::u16string& text, int32_t caret);

// "EditContextMenu", made on first request and kept for the process.
TMenuDesc* GetEditContextMenu();

// The text of an edit and its measurement through the edit's frame.
class TTextStore : public TRefObject {
 public:
  // The frame must exist.
  explicit TTextStore(TDrawFrame* frame);

  void SetFont(const TFontParams& font);
  void SetPasswordChar(char16_t c);
  // count < 0 takes the |count| characters before start; the new caret
  // position after the inserted text.
  int32_t Replace(int32_t start, int32_t count, const std::u16string& text);
  // What is shown (the password mask), measured; nil without text service.
  TTextElement* GetElement();
  int32_t GetTextWidth();
  // The x of caret position p (0..length).
  int32_t CaretX(int32_t p);
  int32_t Length() const { return static_cast<int32_t>(Text.size()); }
  void DropElement();

  TDrawFrame* Frame;
  TFontParams Font;
  std::u16string Text;
  TTextElement* Element;
  int32_t Ascent;
  int32_t LineHeight;
  int32_t Descent;
  char16_t PasswordChar;

 protected:
  void Dispose() override;
};

class TEditTextUndo : public TRefObject {
 public:
  explicit TEditTextUndo(TFrameEditText* edit) : Edit(edit) {}

  // Whether the replacement of the selection by text may happen.
  virtual bool RecordReplace(const std::u16string& text) = 0;
  virtual void SelectionChanged(int32_t caret, int32_t anchor) = 0;
  virtual bool Undo(bool redo) = 0;
  virtual bool CanUndo(bool redo) = 0;

  TFrameEditText* Edit;
};

struct TUndoItem {
  // -p: position p of a replacement whose selection ran backwards.
  int32_t Position;
  int32_t InsertedLength;
  std::u16string RemovedText;
};

constexpr uint8_t kUndoMergeNone = 0;
constexpr uint8_t kUndoMergeTyping = 1;
constexpr uint8_t kUndoMergeBackspace = 2;

class TStdUndo : public TEditTextUndo {
 public:
  static constexpr size_t kFirstCapacity = 4;

  using TEditTextUndo::TEditTextUndo;

  bool RecordReplace(const std::u16string& text) override;
  void SelectionChanged(int32_t caret, int32_t anchor) override;
  bool Undo(bool redo) override;
  bool CanUndo(bool redo) override;

  std::vector<TUndoItem> Items;
  int32_t Used;
  int32_t RedoCount;
  uint8_t MergeState;
  int32_t Applying;

 private:
  void DropRedoTail();
  TUndoItem& NewItem();
};

class TFrameEditText : public TFrameControl {
 public:
  explicit TFrameEditText(TDrawFrame* frame);

  std::u16string GetText() const { return Store->Text; }
  void SetText(const std::u16string& text);
  bool SetSelection(int32_t caret, int32_t anchor);
  void MoveCaret(uint32_t shift, int32_t position);
  void SelectAll();
  void ReplaceSelection(const std::u16string& text);
  std::u16string ReplaceRange(int32_t start, int32_t count, const std::u16string& text);
  std::u16string GetSelectedText() const;
  // Empty while a password character is set: a password never reaches
  // the clipboard.
  std::u16string GetCopyText() const;
  bool HasSelection() const { return Caret != Anchor; }
  void SetPasswordChar(char16_t c);
  void SetReadOnly(bool on) { ReadOnly = on; }
  void SetAlignment(uint8_t alignment);
  void SetUndoOff(bool on) { UndoOff = on; }
  void SetNotifySelection(bool on) { NotifySelection = on; }
  void SetBackgroundColor(uint32_t color);
  void SetMargins(const TRect& margins);
  int32_t PositionFromPoint(int32_t x);
  // The undo object, made on first use.
  TEditTextUndo* GetUndo();
  int32_t AlignmentOffset();
  void UpdateCaret();

  // TEventHandler, TFrameHandler, TFrameControl.
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  int32_t AcceptsMouse(TMouseEx* mouse) override;
  void MouseEvent(TMouseEx* mouse) override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void FocusChanged() override;
  void Animate() override;
  void KeyEvent(TKeyboardData* key) override;
  void FontChanged(bool& descend) override;
  int32_t GetAutoWidth() override;
  int32_t GetHeightForWidth(int32_t width) override;

  TTextStore* Store;
  int32_t Caret;
  int32_t Anchor;
  uint8_t CaretVisible;
  uint32_t BlinkStart;
  int32_t ScrollOffset;
  int32_t CaretXPos;
  uint32_t BackgroundColor;
  TEditTextUndo* UndoObject;
  TRect Margins;
  uint8_t ReadOnly;
  uint8_t ClickFocus;
  char16_t PasswordChar;
  uint8_t ImeFocused;
  TPoint ImePoint;
  TFontParams ImeFont;
  int32_t BlinkRegistrations;
  int32_t BlinkNesting;
  uint8_t Alignment;
  uint8_t UndoOff;
  uint8_t NotifySelection;
  // The focus state the last FocusChanged saw.
  uint8_t FocusSeen;

 protected:
  void Dispose() override;

 private:
  void StartBlink();
  void StopBlink();
  void RemoveChars(int32_t start, int32_t count);
  void CopyToClipboard();
  void PasteFromClipboard();
  void RemoveSelection(bool copyFirst);
  bool IsAvailable(int32_t id);
  void RunCommand(int32_t id);
  void PopupContextMenu(TMouseEx* mouse);
  void SelectionNotice(bool changed, bool byCaretMove);
  void DrawTextClipped(TDrawSurfaceEx* surface, const TFontParams& font, TPoint origin, const TRect& clip);
};

TFrameEditText* NewFrameEditText(TDrawFrame* frame, const std::u16string& name);

}  // namespace cv
