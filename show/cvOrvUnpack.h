// The packed show container: the show's files appended behind a host file
// (the player itself or a show file), a deflated directory of them and a
// trailer at the very end. Finds the trailer and opens each entry as a read
// stream: stored, deflated or scrambled.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvStream.h"

namespace cv {

// The marker that ends both trailer forms, and the sizes of their fields.
inline constexpr char kPackedEndMarker[] = ".dne";
inline constexpr int64_t kPackedMarkerSize = 4;
inline constexpr int64_t kPackedPositionSize = 8;
// The directory position and the marker stand this far before the trailer
// position.
inline constexpr int64_t kPackedDirectoryFieldOffset = kPackedPositionSize + kPackedMarkerSize;

// Pack modes of an entry; any other mode reads as stored.
inline constexpr int32_t pm_Stored = 0;
inline constexpr int32_t pm_Deflated = 1;
inline constexpr int32_t pm_Scrambled = 2;

// The scramble key of mode 2: one setting shared by the reader and the
// packer, 32 upper-case hexadecimal characters. Never write it to a log.
inline constexpr size_t kScrambleKeyLength = 32;
const std::string& PackedScrambleKey();
// False, with the key unchanged, for a text that is not such a key.
bool SetPackedScrambleKey(const std::string& key);

// The largest size a deflated entry may inflate to; larger ones are refused.
inline constexpr int64_t kDefaultMaxInflatedEntrySize = int64_t(256) << 20;
int64_t MaxInflatedEntrySize();
void SetMaxInflatedEntrySize(int64_t size);

// "[" and "]" become "<" and ">", and every character below U+0020 "#" and
// its code in two upper-case hexadecimal digits.
std::u16string EscapeSectionName(const std::u16string& name);

// Finds the trailer at the end of stream: trailerPosition is the size minus
// 8 in the current form, the size in the older form; shift is how far the
// appended block moved since it was written (0 in the older form). False
// when no end marker stands at either place.
bool FindPackedTrailer(TStream* stream, int64_t& trailerPosition, int64_t& shift);

// The read stream of an entry at (position, size) of source: a window for
// stored data, the whole entry inflated into memory for deflated data (raises
// EZDecompressionError for damaged data and for data that inflates past
// maxInflatedSize), a XOR stream with key over the window for scrambled data.
// nil for a nil source. With ownsSource the returned stream owns the source,
// and the source is released when this raises. Raises EStreamError
// "Insufficient Source Size" for a window outside the source.
TStream* OpenPackedEntryStream(TStream* source, int64_t position, int64_t size, int32_t mode, bool ownsSource,
                               const std::string& key, int64_t maxInflatedSize = MaxInflatedEntrySize());

}  // namespace cv
