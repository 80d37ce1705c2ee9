/*
 * Reports clipboard changes by comparing the platform's sequence number with the last one seen.
 * SetText and SetBitmap write through the platform's Put methods and then use the same check.
 */
#include "platform/win/cvClipbrd.h"

#include <atomic>

#include "imaging/SysBitmap.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvImage.h"

namespace cv {

namespace {

std::atomic<TClipbrd*> installed{nullptr};

struct ClipbrdUnit {
  ~ClipbrdUnit() { SetClipbrd(nullptr); }
};

ClipbrdUnit clipbrdUnit;

}  // namespace

TClipbrd::TClipbrd() : TEvents(this, kBuckets) {}

// Unsigned arithmetic wraps, so a current number of 0 still gives a different remembered one.
void TClipbrd::StartSequence() { lastSequence_ = GetSequenceNumber() - 1; }

bool TClipbrd::CheckChanged() {
  uint32_t current = GetSequenceNumber();
  if (current == lastSequence_) return false;
  lastSequence_ = current;
  Notify(kClipbrdChangedEvent, nullptr);
  return true;
}

bool TClipbrd::SetText(const std::u16string& text) {
  PutText(text);
  return CheckChanged();
}

bool TClipbrd::SetBitmap(TImage* picture) {
  if (!picture) return false;
  TBitmap* bitmap = picture->GetBitmap();
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return false;
  uint32_t before = lastSequence_;
  PutBitmap(picture);
  CheckChanged();
  // Comparing the numbers also counts a change that a check during PutBitmap has already reported.
  return lastSequence_ != before;
}

TClipbrd* GetClipbrd() { return installed.load(); }

// The new instance is in place before the old one is freed, so a ForgetClipbrd call from the old
// one's teardown leaves the new one installed.
void SetClipbrd(TClipbrd* clipboard) { Free(installed.exchange(clipboard)); }

void ForgetClipbrd(TClipbrd* clipboard) { installed.compare_exchange_strong(clipboard, nullptr); }

}  // namespace cv
