// Drop shadows of slide objects: the parameters of a shadow with their text
// form, the pseudo file name "Shadow: ..." under which the shadow picture
// is generated and cached, the shadow an object keeps, and the generator
// that renders a shadow picture for a text form.
#pragma once

#include <cstdint>
#include <string>

#include "effects/cxShadowProducer2.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvImage.h"
#include "render3d/DrawManager3D3.h"
#include "show/cvOrvFileAccessor2.h"

namespace cv::effects {

inline constexpr char16_t kShadowPrefix[] = u"Shadow: ";
inline constexpr int32_t kShadowPrefixLength = 8;
// The Name of a shadow of a shape filled from the fill fields.
inline constexpr char16_t kShapeShadowName[] = u"N\\A";
inline constexpr int32_t kShadowKeyDecimals = 2;
inline constexpr int32_t kShadowSizeDecimals = 16;
inline constexpr uint8_t kPlainFillMode = 8;
// Normalised shadows of boxes and video cover about 200 x 200 pixels.
inline constexpr double kNormalisedArea = 40000.0;
inline constexpr double kKeySizeDivisor = 400.0;
// Shadows render at most this area and side, halved as often as needed.
inline constexpr float kMaxShadowArea = 700000.0f;
inline constexpr float kMaxShadowSide = 10000.0f;
// More halvings than any finite single needs; an infinite size stops here.
inline constexpr int32_t kMaxShadowHalvings = 128;
// The deepest mip level of a picture that casts a shadow.
inline constexpr int32_t kMaxShadowMipLevel = 16;

struct TShadowParams {
  // The picture whose alpha casts the shadow, or kShapeShadowName.
  std::u16string Name;
  TFloatRect Rect;
  TFloatPoint Margin;
  uint8_t BackAlpha;
  float Size;
  int32_t Contour;
  uint8_t FillAlphaFrom;
  uint8_t FillAlphaTo;
  uint8_t FillMode;
  int32_t MipLevel;
  // Neither is part of the text form.
  uint8_t InPlane;
  uint8_t Animated;

  // "Shadow: " and 14 fields joined by ":", Name last.
  static std::u16string ToKey(const TShadowParams& params);
  // The fields after the prefix; one that does not parse takes its default
  // (255 for BackAlpha, 8 for FillMode, 0 for the others). InPlane and
  // Animated are left as they were.
  static void FromKey(TShadowParams& params, const std::u16string& name);
};

// Rect and Margin exactly, Size within 0.001, the bytes, Contour, MipLevel
// and Animated equal; Name and InPlane are not compared.
bool SameShadowParams(const TShadowParams& a, const TShadowParams& b);

// Scales the right and bottom edges and the margins so that the padded area
// becomes about 200 x 200, each rounded. Rect must start at (0, 0)
// (assertion). False, with the parameters unchanged, when the padded width
// or height is not a positive finite number.
bool NormaliseShadowParams(TShadowParams& params);

// Halves both while the area exceeds 700000, then while a side exceeds
// 10000; the factor 2 to the number of halvings.
float ReduceShadowSize(float& width, float& height);

// Every pixel black with an alpha from a to b by mode (0..7 gradients,
// 8 and any other a plain a). Stops when the canvas's progress says so.
void FillShadowShape(TSysBitmap* canvas, uint8_t a, uint8_t b, uint8_t mode);

// The shadow an object keeps.
class TShadow : public TRefObject {
 public:
  // Without the name.
  TShadowParams Params;
  bool Normalised;
  // The shadow picture; owned.
  TImage* Picture;
  // Set by the object before every draw.
  float SizeRef;

  bool SameParams(const TShadowParams& params) const;
  // Draws the shadow picture under an object drawn at origin + offset along
  // the axes (per picture pixel; per unit of the padded size when
  // normalised): moved by distance percent of SizeRef at angle degrees, at
  // opacity percent, in the colour. Nothing at an opacity of 0 or less.
  void Draw(T3DDrawer* drawer, T3DPoint origin, TFloatPoint offset, T3DPoint axisX, T3DPoint axisY, float distance,
            float angle, float opacity, TFColor colour);
  // The shadow picture's texture is uploaded again at the next draw.
  void ReleaseTexture(T3DDrawer* drawer);

 protected:
  void Dispose() override;
};

class TShadowGenerator : public TRefObject {
 public:
  explicit TShadowGenerator(TAbortProgress progress);

  // Owned.
  TShadowProducer* Producer;
  TAbortProgress Progress;

  // The shadow of a box or video: normalised, a shape, its picture opened
  // under the key whose Size is scaled by sqrt(width x height) / 400. nil
  // when the parameters have no area.
  static TShadow* CreateShadow(const TShadowParams& params, TFileAccessor* accessor);
  // The shadow picture of a text form; a Name that is itself a shadow name
  // casts nothing. nil for a padded size that is not
  // positive and finite, a rounded canvas side below 1, or a mip level
  // outside 0..kMaxShadowMipLevel. The caller owns it.
  TImage* RenderShadow(const TShadowParams& params, TFileAccessor* accessor);

 protected:
  void Dispose() override;

 private:
  TSysBitmap* NewBitmap(int32_t width, int32_t height);
  void DrawPicture(const TShadowParams& params, TFileAccessor* accessor, TSysBitmap* canvas, float factor,
                   int32_t halvings);
};

// The shadow of a picture, a text or a button: the picture's name casts it
// when the picture is "A8R8G8B8", a name is given and it is not animated,
// else a shape; the key's Size is scaled by the object's factor. nil when
// the parameters have no area.
TShadow* CreatePictureShadow(TImage* picture, const std::u16string& name, const TShadowParams& params, float factor,
                             TFileAccessor* accessor);

}  // namespace cv::effects
