/*
 * Lays out lines of glyph outlines and fills them into a raster bitmap. LayOut stacks the lines at
 * a scale, and RasterSize turns the result into the bitmap's sides; rendering and measuring share
 * both, so they agree as long as scale and line spacing are the same. While rendering, the
 * producer's Scale and Translation act as shared state that the raster's point transform reads, so
 * they have to be set before each path is drawn. A static object at the end installs two picture
 * makers as hooks for other units.
 */
#include "text/cvTextProducer2.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <vector>

#include "core/cvStrings.h"
#include "core/cxExceptions.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvColorUtils.h"
#include "imaging/SysMusIcoLoader.h"
#include "imaging/SysRounding.h"
#include "imaging/cvImage.h"
#include "text/cvTextElementEx.h"
#include "text/cvTextServices.h"
#include "text/cvTextVectorizer.h"
#include "imaging/cvRasterizer.h"
#include "show/cvOrvFileAccessor2.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvTextProducer2";
// These two fill the argument for which RenderTextEx passes __LINE__, and so stay the same when
// the code moves.
constexpr int kLineRectCountLine = 492;
constexpr int kLineOriginCountLine = 493;
// The raster keeps a pixel of room on every side.
constexpr int32_t kRasterMargin = 2;
// Half of kRasterMargin: the text starts one pixel in from the left and top, which leaves the
// other pixel for the right and bottom.
constexpr float kMarginOrigin = 1.0f;
constexpr const char16_t* kDefaultVectorFace = u"Arial";
constexpr float kDefaultVectorPoints = 72.0f;
// The label of a music-file icon: bold grey capitals 50 pixels high.
constexpr const char16_t* kLabelFace = u"Arial";
constexpr float kLabelPoints = 72.0f;
constexpr uint8_t kLabelGrey = 98;
constexpr double kLabelHeight = 50.0;

// Halves go to the even neighbour; a value beyond the integers (a huge or
// non-finite scale) saturates.
int32_t Nearest(double v) { return RoundInt(v); }
int32_t Ceiling(double v) { return CeilInt(v); }
// Flooring first matters below zero: -2.5 becomes -3, where truncation alone would give -2.
int32_t Floor(double v) { return TruncInt(std::floor(v)); }

// The lines stacked at scale s with the line spacing in percent: their
// boxes and origins, the whole size and how far glyphs reach beyond it.
struct TextLayout {
  // The sizes and overhangs are already scaled, while Metrics stays in pixels of the font's size.
  // Rects are relative to each line's baseline, and Origins give the top of each line.
  float SizeX = 0, SizeY = 0;
  float LeftOverhang = 0, RightOverhang = 0, MaxAscent = 0, MaxDescent = 0;
  std::vector<TRect> Rects;
  std::vector<TFloatPoint> Origins;
  std::vector<TVectorLineMetrics> Metrics;
};

// With ascent 40, descent 10, scale 2 and spacing 50, a line is 100 high. The second line then
// starts at 100 + 50 * 100 / 200 = 125, and two lines are 225 high.
TextLayout LayOut(TVectorText* source, double s, float spacing) {
  TextLayout layout;
  const TVectorFontMetrics& font = source->FontMetrics;
  const double lineHeight = (static_cast<double>(font.Ascent) + font.Descent) * s;
  for (int32_t i = 0; i < source->LineCount; ++i) {
    TVectorLineMetrics m{};
    source->GetLineMetrics(m, i);
    // The box is taken from the baseline with y downward, so its top is negative. It uses the
    // font's ascent and descent and the line's advance, not the ink, and rounds outward so that it
    // covers fractional sizes.
    TRect rect{0, Floor(-font.Ascent * s), Ceiling(m.Advance * s), Ceiling(font.Descent * s)};
    layout.SizeX = std::max(layout.SizeX, static_cast<float>(rect.Right));
    if (i > 0) layout.SizeY = static_cast<float>(layout.SizeY + spacing * lineHeight / 200.0);
    // Taken after the gap but before the line's own height is added, so it is the line's top edge.
    layout.Origins.push_back({0.0f, layout.SizeY});
    layout.SizeY = static_cast<float>(layout.SizeY + lineHeight);
    // A negative InkLeft or RightGap means ink beyond the advance box. The largest such reach over
    // the lines is kept, and it stays 0 when no line has one.
    layout.LeftOverhang = std::max(layout.LeftOverhang, static_cast<float>(-m.InkLeft * s));
    layout.RightOverhang = std::max(layout.RightOverhang, static_cast<float>(-m.RightGap * s));
    layout.MaxAscent = std::max(layout.MaxAscent, static_cast<float>(m.Ascent * s));
    layout.MaxDescent = std::max(layout.MaxDescent, static_cast<float>(m.Descent * s));
    layout.Rects.push_back(rect);
    layout.Metrics.push_back(m);
  }
  // Rendering indexes these vectors by line up to LineCount, so a mismatch has to be caught here.
  if (static_cast<int32_t>(layout.Rects.size()) != source->LineCount) AssertFailure(u"", kUnit, kLineRectCountLine);
  if (static_cast<int32_t>(layout.Origins.size()) != source->LineCount)
    AssertFailure(u"", kUnit, kLineOriginCountLine);
  return layout;
}

// The bitmap's sides: the lines, the overhangs beyond them and the margin.
TSize RasterSize(TVectorText* source, const TextLayout& layout, double s) {
  const TVectorFontMetrics& font = source->FontMetrics;
  // The terms are added in 64 bits because each may already be saturated at the integer limit.
  const int64_t w = int64_t{Nearest(layout.SizeX)} + Ceiling(layout.LeftOverhang) + Ceiling(layout.RightOverhang) +
                    kRasterMargin;
  // The baseline is placed by the tallest glyph, not by the font's ascent, so the height is
  // corrected by the difference. With a tallest ascent of 90 against a font ascent of 80 the
  // bitmap gains 10 rows; with 70 it loses 10.
  const int64_t h = int64_t{Nearest(layout.SizeY)} + Ceiling(layout.MaxAscent - font.Ascent * s) +
                    Ceiling(layout.MaxDescent - font.Descent * s) + kRasterMargin;
  const auto side = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 1, INT32_MAX)); };
  return {side(w), side(h)};
}

// Called back by the raster with the producer as data. It maps a point from pixels of the font's
// size to bitmap pixels, using whatever Scale and Translation hold at that moment.
TFloatPoint ProducerTransform(void* data, TFloatPoint p) {
  auto* producer = static_cast<TTextProducer*>(data);
  return {p.X * producer->Scale + producer->Translation.X, p.Y * producer->Scale + producer->Translation.Y};
}

// A bar from the origin to the line's ink end, between two offsets below
// the baseline, filled as a closed four-point path.
void FillBar(TRasterHelper* raster, float right, float top, float bottom) {
  TPath bar;
  bar.AddPoint(0, top, 0);
  bar.AddPoint(right, top, 1);
  bar.AddPoint(right, bottom, 1);
  bar.AddPoint(0, bottom, 1);
  raster->DrawPath(bar, false);
}

// Without a callback the answer is to go on.
bool AskToStop(TTextProducer* producer) {
  bool stop = false;
  if (producer->LineCallback.Proc) producer->LineCallback.Proc(producer->LineCallback.Data, producer, stop);
  return stop;
}

// Puts every pixel that is not fully opaque over the background; the
// callback may stop the pass after any row.
void Tint(TTextProducer* producer, TDirectBitmap* bitmap, uint32_t background) {
  for (TFColorALine& row : bitmap->Rows32) {
    for (TFColorA& p : row) {
      if (p.A == 0xFF) continue;
      // A fully transparent pixel becomes exactly the background, and a partly covered one is
      // blended over it.
      uint32_t result = background;
      if (p.A != 0) BlendPixel32(result, FColorAToColor32(p));
      p = Color32ToFColorA(result);
    }
    // Stopping here leaves the remaining rows as the raster made them.
    if (AskToStop(producer)) return;
  }
}

}  // namespace

// Gives nil for a line out of range as well as for an entry the vectorizer could not lay out, so
// callers have to test the result.
TTextElementEx* TSimpleVectorText::Line(int32_t line) const {
  if (!Lines || line < 0 || line >= Lines->Count()) return nullptr;
  return static_cast<TTextElementEx*>(static_cast<TRefObject*>(Lines->GetItem(line)));
}

void TLineMetricsBuilder::Add(int32_t x, int32_t a, int32_t b, int32_t c, int32_t ascent, int32_t descent) {
  // The edges are summed in 64 bits, where four int32_t values cannot overflow. For x 10, a -2, b
  // 8 and c -3 they are 10, 8, 16 and 13, so the ink runs from 8 to 16 and the advance from 10 to
  // 13.
  const int64_t x0 = x, xa = x0 + a, xab = xa + b, xabc = xab + c;
  // All four edges count as ink, since negative widths can put any of them outermost. The ink
  // therefore never ends up narrower than the advance.
  const int64_t lo = std::min({x0, xa, xab, xabc}), hi = std::max({x0, xa, xab, xabc});
  inkLeft_ = any_ ? std::min(inkLeft_, lo) : lo;
  inkRight_ = any_ ? std::max(inkRight_, hi) : hi;
  first_ = any_ ? std::min(first_, x0) : x0;
  end_ = any_ ? std::max(end_, xabc) : xabc;
  ascent_ = std::max<int64_t>(ascent_, ascent);
  descent_ = std::max<int64_t>(descent_, descent);
  any_ = true;
}

void TLineMetricsBuilder::Finish(TVectorLineMetrics& out, const TVectorFontMetrics& font) const {
  const auto saturated = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  out = {};
  // The running maxima start at 0, so they cannot tell an empty line; any_ does, and such a line
  // takes the font's height with zero widths.
  const int64_t ascent = any_ ? ascent_ : font.Ascent, descent = any_ ? descent_ : font.Descent;
  if (any_) {
    out.Advance = saturated(end_ - first_);
    // Measured from the leftmost glyph origin. The glyph from the example in Add gives Advance 3,
    // InkLeft -2 and RightGap -3; neither of the last two can be positive.
    out.InkLeft = saturated(inkLeft_ - first_);
    out.RightGap = saturated(end_ - inkRight_);
    out.InkWidth = saturated(inkRight_ - inkLeft_);
  }
  out.Ascent = saturated(ascent);
  out.Descent = saturated(descent);
  // Added before saturating, as the sum of two saturated values could overflow.
  out.Height = saturated(ascent + descent);
}

void TSimpleVectorText::GetLineMetrics(TVectorLineMetrics& out, int32_t line) {
  TTextElementEx* element = Line(line);
  const int32_t n = element ? element->GetGlyphCount() : 0;
  TLineMetricsBuilder builder;
  for (int32_t j = 0; j < n; ++j) {
    TGlyphInfo g{};
    element->GetGlyphInfo(j, g);
    builder.Add(g.X, g.A, g.B, g.C, g.Ascent, g.Descent);
  }
  builder.Finish(out, FontMetrics);
}

int32_t TSimpleVectorText::GetGlyphCount(int32_t line) {
  TTextElementEx* element = Line(line);
  return element ? element->GetGlyphCount() : 0;
}

void TSimpleVectorText::GetGlyphInfo(TVectorGlyphInfo& out, int32_t line, int32_t glyph) {
  // Cleared first, so that a missing line reads as zeros. The glyph index goes to the element
  // unchecked, so it must be below GetGlyphCount.
  out = {};
  TTextElementEx* element = Line(line);
  if (!element) return;
  TGlyphInfo g{};
  element->GetGlyphInfo(glyph, g);
  out = {g.A, g.B, g.C, g.Advance, g.Ascent, g.Descent, g.Height, g.X};
}

void TSimpleVectorText::GetGlyphPath(TPath& out, int32_t line, int32_t glyph) {
  TTextElementEx* element = Line(line);
  // Here out is left as it was, so a caller that reuses a path has to empty it beforehand.
  if (!element || !Vectorizer) return;
  TGlyphInfo g{};
  element->GetGlyphInfo(glyph, g);
  Vectorizer->GetGlyphOutline(TGlyphKey{g.FontKey, g.Glyph, g.Size}, out);
}

void TSimpleVectorText::Dispose() {
  if (Lines) {
    // The list holds the references to the line elements, so they are released before the list
    // itself.
    Lines->FreeItems();
    ReleaseAndNil(Lines);
  }
  ReleaseAndNil(Vectorizer);
  TVectorText::Dispose();
}

TSimpleVectorText* CreateSimpleVectorText(const TFontParams& font, TStringList* lines) {
  auto* text = New<TSimpleVectorText>();
  text->LineCount = lines ? lines->GetCount() : 0;
  text->Lines = New<TList>();
  text->Vectorizer = CreateVectorizer();
  if (text->Vectorizer) text->Vectorizer->GetFontMetrics(text->FontMetrics, font);
  // An entry is added even when there is no vectorizer, which keeps the indices of Lines in step
  // with the line numbers.
  for (int32_t i = 0; i < text->LineCount; ++i)
    text->Lines->Add(text->Vectorizer ? text->Vectorizer->LayoutLine(font, lines->GetString(i)) : nullptr);
  return text;
}

void TTextProducer::SetVectorText(TVectorText* source, bool owned) {
  // Setting the same source again must not free it; such a call only changes who owns it.
  if (Owned && Source != source) cv::Free(Source);
  Source = source;
  Owned = owned && source;
}

TImage* TTextProducer::RenderText(uint32_t textColor, uint32_t background, double scale) {
  return RenderTextEx(textColor, background, scale, false, false, {0, 0}, u"");
}

TImage* TTextProducer::RenderTextEx(uint32_t textColor, uint32_t background, double scale, bool underline,
                                    bool strikeOut, TFloatPoint offset, const std::u16string& name) {
  if (!Source) AssertFailure(u"", kUnit, __LINE__);
  const TextLayout layout = LayOut(Source, scale, LineSpacing);
  const TVectorFontMetrics& font = Source->FontMetrics;
  const int32_t w = Nearest(layout.SizeX);
  if (!Raster) Raster = New<TRasterHelper>();
  // The boxes describe the latest render only. A render stopped early leaves those of the lines it
  // reached.
  ClearRectList(LineRects);
  Raster->Color = textColor;
  Raster->Transform = ProducerTransform;
  Raster->TransformData = this;
  // The offset is not part of this size: it moves the text inside the bitmap without enlarging it.
  const TSize size = RasterSize(Source, layout, scale);
  Raster->BeginPaint(size.cx, size.cy);
  TDirectBitmap* bitmap = nullptr;
  // BeginPaint has to be matched by EndPaint, so on an exception the half-drawn bitmap is fetched
  // and freed before the exception goes on.
  try {
    TPath path;
    bool stop = false;
    for (int32_t i = 0; i < Source->LineCount && !stop; ++i) {
      const size_t li = static_cast<size_t>(i);
      TFloatPoint origin{layout.Origins[li].X + offset.X + kMarginOrigin, layout.Origins[li].Y + offset.Y + kMarginOrigin};
      TRect rect = layout.Rects[li];
      if (Alignment == kAlignCentre)
        origin.X = static_cast<float>(origin.X + w / 2.0 - (rect.Left + rect.Right) / 2.0);
      else if (Alignment == kAlignRight)
        origin.X = static_cast<float>(origin.X + w - rect.Right);
      // Moves the box from its baseline-relative place to the line's position, in whole pixels.
      OffsetRect(rect, Nearest(origin.X), Nearest(origin.Y + font.Ascent * scale));
      AddRect(LineRects, rect);
      Scale = static_cast<float>(scale);
      for (int32_t j = 0, n = Source->GetGlyphCount(i); j < n; ++j) {
        TVectorGlyphInfo glyph{};
        // The path object is reused, so the previous glyph's points have to go; a glyph without an
        // outline then draws nothing.
        path.Count = 0;
        Source->GetGlyphPath(path, i, j);
        Source->GetGlyphInfo(glyph, i, j);
        // Only glyph.X needs scaling, as the other terms are bitmap pixels already. With origin.X
        // 1, glyph.X 30, scale 2 and a left overhang of 4, the glyph lands at 65.
        Translation = {static_cast<float>(origin.X + glyph.X * scale + layout.LeftOverhang),
                       origin.Y + layout.MaxAscent};
        if (path.Count > 0) Raster->DrawPath(path, false);
      }
      const TVectorLineMetrics& m = layout.Metrics[li];
      // The sum is the distance from the leftmost ink to the end of the advance, in pixels of the
      // font's size.
      const float barEnd = static_cast<float>(m.InkWidth + m.RightGap);
      Translation = {origin.X + layout.LeftOverhang, origin.Y + layout.MaxAscent};
      // Positions count upward from the baseline while y runs downward, hence the minus. A
      // position of -5 with size 3 gives a bar from 5 to 8 below the baseline.
      if (underline)
        FillBar(Raster, barEnd, static_cast<float>(Nearest(-font.UnderlinePosition)),
                static_cast<float>(Nearest(font.UnderlineSize - font.UnderlinePosition)));
      if (strikeOut)
        FillBar(Raster, barEnd, static_cast<float>(Nearest(-font.StrikeoutPosition)),
                static_cast<float>(Nearest(font.StrikeoutSize - font.StrikeoutPosition)));
      // Asked once the line and its bars are complete. A stop skips the lines that follow, but the
      // picture is still finished and returned.
      stop = AskToStop(this);
    }
  } catch (...) {
    cv::Free(Raster->EndPaint());
    throw;
  }
  bitmap = Raster->EndPaint();
  // No pass is needed when the background is the text colour with zero alpha, as with 0xFFFFFFFF
  // on 0x00FFFFFF. Otherwise it also runs after a stopped line loop and asks the callback again.
  if (background != (textColor & 0x00FFFFFFu)) Tint(this, bitmap, background);
  return BitmapToImage(bitmap, true, name);
}

void TTextProducer::Dispose() {
  // Frees the source if it is owned and merely forgets it otherwise.
  SetVectorText(nullptr, false);
  ReleaseAndNil(Raster);
  TRefObject::Dispose();
}

TVectorTextSize MeasureVectorText(TVectorText* source, double scale, float lineSpacing) {
  const TSize size = RasterSize(source, LayOut(source, scale, lineSpacing), scale);
  return {static_cast<float>(size.cx), static_cast<float>(size.cy)};
}

TFloatRect GetVectorTextBounds(TVectorText* source, double scale, float lineSpacing) {
  const TextLayout layout = LayOut(source, scale, lineSpacing);
  // At least one pixel each way, so that an empty text still has a rectangle.
  const float w = std::max(layout.SizeX, 1.0f), h = std::max(layout.SizeY, 1.0f);
  // The same ascent difference that RasterSize adds to the height, so the rectangle begins below
  // the extra room for tall glyphs.
  const float top = static_cast<float>(Ceiling(layout.MaxAscent - source->FontMetrics.Ascent * scale));
  return {layout.LeftOverhang, top, layout.LeftOverhang + w, top + h};
}

float GetVectorTextLineHeight(TVectorText* source, double scale) {
  return static_cast<float>((static_cast<double>(source->FontMetrics.Ascent) + source->FontMetrics.Descent) * scale);
}

const TFontParams& DefaultVectorFont() {
  static const TFontParams font{kDefaultVectorFace, kDefaultVectorPoints, 0, {255, 255, 255}, {0, 0, 0}, false};
  return font;
}

TImage* MakeExtensionLabel(const std::u16string& text) {
  TRef<TStringList> lines = TRef<TStringList>::Adopt(New<TStringList>());
  lines->Add(text);
  TFontParams font{};
  font.Name = kLabelFace;
  font.Size = kLabelPoints;
  font.Style = fsBold;
  TRef<TTextProducer> producer = TRef<TTextProducer>::Adopt(New<TTextProducer>());
  TSimpleVectorText* vectorText = CreateSimpleVectorText(font, lines.Get());
  // The producer takes over the vector text, which stays usable here until the producer is
  // released on return.
  producer->SetVectorText(vectorText, true);
  // Measured at scale 1 to derive the factor: a natural height of 100 gives 0.5. The spacing of 0
  // does not matter, since a gap is added only before second and later lines.
  const TVectorTextSize size = MeasureVectorText(vectorText, 1.0, 0);
  if (size.Height <= 0) return nullptr;
  return producer->RenderText(MakeColor32(kLabelGrey, kLabelGrey, kLabelGrey, 255),
                              MakeColor32(kLabelGrey, kLabelGrey, kLabelGrey, 0), kLabelHeight / size.Height);
}

TImage* MakeTextLinesPicture(const std::vector<std::u16string>& lines, double scale, uint32_t textColor,
                             uint32_t background) {
  TRef<TStringList> list = TRef<TStringList>::Adopt(New<TStringList>());
  for (const std::u16string& line : lines) list->Add(line);
  TRef<TTextProducer> producer = TRef<TTextProducer>::Adopt(New<TTextProducer>());
  producer->SetVectorText(CreateSimpleVectorText(DefaultVectorFont(), list.Get()), true);
  if (!producer->Source) return nullptr;
  return producer->RenderText(textColor, background, scale);
}

namespace {

// The music-file icons of the imaging library write their extension with
// this unit's producer, and the show's file accessor its missing-file
// pictures.
struct LabelMakerUnit {
  TExtensionLabelFunc previous;
  TTextLinesPictureFunc previousLines;
  LabelMakerUnit() : previous(ExtensionLabelMaker) {
    ExtensionLabelMaker = MakeExtensionLabel;
    // Installing the maker hands back the one it replaces, which the destructor needs.
    previousLines = SetTextLinesPictureMaker(MakeTextLinesPicture);
  }
  ~LabelMakerUnit() {
    // The earlier makers are written back unconditionally, so a hook installed later by another
    // unit has to be removed before this runs.
    ExtensionLabelMaker = previous;
    SetTextLinesPictureMaker(previousLines);
  }
} labelMakerUnit;

}  // namespace

}  // namespace cv
