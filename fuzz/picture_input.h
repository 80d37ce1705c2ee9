// What the picture fuzz targets share: a pixel limit small enough that a
// damaged header costs little time yet large enough for every real layout,
// and the input as a memory stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cvStream.h"
#include "imaging/cvPictureInput.h"

namespace fuzzing {

constexpr int64_t kFuzzMaxPixels = int64_t(1) << 20;

// One reference for the caller, at position 0; prefix bytes come first.
inline cv::TMemoryStream* PictureStream(const uint8_t* data, size_t size, const void* prefix = nullptr,
                                        int32_t prefixSize = 0) {
  cv::SetMaxPicturePixels(kFuzzMaxPixels);
  auto* stream = cv::New<cv::TMemoryStream>();
  if (prefixSize) stream->WriteData(prefix, prefixSize);
  stream->WriteData(data, static_cast<int32_t>(size));
  stream->SetPosition(0);
  return stream;
}

}  // namespace fuzzing
