// What the picture fuzz targets share: a small pixel limit, so that the
// decoders rather than the allocator are under test, and the input as the
// memory stream a loader is handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cvStream.h"
#include "imaging/cvPictureInput.h"

namespace fuzzing {

constexpr int64_t kFuzzMaxPixels = 1 << 22;

inline cv::TRef<cv::TMemoryStream> PictureStream(const std::vector<uint8_t>& file,
                                                 int64_t maxPixels = kFuzzMaxPixels) {
  cv::SetMaxPicturePixels(maxPixels);
  auto stream = cv::TRef<cv::TMemoryStream>::Adopt(cv::New<cv::TMemoryStream>());
  stream->Write(file, 0, static_cast<int32_t>(file.size()));
  stream->SetPosition(0);
  return stream;
}

}  // namespace fuzzing
