// The text element: one measured run of text in one font, which answers
// what captions, edit fields and the glyph vectorizer ask while laying out
// and painting text. Also the font-family record and the worker that lists
// the installed families.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cvMonitors.h"
#include "core/cvStrings.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

struct TTextFontMetrics {
  int32_t Ascent;
  int32_t Descent;
  int32_t Height;
};

// Relative to the origin: the leftmost ink, the ink's width, the advance
// beyond the rightmost ink, and the advance width.
struct TTextExtents {
  int32_t InkLeft;
  int32_t InkWidth;
  int32_t RightGap;
  int32_t Width;
};

struct TCaretSpan {
  int32_t Left;
  int32_t Right;
};

class TTextElement;

// Given the element and a length that is too wide, the next shorter length
// to try (a word break, or one less).
using TBreakFinder = std::function<int32_t(TTextElement* element, int32_t length, int32_t flags)>;

class TTextElement : public TRefObject {
 public:
  // Direction codes; 1 to 4 stand for U+202A, U+202B, U+202D and U+202E.
  static constexpr int32_t kDirectionNone = 0;
  static constexpr int32_t kLeftToRightEmbedding = 1;
  static constexpr int32_t kRightToLeftEmbedding = 2;
  static constexpr int32_t kLeftToRightOverride = 3;
  static constexpr int32_t kRightToLeftOverride = 4;

  TTextElement(const TFontParams& font, int32_t direction);

  // Entry N-1 is the width of the first (last) N characters, -1 while not
  // measured; empty until first used.
  std::vector<int32_t> PrefixWidths;
  std::vector<int32_t> SuffixWidths;
  int32_t Direction;
  // UTF-16 code units of the text, set by the implementation.
  int32_t Count;
  TFontParams Font;

  virtual void GetFontMetrics(TTextFontMetrics& out) = 0;
  virtual TCaretSpan GetCaretSpan(int32_t index) = 0;
  // True when character index shares a glyph cluster with the one before,
  // so that no caret may stand between them.
  virtual bool IsInsideCluster(int32_t index) = 0;
  virtual int32_t GetUnderlineSize() = 0;
  // Above the baseline; negative below it.
  virtual int32_t GetUnderlinePosition() = 0;
  // Advance width of count characters from the 1-based start.
  virtual int32_t MeasureRange(int32_t start, int32_t count) = 0;
  virtual void GetExtents(TTextExtents& out) = 0;
  // How many characters from start fit into maxWidth.
  virtual int32_t FitCharCount(int32_t start, int32_t maxWidth, const TBreakFinder& breakFinder);
  virtual TTextElement* CreateSubElement(int32_t start, int32_t count) = 0;
  // The rectangle that painting at the origin touches.
  virtual TRect GetPaintBounds(TPoint origin);
  // The advance box at the origin.
  virtual TRect GetTextRect(TPoint origin);

  int32_t GetTextWidth();
  // The width of n characters from start, kept when the range begins or
  // ends the text.
  int32_t MeasurePrefixSuffix(int32_t start, int32_t n);

 protected:
  // After a change of the text the cached widths no longer hold.
  void DiscardWidthCaches();
  void Dispose() override;
};

class TFontInfo : public TRefObject {
 public:
  std::u16string Name;
  bool Scalable;
  bool FixedPitch;
};

// Lists the installed font families on a worker of its own and publishes
// the sorted list; the platform supplies the worker.
class TFontThread : public TActiveMonitor {
 public:
  // nil until the first publication; read only under the monitor.
  TStringList* Families;

  // Replaces Families by a copy of list; the attached objects are shared,
  // each taking one more reference.
  void Publish(TStringList* list);
  // Asks the worker to end and waits until it left its procedure.
  virtual void StopAndWait();

 protected:
  void Dispose() override;
};

// Set by the platform when it starts; nil before.
using TFontThreadFactory = TFontThread* (*)();
extern TFontThreadFactory FontThreadFactory;

}  // namespace cv
