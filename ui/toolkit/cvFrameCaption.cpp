/*
 * Lays out and paints one line of text beside optional child controls, cutting the text and adding
 * an ellipsis when it is too wide. A change of text, font or children goes through Relayout, which
 * remakes the text element and calls Layout. Layout picks the display mode, makes the shortened
 * element and sets the text and child positions; painting, paint bounds and hit testing only read
 * what it left, so it must run after each change to the elements. The text's direction comes from
 * its first strong character, looked up in a table filled at start-up.
 */
#include "ui/toolkit/cvFrameCaption.h"

#include <algorithm>
#include <utility>

#include "core/cxExceptions.h"
#include "text/cvTextElement.h"
#include "ui/toolkit/cvDrawSurface.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvFrameCaption";
constexpr char16_t kEllipsis[] = u"\u2026";
constexpr uint8_t kFollowAll = 15;

struct TRangeClass {
  char16_t first;
  char16_t last;
  uint8_t bidi;
};

// Later entries overwrite earlier ones.
constexpr TRangeClass kDirectionRanges[] = {
    {0x0041, 0x005A, kBidiLeftToRight},       {0x0061, 0x007A, kBidiLeftToRight},
    {0x00C0, 0x00F6, kBidiLeftToRight},       {0x00F9, 0x02A8, kBidiLeftToRight},
    {0x0401, 0x044F, kBidiLeftToRight},       {0x0451, 0x045C, kBidiLeftToRight},
    {0x002C, 0x002C, kBidiCommonSeparator},   {0x002E, 0x002F, kBidiCommonSeparator},
    {0x0030, 0x0039, kBidiEuropeanNumber},    {0x0020, 0x0020, kBidiWhiteSpace},
    {0x0300, 0x037F, kBidiNonSpacingMark},    {0x0591, 0x05F4, kBidiRightToLeft},
    {0x0621, 0x064A, kBidiArabicLetter},      {0x064B, 0x0652, kBidiNonSpacingMark},
    {0x0660, 0x0669, kBidiArabicNumber},      {0x066E, 0x06D3, kBidiArabicLetter},
    {0x06F0, 0x06F9, kBidiArabicNumber},      {0x202A, 0x202A, kBidiLeftToRightEmbedding},
    {0x202B, 0x202B, kBidiRightToLeftEmbedding}, {0x202C, 0x202C, kBidiPopDirectional},
    {0x202D, 0x202D, kBidiLeftToRightOverride},  {0x202E, 0x202E, kBidiRightToLeftOverride},
    {0x202F, 0x202F, kBidiCommonSeparator},
};

TDirectionTable& TableStore() {
  // Constructed on first use, so the storage exists whatever order the units are initialised in;
  // the entries are zero until the installer below fills them.
  static TDirectionTable table{};
  return table;
}

// Built by the unit's initialisation, before any caption exists.
struct DirectionTableInstaller {
  DirectionTableInstaller() { BuildDirectionTable(TableStore()); }
} directionTableInstaller;

int32_t TextWidthOf(TTextElement* element) { return element ? element->GetTextWidth() : 0; }

}  // namespace

void BuildDirectionTable(TDirectionTable& table) {
  // Characters outside the ranges stay neutral. That includes both halves of a surrogate pair,
  // since the table is indexed by single 16-bit units.
  table.fill(kBidiOtherNeutral);
  for (const TRangeClass& range : kDirectionRanges)
    for (uint32_t c = range.first; c <= range.last; ++c) table[c] = range.bidi;
}

const TDirectionTable& DirectionTable() { return TableStore(); }

bool FirstStrongIsRightToLeft(const std::u16string& text, int32_t start, int32_t count) {
  const TDirectionTable& table = DirectionTable();
  const int64_t size = static_cast<int64_t>(text.size());
  // start counts from 1: start 3 and count 4 examine indices 2 to 5. The 64-bit sums keep a large
  // count from overflowing before it is cut to the text's size.
  int64_t from = std::max<int64_t>(start, 1) - 1;
  int64_t end = std::min<int64_t>(size, static_cast<int64_t>(start) - 1 + std::max(count, 0));
  for (int64_t i = from; i < end; ++i) {
    const uint8_t bidi = table[text[static_cast<size_t>(i)]];
    // Digits, spaces, marks and embedding controls decide nothing and are passed over, so a number
    // followed by a Hebrew word is right to left. Text with no strong character is left to right.
    if (bidi == kBidiLeftToRight) return false;
    if (bidi == kBidiRightToLeft || bidi == kBidiArabicLetter) return true;
  }
  return false;
}

int32_t AlignTextX(uint8_t alignment, bool rightToLeft, int32_t left, int32_t right, int32_t width) {
  // Only the automatic setting follows the direction; an explicit left or right is not mirrored.
  if (alignment == kCaptionAlignAuto) alignment = rightToLeft ? kCaptionAlignRight : kCaptionAlignLeft;
  switch (alignment) {
    case kCaptionAlignCenter:
      // A width of 80 between 0 and 200 starts at 60; a width larger than the space gives a start
      // before left.
      return (right - left - width) / 2 + left;
    case kCaptionAlignLeft:
      return left;
    default:
      return right - width;
  }
}

// Shortens by one character whatever that character is, so a cut may fall inside a word.
int32_t CaptionBreakStep(TTextElement*, int32_t length, int32_t) { return length - 1; }

TFrameCaption::TFrameCaption(TDrawFrame* frame) : TFrameControl(frame) {
  FontFollowMask = kFollowAll;
  EllipsisEnabled = 1;
  HitTransparent = 1;
  FollowInheritedFont();
}

TFrameCaption* NewFrameCaption(TDrawFrame* frame, const std::u16string& name) {
  auto* caption = New<TFrameCaption>(frame);
  caption->SetName(name);
  return caption;
}

void TFrameCaption::Dispose() {
  // Set before anything is released: children removed or resized during the inherited Dispose
  // would otherwise start a Relayout and make new elements.
  Disposing = 1;
  cv::Free(std::exchange(TextElement, nullptr));
  cv::Free(std::exchange(ShortElement, nullptr));
  cv::Free(std::exchange(EllipsisElement, nullptr));
  TFrameControl::Dispose();
}

bool TFrameCaption::FollowInheritedFont() {
  if (FontFollowMask == 0) return false;
  TFontParams inherited = Font;
  // Named explicitly because this class's own GetFont returns Font, which would make the caption
  // inherit from itself. The mask then selects what is taken over.
  TFrameControl::GetFont(inherited);
  return AssignFontParams(Font, inherited, FontFollowMask);
}

void TFrameCaption::SetText(const std::u16string& text) {
  std::u16string value = TextFilter ? TextFilter(text) : text;
  // Compared after filtering, so different inputs that filter to the same text cause no new layout
  // and no change notice.
  if (value == Text) return;
  Text = std::move(value);
  // Settled before Relayout, since Layout aligns by it.
  RightToLeft = FirstStrongIsRightToLeft(Text, 1, static_cast<int32_t>(Text.size()));
  Relayout(true, false);
}

void TFrameCaption::SetFont(const TFontParams& font, uint8_t mask) {
  FontFollowMask = mask;
  const TFontParams old = Font;
  Font = font;
  FollowInheritedFont();
  // What the mask follows has already replaced the given values here, so a font differing only in
  // followed parts changes nothing.
  if (SameFontParamsFont(old, Font) && SameFontParamsColors(old, Font)) return;
  Relayout(true, true);
}

void TFrameCaption::SetAlignment(uint8_t alignment) {
  CV_ASSERT(alignment <= kCaptionAlignRight, u"", kUnit);
  if (alignment == Alignment) return;
  Alignment = alignment;
  Layout();
}

void TFrameCaption::GetFont(TFontParams& font) { font = Font; }

void TFrameCaption::FontChanged(bool& descend) {
  // A mask of zero means nothing is inherited, so the change stops here and is not passed down to
  // the children.
  descend = FontFollowMask != 0;
  if (!descend) return;
  FollowInheritedFont();
  Relayout(false, false);
}

void TFrameCaption::DeviceChanged() {
  // Text elements belong to the device that made them.
  FollowInheritedFont();
  Relayout(false, false);
}

void TFrameCaption::Relayout(bool notifyChanged, bool fontChanged) {
  // Marks the old text's area while its elements still exist; Layout invalidates again for the new
  // one.
  Invalidate();
  cv::Free(std::exchange(TextElement, nullptr));
  cv::Free(std::exchange(ShortElement, nullptr));
  if (fontChanged) cv::Free(std::exchange(EllipsisElement, nullptr));
  // Empty text gets no element, and Layout then shows nothing but still places the children.
  if (Frame && !Text.empty())
    TextElement = Frame->CreateTextElement(Text, 1, static_cast<int32_t>(Text.size()), Font, 0);
  Layout();
  if (fontChanged) NotifyFontChanged();
  if (notifyChanged) Changed(nullptr);
}

TFrameCaption::TChildMetrics TFrameCaption::MeasureChildren() {
  TChildMetrics m{};
  for (TFrameControl* child : Children) {
    if (!child->GetVisible()) continue;
    m.width += child->Width;
    // A negative baseline means the child has none, and only its height counts. The others are
    // split at the baseline: heights 20 and 24 with baselines 15 and 12 give ascent 15 and descent
    // 12, a line of 27 though neither child is that tall.
    if (child->Baseline < 0) {
      m.height = std::max(m.height, child->Height);
    } else {
      m.ascent = std::max(m.ascent, child->Baseline);
      m.descent = std::max(m.descent, child->Height - child->Baseline);
    }
  }
  return m;
}

// Visible children run left to right in list order from x with no gap between them, whatever the
// text direction. One without a baseline is centred: height 10 among children of height 20 in a
// caption of 40 lands at 5 + 10 = 15.
void TFrameCaption::PlaceChildren(int32_t x, int32_t lineHeight, const TChildMetrics& children) {
  for (TFrameControl* child : Children) {
    if (!child->GetVisible()) continue;
    int32_t y;
    if (child->Baseline >= 0)
      y = (Height - lineHeight) / 2 + Baseline - child->Baseline;
    else
      y = (children.height - child->Height) / 2 + (Height - children.height) / 2;
    child->SetPosition(x, y);
    x += child->Width;
  }
}

void TFrameCaption::Layout() {
  if (!Frame) return;
  const TChildMetrics children = MeasureChildren();
  // Spacing separates the children from the text and is dropped when the children take no width.
  const int32_t block = children.width > 0 ? children.width + Spacing : 0;

  TTextFontMetrics text{};
  if (TextElement)
    TextElement->GetFontMetrics(text);
  else
    Frame->GetFontMetrics(Font, text);
  const int32_t ascent = std::max(children.ascent, text.Ascent);
  const int32_t descent = std::max(children.descent, text.Descent);
  const int32_t lineHeight = std::max(ascent + descent, children.height);

  TextY = (Height - text.Height) / 2;
  Baseline = TextY + text.Ascent;

  const int32_t room = Width - block;
  int32_t shown = 0;
  if (!TextElement || room <= 0) {
    DisplayMode = kCaptionShowNothing;
    cv::Free(std::exchange(ShortElement, nullptr));
  } else if (EllipsisEnabled && room < TextElement->GetTextWidth()) {
    DisplayMode = kCaptionShowShortened;
    if (!EllipsisElement) EllipsisElement = Frame->CreateTextElement(kEllipsis, 1, 1, Font, 0);
    const int32_t ellipsis = TextWidthOf(EllipsisElement);
    // With a room of 80 and an ellipsis of 12, the text is cut to fit 68. If the ellipsis leaves
    // no space at all it is shown alone.
    if (ellipsis < room) {
      const int32_t fit = TextElement->FitCharCount(1, room - ellipsis, CaptionBreakStep);
      if (fit <= 0) {
        cv::Free(std::exchange(ShortElement, nullptr));
      } else if (!ShortElement || ShortElement->Count != fit) {
        cv::Free(std::exchange(ShortElement, nullptr));
        ShortElement = TextElement->CreateSubElement(1, fit);
      }
      shown = ellipsis + TextWidthOf(ShortElement);
    } else {
      cv::Free(std::exchange(ShortElement, nullptr));
      shown = ellipsis;
    }
  } else {
    DisplayMode = kCaptionShowText;
    cv::Free(std::exchange(ShortElement, nullptr));
    shown = TextElement->GetTextWidth();
  }

  int32_t childX = 0;
  switch (ChildPlacement) {
    case kCaptionChildrenLeft:
      TextX = AlignTextX(Alignment, RightToLeft, block, Width, shown);
      childX = 0;
      break;
    case kCaptionChildrenRight:
      TextX = AlignTextX(Alignment, RightToLeft, 0, Width - block, shown);
      childX = Width - children.width;
      break;
    default: {
      // Children and text are aligned as one group. Centred in 200 with children 16, spacing 4 and
      // text 80, the group starts at 50: left to right, the children are at 50 and the text at 70;
      // right to left, the text is at 50 and the children at 134.
      const int32_t g = AlignTextX(Alignment, RightToLeft, 0, Width, shown + block);
      if (RightToLeft) {
        TextX = g;
        childX = g + shown + Spacing;
      } else {
        childX = g;
        TextX = g + block;
      }
    }
  }
  PlaceChildren(childX, lineHeight, children);
  Invalidate();
}

int32_t TFrameCaption::ShownWidth() {
  if (DisplayMode == kCaptionShowText) return TextWidthOf(TextElement);
  if (DisplayMode == kCaptionShowShortened) return TextWidthOf(EllipsisElement) + TextWidthOf(ShortElement);
  return 0;
}

void TFrameCaption::Paint(TDrawSurfaceEx* surface) {
  const TRect clip{0, 0, Width, Height};
  if (DisplayMode == kCaptionShowText) {
    surface->DrawText(TextElement, {TextX, TextY}, clip);
    return;
  }
  if (DisplayMode != kCaptionShowShortened) return;
  // In right-to-left text the end of the line is on the left, so the ellipsis is drawn first. The
  // shortened element is null when not even one character fitted.
  TTextElement* first = RightToLeft ? EllipsisElement : ShortElement;
  TTextElement* second = RightToLeft ? ShortElement : EllipsisElement;
  int32_t x = TextX;
  if (first) {
    surface->DrawText(first, {x, TextY}, clip);
    x += first->GetTextWidth();
  }
  if (second) surface->DrawText(second, {x, TextY}, clip);
}

void TFrameCaption::GetPaintRect(TRect& rect) {
  // The full text reports its own painted bounds, while shortened text claims the whole caption.
  // With nothing shown, rect is left as it came.
  if (DisplayMode == kCaptionShowText)
    RectUnion(rect, TextElement->GetPaintBounds({TextX, TextY}));
  else if (DisplayMode == kCaptionShowShortened)
    RectUnion(rect, {0, 0, Width, Height});
}

void TFrameCaption::MouseEvent(TMouseEx* mouse) {
  // Clicks on the press, not on the release, and before the inherited handling; a captured mouse
  // does not click.
  if (mouse->Kind == kMouseDown && mouse->Button == kButtonLeft && !mouse->Captured) Click();
  TFrameControl::MouseEvent(mouse);
}

bool TFrameCaption::HitTest(int32_t x, int32_t y) {
  // HitTransparent is set by the constructor, so a caption takes no hits until it is cleared.
  if (HitTransparent || DisplayMode == kCaptionShowNothing) return false;
  TTextFontMetrics m{};
  (DisplayMode == kCaptionShowText ? TextElement : EllipsisElement)->GetFontMetrics(m);
  // The shortened text and the ellipsis stand side by side.
  const TRect box{TextX, TextY, TextX + ShownWidth(), TextY + m.Height};
  return x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom;
}

int32_t TFrameCaption::GetAutoWidth() { return MeasureChildren().width + TextWidthOf(TextElement); }

// The width is ignored because the text stays on one line.
int32_t TFrameCaption::GetHeightForWidth(int32_t) {
  if (!Frame) return 0;
  TTextFontMetrics text{};
  if (TextElement)
    TextElement->GetFontMetrics(text);
  else
    Frame->GetFontMetrics(Font, text);
  const TChildMetrics children = MeasureChildren();
  return std::max({text.Height, children.height, children.ascent + children.descent});
}

void TFrameCaption::Resized() {
  // The elements do not depend on the width, so Layout alone is enough and no Relayout is needed.
  Layout();
  if (Frame) Frame->SetClipRect({0, 0, Width, Height});
  TFrameControl::Resized();
}

void TFrameCaption::ChildAdded(TFrameControl* child) {
  if (!Disposing) {
    child->GetEvents()->Subscribe(kCtrlResized, this);
    Relayout(true, false);
  }
  TFrameControl::ChildAdded(child);
}

void TFrameCaption::ChildRemoved(TFrameControl* child) {
  if (!Disposing) {
    child->GetEvents()->Unsubscribe(kCtrlResized, this);
    Relayout(true, false);
  }
  TFrameControl::ChildRemoved(child);
}

void TFrameCaption::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  auto* child = dynamic_cast<TFrameControl*>(owner);
  // A child's new size changes the room left for the text. Resizes of controls that are not direct
  // children go to the inherited handler.
  if (!Disposing && tag == kCtrlResized && child && child->Parent == this) {
    Relayout(true, false);
    return;
  }
  TFrameControl::HandleEvent(owner, tag, data);
}

}  // namespace cv
