// Which code points a font covers: sets of 256-code-point pages filled from
// the font's Unicode ranges, with one shared page for pages that are full.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"

namespace cv {

// The core library's growable bit array shares the name.
namespace winDWTextUtils {

// One page: bit n stands for code point page * 256 + n.
class TBitSet : public TRefObject {
 public:
  virtual bool Contains(uint8_t lowByte) const;
  void SetRange(uint8_t low, uint8_t high);

 private:
  uint64_t bits_[4];
};

// Every bit set; pages that would be full share one instance.
class TFullBitSet : public TBitSet {
 public:
  bool Contains(uint8_t) const override { return true; }
};

}  // namespace winDWTextUtils

// Whether the system has DirectWrite 1.1, whose font faces tell their
// Unicode ranges; decided on the first call and kept. This platform has no
// DirectWrite, so coverage is always built through GDI.
bool IsDirectWrite11Available();

// The shared full page, made when the unit starts.
winDWTextUtils::TFullBitSet* SharedFullPage();

class TFontUnicodeChars : public TRefObject {
 public:
  // Indexed by code point >> 8; nil where no code point of the page is in
  // the set. Each page is held by one reference.
  std::vector<winDWTextUtils::TBitSet*> Pages;
  // Page slots in use: 0 at first, then 4, doubled until a page fits.
  int32_t Capacity;

  // Both ends included.
  void AddRange(uint32_t first, uint32_t last);
  void AddPageRange(uint32_t page, uint8_t low, uint8_t high);
  bool Contains(uint32_t codePoint) const;

 protected:
  void Dispose() override;
};

}  // namespace cv
