// The show packer, a test and authoring tool: appends entries (stored,
// deflated or scrambled) behind a host file, then the deflated INI
// directory and the trailer, in the current or the older form. The tests
// build their container fixtures in memory with it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cv::orvpack {

struct TPackEntry {
  std::u16string name;
  std::vector<uint8_t> data;
  // 0 stored, 1 raw deflate, 2 scrambled; any other is stored as plain
  // bytes and written as given.
  int32_t mode = 0;
  // Without it the entry's section has no "_pm".
  bool writeMode = true;
};

enum class TTrailerForm { Current, Older };

struct TPackOptions {
  TTrailerForm form = TTrailerForm::Current;
  // Without it the directory has no "$protection$" section.
  bool protection = true;
  bool allowModify = false;
  // Empty: no "orvversion".
  std::u16string version;
  // Empty: the decimal directory position, as it is written.
  std::u16string strucpos;
};

// Where the parts landed, for tests that damage or move them.
struct TPackLayout {
  std::vector<int64_t> entryPositions;
  std::vector<int64_t> entrySizes;
  int64_t directoryPosition = 0;
  int64_t directorySize = 0;
};

// The whole container file: host, entries, directory, trailer.
std::vector<uint8_t> PackContainer(std::span<const uint8_t> host, const std::vector<TPackEntry>& entries,
                                   const TPackOptions& options, TPackLayout* layout = nullptr);

// Raw deflate data (no zlib header) of bytes.
std::vector<uint8_t> DeflateRaw(std::span<const uint8_t> bytes);

}  // namespace cv::orvpack
