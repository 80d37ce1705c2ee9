/*
 * Turns a text name into a picture in two stages: the name is parsed, laid out as a vector text
 * and measured first, and the pixels are made when the store is asked for level 0. On the way the
 * vector text passes through a memory stream, so that loading it back can resolve its glyph caches
 * through the accessor. Measuring and rendering both read the store's Params, so changing them
 * after construction would make the picture differ from the size the store was given.
 */
#include "text/cvTextImage.h"

#include <cmath>

#include "core/cvStream.h"
#include "core/cvStrings.h"
#include "imaging/cvImage.h"
#include "imaging/cvPixelFormat.h"
#include "show/cvOrvFileAccessor2.h"
#include "text/cvGlyphCache.h"

namespace cv {

namespace {

constexpr char16_t kStoreRenderName[] = u"txtbitmapstore";
constexpr uint32_t kWhiteText = 0xFFFFFFFFu;
constexpr uint32_t kClearWhite = 0x00FFFFFFu;

// A ceiling that stays a sensible int for any measured single.
int32_t CeilSide(float side) {
  // The negated test also sends NaN to 0, which a plain side <= 0 would let through.
  if (!(side > 0)) return 0;
  // As a single the literal is 2^31; casting that or more to int32_t would be undefined.
  if (side >= 2147483647.0f) return 2147483647;
  return static_cast<int32_t>(std::ceil(side));
}

// The raster margin around the text, both sides together.
constexpr float kRasterMargins = 2;
// The halvings that bring any finite scale within the bounds.
constexpr int32_t kMaxHalvings = 2200;

}  // namespace

double BoundTextRasterScale(double scale, double width, double height) {
  if (!std::isfinite(scale) || !(scale > 0) || !std::isfinite(width) || !std::isfinite(height)) return 0;
  // Finite sizes and scale: each halving shrinks the products, so the loop
  // ends; the count bounds it even for extreme singles.
  for (int32_t i = 0; i < kMaxHalvings; ++i) {
    // For 10000 x 2000 at scale 4 the width (40000) is too large, at 2 and at 1 the area is (80
    // and 20 million), and 0.5 gives 5 million pixels and is returned.
    if (!(width * scale > kMaxTextRasterSide || height * scale > kMaxTextRasterSide ||
          width * height * scale * scale > kMaxTextRasterArea))
      return scale;
    scale *= 0.5;
  }
  return scale;
}

TFileAccessorCacheReader::TFileAccessorCacheReader(TFileAccessor* accessor) : Accessor(accessor) {}

void TFileAccessorCacheReader::Resolve(const std::u16string& fontKey) {
  TFileAccessor* accessor = Accessor;
  if (!accessor) return;
  ResolveCachedGlyphs(fontKey, [accessor](const std::u16string& name) { return accessor->OpenStream(name); });
}

TTextBitmapStore::TTextBitmapStore(const std::u16string& name, TSize size, TPixelFormat* format,
                                   const TLoadHook* hook, TVectorText* source, const TTextParams& params)
    : TSysBitmapStore(name, size, format, hook), Source(source), Params(params) {}

void TTextBitmapStore::Dispose() {
  cv::Free(Source);
  Source = nullptr;
  TSysBitmapStore::Dispose();
}

void TTextBitmapStore::LoadLevel(TMipLevel& out, int32_t level) {
  if (level != 0 || !Source) return;
  TRef<TTextProducer> producer = TRef<TTextProducer>::Adopt(New<TTextProducer>());
  // The producer only borrows Source, because the store still needs it for measuring and for its
  // own Dispose.
  producer->SetVectorText(Source, false);
  producer->Alignment = Params.Alignment;
  producer->LineSpacing = static_cast<float>(Params.LineSpacing);
  TRef<TImage> rendered = TRef<TImage>::Adopt(producer->RenderTextEx(
      kWhiteText, kClearWhite, Params.Scale, (Params.Style & kTextStyleUnderline) != 0,
      (Params.Style & kTextStyleStrikeOut) != 0, Params.Offset, kStoreRenderName));
  // The producer is released when this call returns, so the line rectangles are attached to the
  // store as a tag.
  AddTag(New<TRectListWrapper>(producer->LineRects));
  TBitmap* full = rendered ? rendered->GetBitmap() : nullptr;
  // The bitmap belongs to the rendered image, which is released on return, hence the clone.
  // Without a bitmap, out stays as it was.
  if (full) out = {full->Clone(), true, 0};
}

TVectorTextSize TTextBitmapStore::MeasuredSize() {
  return MeasureVectorText(Source, Params.Scale, static_cast<float>(Params.LineSpacing));
}

TFloatRect TTextBitmapStore::GetTextBounds(double scale) {
  return GetVectorTextBounds(Source, scale == 0 ? Params.Scale : scale, static_cast<float>(Params.LineSpacing));
}

float TTextBitmapStore::GetLineHeight() { return GetVectorTextLineHeight(Source, Params.Scale); }

TSize CreateVectorTextFromParams(const std::u16string& name, TFileAccessor* accessor, TVectorText*& source,
                                 TTextParams& params) {
  params = DefaultTextParams;
  // This first parse is wanted for params alone; the lines come from the second parse, which reads
  // the name in its vector text form.
  TRef<TStringList> ignored = TRef<TStringList>::Adopt(New<TStringList>());
  ParseTextResourceName(ExpandAngleMarkers(name), ignored.Get(), params);

  TFontParams font = DefaultVectorFont();
  TRef<TStringList> lines = TRef<TStringList>::Adopt(New<TStringList>());
  ParseVectorTextName(ExpandAngleMarkers(TextNameToVectorTextName(name)), lines.Get(), font);
  TRef<TCachedVectorText> cached = TRef<TCachedVectorText>::Adopt(CreateCachedVectorText(font, lines.Get()));
  TRef<TMemoryStream> stream = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  SaveVectorText(cached.Get(), stream.Get());
  // Saving leaves the position behind the written data, and loading has to start at the front.
  stream->SetPosition(0);
  TRef<TFileAccessorCacheReader> reader = TRef<TFileAccessorCacheReader>::Adopt(New<TFileAccessorCacheReader>(accessor));
  // The callback carries a bare pointer that lasts only as long as reader, so it must not be
  // called after this function returns.
  TFileAccessorCacheReader* resolver = reader.Get();
  source = LoadVectorText(stream.Get(), [resolver](const std::u16string& key) { resolver->Resolve(key); });
  if (!source) return {0, 0};
  // Any image may name a text picture: its scale comes from the show and
  // is bounded here, where every text picture is made, as a slide's text
  // bounds its own.
  const float spacing = static_cast<float>(params.LineSpacing);
  const TVectorTextSize natural = MeasureVectorText(source, 1.0, spacing);
  // The margin does not grow with the scale, so it is taken off before the scale is bounded.
  const double width = natural.Width - kRasterMargins, height = natural.Height - kRasterMargins;
  double scale = BoundTextRasterScale(params.Scale, width, height);
  // A result of 0 means that the scale or a measured side was unusable. The default scale is tried
  // next, and is used unbounded if that gives 0 too.
  if (!(scale > 0)) scale = BoundTextRasterScale(DefaultTextParams.Scale, width, height);
  params.Scale = scale > 0 ? scale : DefaultTextParams.Scale;
  // Measured afresh instead of multiplied from natural, because the line boxes are rounded after
  // scaling and the margin is constant.
  TVectorTextSize size = MeasureVectorText(source, params.Scale, spacing);
  return {CeilSide(size.Width), CeilSide(size.Height)};
}

TImage* CreateTextPicture(const std::u16string& name, TFileAccessor* accessor) {
  TVectorText* source = nullptr;
  TTextParams params;
  TSize size = CreateVectorTextFromParams(name, accessor, source, params);
  if (!source) return nullptr;
  TTextBitmapStore* store = New<TTextBitmapStore>(name, size, A8R8G8B8, nullptr, source, params);
  TImage* picture = New<TImage>(store);
  // The picture holds its own reference to the store; this drops the one from New.
  cv::Free(store);
  return picture;
}

TTextBitmapStore* TextStoreOf(TImage* picture) {
  return picture ? dynamic_cast<TTextBitmapStore*>(picture->Store) : nullptr;
}

}  // namespace cv
