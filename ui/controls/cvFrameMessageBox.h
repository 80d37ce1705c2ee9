// The drawn message box through which the player tells the user about
// errors and asks simple questions: a caption, lines of text wrapped at a
// width, an optional picture and check box, and a row of buttons, run
// modally in its own drawn dialog window; it returns the index of the
// button pressed. Where no person can answer it is answered at once with
// its default button and reported on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/cvIconUtils.h"
#include "ui/toolkit/cvFormServices.h"

namespace cv {

class TFramePanel;
class TFrameImage;
class TFrameButton;
class TFrameCaption;
class TList;

// The widest a text line may be, in 96-dpi pixels; kMessageBoxNoWrap turns
// wrapping off.
constexpr int32_t kMessageBoxNoWrap = 2147483647;
extern int32_t MessageBoxMaxTextWidth;

// The window kind of a dialog without taskbar button.
constexpr int32_t kMessageBoxFormKind = 3;
// Dialog icon kinds.
constexpr int32_t kDialogIconError = 1;

class TFrameMessageBox : public TFormComponent {
 public:
  explicit TFrameMessageBox(TFrameControl* owner);

  void CreateControls() override;
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;

  TFrameButton* AddButton(const std::u16string& caption);
  // Wraps the text into lines no wider than maxWidth, breaking after
  // blanks; a word wider than that keeps a line of its own.
  void AddLine(const std::u16string& text, int32_t maxWidth);
  void AddControl(TFrameControl* control);
  TFrameButton* GetButton(int32_t index);
  TFrameCaption* GetLine(int32_t index);
  int32_t LineCount() const;
  void Realign();

  TFramePanel* Content;
  TFramePanel* ButtonRow;
  TList* Buttons;
  TFrameImage* Picture;
  TList* Lines;
  TList* Extras;
  int32_t ClickedIndex;

 protected:
  void Dispose() override;

 private:
  // One line from the start of text; the length it took.
  size_t AddOneLine(const std::u16string& text, int32_t maxWidth);
};

// The text with every "&" removed.
std::u16string StripAmpersands(const std::u16string& text);
// Without an image the control shrinks to 0 x 0; a requested size other
// than the picture's scales it.
void SetImagePicture(TFrameImage* control, const TIconImageInfo& picture, bool owns);
// The picture of a dialog icon kind at its own size; no image when the
// icon service has none.
TIconImageInfo GetDialogIconPicture(int32_t kind);
// A new box on a new dialog window that paints through the bitmap drawer.
TFrameMessageBox* CreateMessageBoxForm();

// Builds the box as FrameMessageBoxEx does, without running it; for the
// entry points and for tests that look at it. The picture is taken over.
TFrameMessageBox* BuildFrameMessageBox(TFormServices* owner, const std::u16string& text, const std::u16string& caption,
                                       const std::u16string& checkText, const std::vector<std::u16string>& buttons,
                                       bool checkState, const TIconImageInfo& picture, int32_t defaultIndex,
                                       int32_t cancelIndex);

// The index of the button pressed, or cancelIndex when the box was closed
// otherwise. checkState is read before and written after the run. The
// picture is taken over.
int32_t FrameMessageBoxEx(TFormServices* owner, const std::u16string& text, const std::u16string& caption,
                          const std::u16string& checkText, const std::vector<std::u16string>& buttons,
                          bool& checkState, const TIconImageInfo& picture, int32_t defaultIndex,
                          int32_t cancelIndex);
int32_t FrameMessageBox(TFormServices* owner, const std::u16string& text, const std::u16string& caption,
                        const std::vector<std::u16string>& buttons, const TIconImageInfo& picture,
                        int32_t defaultIndex, int32_t cancelIndex);

}  // namespace cv
