// Reading the simple case folding of the Unicode data as the system uses it
// (CaseFolding.txt limited by DerivedAge.txt to Unicode 6.1) and packing it
// into the run tables that the case-folding unit compiles in.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace cv::tools {

// The Unicode version the folding is frozen at.
constexpr int kFoldingMajorVersion = 6;
constexpr int kFoldingMinorVersion = 1;

struct TFolding {
  uint32_t codePoint;
  uint32_t folded;
};

// One run of the packed form: count code points, each step after the one
// before, mapped to itself plus delta (minus delta for a negative count).
struct TFoldRunSpec {
  uint16_t step;
  uint16_t delta;
  int8_t count;
};

class TUnicodeDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The foldings of one status ('C' or 'S') whose code point was assigned in
// Unicode 6.1 or earlier, in code point order. Raises TUnicodeDataError
// when a file cannot be read or a line is malformed.
std::vector<TFolding> ReadFoldings(const std::string& caseFoldingPath, const std::string& derivedAgePath, char status);

// Packs foldings into runs, each as long as the step and delta stay equal
// (at most 127 code points).
std::vector<TFoldRunSpec> PackRuns(const std::vector<TFolding>& foldings);

// The C++ text of the generated table file for the two statuses.
std::string TableSource(const std::vector<TFoldRunSpec>& common, const std::vector<TFoldRunSpec>& simple);

}  // namespace cv::tools
