// The small monochrome glyphs of the controls: a reader of SVG path data
// into vector paths, and the vector icon that loads its layers from an INI
// object of the styles text and fills them, at any size, colour and quarter
// turn, into a 32-bit image through the toolkit's rasterizer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/SysObj.h"
#include "imaging/cvFloatGeometry.h"
#include "imaging/cvRasterizerTypes.h"
#include "imaging/cvRasterizer.h"

namespace cv {

class TIniList;
class TImage;

// Appends the points of SVG path data (commands M L H V C S Q T Z, upper
// case absolute, lower case relative, with implicit repeats) to path.
// Returns 0 on success, else the 1-based position in text at which reading
// stopped; the points read before that stay in the path. With chainRelative
// each relative pair of a segment is taken from the previous point of the
// same segment, otherwise from the segment's start.
int32_t ParseSvgPath(std::u16string_view text, TPath& path, bool chainRelative);

// One filled shape of an icon: its path in icon units, placed by pos and
// scale (point = Pos + Scale × path point).
class TIconLayer : public TRefObject {
 public:
  // Its place among the layers of the icon, from 0.
  int32_t Number;
  TFloatPoint Pos;
  TFloatPoint Scale;
  TPath Path;
  // Read from the styles text but not used: icons are always filled.
  float PenWidth;
  // Empty means the colour the caller asks for.
  std::u16string Color;
};

// Turns colour text into ARGB, defaultColor for empty text (the styles
// store resolves theme names, "#" colours and blend numbers this way).
using TColorResolver = uint32_t (*)(void* data, const std::u16string& text, uint32_t defaultColor);

class TVectorIcon : public TRefObject {
 public:
  TVectorIcon();

  // Reads "size", "color" and the nested objects of type "vl" of an icon
  // object; layers without a path, or whose path does not parse, are
  // skipped. True when at least one layer was loaded. Layer objects are
  // kept for the next load.
  bool Load(TIniList* iniObject);
  // The icon fitted into width × height keeping its proportions, turned
  // clockwise by (rotation + 360) div 90 quarter turns, each layer filled
  // with the nonzero rule in its colour (the caller's colour by default).
  // The image owns its bitmap; nil when the fitted icon is less than a
  // pixel wide or high.
  TImage* Render(int32_t width, int32_t height, uint32_t color, int32_t rotation);
  // Through Resolver when one is installed, else the imaging colour parser.
  uint32_t ResolveColor(const std::u16string& text, uint32_t defaultColor);

  int32_t LayerCount() const { return layerCount_; }
  // The caller guarantees 0 <= index < LayerCount.
  TIconLayer* Layer(int32_t index) const { return layers_[static_cast<size_t>(index)]; }
  TRasterHelper* Raster() const { return raster_; }

  // Width and height in icon units.
  TFloatPoint Size;
  std::u16string Color;
  TColorResolver Resolver;
  void* ResolverData;

 protected:
  void Dispose() override;

 private:
  // The rasterizer's point transform while rendering.
  static TFloatPoint MapLayerPoint(void* data, TFloatPoint point);
  // The next layer, a kept one with its path emptied or a new one.
  TIconLayer* TakeLayer();

  TRasterHelper* raster_;
  std::vector<TIconLayer*> layers_;
  int32_t layerCount_;
  // The mapping of the layer being drawn: its pos and scale, the icon's
  // pixels per unit, quarter turns and the bitmap size.
  TFloatPoint mapOffset_;
  TFloatPoint mapFactor_;
  float mapScale_;
  int32_t mapTurns_;
  float mapWidth_;
  float mapHeight_;
};

}  // namespace cv
