#include "ui/toolkit/cvFormsUtils.h"

#include "core/cxExceptions.h"
#include "platform/win/cvForms.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvFormsUtils";
// The form events of going away, a move, a resize and a window state change.
constexpr int32_t kFormGoing = fe_Destroying;
constexpr int32_t kFormMoved = fu_Move + 1;
constexpr int32_t kFormResized = fu_Resize + 1;
constexpr int32_t kFormStateChanged = fu_WindowState + 1;

}  // namespace

TFormPosHelper::TFormPosHelper(TCvForm* form) : Form(form) {
  CV_ASSERT(form, u"TFormPosHelper: no form", kUnit);
  NormalBounds = form->Bounds;
  LastWindowState = form->WindowState;
  for (int32_t id : {kFormGoing, kFormMoved, kFormResized, kFormStateChanged}) form->Events()->Subscribe(id, this);
}

void TFormPosHelper::HandleEvent(TRefObject*, int32_t id, void*) {
  if (id == kFormGoing) Form = nullptr;
  if (!Form) return;
  const int32_t state = Form->WindowState;
  const bool restored = (LastWindowState & ws_Maximized) && !(state & ws_Maximized);
  // Taken before the bounds change, whose own events come back here.
  if (id == kFormStateChanged) LastWindowState = state;
  if (restored) Form->SetBounds(NormalBounds);
  if (state & ws_Maximized) return;
  NormalBounds = Form->Bounds;
}

}  // namespace cv
