// The toolkit's label: one line of text in one font with optional small
// child controls laid out inline on a common baseline, aligned by the
// text's direction (its first strong character) or as asked, and shortened
// with an ellipsis when the room is too narrow.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "imaging/cvColorUtils.h"
#include "ui/toolkit/cvFrameControls.h"

namespace cv {

class TTextElement;

// Bidirectional classes of the direction table.
constexpr uint8_t kBidiOtherNeutral = 0;
constexpr uint8_t kBidiLeftToRight = 1;
constexpr uint8_t kBidiRightToLeft = 2;
constexpr uint8_t kBidiArabicNumber = 3;
constexpr uint8_t kBidiEuropeanNumber = 4;
constexpr uint8_t kBidiArabicLetter = 5;
constexpr uint8_t kBidiNonSpacingMark = 6;
constexpr uint8_t kBidiCommonSeparator = 7;
constexpr uint8_t kBidiWhiteSpace = 12;
constexpr uint8_t kBidiRightToLeftOverride = 14;
constexpr uint8_t kBidiRightToLeftEmbedding = 15;
constexpr uint8_t kBidiLeftToRightOverride = 16;
constexpr uint8_t kBidiLeftToRightEmbedding = 17;
constexpr uint8_t kBidiPopDirectional = 18;

// One class per UTF-16 code unit; built at start-up, read-only afterwards.
using TDirectionTable = std::array<uint8_t, 65536>;
void BuildDirectionTable(TDirectionTable& table);
const TDirectionTable& DirectionTable();

// The first code unit of class L, R or AL from the 1-based start decides;
// no strong character is left-to-right.
bool FirstStrongIsRightToLeft(const std::u16string& text, int32_t start, int32_t count);

// Alignments.
constexpr uint8_t kCaptionAlignAuto = 0;
constexpr uint8_t kCaptionAlignCenter = 1;
constexpr uint8_t kCaptionAlignLeft = 2;
constexpr uint8_t kCaptionAlignRight = 3;

// Child placements.
constexpr uint8_t kCaptionChildrenBeside = 0;
constexpr uint8_t kCaptionChildrenLeft = 1;
constexpr uint8_t kCaptionChildrenRight = 2;

// Display modes.
constexpr int32_t kCaptionShowNothing = 0;
constexpr int32_t kCaptionShowText = 1;
constexpr int32_t kCaptionShowShortened = 2;

// The x of a block of width within left..right.
int32_t AlignTextX(uint8_t alignment, bool rightToLeft, int32_t left, int32_t right, int32_t width);

// The ellipsis' next try: one character less.
int32_t CaptionBreakStep(TTextElement* element, int32_t length, int32_t flags);

class TFrameCaption : public TFrameControl {
 public:
  using TTextFilter = std::function<std::u16string(const std::u16string&)>;

  explicit TFrameCaption(TDrawFrame* frame);

  void SetText(const std::u16string& text);
  void SetFont(const TFontParams& font, uint8_t mask);
  void SetAlignment(uint8_t alignment);
  void Relayout(bool notifyChanged, bool fontChanged);
  void Layout();

  // TEventHandler, TFrameHandler, TFrameControl.
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void DeviceChanged() override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(TMouseEx* mouse) override;
  void Resized() override;
  void ChildAdded(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void GetFont(TFontParams& font) override;
  void FontChanged(bool& descend) override;
  bool HitTest(int32_t x, int32_t y) override;
  int32_t GetAutoWidth() override;
  int32_t GetHeightForWidth(int32_t width) override;

  uint8_t Disposing;
  TFontParams Font;
  uint8_t FontFollowMask;
  std::u16string Text;
  uint8_t RightToLeft;
  TTextElement* TextElement;
  TTextElement* ShortElement;
  TTextElement* EllipsisElement;
  int32_t TextX;
  int32_t TextY;
  int32_t DisplayMode;
  uint8_t Alignment;
  uint8_t ChildPlacement;
  int32_t Spacing;
  uint8_t EllipsisEnabled;
  uint8_t HitTransparent;
  TTextFilter TextFilter;

 protected:
  void Dispose() override;

 private:
  struct TChildMetrics {
    int32_t width;
    int32_t height;
    int32_t ascent;
    int32_t descent;
  };
  TChildMetrics MeasureChildren();
  void PlaceChildren(int32_t x, int32_t lineHeight, const TChildMetrics& children);
  // Takes the masked parts of the inherited font; true when Font changed.
  bool FollowInheritedFont();
  int32_t ShownWidth();
};

TFrameCaption* NewFrameCaption(TDrawFrame* frame, const std::u16string& name);

}  // namespace cv
