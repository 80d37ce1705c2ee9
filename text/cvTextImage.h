// Text pictures: a "Text: " name made into a vector text and a picture
// store whose level 0 is the text rendered white on transparent by the text
// producer, with the rectangles of the rendered lines kept for hit tests.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/SysImage.h"
#include "show/cvOrvTextParams.h"
#include "text/cvTextProducer2.h"

namespace cv {

class TFileAccessor;
class TImage;

// Answers the glyph caches of the font keys that a stored vector text
// names, from the show's "VectTextCache: " files.
class TFileAccessorCacheReader : public TRefObject {
 public:
  // Not owned.
  explicit TFileAccessorCacheReader(TFileAccessor* accessor);

  TFileAccessor* Accessor;

  void Resolve(const std::u16string& fontKey);
};

class TTextBitmapStore : public TSysBitmapStore {
 public:
  // Source becomes the store's.
  TTextBitmapStore(const std::u16string& name, TSize size, TPixelFormat* format, const TLoadHook* hook,
                   TVectorText* source, const TTextParams& params);

  TVectorText* Source;
  TTextParams Params;

  // Level 0 only; the others are halved from it by the base.
  void LoadLevel(TMipLevel& out, int32_t level) override;
  TVectorTextSize MeasuredSize();
  // scale 0: Params.Scale.
  TFloatRect GetTextBounds(double scale);
  float GetLineHeight();

 protected:
  void Dispose() override;
};

// A text is rasterised at most this wide or high, and with at most this
// many pixels; beyond, its scale is halved.
inline constexpr double kMaxTextRasterSide = 30000;
inline constexpr double kMaxTextRasterArea = 10000000;

// The largest factor of halving steps that keeps a w x h text within the
// raster bounds; a non-finite or non-positive scale gives 0.
double BoundTextRasterScale(double scale, double width, double height);

// Params: the defaults filled from the name, its raster scale bounded for
// the text's natural size (one that is not finite and positive taken as
// the default's); Source: the name's lines laid
// out in the default vector font with the name's face and style, read back
// through the accessor's glyph files. The ceiling of the measured sides.
TSize CreateVectorTextFromParams(const std::u16string& name, TFileAccessor* accessor, TVectorText*& source,
                                 TTextParams& params);

// The picture of a "Text: " name (the caller's reference): a text store
// in "A8R8G8B8" for the name.
TImage* CreateTextPicture(const std::u16string& name, TFileAccessor* accessor);

// The picture of a text holds its store; nil for other pictures.
TTextBitmapStore* TextStoreOf(TImage* picture);

}  // namespace cv
