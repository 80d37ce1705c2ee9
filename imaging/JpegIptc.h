// The IPTC fields of a JPEG file: the records of the application record 2
// that the Photoshop resource block of an APP13 segment carries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/SysObj.h"

namespace cv {

class TStream;

// One dataset of record 2: its number and its bytes as stored.
struct TIptcDataset {
  uint8_t Number;
  std::string Value;
};

class TIPTCData : public TRefObject {
 public:
  // Record 2 datasets in file order.
  std::vector<TIptcDataset> Datasets;
  bool Valid;
  // The envelope names UTF-8 as the coded character set.
  bool Utf8;

  // Reads the stream from its current position to its end: a JPEG file
  // whose APP13 segments hold "Photoshop 3.0" resource blocks. Damaged
  // data ends the reading with what was found so far.
  void ReadFromStream(TStream* stream);
  void ReadFromBytes(std::span<const uint8_t> file);
  void Clear();
  // The first dataset of the number as text (UTF-8 when the envelope says
  // so or the bytes are valid UTF-8, else code page 1252); empty without.
  std::u16string Text(uint8_t number) const;

  // The reader keeps at most this many datasets and reads at most this
  // many bytes of a file.
  static constexpr size_t kMaxDatasets = 4096;
  static constexpr size_t kMaxFileBytes = 64u << 20;
};

}  // namespace cv
