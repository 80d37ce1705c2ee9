// The overlay layer over the slides and their transitions: the show's logo,
// the navigation panel with its automatic hiding, and the dialog slides
// that actions open over the show, fading in and out. The engine gives it
// the mouse before the slides and steps it once per frame; the root item
// draws it last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "core/cvMethod.h"
#include "core/cvStrings.h"
#include "engine/MouseMoveDetection.h"
#include "render3d/DrawManager3D3.h"
#include "slides/ActionCommands.h"
#include "slides/cvOrvObjects4.h"

namespace cv {

inline constexpr char16_t kThirdSlideUnit[] = u"OrvThirdSlide3";

class TColorProfile;
class TFileAccessor;
class TIniFile;
class TRootItem;
class TSysBitmap;
class TStringList;

// Alignment codes of the logo and the navigation panel.
enum : int32_t {
  al_LeftTop = 0,
  al_Top = 1,
  al_RightTop = 2,
  al_Right = 3,
  al_RightBottom = 4,
  al_Bottom = 5,
  al_LeftBottom = 6,
  al_Left = 7,
  al_Center = 8,
};

// The anchor (a point of the area, -100 .. 100 percent from edge to edge)
// and the direction (which point of the picture lies on it) of an
// alignment code with an offset in percent.
void ComputeAnchor(int32_t alignment, double offset, TFloatPoint& anchor, TFloatPoint& direction);
// A picture of w x h placed in the area by anchor and direction.
TRect PlaceRect(const TRect& area, int32_t w, int32_t h, TFloatPoint anchor, TFloatPoint direction);
// The alignment code of an "opt_cp" text, centre for any other text.
int32_t PanelAlignmentOf(const std::u16string& text);
// The alignment code of an "opt_logo_pos" value.
int32_t LogoAlignmentOf(int32_t position);

// The overlay's handlers for the engine: play state, seek and volume.
using TPlayStateMethod = TMethod<bool()>;
using TSeekMethod = TMethod<void(double value)>;
using TVolumeMethod = TMethod<void(float volume)>;
// A panel picture changed: the image (borrowed for the call), its drawing
// parameters, its rectangle in window pixels and the overlay's item index
// (-1 until the overlay assigned one).
using TPanelPictureMethod =
    TMethod<void(TImage* image, const TPictureParams& params, const TRect& rect, int32_t& itemIndex)>;

// What the overlay gives the navigation panel it makes.
struct TNavPanelSetup {
  std::vector<std::u16string> Buttons;
  float ViewScale;
  int32_t Hue;
  bool ShowBackground;
  TPlayStateMethod PlayState;
  TSeekMethod Seek;
  TVolumeMethod Volume;
  TFileAccessor* Accessor;
  TPanelPictureMethod BarPicture;
  TPanelPictureMethod PopupPicture;
};

// The navigation panel as the overlay uses it; the panel's own unit derives
// from it and installs its maker. Without a maker a show that asks for the
// panel plays without it.
class TCustomNavPanel : public TRefObject {
 public:
  virtual void SetPlacement(float viewScale, TFloatPoint anchor, TFloatPoint direction, const TRect& placement) = 0;
  virtual void Load(const std::u16string& skinFile, double duration, double volume, bool useVideoScale,
                    bool videoExit) = 0;
  virtual void SetTime(double time) = 0;
  virtual bool HitTest(int32_t x, int32_t y) = 0;
  virtual TOrvActionInfo MouseMove(uint32_t shift, int32_t x, int32_t y) = 0;
  virtual TOrvActionInfo MouseDown(int32_t button, uint32_t shift, int32_t x, int32_t y) = 0;
  virtual TOrvActionInfo MouseUp(int32_t button, uint32_t shift, int32_t x, int32_t y) = 0;
};

using TNavPanelMaker = TCustomNavPanel* (*)(const TNavPanelSetup& setup);
// Returns the maker it replaced.
TNavPanelMaker SetNavPanelMaker(TNavPanelMaker maker);
TNavPanelMaker GetNavPanelMaker();

// One logo or panel picture.
struct TOverlayItem {
  // Owned.
  TImage* Image;
  TPictureParams Params;
  float Left, Top;
  float ScaleX, ScaleY;
  bool Graded;
};

class TThirdSlide : public TDrawItem {
 public:
  static constexpr int32_t kNoItem = 999;
  static constexpr double kDialogFadeMs = 200;
  // The logo is halved at most this often: each halving needs the picture
  // twice the display size, so a size option of 0 or less would halve for ever.
  static constexpr int32_t kMaxLogoHalvings = 30;
  // Panel buttons read from the project, at most.
  static constexpr int32_t kMaxPanelButtons = 256;

  // The tree and its "Main" section are asserted. A skin or picture whose
  // reading fails leaves that part out.
  static TThirdSlide* CreateForShow(TFileAccessor* accessor, TIniFile* tree, double duration, double volume,
                                    TSize window, const TPlayStateMethod& playState, const TSeekMethod& seek,
                                    const TVolumeMethod& volumeHandler, bool noPanel, bool noOverlay,
                                    TRootItem* rootItem, TColorProfile* outputProfile);

  void Draw(T3DDrawer* drawer) override;
  void Animate(double time);
  // Coordinates in window pixels; action 0 move, 1 down, 2 up, 3 double click.
  void HandleMouse(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t action, TOrvActionInfo& outAction,
                   TOrvObject*& hitObject, bool& handled);
  void SetWindowSize(TSize size);

  // Takes the dialog over (nil does nothing).
  void AddDialog(TOrvDialog* dialog);
  void CloseDialog(int32_t index);
  void RemoveDialog(int32_t index);
  void ClosePausingDialogs();
  TOrvDialog* TopDialog() const;
  TOrvDialog* FindDialog(const std::u16string& name, int32_t& index) const;
  bool HasPausingDialog() const;
  int32_t DialogCount() const { return dialogs_->Count(); }
  TOrvDialog* Dialog(int32_t index) const { return static_cast<TOrvDialog*>(dialogs_->GetItem(index)); }
  bool DialogClosing() const { return closing_; }
  // 0 without a panel, 2 with the mouse over it, else 1 unless idle.
  int32_t PanelState();
  // The panel or a dialog fade needs further frames.
  bool NeedsFrames();

  void BarPictureChanged(TImage* image, const TPictureParams& params, const TRect& rect, int32_t& itemIndex);
  void PopupPictureChanged(TImage* image, const TPictureParams& params, const TRect& rect, int32_t& itemIndex);

  // The engine hides the panel while it captures a picture.
  bool CaptureHidden;

  TCustomNavPanel* Panel() const { return panel_; }
  TMouseMoveDetector* MoveDetector() const { return moveDetector_; }
  const std::vector<TOverlayItem>& Items() const { return items_; }
  int32_t LogoIndex() const { return logoIndex_; }
  TRect ShowRect() const { return showRect_; }
  TSize ViewSize() const { return viewSize_; }
  TRect BarRect() const { return barRect_; }
  float PanelOpacity() const { return panelOpacity_; }
  bool PanelHidden() const { return panelHidden_; }
  TSysBitmap* LogoLut() const { return logoLut_; }

 protected:
  void Dispose() override;

 private:
  TThirdSlide();
  void ReadPanelOptions();
  void CreateNavPanel();
  // A panel whose skin failed is released with its pictures.
  void DropPanel();
  void PlacePanel();
  void AddLogo(TFileAccessor* accessor, TColorProfile* outputProfile);
  int32_t AppendItem(TImage* image, const TPictureParams& params, const TRect& rect);
  void UpdateItem(int32_t index, TImage* image, const TRect& rect);
  void PictureChanged(TImage* image, const TPictureParams& params, const TRect& rect, int32_t& itemIndex,
                      int32_t& overlayIndex);
  bool IsPanelItem(int32_t index) const;
  void SetPanelOpacity(float opacity);
  TView3D CenteredView(const TView3D& saved, float w, float h) const;
  TView3D WindowView(const TView3D& saved) const;

  bool panelInWindow_;
  TRect showRect_;
  TSize windowSize_;
  TRootItem* rootItem_;
  TIniFile* tree_;
  TSize viewSize_;
  TCustomNavPanel* panel_;
  TRect barRect_;
  double duration_;
  double volume_;
  TMouseMoveDetector* moveDetector_;
  TPlayStateMethod playState_;
  TSeekMethod seek_;
  TVolumeMethod volumeHandler_;
  TFileAccessor* accessor_;
  std::vector<TOverlayItem> items_;
  bool autoHide_;
  int32_t fadeOut_, fadeIn_;
  float panelOpacity_;
  bool panelHidden_;
  uint32_t fadeStart_, fadeEnd_;
  int32_t barIndex_, popupIndex_, logoIndex_;
  TSysBitmap* logoLut_;
  TColorGradeWrapper* gradeWrapper_;
  TList* dialogs_;
  bool closing_;
  bool restart_;
  uint32_t dialogStart_, dialogEnd_;
  int32_t currentDialog_;
  float currentTarget_;
  bool videoExit_;
  float viewScale_;
  bool useVideoScale_;
  double panelOffset_;
  int32_t panelAlignment_;
  std::u16string skinFile_;
  bool mouseOverPanel_;
};

}  // namespace cv
