// The base of drawn dialogs made of a client area and a row of push
// buttons along the bottom edge, and that row: a panel that keeps its
// buttons right-aligned and reports the size it needs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/toolkit/cvFormServices.h"
#include "ui/toolkit/cvFramePanels.h"

namespace cv {

class TFrameButton;
class TButtonsPanel;

// Buttons of these names end a dialog's modal run: cancel with False, OK
// with True.
inline constexpr const char16_t* kDialogCancelButtonName = u"{11B26CFF-2F32-4603-BE9D-78D2CAFB49BB}";
inline constexpr const char16_t* kDialogOkButtonName = u"{BCE04BDD-5BD4-4F17-84A8-57933FAF6C5A}";

using TButtonsPanelCallback = std::function<void(TButtonsPanel* panel)>;

class TButtonsPanel : public TFramePanel {
 public:
  static constexpr size_t kFirstCapacity = 4;

  explicit TButtonsPanel(TDrawFrame* frame);

  // The handler (when not nil) is subscribed to the button's clicks.
  TFrameButton* AddButton(const std::u16string& caption, const std::u16string& name, TEventHandler* handler);
  void Arrange();
  TFrameButton* Button(int32_t index) const { return Buttons[static_cast<size_t>(index)]; }
  int32_t ButtonCount() const { return Count; }

  void Resized() override;
  void Changed(void* data) override;
  int32_t GetAutoWidth() override;
  int32_t GetHeightForWidth(int32_t width) override;

  // Children of the panel, held without references of their own.
  std::vector<TFrameButton*> Buttons;
  int32_t Count;
  TButtonsPanelCallback OnChange;
  int32_t MarginLeft, MarginTop, MarginRight, MarginBottom;
  int32_t Spacing;
};

class TFrameDialogForm : public TFormComponent {
 public:
  explicit TFrameDialogForm(TFrameControl* owner);

  TFramePanel* GetClientPanel();
  TButtonsPanel* GetButtonsPanel();
  void Realign();

  void CreateControls() override;
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void Resized() override;

  TFramePanel* ClientPanel;
  TButtonsPanel* ButtonsPanel;
};

}  // namespace cv
