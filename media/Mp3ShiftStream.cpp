/*
 * Passes stream calls on to an inner stream and moves positions and sizes by a fixed shift, so
 * that position 0 is the inner byte at shift.
 */
#include "media/Mp3ShiftStream.h"

namespace cv {

namespace {

constexpr const char16_t* kUnitName = u"Mp3ShiftStream";
constexpr int kSetSizeLine = 60;

}  // namespace

TMp3ShiftStream::TMp3ShiftStream(TStream* inner, uint32_t shift) : inner_(inner), shift_(shift) {
  inner_->SetPosition(shift_);
}

// With shift 58, inner position 100 is answered as 42, and SetPosition(42) goes back to 100.
int64_t TMp3ShiftStream::GetPosition() { return inner_->GetPosition() - shift_; }

void TMp3ShiftStream::SetPosition(int64_t position) { inner_->SetPosition(position + shift_); }

int64_t TMp3ShiftStream::GetSize() { return inner_->GetSize() - shift_; }

void TMp3ShiftStream::SetSize(int64_t) { AssertFailure(u"", kUnitName, kSetSizeLine); }

int32_t TMp3ShiftStream::Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  return inner_->Read(buffer, offset, count);
}

int32_t TMp3ShiftStream::Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  return inner_->Write(buffer, offset, count);
}

}  // namespace cv
