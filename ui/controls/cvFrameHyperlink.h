// Two small pieces the frame controls share: the fade record, a value that
// moves linearly between 0 and 1 over time (the framed edit fades its
// border and buttons with it), and the hyperlink helper, which makes a
// caption look like a link (underlined and coloured) while the pointer is
// over it.
#pragma once

#include <cstdint>

#include "core/cvEvents.h"
#include "imaging/cvColorUtils.h"

namespace cv {

class TFrameCaption;

struct TFadeRecord {
  uint8_t Active;
  // 0 or 1.
  uint8_t Target;
  // Milliseconds of the millisecond clock; held in double, which keeps
  // every value of the 32-bit clock exact (a float is off by a whole fade
  // after a few hours of uptime).
  double StartTime;
  // Value per millisecond: +1/duration towards 1, -1/duration towards 0.
  double Rate;
};

// The current value in 0..1; a fade that has ended leaves the record
// inactive at its target.
double GetFadeValue(TFadeRecord& fade);
// Starts a fade from the current value towards target; a full run takes
// duration milliseconds, 0 jumps. True when anything changed.
bool SetFadeTarget(TFadeRecord& fade, uint8_t target, int32_t duration);

// Lives in its caption's tag list, which owns it; at most one per caption.
class THyperlinkHelper : public TEventHandler {
 public:
  explicit THyperlinkHelper(TFrameCaption* caption);

  void SetPassive(bool on);
  // Show the link colour also while not hovered.
  void SetLinkColor(bool on);
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;

  // Not owned; nil once the caption is disposed.
  TFrameCaption* Caption;
  uint8_t Passive;
  uint8_t LinkColor;
  TFColor FormerColor;
  uint8_t TransparentWhenPassive;

 protected:
  void Dispose() override;

 private:
  void ApplyLook(bool hovered);
};

// The caption's helper, made on first request; nil for a nil caption.
THyperlinkHelper* GetHyperlinkHelper(TFrameCaption* caption);

}  // namespace cv
