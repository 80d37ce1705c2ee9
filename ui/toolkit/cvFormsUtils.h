// Keeps a form's normal bounds while it is maximized, so that restoring it
// returns it to where it was.
#pragma once

#include <cstdint>

#include "core/cvEvents.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

class TCvForm;

class TFormPosHelper : public TEventHandler {
 public:
  explicit TFormPosHelper(TCvForm* form);

  void HandleEvent(TRefObject* owner, int32_t id, void* data) override;

  // Not owned; nil once the form went.
  TCvForm* Form;
  TRect NormalBounds;
  int32_t LastWindowState;
};

}  // namespace cv
