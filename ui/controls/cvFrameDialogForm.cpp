/*
 * Lays out a dialog as a client area above a bottom strip of buttons, creating either panel on
 * first request. A change in the button row, reported through its OnChange callback, or a resize
 * of the form leads to Realign, which asks the row for its height at the form's width and leaves
 * the rest to the client panel. When the form is passed to AddButton as the handler, clicks reach
 * its HandleEvent, where the button's name decides whether the modal run ends.
 */
#include "ui/controls/cvFrameDialogForm.h"

#include <algorithm>

#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvFrameCaption.h"
#include "ui/toolkit/cvStdFrameControls.h"

namespace cv {

namespace {

constexpr uint8_t kModalCancel = 0;
constexpr uint8_t kModalOk = 1;

}  // namespace

TButtonsPanel::TButtonsPanel(TDrawFrame* frame) : TFramePanel(frame) {
  MarginLeft = ScaleX(10);
  MarginTop = ScaleY(13);
  MarginRight = ScaleX(10);
  MarginBottom = ScaleY(13);
  Spacing = ScaleX(8);
  Buttons.reserve(kFirstCapacity);
}

TFrameButton* TButtonsPanel::AddButton(const std::u16string& caption, const std::u16string& name,
                                       TEventHandler* handler) {
  TFrameButton* button = ButtonFactory(CreateChildFrame(), name);
  button->GetCaption()->SetText(caption);
  if (handler) button->GetEvents()->Subscribe(kCtrlClick, handler);
  if (Buttons.size() == Buttons.capacity()) Buttons.reserve(std::max(kFirstCapacity, Buttons.capacity() * 2));
  Buttons.push_back(button);
  // Must be current before Changed: the callback can lead to Realign, which measures the row by
  // Count.
  Count = static_cast<int32_t>(Buttons.size());
  Changed(nullptr);
  // Needed even after Changed, since the owner may have left the panel's size as it was.
  Arrange();
  return button;
}

// Places the buttons from the right end backwards. With Width 300, MarginRight 10, Spacing 8 and
// two buttons of 80, the last starts at 210 and the first at 122.
void TButtonsPanel::Arrange() {
  int32_t x = Width - MarginRight;
  for (int32_t i = Count - 1; i >= 0; --i) {
    TFrameButton* button = Button(i);
    x -= button->Width;
    button->SetPosition(x, (Height - button->Height) / 2);
    x -= Spacing;
  }
}

void TButtonsPanel::Resized() {
  Arrange();
  TFramePanel::Resized();
}

void TButtonsPanel::Changed(void* data) {
  if (OnChange) OnChange(this);
  TFramePanel::Changed(data);
}

int32_t TButtonsPanel::GetAutoWidth() {
  if (Count == 0) return 0;
  int32_t width = MarginLeft + MarginRight + (Count - 1) * Spacing;
  for (int32_t i = 0; i < Count; ++i) width += Button(i)->Width;
  return width;
}

int32_t TButtonsPanel::GetHeightForWidth(int32_t) {
  if (Count == 0) return 0;
  int32_t tallest = 0;
  for (int32_t i = 0; i < Count; ++i) tallest = std::max(tallest, Button(i)->Height);
  return tallest + MarginTop + MarginBottom;
}

TFrameDialogForm::TFrameDialogForm(TFrameControl* owner) : TFormComponent(owner) {}

void TFrameDialogForm::CreateControls() {
  TFormComponent::CreateControls();
  TFramePanel* client = GetClientPanel();
  if (TControlStyles* styles = GetStyles()) client->SetColor(styles->DlgFone);
}

TFramePanel* TFrameDialogForm::GetClientPanel() {
  if (!ClientPanel) {
    ClientPanel = NewFramePanel(CreateChildFrame(), u"");
    Realign();
  }
  return ClientPanel;
}

TButtonsPanel* TFrameDialogForm::GetButtonsPanel() {
  if (!ButtonsPanel) {
    ButtonsPanel = New<TButtonsPanel>(CreateChildFrame());
    ButtonsPanel->OnChange = [this](TButtonsPanel*) { Realign(); };
    Realign();
  }
  return ButtonsPanel;
}

void TFrameDialogForm::Realign() {
  if (ButtonsPanel) {
    const int32_t h = ButtonsPanel->SetWidthAutoHeight(Width);
    // With unscaled margins and buttons 24 high, h is 24 + 13 + 13 = 50, so a form 400 high gives
    // the client 350.
    ButtonsPanel->SetPosition(0, Height - h);
    if (ClientPanel) ClientPanel->SetBoundsRect({0, 0, Width, Height - h});
  } else if (ClientPanel) {
    ClientPanel->SetBoundsRect({0, 0, Width, Height});
  }
}

void TFrameDialogForm::Resized() {
  Realign();
  TFormComponent::Resized();
}

void TFrameDialogForm::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (tag == kCtrlClick && Services)
    if (auto* button = dynamic_cast<TFrameButton*>(owner)) {
      // The choice rests on the name, so captions can change freely.
      const std::u16string name = button->GetName();
      if (name == kDialogCancelButtonName)
        Services->EndModal(kModalCancel);
      else if (name == kDialogOkButtonName)
        Services->EndModal(kModalOk);
    }
  TFormComponent::HandleEvent(owner, tag, data);
}

}  // namespace cv
