// The navigation panel: puts a skinned navigation bar on the show. It reads
// the skin description through the show's file accessor, makes the bar by
// style, places and sizes the bar's picture in its area, hands every new
// picture to the overlay, forwards the mouse in the bar's own pixels and
// turns the bar's clicks into show actions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cvStrings.h"
#include "engine/OrvThirdSlide3.h"
#include "imaging/CustomNavBar.h"
#include "slides/ActionCommands.h"

namespace cv {

class TFileAccessor;
class TImage;

class TNavPanel : public TCustomNavPanel {
 public:
  TNavPanel(const std::vector<std::u16string>& buttons, float viewScale);

  bool Pressed;
  TImage* BarImage;
  TImage* PopupImage;
  int32_t BarItemIndex;
  int32_t PopupItemIndex;
  TCustomNavBar* Bar;
  TRect BarRect;
  TRect PopupRect;
  float ViewScale;
  TFloatPoint Anchor;
  TFloatPoint Direction;
  TRect Placement;
  bool Placed;
  bool Hot;
  bool InPopupArea;
  TOrvActionInfo PendingAction;
  double Duration;
  bool VideoStyle;
  TStringList* Buttons;
  bool ShowBackground;
  int32_t Hue;
  TPlayStateMethod PlayState;
  TSeekMethod Seek;
  TVolumeMethod Volume;
  // One reference.
  TFileAccessor* Accessor;
  TPanelPictureMethod BarPicture;
  TPanelPictureMethod PopupPicture;

  void SetAccessor(TFileAccessor* accessor);

  void SetPlacement(float viewScale, TFloatPoint anchor, TFloatPoint direction, const TRect& placement) override;
  void Load(const std::u16string& skinFile, double duration, double volume, bool useVideoScale,
            bool videoExit) override;
  void SetTime(double time) override;
  bool HitTest(int32_t x, int32_t y) override;
  TOrvActionInfo MouseMove(uint32_t shift, int32_t x, int32_t y) override;
  TOrvActionInfo MouseDown(int32_t button, uint32_t shift, int32_t x, int32_t y) override;
  TOrvActionInfo MouseUp(int32_t button, uint32_t shift, int32_t x, int32_t y) override;

  // The bar's events.
  void BarChanged(TCustomNavBar* bar, const TRect& rect);
  void PopupChanged(TCustomNavBar* bar, const TRect& rect);
  void BarAction(TCustomNavBar* bar, int32_t index);
  void LoadPicture(TCustomNavBar* bar, const std::u16string& name, TBitmap*& picture);
  double GetDuration(TCustomNavBar* bar);
  bool IsPlaying(TCustomNavBar* bar);
  void SeekBar(TCustomNavBar* bar, double time);
  void SetBarVolume(TCustomNavBar* bar, double volume);
  bool IsPopupActive();

 protected:
  void Dispose() override;

 private:
  void ForwardToBar(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind);
  void HandOver(TImage*& image, TBitmap* picture, const TRect& rect, const TPanelPictureMethod& handler,
                int32_t& itemIndex);
};

// The action of a button name of the bar (lower-cased); kind 0 for a name
// the panel does not know.
TOrvActionInfo NavButtonAction(const std::u16string& name);

}  // namespace cv
