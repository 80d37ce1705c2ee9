/*
 * Builds a modal message box from text, buttons and an optional check box, runs it and returns the
 * index of the pressed button. BuildFrameMessageBox adds the parts one by one, and each line,
 * button or check box added calls Realign, which lays out the whole box again. Long text is cut
 * into one caption per line. A click stores its index in ClickedIndex and ends the modal run;
 * FrameMessageBoxEx reads that and the check box before it frees the form.
 */
#include "ui/controls/cvFrameMessageBox.h"

#include <algorithm>
#include <utility>

#include "core/cvLists.h"
#include "imaging/cvImage.h"
#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvDevDrawer.h"
#include "ui/toolkit/cvFrameCaption.h"
#include "ui/toolkit/cvFramePanels.h"
#include "ui/toolkit/cvStdFrameControls.h"
#include "winport/user32/user32_dialogs.h"

namespace cv {

int32_t MessageBoxMaxTextWidth = 420;

namespace {

constexpr char16_t kLineBreak = u'\r';
constexpr const char16_t* kOkCaption = u"Ok";
// Fit the caption, at least the default width.
constexpr uint8_t kBoxButtonWidthRule = kRuleFitCaption | kRuleAtLeastDefault;
constexpr uint8_t kModalOk = 1;

// Undoes the double cast used when adding: objects are stored by their TRefObject address, so the
// way back has to pass through TRefObject as well.
template <class T>
T* ItemOf(TList* list, int32_t index) {
  return list ? static_cast<T*>(static_cast<TRefObject*>(list->GetItem(index))) : nullptr;
}

int32_t CountOf(TList* list) { return list ? list->Count() : 0; }

// Where a line may end: the whole text, and every word start after a
// blank (the rests that dropping last words leaves), ascending.
std::vector<size_t> BreakCandidates(const std::u16string& text) {
  // For "ab cd ef" this gives 3, 6 and 8. The result is never empty: an empty text gives the
  // single entry 0.
  std::vector<size_t> candidates;
  for (size_t i = 1; i < text.size(); ++i)
    if (text[i - 1] < 33 && text[i] > 32) candidates.push_back(i);
  candidates.push_back(text.size());
  return candidates;
}

// Puts the drawer-kind byte back whatever happens.
struct TDrawerKindScope {
  uint8_t saved = GetNewFormDrawerKind();
  explicit TDrawerKindScope(uint8_t kind) { SetNewFormDrawerKind(kind); }
  ~TDrawerKindScope() { SetNewFormDrawerKind(saved); }
};

}  // namespace

std::u16string StripAmpersands(const std::u16string& text) { return RemoveAmpersands(text); }

TFrameMessageBox::TFrameMessageBox(TFrameControl* owner) : TFormComponent(owner) { ClickedIndex = -1; }

void TFrameMessageBox::Dispose() {
  cv::Free(std::exchange(Buttons, nullptr));
  cv::Free(std::exchange(Lines, nullptr));
  cv::Free(std::exchange(Extras, nullptr));
  TFormComponent::Dispose();
}

void TFrameMessageBox::CreateControls() {
  TFormComponent::CreateControls();
  Buttons = New<TList>();
  Content = NewFramePanel(CreateChildFrame(), u"");
  ButtonRow = NewFramePanel(CreateChildFrame(), u"");
  if (TControlStyles* styles = GetStyles()) {
    Content->SetColor(styles->DlgFone);
    ButtonRow->SetColor(styles->DefFone);
  }
  Picture = NewFrameImage(Content->CreateChildFrame());
  Owner->GetEvents()->Subscribe(kCtrlResized, this);
}

// The order of adding fixes the button's index, and so the value the box returns. The caption is
// set before Realign because the width rule fits the button to it.
TFrameButton* TFrameMessageBox::AddButton(const std::u16string& caption) {
  TFrameButton* button = ButtonFactory(ButtonRow->CreateChildFrame(), u"");
  button->SetWidthRule(kBoxButtonWidthRule);
  button->GetCaption()->SetText(StripAmpersands(caption));
  button->GetEvents()->Subscribe(kCtrlClick, this);
  Buttons->Add(static_cast<void*>(static_cast<TRefObject*>(button)));
  Realign();
  return button;
}

TFrameButton* TFrameMessageBox::GetButton(int32_t index) { return ItemOf<TFrameButton>(Buttons, index); }
TFrameCaption* TFrameMessageBox::GetLine(int32_t index) { return ItemOf<TFrameCaption>(Lines, index); }
int32_t TFrameMessageBox::LineCount() const { return CountOf(Lines); }

size_t TFrameMessageBox::AddOneLine(const std::u16string& text, int32_t maxWidth) {
  TFrameCaption* caption = NewFrameCaption(Content->CreateChildFrame(), u"");
  // Measures by putting the prefix into the caption, which then keeps the text of the last probe.
  // That is why the chosen length is measured once more at the end.
  auto widthOf = [&](size_t length) {
    caption->SetText(text.substr(0, length));
    return caption->GetAutoWidth();
  };
  // The longest candidate that fits, else the shortest: the same line as
  // dropping last words one at a time, found with a bounded number of
  // measurements of short prefixes instead of one of the whole rest per
  // dropped word.
  const std::vector<size_t> candidates = BreakCandidates(text);
  const size_t last = candidates.size() - 1;
  size_t fits = SIZE_MAX;     // the largest index known to fit
  size_t tooWide = SIZE_MAX;  // the smallest index known not to
  // Probes 0, 1, 3, 7 and so on until one is too wide, then halves the gap; this relies on longer
  // prefixes not being narrower. With 10 candidates of which 0 to 5 fit, 7 fails, then 5 fits and
  // 6 fails, so fits ends at 5.
  for (size_t probe = 0;; probe = probe * 2 + 1) {
    probe = std::min(probe, last);
    if (widthOf(candidates[probe]) > maxWidth) {
      tooWide = probe;
      break;
    }
    fits = probe;
    if (probe == last) break;
  }
  if (tooWide != SIZE_MAX) {
    size_t low = fits == SIZE_MAX ? 0 : fits + 1;
    while (low < tooWide) {
      const size_t mid = low + (tooWide - low) / 2;
      if (widthOf(candidates[mid]) <= maxWidth) {
        fits = mid;
        low = mid + 1;
      } else {
        tooWide = mid;
      }
    }
  }
  // If even the first candidate is too wide it is taken anyway: a long word stays whole on a line
  // wider than maxWidth, and AddLine still moves on with each pass.
  const size_t taken = candidates[fits == SIZE_MAX ? 0 : fits];
  const int32_t width = widthOf(taken);
  caption->SetWidthAutoHeight(width);
  if (!Lines) Lines = New<TList>();
  Lines->Add(static_cast<void*>(static_cast<TRefObject*>(caption)));
  return taken;
}

void TFrameMessageBox::AddLine(const std::u16string& text, int32_t maxWidth) {
  // One line at a time: the tail of a long text is never recursed into.
  std::u16string rest = StripAmpersands(text);
  // If "ab cd " is the longest prefix of "ab cd ef" that fits, 6 characters go and "ef" starts the
  // next line. An empty text still adds one empty caption, since the loop ends only after the
  // first line is made.
  for (;;) {
    const size_t taken = AddOneLine(rest, maxWidth);
    if (taken >= rest.size()) break;
    rest.erase(0, taken);
  }
  Realign();
}

void TFrameMessageBox::AddControl(TFrameControl* control) {
  if (!Extras) Extras = New<TList>();
  Extras->Add(static_cast<void*>(static_cast<TRefObject*>(control)));
  Realign();
}

// Works from the sizes of the children, not from the form's current size, so a resize event that
// leads back here computes the same layout again.
void TFrameMessageBox::Realign() {
  if (!Content || !ButtonRow) return;
  auto S = [this](double v) { return ScaleSize(v); };
  const int32_t buttonCount = CountOf(Buttons);
  int32_t minWidth = S(10) + (buttonCount - 1) * S(8) + S(10);
  for (int32_t i = 0; i < buttonCount; ++i) minWidth += GetButton(i)->Width;

  int32_t textWidth = 0, textHeight = 0;
  for (int32_t i = 0; i < LineCount(); ++i) {
    textWidth = std::max(textWidth, GetLine(i)->Width);
    textHeight += GetLine(i)->Height;
  }
  int32_t x, block;
  if (Picture->Width <= 0) {
    x = S(16);
    block = textHeight;
  } else {
    // The lower of picture and text is centred on the taller. At a scale of 1, a 32 by 32 picture
    // beside text 16 high goes to (24, 24) and the text to (72, 32); the content is then 80 high.
    block = std::max(Picture->Height, textHeight);
    Picture->SetPosition(S(24), S(24) + (block - Picture->Height) / 2);
    x = S(24) + Picture->Width + S(16);
  }
  int32_t y = S(24) + (block - textHeight) / 2;
  for (int32_t i = 0; i < LineCount(); ++i) {
    GetLine(i)->SetPosition(x, y);
    y += GetLine(i)->Height;
  }
  if (CountOf(Extras) > 0) {
    // The gap of 15 above the extras is not counted in block, so it comes out of the lower margin:
    // at a scale of 1, 9 of the 24 remain below the last extra.
    block += 1;
    for (int32_t i = 0; i < CountOf(Extras); ++i) {
      TFrameControl* extra = ItemOf<TFrameControl>(Extras, i);
      extra->SetPosition(x, S(24) + S(15) + block);
      textWidth = std::max(textWidth, extra->Width);
      block += extra->Height;
    }
  }
  const int32_t contentHeight = block + S(24) + S(24);
  const int32_t formWidth = std::max({minWidth, x + textWidth + S(16), S(250)});
  Content->SetBoundsRect({0, 0, formWidth, contentHeight});
  const int32_t h = buttonCount > 0 ? GetButton(0)->Height : 0;
  // Half a button's height goes above and below: a height of 25 gives a row of 25 + 24 = 49.
  // Without buttons the row has no height.
  const int32_t rowHeight = h + 2 * (h / 2);
  ButtonRow->SetBoundsRect({0, contentHeight, formWidth, contentHeight + rowHeight});
  // Placed from the right edge leftwards, last button first, so index 0 ends up leftmost.
  int32_t p = formWidth - S(10);
  for (int32_t i = buttonCount - 1; i >= 0; --i) {
    TFrameButton* button = GetButton(i);
    p -= button->Width;
    button->SetPosition(p, (rowHeight - button->Height) / 2);
    p -= S(8);
  }
  if (Services) Services->SetClientSize(formWidth, contentHeight + rowHeight);
}

void TFrameMessageBox::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  TFormComponent::HandleEvent(owner, tag, data);
  if (tag == kCtrlResized && owner == Owner) {
    Realign();
  } else if (tag == kCtrlClick && dynamic_cast<TFrameButton*>(owner) && Buttons) {
    // owner is the same TRefObject address that AddButton stored, so IndexOf can match it. The
    // index is set before EndModal because the caller reads it once the modal run returns.
    ClickedIndex = Buttons->IndexOf(static_cast<void*>(owner));
    if (ClickedIndex >= 0 && Services) Services->EndModal(kModalOk);
  }
}

void SetImagePicture(TFrameImage* control, const TIconImageInfo& picture, bool owns) {
  if (!picture.Image) {
    control->SetBitmap(nullptr, false, kImageSizeToPicture);
    return;
  }
  control->SetBitmap(picture.Image, owns, kImageSizeToPicture);
  const TSize own = picture.Image->Params.Size;
  // A requested size other than the bitmap's own is reached by scaling: 48 asked of an image 32
  // wide gives a factor of 1.5. The control is resized as well, so that Realign works with the
  // drawn size.
  if (picture.Width > 0 && picture.Height > 0 && (picture.Width != own.cx || picture.Height != own.cy) &&
      own.cx > 0 && own.cy > 0) {
    control->SetTransform({0, 0}, {0, 0}, {static_cast<float>(picture.Width) / own.cx, 0},
                          {0, static_cast<float>(picture.Height) / own.cy});
    control->SetSize(picture.Width, picture.Height);
  }
}

TIconImageInfo GetDialogIconPicture(int32_t kind) {
  std::u16string location;
  GetIconUtils()->GetDialogIconLocation(kind, location);
  return GetIconImage(location, 0, 0);
}

TFrameMessageBox* CreateMessageBoxForm() {
  TFormServices* services;
  {
    // A message box always paints through the bitmap drawer.
    TDrawerKindScope bitmapDrawer(dk_Bitmap);
    // The scope ends right after this call, so forms allocated later get the former drawer kind.
    services = AllocForm(kMessageBoxFormKind, true);
  }
  auto* box = CreateComponent<TFrameMessageBox>(services->RootControl, false, true, true);
  box->Realign();
  return box;
}

// Returns the box ready but not shown. The caller has to free it through its Services, after
// reading ClickedIndex and the check box.
TFrameMessageBox* BuildFrameMessageBox(TFormServices* owner, const std::u16string& text, const std::u16string& caption,
                                       const std::u16string& checkText, const std::vector<std::u16string>& buttons,
                                       bool checkState, const TIconImageInfo& picture, int32_t defaultIndex,
                                       int32_t cancelIndex) {
  TFrameMessageBox* box = CreateMessageBoxForm();
  TFormServices* services = box->Services;
  services->SetCaption(caption);
  // Closing the window only hides the box.
  services->FreeOnClose = 0;
  // Added first, so the check box is entry 0 of Extras, where FrameMessageBoxEx looks for it.
  // Without a factory there is none, and the caller's state stays as it was.
  if (!checkText.empty() && CheckBoxFactory) {
    TFrameCheckBox* check = CheckBoxFactory(box->Content->CreateChildFrame(), u"");
    check->GetCaption()->SetText(StripAmpersands(checkText));
    check->SetState(checkState ? kCheckChecked : kCheckUnchecked);
    box->AddControl(check);
  }
  SetImagePicture(box->Picture, picture, true);
  for (int32_t i = 0; i < static_cast<int32_t>(buttons.size()); ++i) {
    TFrameButton* button = box->AddButton(buttons[static_cast<size_t>(i)]);
    // A button that is both default and cancel is only made default here; a lone button gets the
    // cancel role further down.
    if (i == defaultIndex) {
      button->SetDefault(true);
      button->SetFocus();
    } else if (i == cancelIndex) {
      button->SetCancel(true);
    }
  }
  if (CountOf(box->Buttons) == 0) {
    TFrameButton* ok = box->AddButton(kOkCaption);
    if (defaultIndex == 0) ok->SetDefault(true);
  }
  if (CountOf(box->Buttons) == 1) box->GetButton(0)->SetCancel(true);
  const int32_t wrap =
      MessageBoxMaxTextWidth == kMessageBoxNoWrap ? kMessageBoxNoWrap : box->ScaleSize(MessageBoxMaxTextWidth);
  size_t start = 0;
  for (;;) {
    // Two breaks in a row pass an empty text to AddLine, which gives a blank line; a break at the
    // very end adds one too.
    const size_t end = text.find(kLineBreak, start);
    box->AddLine(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start), wrap);
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  // Centred last, since the parts added above may have changed the form's size.
  if (owner) {
    TRect bounds;
    owner->GetFormBounds(bounds);
    services->CenterInRect(bounds);
  } else {
    services->CenterOnWorkArea();
  }
  box->ClickedIndex = -1;
  return box;
}

int32_t FrameMessageBoxEx(TFormServices* owner, const std::u16string& text, const std::u16string& caption,
                          const std::u16string& checkText, const std::vector<std::u16string>& buttons,
                          bool& checkState, const TIconImageInfo& picture, int32_t defaultIndex,
                          int32_t cancelIndex) {
  TFrameMessageBox* box = BuildFrameMessageBox(owner, text, caption, checkText, buttons, checkState, picture,
                                               defaultIndex, cancelIndex);
  TFormServices* services = box->Services;
  int32_t result;
  if (winport::BoxesAnswerThemselves()) {
    // Nobody to answer: the default button, and the box on standard error.
    winport::ReportAnsweredBox(caption, text);
    // A default index outside the buttons falls back to cancelIndex. The count includes the Ok
    // button added for an empty list.
    result = defaultIndex >= 0 && defaultIndex < CountOf(box->Buttons) ? defaultIndex : cancelIndex;
  } else {
    result = services->ExecuteModal(owner) ? box->ClickedIndex : cancelIndex;
  }
  // Read before the form is freed, and for a cancelled box too, so checkState can change even when
  // cancelIndex is returned.
  if (CountOf(box->Extras) > 0)
    if (auto* check = dynamic_cast<TFrameCheckBox*>(ItemOf<TFrameControl>(box->Extras, 0)))
      checkState = check->GetChecked();
  services->Free();
  return result;
}

int32_t FrameMessageBox(TFormServices* owner, const std::u16string& text, const std::u16string& caption,
                        const std::vector<std::u16string>& buttons, const TIconImageInfo& picture,
                        int32_t defaultIndex, int32_t cancelIndex) {
  bool unused = false;
  return FrameMessageBoxEx(owner, text, caption, u"", buttons, unused, picture, defaultIndex, cancelIndex);
}

}  // namespace cv
