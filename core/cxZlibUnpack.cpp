/*
 * Unpacks raw deflate data with zlib's inflateBack, which pulls input through In and pushes output
 * through Out. Inflate keeps the streams and two temporary buffers in members, because the
 * callbacks receive only the object pointer. Afterwards a kept exception is raised first, and
 * otherwise a negative zlib code becomes an error.
 */
#include "core/cxZlibUnpack.h"

#include <memory>

#include "core/cxZLib.h"

namespace cv {

namespace {

// A window of 2 to the 15th, 32768 bytes, which is exactly what kBufferSize reserves; change both
// together.
constexpr int kRawDeflateWindowBits = 15;

}  // namespace

void TInflator::DoProgress() {
  if (progress_) progress_(this);
}

// The callbacks run inside zlib: an exception of a stream is kept and
// raised again once zlib has returned.
unsigned TInflator::In(void* self, unsigned char** next) {
  auto* inflator = static_cast<TInflator*>(self);
  try {
    int32_t got = inflator->source_->ReadBytes(inflator->input_, kBufferSize);
    *next = inflator->input_;
    inflator->DoProgress();
    return got > 0 ? static_cast<unsigned>(got) : 0;
  } catch (...) {
    inflator->failure_ = std::current_exception();
    return 0;
  }
}

int TInflator::Out(void* self, unsigned char* data, unsigned count) {
  auto* inflator = static_cast<TInflator*>(self);
  try {
    int32_t written = inflator->destination_->WriteData(data, static_cast<int32_t>(count));
    inflator->DoProgress();
    return written == static_cast<int32_t>(count) ? 0 : 1;
  } catch (...) {
    inflator->failure_ = std::current_exception();
    return 1;
  }
}

void TInflator::Inflate(TStream* source, TStream* destination) {
  source_ = source;
  destination_ = destination;
  failure_ = nullptr;
  auto input = std::make_unique<uint8_t[]>(kBufferSize);
  auto window = std::make_unique<uint8_t[]>(kBufferSize);
  input_ = input.get();
  window_ = window.get();
  ZPrepareStream(z_);
  ZDecompressCheck(inflateBackInit(&z_, kRawDeflateWindowBits, window_));
  int code = inflateBack(&z_, &TInflator::In, this, &TInflator::Out, this);
  inflateBackEnd(&z_);
  input_ = nullptr;
  window_ = nullptr;
  // Comes before the code check: a callback that kept an exception also made zlib stop with a
  // buffer error, which would hide the real cause.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  ZDecompressCheck(code);
}

}  // namespace cv
