// The control bar of a video clip: play/pause, the backward and forward
// buttons, a track with a draggable thumb, the elapsed and total time in
// digits, a mute button and a volume line with its knob, all drawn from
// skin pictures used as nine-patches and scaled by one factor; and a large
// centre button drawn into a second, square picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "engine/cvNinePatchUtils.h"
#include "imaging/CustomNavBar.h"
#include "imaging/SysBitmap.h"

namespace cv {

class TTextProducer;

enum TBtnState : uint8_t { bs_Normal = 0, bs_Hover = 1, bs_Click = 2 };
constexpr int32_t kBtnStateCount = 3;

// The pictures of a button strip, by index.
constexpr int32_t kStripPlay = 0;
constexpr int32_t kStripPause = 1;
constexpr int32_t kStripSoundOn = 2;
constexpr int32_t kStripSoundOff = 3;
constexpr int32_t kStripFirstAction = 4;
constexpr int32_t kStripCentre = 6;
constexpr int32_t kStripCount = 7;

// Redraw flags.
constexpr uint32_t kVideoBarPlay = 1;
constexpr uint32_t kVideoBarActions = 2;
constexpr uint32_t kVideoBarTrack = 4;
constexpr uint32_t kVideoBarSound = 8;
constexpr uint32_t kVideoBarVolume = 16;
constexpr uint32_t kVideoBarCentre = 32;

// Element states: the play button, the sound button, the centre button,
// then the action buttons.
constexpr size_t kElementPlay = 0;
constexpr size_t kElementSound = 1;
constexpr size_t kElementCentre = 2;
constexpr size_t kElementFirstAction = 3;

constexpr int32_t kTimeGlyphColon = 10;
constexpr int32_t kTimeGlyphSlash = 11;
constexpr int32_t kTimeGlyphCount = 12;

class TVideoNavBar : public TCustomNavBar {
 public:
  TVideoNavBar();

  TIniFile* SkinIni;
  std::u16string SkinFolder;
  int32_t BarWidth, BarHeight;
  double WorkingScale;
  int32_t ButtonWidth, ButtonHeight;
  int32_t DigitWidth, DigitHeight;
  int32_t TrackHeight;
  int32_t VolumeLength;
  int32_t ThumbWidth, ThumbHeight;
  int32_t LeftSpace, ButtonsTrackSpace, TrackDigitsSpace, DigitsSoundSpace, SoundVolumeSpace, RightSpace;
  int32_t TrackLineLeft, TrackLineRight;
  int32_t BgLeft, BgRight;
  double Time;
  double Duration;
  double Volume;
  double SavedVolume;
  bool DraggingThumb, DraggingVolume;
  int32_t ThumbGrab, KnobGrab;
  std::vector<TBtnState> States;
  bool Paused;
  bool PausedBeforeDrag;
  bool ShowHours;
  int32_t LastThumbX;
  int32_t LastDigitsSecond;
  TTextProducer* TextProducer;
  T9Patch TrackLine;
  T9Patch Background;
  T9Patch Thumb;
  T9Patch ButtonStrips[kBtnStateCount][kStripCount];
  TSysDirectWrapper* BackgroundCache;
  TSysDirectWrapper* TrackCache;
  std::vector<TSysBitmap*> TimeGlyphs;
  bool TooSmall;

  void LoadSkin(TIniFile* skin, const std::u16string& folder) override;
  void SetActions(const int32_t* actions, int32_t count) override;
  void MouseEvent(int32_t button, int32_t shift, int32_t x, int32_t y, int32_t kind) override;
  void SetTime(double timeMs) override;
  void SetVolume(double volume) override;
  void SetBarWidth(int32_t width) override;
  void SetBarHeight(int32_t height) override;
  void SetScale(double scale) override;

  void Redraw(uint32_t flags);
  // Everything of the loaded skin goes.
  void Clear();

  // The geometry at the working scale.
  int32_t Scaled(int32_t size) const;
  int32_t ScaledHeight() const { return Scaled(BarHeight); }
  int32_t TrackStart() const;
  int32_t TrackEnd() const;
  int32_t DigitsEnd() const;
  int32_t SoundStart() const;
  int32_t VolumeStart() const;
  int32_t VolumeEnd() const;
  int32_t ThumbCentre() const;
  int32_t KnobCentre() const;

 protected:
  void Dispose() override;

 private:
  void CheckFit();
  double WrappedTime() const;
  int32_t WholeSeconds(double timeMs) const;
  double TimeFromX(int32_t x) const;
  double VolumeFromX(int32_t x) const;
  uint32_t FlagsOfStates(bool clicked) const;
  bool CentreHit(int32_t x, int32_t y) const;
  bool PopupActive() const;
  void Restore(int32_t x1, int32_t x2);
  void DrawStrip(int32_t state, int32_t picture, int32_t x, int32_t y);
  void DrawTimeText();
  void MakeTimeGlyphs();
  void Press(int32_t x, int32_t y);
  void Move(int32_t x, int32_t y);
  void Release(int32_t x, int32_t y);
};

}  // namespace cv
