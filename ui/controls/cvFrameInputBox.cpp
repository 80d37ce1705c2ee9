/*
 * Builds a small modal dialog that asks for one value, runs it and hands the value back.
 * CreateInputBox allocates the window, fills an options list with a prompt line and a value line,
 * adds the two buttons and sizes the window to fit. Execute loads the value into the cell, runs
 * the modal loop and reads the cell again on OK; a button click reaches HandleEvent, which ends
 * that loop with a result code. FrameInputBox joins these steps and frees the window at the end.
 * The window's form services own the lifetime, so the box must not be used after they are freed.
 */
#include "ui/controls/cvFrameInputBox.h"

#include <utility>

#include "core/cvTranslate.h"
#include "ui/controls/cvFrameEdit.h"
#include "ui/controls/cvFrameMessageBox.h"
#include "ui/controls/cvFrameOptionsList.h"
#include "ui/controls/cvStdFrameEdit.h"
#include "ui/toolkit/cvDevDrawer.h"
#include "ui/toolkit/cvFrameCaption.h"
#include "ui/toolkit/cvStdFrameControls.h"
#include "winport/user32/user32_dialogs.h"

namespace cv {

std::u16string InputBoxTranslationSection = u"Common";

namespace {

constexpr int32_t kListMargin = 15;
constexpr int32_t kChoiceBoxWidth = 300;
constexpr int32_t kTextBoxWidth = 350;
// HandleEvent passes these codes to EndModal, and Execute compares the result of ExecuteModal with
// kModalOk; a result other than that counts as cancelled.
constexpr uint8_t kModalCancel = 0;
constexpr uint8_t kModalOk = 1;
constexpr uint8_t kAllEdges = kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom;

// Puts the drawer-kind byte back whatever happens.
struct TDrawerKindScope {
  // Read before the constructor body sets the new kind, so the destructor can restore the old one.
  uint8_t saved = GetNewFormDrawerKind();
  explicit TDrawerKindScope(uint8_t kind) { SetNewFormDrawerKind(kind); }
  ~TDrawerKindScope() { SetNewFormDrawerKind(saved); }
};

// Null for a null cell and for a cell whose editor is not a TFrameEdit, such as one without an
// editor.
TFrameEditText* EditTextOf(TOptionsProp* cell) {
  auto* edit = cell ? dynamic_cast<TFrameEdit*>(cell->Editor) : nullptr;
  return edit ? edit->GetEditText() : nullptr;
}

}  // namespace

TInputBoxFrame::TInputBoxFrame(TFrameControl* owner) : TFrameDialogForm(owner) {}

void TInputBoxFrame::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  TFrameDialogForm::HandleEvent(owner, tag, data);
  // The event also comes from other controls, so the owner is compared with the list's own panel
  // before the lines are laid out again.
  if (tag == kCtrlResized && OptionsList && owner == OptionsList->Panel) {
    OptionsList->Relayout(0);
  } else if (tag == kCtrlClick && Services) {
    if (owner == OkButton)
      Services->EndModal(kModalOk);
    else if (owner == CancelButton)
      Services->EndModal(kModalCancel);
  }
}

TInputBoxFrame* CreateInputBox(const std::u16string& caption, const std::u16string& prompt,
                               const std::u16string& choices, const std::u16string& okCaption,
                               const std::u16string& cancelCaption, bool password) {
  const std::u16string ok =
      okCaption.empty() ? TranslateText(InputBoxTranslationSection, u"BtnOk", u"Ok") : okCaption;
  const std::u16string cancel =
      cancelCaption.empty() ? TranslateText(InputBoxTranslationSection, u"BtnCancel", u"Cancel") : cancelCaption;
  TFormServices* services;
  {
    // Like the message box, the prompt paints through the bitmap drawer.
    TDrawerKindScope bitmapDrawer(dk_Bitmap);
    // The drawer kind matters just while the form is allocated, so the scope ends right after this
    // call.
    services = AllocForm(kMessageBoxFormKind, true);
  }
  // Closing the window only hides the box: its caller reads the value and
  // then releases it.
  services->FreeOnClose = 0;
  // From here on the window exists. If a later step throws, the handler frees it, since the caller
  // never receives a box to release.
  try {
    auto* box = CreateComponent<TInputBoxFrame>(services->RootControl, true, true, true);
    TFramePanel* client = box->GetClientPanel();
    TFrameOptionsList* list = NewFrameOptionsList(client);
    // Set before the panel subscription below, because HandleEvent reads OptionsList when a resize
    // arrives.
    box->OptionsList = list;
    list->MarginLeft = box->ScaleX(kListMargin);
    list->MarginRight = box->ScaleX(kListMargin);
    list->MarginTop = box->ScaleY(kListMargin);
    list->MarginBottom = box->ScaleY(kListMargin);
    list->GetTags()->Add(static_cast<TRefObject*>(NewFrameAnchor(client, list, kAllEdges)->ZeroDistances()));
    list->GetLineFormat(0)->Columns.clear();
    list->AddLine(0)->AddProp(NewCaptionProp, &prompt, nullptr);
    TOptionsLine* valueLine = list->AddLine(0);
    if (!choices.empty()) {
      box->ValueProp = valueLine->AddProp(NewChoiceProp, &choices, nullptr);
    } else {
      box->ValueProp = valueLine->AddProp(NewEditProp, nullptr, nullptr);
      TFrameEditText* text = EditTextOf(box->ValueProp);
      // Relies on NewEditProp making a cell with a TFrameEdit editor; EditTextOf would give null
      // otherwise.
      text->SetFocus();
      if (password) text->SetPasswordChar(kPasswordBoxChar);
    }
    list->Panel->GetEvents()->Subscribe(kCtrlResized, box);
    TButtonsPanel* buttons = box->GetButtonsPanel();
    box->OkButton = buttons->AddButton(ok, u"", box);
    box->OkButton->SetDefault(true);
    box->CancelButton = buttons->AddButton(cancel, u"", box);
    box->CancelButton->SetCancel(true);
    services->SetCaption(caption);
    const int32_t width = box->ScaleX(choices.empty() ? kTextBoxWidth : kChoiceBoxWidth);
    // The client height is the laid-out list plus the button row measured at the final width: a
    // list of 90 and a row of 40 give 130.
    const int32_t height = list->Relayout(0) + buttons->GetHeightForWidth(width);
    services->SetClientSize(width, height);
    return box;
  } catch (...) {
    services->Free();
    throw;
  }
}

bool TInputBoxFrame::Execute(TFormServices* owner, std::u16string& value) {
  // A choice box shows and gives back its button's text as it is, also a
  // value that is none of the choices.
  auto* choice = dynamic_cast<TComboProp*>(ValueProp);
  if (choice) {
    choice->Button->GetCaption()->SetText(value);
  } else {
    SetPropValue(ValueProp, value);
    // With the initial text selected, typing replaces it.
    EditTextOf(ValueProp)->SelectAll();
  }
  const bool confirmed = Services && Services->ExecuteModal(owner) == kModalOk;
  // The same cast result decides how the value is read back. On cancel the caller's string stays
  // untouched.
  if (confirmed) value = choice ? choice->Button->GetCaption()->Text : GetPropValue(ValueProp);
  return confirmed;
}

bool FrameInputBox(TFormServices* owner, std::u16string& value, const std::u16string& choices,
                   const std::u16string& prompt, const std::u16string& caption, const std::u16string& okCaption,
                   const std::u16string& cancelCaption, bool password) {
  TInputBoxFrame* box = CreateInputBox(caption, prompt, choices, okCaption, cancelCaption, password);
  TFormServices* services = box->Services;
  if (owner) {
    TRect bounds;
    owner->GetFormBounds(bounds);
    services->CenterInRect(bounds);
  }
  // Stays true when the box answers itself, which counts as OK with value left as it came in.
  bool result = true;
  try {
    if (winport::BoxesAnswerThemselves()) {
      // Nobody to answer: OK with the initial value, and the prompt on
      // standard error.
      winport::ReportAnsweredBox(caption, prompt);
    } else {
      result = box->Execute(owner, value);
    }
  } catch (...) {
    services->Free();
    throw;
  }
  services->Free();
  return result;
}

}  // namespace cv
