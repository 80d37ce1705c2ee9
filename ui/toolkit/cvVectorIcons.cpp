#include "ui/toolkit/cvVectorIcons.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/cvByteString.h"
#include "core/cvByteStringLists.h"
#include "core/cvIni.h"
#include "imaging/SysRounding.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvImage.h"

namespace cv {

namespace {

// Codes 0 to 32 separate the items of path data.
constexpr char16_t kLastSeparator = 32;
constexpr char16_t kNumberSeparator = u',';

// Which coordinates a command reads per point.
enum TOperandAxes : uint8_t { kBothAxes, kOnlyX, kOnlyY };

struct TSvgCommand {
  int32_t Kind;  // kPathMove .. kPathCubic, or kPathClose
  bool Relative;
  // S s T t: the first point reflects the previous control point.
  bool Smooth;
  TOperandAxes Axes;
};

// Elliptical arcs (A a) are not among them: they are an error like any
// unknown letter.
bool CommandOfLetter(char16_t c, TSvgCommand& command) {
  bool relative = c >= u'a' && c <= u'z';
  switch (relative ? static_cast<char16_t>(c - (u'a' - u'A')) : c) {
    case u'M': command = {kPathMove, relative, false, kBothAxes}; return true;
    case u'L': command = {kPathLine, relative, false, kBothAxes}; return true;
    case u'H': command = {kPathLine, relative, false, kOnlyX}; return true;
    case u'V': command = {kPathLine, relative, false, kOnlyY}; return true;
    case u'C': command = {kPathCubic, relative, false, kBothAxes}; return true;
    case u'S': command = {kPathCubic, relative, true, kBothAxes}; return true;
    case u'Q': command = {kPathQuadratic, relative, false, kBothAxes}; return true;
    case u'T': command = {kPathQuadratic, relative, true, kBothAxes}; return true;
    case u'Z': command = {kPathClose, relative, false, kBothAxes}; return true;
    default: return false;
  }
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsSign(char16_t c) { return c == u'+' || c == u'-'; }
bool IsExponentMark(char16_t c) { return c == u'E' || c == u'e'; }
bool IsNumberChar(char16_t c) { return IsDigit(c) || IsSign(c) || c == u'.' || IsExponentMark(c); }
// Numbers after a command's operands repeat it only when they begin so.
bool StartsRepeat(char16_t c) { return IsDigit(c) || c == u'-' || c == u'.'; }

// Beyond the single range a value becomes an infinity of its sign.
float ToSingle(double v) {
  if (std::fabs(v) > std::numeric_limits<float>::max()) return std::copysign(std::numeric_limits<float>::infinity(), v);
  return static_cast<float>(v);
}

int32_t PositionOf(size_t index) { return static_cast<int32_t>(index + 1); }

class TSvgPathReader {
 public:
  TSvgPathReader(std::u16string_view text, TPath& path, bool chainRelative)
      : text_(text), path_(path), chainRelative_(chainRelative) {}

  int32_t Read() {
    bool expectMove = true;
    bool canRepeat = false;
    int32_t lastKind = -1;
    TSvgCommand repeat{};
    for (;;) {
      SkipSeparators();
      if (pos_ >= text_.size()) return 0;
      const size_t at = pos_;
      TSvgCommand command;
      if (CommandOfLetter(text_[at], command))
        ++pos_;
      else if (canRepeat && StartsRepeat(text_[at]))
        command = repeat;
      else
        return PositionOf(at);
      if (expectMove && command.Kind != kPathMove) return PositionOf(at);
      if (command.Smooth && (lastKind < kPathLine || lastKind > kPathCubic)) return PositionOf(at);
      lastKind = command.Kind;
      if (command.Kind == kPathClose) {
        // The rasterizer closes contours itself, and the current point
        // stays where the last segment ended.
        expectMove = true;
        canRepeat = false;
        continue;
      }
      if (int32_t error = ReadPoints(command)) return error;
      expectMove = false;
      canRepeat = true;
      repeat = command;
      if (repeat.Kind == kPathMove) repeat.Kind = kPathLine;
    }
  }

 private:
  void SkipSeparators() {
    while (pos_ < text_.size() && text_[pos_] <= kLastSeparator) ++pos_;
  }

  int32_t ReadPoints(const TSvgCommand& command) {
    const int32_t count = std::max(command.Kind, kPathLine);
    TFloatPoint base = last_;
    for (int32_t k = 0; k < count; ++k) {
      TFloatPoint p;
      if (k == 0 && command.Smooth) {
        p = {2 * last_.X - control_.X, 2 * last_.Y - control_.Y};
        control_ = base;
      } else {
        control_ = last_;
        p = last_;
        if (command.Axes != kOnlyY) {
          if (int32_t error = ReadNumber(p.X)) return error;
          if (command.Relative) p.X += base.X;
        }
        if (command.Axes != kOnlyX) {
          if (int32_t error = ReadNumber(p.Y)) return error;
          if (command.Relative) p.Y += base.Y;
        }
        if (chainRelative_ && command.Relative) base = p;
      }
      path_.AddPoint(p.X, p.Y, command.Kind - k);
      last_ = p;
    }
    return 0;
  }

  // The longest run of number characters, then a single optional comma.
  // 0, or the position of the first character at which the run stops
  // being a number (just past the run when it ends too early).
  int32_t ReadNumber(float& value) {
    SkipSeparators();
    const size_t start = pos_;
    while (pos_ < text_.size() && IsNumberChar(text_[pos_])) ++pos_;
    const size_t end = pos_;
    size_t i = start;
    if (i < end && IsSign(text_[i])) ++i;
    size_t digits = 0;
    for (; i < end && IsDigit(text_[i]); ++i) ++digits;
    if (i < end && text_[i] == u'.')
      for (++i; i < end && IsDigit(text_[i]); ++i) ++digits;
    if (digits == 0) return PositionOf(i);
    if (i < end && IsExponentMark(text_[i])) {
      ++i;
      if (i < end && IsSign(text_[i])) ++i;
      size_t exponentDigits = 0;
      for (; i < end && IsDigit(text_[i]); ++i) ++exponentDigits;
      if (exponentDigits == 0) return PositionOf(i);
    }
    if (i < end) return PositionOf(i);
    value = ToSingle(ConvertNumber(start, end));
    SkipSeparators();
    if (pos_ < text_.size() && text_[pos_] == kNumberSeparator) ++pos_;
    return 0;
  }

  // The run start..end is a well-formed decimal number.
  double ConvertNumber(size_t start, size_t end) const {
    std::string digits;
    digits.reserve(end - start);
    for (size_t i = text_[start] == u'+' ? start + 1 : start; i < end; ++i) digits += static_cast<char>(text_[i]);
    double v = 0;
    // Out of the double range: the core's conversion gives the infinity or
    // zero that the value tends to.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), v).ec == std::errc::result_out_of_range)
      v = TByteString(digits).ToFloatDef(0.0);
    return v;
  }

  std::u16string_view text_;
  TPath& path_;
  bool chainRelative_;
  size_t pos_ = 0;
  // The last point added and the control point that S, s, T and t reflect.
  TFloatPoint last_ = {0, 0};
  TFloatPoint control_ = {0, 0};
};

constexpr std::u16string_view kSizeKey = u"size";
constexpr std::u16string_view kColorKey = u"color";
constexpr std::u16string_view kPathKey = u"path";
constexpr std::u16string_view kPenKey = u"pen";
constexpr std::u16string_view kPosKey = u"pos";
constexpr std::u16string_view kScaleKey = u"scale";
// Compared case-sensitively.
constexpr std::string_view kLayerType = "vl";
constexpr uint8_t kPairSeparator = ',';
constexpr double kDefaultSide = 1.0;
constexpr double kDefaultPenWidth = 1.0;
constexpr double kDefaultOffset = 0.0;
constexpr double kDefaultFactor = 1.0;
constexpr int32_t kQuarterTurn = 90;
constexpr int32_t kFullTurn = 360;
constexpr int64_t kTurnCount = 4;

// "x,y"; each missing or malformed number gives the default.
TFloatPoint ReadPair(TIniList* list, std::u16string_view key, double defaultValue) {
  TCommaList items;
  GetValueList(FindItem(list, key), items, kPairSeparator);
  return {ToSingle(items.GetFloat(0, defaultValue)), ToSingle(items.GetFloat(1, defaultValue))};
}

// Clockwise quarter turns of a rotation in degrees. The division truncates;
// a rotation below -360 would leave a negative remainder, which counts as
// its quarter turns counter-clockwise.
int32_t QuarterTurns(int32_t rotation) {
  int64_t turns = ((static_cast<int64_t>(rotation) + kFullTurn) / kQuarterTurn) % kTurnCount;
  return static_cast<int32_t>(turns < 0 ? turns + kTurnCount : turns);
}

}  // namespace

int32_t ParseSvgPath(std::u16string_view text, TPath& path, bool chainRelative) {
  return TSvgPathReader(text, path, chainRelative).Read();
}

TVectorIcon::TVectorIcon() {
  raster_ = New<TRasterHelper>();
  raster_->Transform = &TVectorIcon::MapLayerPoint;
  raster_->TransformData = this;
}

void TVectorIcon::Dispose() {
  for (TIconLayer*& layer : layers_) cv::Free(std::exchange(layer, nullptr));
  layers_.clear();
  cv::Free(std::exchange(raster_, nullptr));
  TRefObject::Dispose();
}

TIconLayer* TVectorIcon::TakeLayer() {
  if (static_cast<size_t>(layerCount_) == layers_.size()) layers_.push_back(New<TIconLayer>());
  TIconLayer* layer = layers_[static_cast<size_t>(layerCount_)];
  layer->Number = layerCount_++;
  layer->Path.Count = 0;
  return layer;
}

bool TVectorIcon::Load(TIniList* iniObject) {
  layerCount_ = 0;
  Size = ReadPair(iniObject, kSizeKey, kDefaultSide);
  Color = GetValue(FindItem(iniObject, kColorKey));
  if (!iniObject || !(Size.X > 0) || !(Size.Y > 0)) return false;
  for (TIniObject* child = iniObject->FirstObject(); child; child = iniObject->NextObject(child)) {
    if (child->ValueBytes().View() != kLayerType) continue;
    std::u16string path = GetValue(child->FindItem(kPathKey));
    if (path.empty()) continue;
    TIconLayer* layer = TakeLayer();
    if (ParseSvgPath(path, layer->Path, true) != 0) {
      --layerCount_;
      continue;
    }
    layer->PenWidth = ToSingle(GetFloat(child->FindItem(kPenKey), kDefaultPenWidth));
    layer->Color = GetValue(child->FindItem(kColorKey));
    layer->Pos = ReadPair(child, kPosKey, kDefaultOffset);
    layer->Scale = ReadPair(child, kScaleKey, kDefaultFactor);
  }
  return layerCount_ > 0;
}

uint32_t TVectorIcon::ResolveColor(const std::u16string& text, uint32_t defaultColor) {
  if (Resolver) return Resolver(ResolverData, text, defaultColor);
  TByteString bytes;
  bytes.SetUnicode(text);
  return ParseColor(bytes, defaultColor);
}

TFloatPoint TVectorIcon::MapLayerPoint(void* data, TFloatPoint point) {
  const TVectorIcon* icon = static_cast<const TVectorIcon*>(data);
  const float e = icon->mapScale_;
  const float qx = icon->mapOffset_.X + icon->mapFactor_.X * point.X;
  const float qy = icon->mapOffset_.Y + icon->mapFactor_.Y * point.Y;
  switch (icon->mapTurns_) {
    case 1: return {icon->mapWidth_ - e * qy, e * qx};
    case 2: return {icon->mapWidth_ - e * qx, icon->mapHeight_ - e * qy};
    case 3: return {e * qy, icon->mapHeight_ - e * qx};
    default: return {e * qx, e * qy};
  }
}

TImage* TVectorIcon::Render(int32_t width, int32_t height, uint32_t color, int32_t rotation) {
  const float e = MinSingle(static_cast<float>(width) / Size.X, static_cast<float>(height) / Size.Y);
  // The fitted sides stay within the box; only an infinite scale, from an
  // icon side too small to divide by in single precision, would leave it.
  const int32_t u = std::min(RoundInt(Size.X * e), width), v = std::min(RoundInt(Size.Y * e), height);
  // A side that rounds below one pixel leaves nothing to paint on.
  if (u < 1 || v < 1) return nullptr;
  const int32_t turns = QuarterTurns(rotation);
  const bool across = (turns & 1) != 0;
  const int32_t bitmapWidth = across ? v : u, bitmapHeight = across ? u : v;
  mapScale_ = e;
  mapTurns_ = turns;
  mapWidth_ = static_cast<float>(bitmapWidth);
  mapHeight_ = static_cast<float>(bitmapHeight);
  raster_->BeginPaintNew(bitmapWidth, bitmapHeight, Color32RGB(ResolveColor(Color, color)));
  try {
    for (int32_t i = 0; i < layerCount_; ++i) {
      const TIconLayer* layer = layers_[static_cast<size_t>(i)];
      mapOffset_ = layer->Pos;
      mapFactor_ = layer->Scale;
      raster_->Color = ResolveColor(layer->Color, color);
      raster_->DrawPath(layer->Path, false);
    }
  } catch (...) {
    cv::Free(raster_->EndPaint());
    throw;
  }
  TDirectBitmap* bitmap = raster_->EndPaint();
  if (!BitmapToImage) {
    bitmap->Free();
    return nullptr;
  }
  return BitmapToImage(bitmap, true, u"");
}

}  // namespace cv
