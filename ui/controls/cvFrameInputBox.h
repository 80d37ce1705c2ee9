// The drawn input box: one prompt line over a text box (optionally masked
// as a password box) or a drop-down choice of fixed values, with OK and
// Cancel buttons, run modally in its own dialog window. The show's
// password prompt is one.
#pragma once

#include <cstdint>
#include <string>

#include "ui/controls/cvFrameDialogForm.h"

namespace cv {

class TFrameButton;
class TFrameOptionsList;
class TOptionsProp;

// The translation section of the default button captions ("Common").
extern std::u16string InputBoxTranslationSection;

class TInputBoxFrame : public TFrameDialogForm {
 public:
  explicit TInputBoxFrame(TFrameControl* owner);

  // Shows value, runs the box modally over owner (may be nil) and writes
  // the entered value back only when the user confirmed; the result.
  bool Execute(TFormServices* owner, std::u16string& value);

  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;

  TFrameOptionsList* OptionsList;
  // An edit cell, or a choice cell for a box with choices.
  TOptionsProp* ValueProp;
  TFrameButton* OkButton;
  TFrameButton* CancelButton;
};

// A new box on a new dialog window; the caller releases its form services
// (box->Services). Choices are separated by "|"; empty gives a text box.
// Empty captions take the translations of "BtnOk" and "BtnCancel".
TInputBoxFrame* CreateInputBox(const std::u16string& caption, const std::u16string& prompt,
                               const std::u16string& choices, const std::u16string& okCaption,
                               const std::u16string& cancelCaption, bool password);

// True when the user confirmed; value holds the initial value in and the
// entered one out (unchanged otherwise). The box is centred over owner's
// window when owner is given. Where nobody can answer, the box is
// answered with OK at once and reported on standard error.
bool FrameInputBox(TFormServices* owner, std::u16string& value, const std::u16string& choices,
                   const std::u16string& prompt, const std::u16string& caption, const std::u16string& okCaption,
                   const std::u16string& cancelCaption, bool password);

}  // namespace cv
