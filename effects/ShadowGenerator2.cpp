/*
 * Describes a blurred shadow by a text key, renders it from such a description and draws it.
 * CreateShadow and CreatePictureShadow build a key with ToKey, open the image of that name through
 * the accessor and keep the parameters beside it for SameParams. FromKey recovers from a key the
 * parameters RenderShadow takes; RenderShadow paints a shape or part of a picture on a canvas
 * reduced by halving and has Producer blur it. Draw repeats the same halvings to find the
 * picture's scale, so both have to keep using Halvings.
 */
#include "effects/ShadowGenerator2.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>
#include <vector>

#include "core/cvByteString.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxStringUtils.h"
#include "effects/ContourPresets.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysRounding.h"

namespace cv::effects {

namespace {

constexpr const char16_t* kUnit = u"ShadowGenerator2";
constexpr int32_t kNumericFields = 13;
constexpr uint8_t kDefaultBackAlpha = 255;
constexpr uint8_t kOpaque = 255;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;
// Shadows are rendered white and tinted by Draw, so the colour needs no place in the key.
constexpr uint32_t kShadowColour = 0xFFFFFFFFu;
constexpr float kSizeTolerance = 0.001f;

// The order in which ToKey writes the fields. FromKey uses these as indices, so both functions and
// kNumericFields change together with it.
enum TKeyField {
  kLeft, kTop, kRight, kBottom, kMarginX, kMarginY, kBackAlpha, kSize,
  kContour, kFillMode, kFillAlphaFrom, kFillAlphaTo, kMipLevel,
};

std::u16string Fixed(float value, int32_t decimals) { return FloatToStrTrimmed(static_cast<double>(value), decimals); }

// Only ASCII spells a number.
bool FieldToReal(std::u16string_view field, double& value) {
  std::string bytes;
  for (char16_t c : field) {
    if (c >= 0x80) return false;
    bytes += static_cast<char>(c);
  }
  constexpr double kNone = -DBL_MAX;
  value = TByteString(bytes).ToFloatDef(kNone);
  return value != kNone;
}

float RealToSingle(double value) {
  if (value > FLT_MAX) return INFINITY;
  if (value < -FLT_MAX) return -INFINITY;
  return static_cast<float>(value);
}

float SingleField(std::u16string_view field) {
  double value;
  return FieldToReal(field, value) ? RealToSingle(value) : 0.0f;
}

// A byte field takes the low byte of its number, as the stored byte would.
uint8_t ByteField(std::u16string_view field, uint8_t defaultValue) {
  // The cast through uint32_t below keeps the low eight bits: 300 gives 44 and -1 gives 255.
  constexpr int32_t kNone = INT32_MIN;
  const int32_t value = UStrToIntDef(field, kNone);
  return value == kNone ? defaultValue : static_cast<uint8_t>(static_cast<uint32_t>(value));
}

struct TPaddedSize {
  float Width;
  float Height;
  bool Valid() const { return std::isfinite(Width) && std::isfinite(Height) && Width > 0 && Height > 0; }
};

TPaddedSize PaddedSize(const TShadowParams& p) {
  return {p.Rect.Right - p.Rect.Left + 2 * p.Margin.X, p.Rect.Bottom - p.Rect.Top + 2 * p.Margin.Y};
}

// Halves both sides in place until the area, and then each side, is within its limit or the
// halvings run out. A size of 400 by 300 halved twice becomes 100 by 75 and returns 2.
int32_t Halvings(float& width, float& height) {
  int32_t n = 0;
  while (width * height > kMaxShadowArea && n < kMaxShadowHalvings) {
    width *= 0.5f;
    height *= 0.5f;
    ++n;
  }
  while ((width > kMaxShadowSide || height > kMaxShadowSide) && n < kMaxShadowHalvings) {
    width *= 0.5f;
    height *= 0.5f;
    ++n;
  }
  return n;
}

// The bitmap's callback returns true to go on, the opposite of the abort flag that Progress sets.
bool AskGenerator(void* generator, float) {
  auto* g = static_cast<TShadowGenerator*>(generator);
  bool abort = false;
  if (g->Progress.Assigned()) g->Progress(g, abort);
  return !abort;
}

// The key only opens the picture. The parameters stored are the ones with the Size the caller was
// given, not the Size scaled for the key, so SameParams can compare like with like. The name is
// dropped, as the comparison leaves it out.
TShadow* NewShadow(const TShadowParams& params, const std::u16string& key, bool normalised,
                   TFileAccessor* accessor) {
  TImage* picture = OpenAccessorImage(accessor, key);
  auto* shadow = New<TShadow>();
  shadow->Params = params;
  shadow->Params.Name.clear();
  shadow->Normalised = normalised;
  shadow->Picture = picture;
  return shadow;
}

}  // namespace

// The name comes last and unescaped, so it may itself contain colons. Animated is not written, and
// FromKey leaves that field as it finds it.
std::u16string TShadowParams::ToKey(const TShadowParams& p) {
  std::u16string key = kShadowPrefix;
  for (float v : {p.Rect.Left, p.Rect.Top, p.Rect.Right, p.Rect.Bottom, p.Margin.X, p.Margin.Y})
    key += Fixed(v, kShadowKeyDecimals) + u":";
  key += IntToDecStr(p.BackAlpha) + u":";
  key += Fixed(p.Size, kShadowSizeDecimals) + u":";
  for (int32_t v : {p.Contour, int32_t(p.FillMode), int32_t(p.FillAlphaFrom), int32_t(p.FillAlphaTo), p.MipLevel})
    key += IntToDecStr(v) + u":";
  return key + p.Name;
}

// The prefix is skipped by length without being compared. A shortened key is accepted: after the
// prefix, 1:2 sets left and top, and the other numbers become 0 except for a back alpha of 255 and
// the plain fill mode. The name is read only when a colon closes the thirteenth field.
void TShadowParams::FromKey(TShadowParams& p, const std::u16string& name) {
  std::u16string_view text(name);
  text = text.size() > static_cast<size_t>(kShadowPrefixLength) ? text.substr(kShadowPrefixLength) : std::u16string_view();
  std::u16string_view fields[kNumericFields];
  bool present[kNumericFields] = {};
  size_t pos = 0;
  bool named = false;
  for (int32_t k = 0; k < kNumericFields && pos <= text.size(); ++k) {
    size_t end = text.find(u':', pos);
    present[k] = true;
    if (end == std::u16string_view::npos) {
      fields[k] = text.substr(pos);
      pos = text.size() + 1;
      break;
    }
    fields[k] = text.substr(pos, end - pos);
    pos = end + 1;
    if (k == kNumericFields - 1) named = true;
  }
  auto single = [&](int32_t k) { return present[k] ? SingleField(fields[k]) : 0.0f; };
  auto byte = [&](int32_t k, uint8_t def) { return present[k] ? ByteField(fields[k], def) : def; };
  auto integer = [&](int32_t k) { return present[k] ? UStrToIntDef(fields[k], 0) : 0; };
  p.Rect = {single(kLeft), single(kTop), single(kRight), single(kBottom)};
  p.Margin = {single(kMarginX), single(kMarginY)};
  p.BackAlpha = byte(kBackAlpha, kDefaultBackAlpha);
  p.Size = single(kSize);
  p.Contour = integer(kContour);
  p.FillMode = byte(kFillMode, kPlainFillMode);
  p.FillAlphaFrom = byte(kFillAlphaFrom, 0);
  p.FillAlphaTo = byte(kFillAlphaTo, 0);
  p.MipLevel = integer(kMipLevel);
  p.Name = named ? std::u16string(text.substr(pos)) : std::u16string();
}

bool SameShadowParams(const TShadowParams& a, const TShadowParams& b) {
  return a.Rect.Left == b.Rect.Left && a.Rect.Top == b.Rect.Top && a.Rect.Right == b.Rect.Right &&
         a.Rect.Bottom == b.Rect.Bottom && a.Margin.X == b.Margin.X && a.Margin.Y == b.Margin.Y &&
         std::fabs(a.Size - b.Size) < kSizeTolerance && a.BackAlpha == b.BackAlpha && a.Contour == b.Contour &&
         a.FillAlphaFrom == b.FillAlphaFrom && a.FillAlphaTo == b.FillAlphaTo && a.FillMode == b.FillMode &&
         a.MipLevel == b.MipLevel && a.Animated == b.Animated;
}

// Scales rect and margins by one factor so that the padded area comes near kNormalisedArea. Shapes
// of the same proportions thus reach the same numbers: without margins, 200 by 100 gets half the
// factor of 100 by 50. Size is not scaled, and when the result is false p is unchanged.
bool NormaliseShadowParams(TShadowParams& p) {
  if (p.Rect.Left != 0 || p.Rect.Top != 0) AssertFailure(u"", kUnit, __LINE__);
  const TPaddedSize padded = PaddedSize(p);
  if (!padded.Valid()) return false;
  const double k = std::sqrt(kNormalisedArea / (static_cast<double>(padded.Width) * padded.Height));
  if (!std::isfinite(k)) return false;
  auto scaled = [k](float v) { return static_cast<float>(RoundInt(v * k)); };
  p.Rect.Right = scaled(p.Rect.Right);
  p.Rect.Bottom = scaled(p.Rect.Bottom);
  p.Margin = {scaled(p.Margin.X), scaled(p.Margin.Y)};
  return true;
}

float ReduceShadowSize(float& width, float& height) {
  return std::ldexp(1.0f, Halvings(width, height));
}

// Modes from kPlainFillMode up fill with a alone. The others run from a towards b along a side or
// a diagonal, in integers: with a 0, b 255 and 4 rows, mode 4 gives 0, 63, 127, 191. The
// numerators run from 0 to below the divisor, so alpha never leaves the range between a and b.
void FillShadowShape(TSysBitmap* canvas, uint8_t a, uint8_t b, uint8_t mode) {
  if (!canvas || canvas->GetBytesPerPixel() != 4) AssertFailure(u"", kUnit, __LINE__);
  const int64_t w = canvas->Width, h = canvas->Height, d = w + h, span = int64_t(b) - a;
  if (mode > kPlainFillMode - 1) {
    canvas->FillRect({0, 0, canvas->Width, canvas->Height}, uint32_t(a) << 24);
    return;
  }
  const float step = 1.0f / static_cast<float>(h);
  float fraction = 0.0f;
  for (int64_t y = 0; y < h; ++y) {
    TFColorA* row = canvas->Lines32(static_cast<int32_t>(y));
    for (int64_t x = 0; x < w; ++x) {
      int64_t alpha;
      switch (mode) {
        case 0: alpha = a + span * (h + x - y - 1) / d; break;
        case 1: alpha = a + span * (d - x - y - 2) / d; break;
        case 2: alpha = a + span * (w + y - x - 1) / d; break;
        case 3: alpha = a + span * (x + y) / d; break;
        case 4: alpha = a + span * y / h; break;
        case 5: alpha = a + span * (h - y - 1) / h; break;
        case 6: alpha = a + span * x / w; break;
        default: alpha = a + span * (w - x - 1) / w; break;
      }
      row[x] = {0, 0, 0, static_cast<uint8_t>(alpha)};
    }
    fraction += step;
    if (!ReportProgress(canvas, fraction)) return;
  }
}

// A normalised shadow stores scaled numbers, so the candidate has to be scaled the same way first.
// Its rect must then start at 0, 0, or the assertion in NormaliseShadowParams fails.
bool TShadow::SameParams(const TShadowParams& params) const {
  TShadowParams other = params;
  if (Normalised && !NormaliseShadowParams(other)) return false;
  return SameShadowParams(Params, other);
}

namespace {

// The drawer's picture settings for a shadow: smooth, tinted in its colour.
TPictureParams ShadowPictureParams(float opacity, TFColor colour) {
  TPictureParams settings{};
  settings.opacity = opacity;
  settings.smooth = 1;
  settings.tint = 1;
  settings.tintColor = colour;
  return settings;
}

T3DPoint Scaled(T3DPoint p, float f) { return {p.X * f, p.Y * f, p.Z * f}; }
float Length(T3DPoint p) { return std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z); }
T3DPoint Plus(T3DPoint a, T3DPoint b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }

// One degree in radians, in single precision as the shadow's offset is.
constexpr float kRadiansPerDegree = 0.017453292f;

}  // namespace

void TShadow::Draw(T3DDrawer* drawer, T3DPoint origin, TFloatPoint offset, T3DPoint axisX, T3DPoint axisY,
                   float distance, float angle, float opacity, TFColor colour) {
  if (!drawer || !Picture || !(opacity > 0)) return;
  TPictureParams settings = ShadowPictureParams(opacity, colour);
  float m = float(int64_t(1) << std::clamp(Params.MipLevel, 0, kMaxShadowMipLevel));
  float w = (Params.Rect.Right - Params.Rect.Left) + 2 * Params.Margin.X;
  float h = (Params.Rect.Bottom - Params.Rect.Top) + 2 * Params.Margin.Y;
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return;
  if (Normalised) {
    axisX = Scaled(axisX, 1 / w);
    axisY = Scaled(axisY, 1 / h);
  }
  float radians = angle * kRadiansPerDegree;
  float lengthX = Length(axisX), lengthY = Length(axisY);
  float d = std::sqrt(lengthX * lengthY) * distance * SizeRef / 100;
  // When not in plane, the shift follows X and Y of the drawing space. In plane it follows the
  // object's own axes, brought to unit length by the division, and is skipped when either has no
  // length.
  if (!Params.InPlane) {
    origin.X += std::cos(radians) * d;
    origin.Y += std::sin(radians) * d;
  } else if (lengthX > 0 && lengthY > 0) {
    origin = Plus(origin, Scaled(axisX, std::cos(radians) * d / lengthX));
    origin = Plus(origin, Scaled(axisY, std::sin(radians) * d / lengthY));
  }
  // Repeats the halvings of RenderShadow, so one picture pixel covers f * m units, and leaves w
  // and h reduced. At mip level 0 with f 2, a picture 120 wide and w 100, the origin moves back by
  // 20 units, which is ten pixels of border.
  float f = ReduceShadowSize(w, h);
  // The picture is larger than the reduced size by its blur border.
  origin = Plus(origin, Scaled(axisX, -f * (float(Picture->Params.Size.cx) - w) / (2 * m)));
  origin = Plus(origin, Scaled(axisY, -f * (float(Picture->Params.Size.cy) - h) / (2 * m)));
  drawer->DrawPicture(Picture, origin, {offset.X / f / m, offset.Y / f / m}, Scaled(axisX, f * m),
                      Scaled(axisY, f * m), settings);
}

void TShadow::ReleaseTexture(T3DDrawer* drawer) {
  if (!drawer || !Picture) return;
  drawer->InvalidateTexture(Picture, ShadowPictureParams(100, {}));
}

void TShadow::Dispose() {
  ReleaseAndNil(Picture);
  TRefObject::Dispose();
}

TShadowGenerator::TShadowGenerator(TAbortProgress progress) {
  Progress = progress;
  Producer = New<TShadowProducer>(progress);
}

TShadow* TShadowGenerator::CreateShadow(const TShadowParams& params, TFileAccessor* accessor) {
  TShadowParams p = params;
  if (!NormaliseShadowParams(p)) return nullptr;
  p.Name = kShapeShadowName;
  // The key carries a Size scaled to the normalised rect, while p keeps the given one for
  // SameParams.
  TShadowParams keyed = p;
  keyed.Size = RealToSingle(p.Size * std::sqrt(static_cast<double>(p.Rect.Right) * p.Rect.Bottom) / kKeySizeDivisor);
  return NewShadow(p, TShadowParams::ToKey(keyed), true, accessor);
}

TShadow* CreatePictureShadow(TImage* picture, const std::u16string& name, const TShadowParams& params, float factor,
                             TFileAccessor* accessor) {
  if (!PaddedSize(params).Valid()) return nullptr;
  TShadowParams p = params;
  // A picture casts its own shadow only with an alpha format, a name to open it by and no
  // animation; otherwise the key asks for the shape shadow.
  const bool casts = picture && picture->Params.PixelFormat == A8R8G8B8 && !name.empty() && !params.Animated;
  p.Name = casts ? name : std::u16string(kShapeShadowName);
  TShadowParams keyed = p;
  keyed.Size = p.Size * factor;
  return NewShadow(p, TShadowParams::ToKey(keyed), false, accessor);
}

// Callers adopt the result. Its progress holds a plain pointer to this generator, which has to
// outlive any work on the bitmap that reports through it.
TSysBitmap* TShadowGenerator::NewBitmap(int32_t width, int32_t height) {
  TSysBitmap* bitmap = CreateSysBitmap(width, height, A8R8G8B8);
  if (!bitmap) AssertFailure(u"", kUnit, __LINE__);
  bitmap->Progress = {AskGenerator, this};
  return bitmap;
}

TImage* TShadowGenerator::RenderShadow(const TShadowParams& params, TFileAccessor* accessor) {
  TPaddedSize size = PaddedSize(params);
  if (!size.Valid()) return nullptr;
  const bool shape = params.Name == kShapeShadowName;
  if (!shape && (params.MipLevel < 0 || params.MipLevel > kMaxShadowMipLevel)) return nullptr;
  const int32_t halvings = Halvings(size.Width, size.Height);
  const float f = std::ldexp(1.0f, halvings);
  const int32_t cw = RoundInt(size.Width), ch = RoundInt(size.Height);
  if (cw < 1 || ch < 1) return nullptr;

  TRef<TSysBitmap> canvas = TRef<TSysBitmap>::Adopt(NewBitmap(cw, ch));
  canvas->FillRect({0, 0, cw, ch}, uint32_t(params.BackAlpha) << 24);
  if (shape) {
    if (params.FillAlphaFrom == kOpaque && params.FillAlphaTo == kOpaque) {
      // Margins are brought to reduced pixels: a padded width of 120 with margins of 10 and f 2 is
      // filled from 5 to 55, and the border keeps the back alpha.
      canvas->FillRect({RoundInt(params.Margin.X / f), RoundInt(params.Margin.Y / f),
                        RoundInt(size.Width - params.Margin.X / f), RoundInt(size.Height - params.Margin.Y / f)},
                       kOpaqueBlack);
    } else {
      FillShadowShape(canvas.Get(), params.FillAlphaFrom, params.FillAlphaTo, params.FillMode);
    }
  } else {
    DrawPicture(params, accessor, canvas.Get(), f, halvings);
  }

  if (!BitmapToImage) AssertFailure(u"", kUnit, __LINE__);
  TRef<TImage> canvasImage = TRef<TImage>::Adopt(BitmapToImage(canvas.Detach(), true, TShadowParams::ToKey(params)));
  // The canvas is f times smaller, so the blur shrinks with it: 12 at f 4 becomes 3. One Producer
  // serves all calls, so its settings are written anew each time.
  Producer->BlurSize = params.Size / f;
  Producer->Color = kShadowColour;
  LoadContourPreset(*Producer->GetCurves(), params.Contour);
  return Producer->Produce(canvasImage.Get());
}

// When the picture cannot be opened, has no usable bitmap or is missed by the rect, the canvas
// keeps its back alpha alone, and RenderShadow still blurs and returns it.
void TShadowGenerator::DrawPicture(const TShadowParams& params, TFileAccessor* accessor, TSysBitmap* canvas,
                                   float factor, int32_t halvings) {
  // A shadow picture casts no shadow of its own: a name nesting shadow names
  // would otherwise render one shadow inside another as deep as it goes.
  if (params.Name.rfind(kShadowPrefix, 0) == 0) return;
  TRef<TImage> picture = TRef<TImage>::Adopt(OpenAccessorImage(accessor, params.Name));
  if (!picture) return;
  // A plain pointer taken from the picture's store, so picture stays held until the copying below
  // is done. Rect is measured in pixels of this level, not of the full picture.
  TBitmap* level = picture->Store->GetBitmap(params.MipLevel, A8R8G8B8, &TSysBitmap::ClassInfo);
  auto* bitmap = level && level->IsInstanceOf(&TSysBitmap::ClassInfo) ? static_cast<TSysBitmap*>(level) : nullptr;
  if (!bitmap) return;
  const TRect wanted{RoundInt(params.Rect.Left), RoundInt(params.Rect.Top), RoundInt(params.Rect.Right),
                     RoundInt(params.Rect.Bottom)};
  TRect inside;
  // A part that misses the picture casts nothing.
  if (!IntersectRect(inside, wanted, {0, 0, bitmap->Width, bitmap->Height})) return;
  TRef<TSysBitmap> view = TRef<TSysBitmap>::Adopt(New<TCropBitmap>(inside, bitmap, false));
  view->Progress = {AskGenerator, this};

  // Halving straight into the canvas would spread the part over the margins, so with margins it
  // goes to a bitmap of its own and is copied in at the offset.
  const bool margins = params.Margin.X > 0 || params.Margin.Y > 0;
  TRef<TSysBitmap> target;
  if (margins) {
    const int32_t tw = RoundInt((params.Rect.Right - params.Rect.Left) / factor);
    const int32_t th = RoundInt((params.Rect.Bottom - params.Rect.Top) / factor);
    if (tw < 1 || th < 1) return;
    target = TRef<TSysBitmap>::Adopt(NewBitmap(tw, th));
  } else {
    target = TRef<TSysBitmap>(canvas);
  }

  if (halvings == 0) {
    target->CopyRect({0, 0, view->Width, view->Height}, view.Get(), {0, 0}, 0);
  } else {
    TRef<TSysBitmap> current = view;
    for (int32_t step = 1; step <= halvings; ++step) {
      // Odd sizes round up between steps, and the last step writes into target: with two halvings
      // a part 101 wide goes to 51 and then to 25.
      TRef<TSysBitmap> next =
          step == halvings ? target
                           : TRef<TSysBitmap>::Adopt(NewBitmap((current->Width + 1) / 2, (current->Height + 1) / 2));
      const bool goOn = HalveBitmap32(current.Get(), next.Get());
      current = next;
      if (!goOn) break;
    }
  }
  if (margins) {
    const int32_t left = RoundInt(params.Margin.X / factor), top = RoundInt(params.Margin.Y / factor);
    canvas->CopyRect({left, top, left + target->Width, top + target->Height}, target.Get(), {0, 0}, 0);
  }
}

void TShadowGenerator::Dispose() {
  ReleaseAndNil(Producer);
  TRefObject::Dispose();
}

}  // namespace cv::effects
