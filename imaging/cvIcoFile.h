// Icon and cursor files: the directory of a ".ico" or ".cur" read from a
// stream, each entry decoded from its embedded PNG or its icon DIB, and the
// entry chosen for a requested size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"

namespace cv {

class TStream;
class TImage;

constexpr uint16_t kIconType = 1;
constexpr uint16_t kCursorType = 2;
constexpr int32_t kIconDirEntrySize = 16;
// A stored size of 0 stands for the largest; the selection counts it so.
constexpr int32_t kIconLargestSide = 255;

struct TIconDirEntry {
  uint8_t Width;
  uint8_t Height;
  uint8_t ColorCount;
  uint8_t Reserved;
  uint16_t Planes;
  uint16_t BitCount;
  uint32_t Size;
  uint32_t Offset;
};
using TIconDynArray = std::vector<TIconDirEntry>;

class TIcoFile : public TRefObject {
 public:
  // Reads the directory at the stream's position; one that breaks the rules
  // leaves Count 0. A stream that ends inside it raises EStreamReadError.
  TIcoFile(TStream* stream, bool ownsStream, const std::u16string& name);

  std::u16string Name;
  TStream* Stream;
  bool OwnsStream;
  int64_t Base;
  bool IsCursor;
  int32_t Count;
  TIconDynArray Entries;

  // One reference for the caller, or nil.
  TImage* GetImage(int32_t index);
  TImage* SelectImage(int32_t width, int32_t height, bool reduce);

 protected:
  void Dispose() override;
};

}  // namespace cv
