// The contract between a navigation bar and its host (the bar draws itself
// into a picture and reports changed rectangles and clicks through events;
// bars are made by style name through a hook chain), and the small skin
// helpers shared across the show: the hue/saturation/lightness tint of skin
// pictures and the readers of typed INI values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "core/cvMethod.h"
#include "core/cvStrings.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

class TCustomNavBar;

using TNavBarChangedEvent = TMethod<void(TCustomNavBar* bar, const TRect& rect)>;
using TNavBarActionEvent = TMethod<void(TCustomNavBar* bar, int32_t index)>;
using TNavBarIsPlayingEvent = TMethod<bool(TCustomNavBar* bar)>;
using TNavBarLoadPictureEvent = TMethod<void(TCustomNavBar* bar, const std::u16string& fileName, TBitmap*& picture)>;
using TNavBarGetDurationEvent = TMethod<double(TCustomNavBar* bar)>;
using TNavBarSeekEvent = TMethod<void(TCustomNavBar* bar, double timeMs)>;
using TNavBarSetVolumeEvent = TMethod<void(TCustomNavBar* bar, double volume)>;
using TNavBarPopupActiveEvent = TMethod<bool()>;

// Mouse event kinds of MouseEvent.
constexpr int32_t kNavMouseMove = 0;
constexpr int32_t kNavMouseDown = 1;
constexpr int32_t kNavMouseUp = 2;
// OnAction indices below the positions in Actions.
constexpr int32_t kNavActionPlayToggled = -1;
constexpr int32_t kNavActionPopupClicked = -2;

class TCustomNavBar : public TRefObject {
 public:
  // The action words the loaded skin offers; made and freed by the subclass.
  TStringList* ActionNames;
  // The buttons the host wants, in display order, as indices into ActionNames.
  std::vector<int32_t> Actions;
  // The bar as drawn, A8R8G8B8 with straight alpha; owned by the bar.
  TBitmap* Picture;
  TBitmap* PopupPicture;

  TNavBarChangedEvent OnChanged;
  TNavBarChangedEvent OnPopupChanged;
  TNavBarActionEvent OnAction;
  TNavBarIsPlayingEvent OnIsPlaying;
  TNavBarLoadPictureEvent OnLoadPicture;
  TNavBarGetDurationEvent OnGetDuration;
  TNavBarSeekEvent OnSeek;
  TNavBarSetVolumeEvent OnSetVolume;
  TNavBarPopupActiveEvent OnPopupActive;
  bool ShowBackground;
  int32_t Hue;

  // The bar takes over the skin INI; folder ends in a path delimiter.
  virtual void LoadSkin(TIniFile* skin, const std::u16string& folder) = 0;
  // Stores the first count elements; the array's own length is not consulted.
  virtual void SetActions(const int32_t* actions, int32_t count);
  virtual void MouseEvent(int32_t button, int32_t shift, int32_t x, int32_t y, int32_t kind) = 0;
  virtual void SetTime(double timeMs) = 0;
  virtual void SetVolume(double volume) = 0;
  virtual void SetBarWidth(int32_t width) = 0;
  virtual void SetBarHeight(int32_t height) = 0;
  virtual void SetScale(double scale) = 0;
};

// Makes a bar by style name. Each bar unit puts its factory in front while
// it lives and hands the names it does not take to the one it replaced.
using TNavBarFactoryFunc = TCustomNavBar* (*)(const std::u16string& styleName);
extern TNavBarFactoryFunc NavBarFactory;

class TNavBarFactoryLink {
 public:
  explicit TNavBarFactoryLink(TNavBarFactoryFunc factory) : previous_(NavBarFactory) { NavBarFactory = factory; }
  ~TNavBarFactoryLink() { NavBarFactory = previous_; }
  TNavBarFactoryLink(const TNavBarFactoryLink&) = delete;
  TNavBarFactoryLink& operator=(const TNavBarFactoryLink&) = delete;

  TCustomNavBar* HandOn(const std::u16string& styleName) const { return previous_ ? previous_(styleName) : nullptr; }

 private:
  TNavBarFactoryFunc previous_;
};

// Tints a rectangle of an A8R8G8B8 bitmap in place; hue in degrees,
// saturation and lightness in percent. Other formats are left alone. The
// load-yield callback is asked with the context after each row.
void ColorizeBitmapRect(TBitmap* bitmap, const TRect& rect, TRefObject* context, int32_t hue, int32_t saturation,
                        int32_t lightness);
// On a 0..255 scale, results in place: (r, g, b) becomes (H, S, L) ...
void RgbToHsl255(int32_t& r, int32_t& g, int32_t& b);
// ... and (h, s, l) becomes (r, g, b).
void HslToRgb255(int32_t& h, int32_t& s, int32_t& l);
int32_t HslChannel255(double m1, double m2, double hue);

// Key items as found in an INI tree; nil stands for a missing key.
TPoint IniValueToPoint(const TIniItem* item, TPoint defaultValue);
TFColor IniValueToRGB(const TIniItem* item, TFColor defaultValue);
uint32_t IniValueToColor(const TIniItem* item, uint32_t defaultValue);
TFloatRect IniValueToRectF(const TIniItem* item, TFloatRect defaultValue);
T3DPoint IniValueToPoint3F(const TIniItem* item, T3DPoint defaultValue);
// Bits of "Bold" 1, "Italic" 2, "Underline" 4, "StrikeOut" 8, case-sensitive.
TFontStyles IniValueToFontStyles(const TIniItem* item);

// (v shr 16, v shr 8, v), red first.
struct TRGBTriple {
  uint8_t Red, Green, Blue;
};
TRGBTriple IntToRGBTriple(int32_t value);
bool IsTextOne(std::u16string_view text);
std::u16string FloatToText6(double value);
// "TextWithSize:" width ":" height ":" text; fields that are not integers
// give 0, and text keeps the caller's value when its field is absent.
void ParseTextWithSizeKey(const std::u16string& name, std::u16string& text, TSize& size);

}  // namespace cv
