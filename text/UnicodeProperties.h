// The Unicode properties of every UTF-16 code unit (the Basic Multilingual
// Plane, Unicode 3.0), built when the unit starts and read-only afterwards.
// Font substitution reads the kind to keep combining marks with their base.
#pragma once

#include <cstdint>
#include <vector>

namespace cv {

// The kind groups the general category of a code unit.
constexpr uint8_t kKindOther = 0;  // unassigned, and the inside of ranged blocks
constexpr uint8_t kKindLetter = 1;
constexpr uint8_t kKindMark = 2;
constexpr uint8_t kKindNumber = 3;
constexpr uint8_t kKindSeparator = 4;
constexpr uint8_t kKindControl = 5;  // controls, format, surrogates, private use
constexpr uint8_t kKindPunctuation = 6;
constexpr uint8_t kKindSymbol = 7;

constexpr int32_t kMapInfoCount = 0x10000;

struct TCompositionPair {
  char16_t Second;
  char16_t Composite;
};

// Only the kind is read by the system; the case forms and combining classes
// come with it from the same data, while the flags other than HasProperties,
// the decompositions and the compositions stay clear.
struct TMapInfo {
  // The upper-case and the lower-case form; the code unit itself where it
  // has no case partner.
  char16_t CaseMap1;
  char16_t CaseMap2;
  uint8_t Kind;
  bool Cased;
  bool SpecialMapping;
  bool Decomposable;
  bool HasCompositions;
  bool HasProperties;
  uint8_t CombiningClass;
  std::vector<char16_t> Decomposition;
  // The pairs (second code point, composite) that start with this one.
  std::vector<TCompositionPair> Compositions;
};

// The table of kMapInfoCount entries, indexed directly by the code unit.
// Any thread may read it without a lock.
const TMapInfo* UnicodeTable();

inline uint8_t CharKind(char16_t unit) { return UnicodeTable()[unit].Kind; }

}  // namespace cv
