// The clipboard as the drawn controls see it: plain text for copy and
// paste, pictures as device-independent bitmaps, and event 1 (no data) to
// its subscribers whenever the content changed, whoever changed it. The
// platform installs the one instance at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvEvents.h"

namespace cv {

class TImage;

// The event of a change of content.
constexpr int32_t kClipbrdChangedEvent = 1;

class TClipbrd : public TEvents {
 public:
  static constexpr int32_t kBuckets = 16;

  virtual void GetText(std::u16string& text) = 0;
  virtual void PutText(const std::u16string& text) = 0;
  virtual void PutBitmap(TImage* picture) = 0;
  virtual uint32_t GetSequenceNumber() = 0;
  // True when the clipboard's text begins with the text (Unicode case
  // folding with ignoreCase).
  virtual bool TextEquals(const std::u16string& text, bool ignoreCase) = 0;
  // A new picture, or nil.
  virtual TImage* GetBitmap() = 0;

  // Notifies event 1 when the sequence number moved since it was last seen.
  bool CheckChanged();
  bool SetText(const std::u16string& text);
  // False for nil or an empty picture (the clipboard untouched); else
  // whether the content changed.
  bool SetBitmap(TImage* picture);

  uint32_t LastSequenceNumber() const { return lastSequence_; }

 protected:
  TClipbrd();
  // The remembered number starts one below the current one, so the first
  // check always reports a change. The implementing class calls it once
  // its own construction is done.
  void StartSequence();

 private:
  uint32_t lastSequence_;
};

// The installed clipboard (borrowed), or nil. SetClipbrd takes over the
// caller's reference and releases the previous one.
TClipbrd* GetClipbrd();
void SetClipbrd(TClipbrd* clipboard);
// Forgets the instance without releasing it; its own teardown calls this.
void ForgetClipbrd(TClipbrd* clipboard);

}  // namespace cv
