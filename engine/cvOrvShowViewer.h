// The drawn control that fills the player's window and shows the show: it
// owns the engine, turns the engine's events into calls of its handlers,
// passes mouse and key input up, and drives the frames (the play animator
// while the show plays, ordinary paints and animation ticks while paused).
#pragma once

#include <cstdint>
#include <string>

#include "core/cvMethod.h"
#include "engine/cvFrame3DPanel.h"
#include "slides/ActionCommands.h"

namespace cv {

class TCustomOrvEngine;
class TFileAccessor;
class TIniFile;
class TOrvEngine;
class TOrvEventData;
class TSysBitmap;

inline constexpr char16_t kShowViewerUnit[] = u"cvOrvShowViewer";

class TOrvShowViewer;
using TViewerMouseMethod =
    TMethod<void(TOrvShowViewer* viewer, uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t event)>;
using TViewerWheelMethod = TMethod<void(TOrvShowViewer* viewer, uint32_t shift, int32_t x, int32_t y, int32_t delta)>;
// Setting the key to 0 consumes it.
using TViewerKeyMethod = TMethod<void(TOrvShowViewer* viewer, uint32_t shift, uint16_t& key, int32_t kind)>;
using TViewerPositionMethod = TMethod<void(TOrvShowViewer* viewer, int32_t positionMs, bool ended)>;
using TViewerActionMethod = TMethod<void(TOrvShowViewer* viewer, const TOrvActionInfo& action)>;
using TViewerPictureMethod = TMethod<void(TOrvShowViewer* viewer, TSysBitmap* picture)>;

class TOrvShowViewer : public TFrame3DPanel {
 public:
  explicit TOrvShowViewer(TFrameControl* owner);

  // Makes the engine on the first call; the engine gets copies of the
  // accessor and the tree.
  void OpenShow(TFileAccessor* accessor, TIniFile* tree, int32_t timeMs);
  void SetPause(bool paused);
  // Negative times are ignored.
  void SetPosition(int32_t ms);
  void SetPositionAndPause(int32_t ms, bool paused);
  void HandleMouse(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t event,
                   const TOrvActionInfo& fallback);
  void CapturePicture();
  void RequestHelp();
  void CloseDialog();
  void KeepAnimating();
  void UpdateLayout();
  // Called with the project copy before the engine opens it.
  virtual void ProjectOpening(TIniFile* /*copy*/) {}

  void MouseEvent(TMouseEx* mouse) override;
  void Resized() override;
  void Animate() override;
  void KeyEvent(TKeyboardData* key) override;
  void DrawScene(T3DScreen* screen, const TRect& rect) override;

  TOrvEngine* Engine;
  bool InAnimatorTick;
  TPlayAnimator* PlayAnimator;
  bool Paused;
  int32_t Position;
  int32_t Length;
  int32_t Cursor;
  TViewerMouseMethod OnMouse;
  TViewerWheelMethod OnWheel;
  TViewerKeyMethod OnKey;
  TViewerPositionMethod OnPosition;
  TViewerActionMethod OnAction;
  TViewerPictureMethod OnPicture;
  // The key record OnKey saw and left to the rest of the key handling; the
  // main form's child-key handler takes it from here so that a key is not
  // carried out twice.
  TKeyboardData* KeyPassedOn;

 protected:
  void Dispose() override;

 private:
  void CreateEngine(TIniFile* project);
  void PostToEngine(uint32_t id);
  void PlaceWindow(int32_t width, int32_t height, int32_t mode);
  void AnimatorTick(double animationTime, bool stopped);
  void EnginePaused(TOrvEngine* engine);
  void EngineFirstFrame(TCustomOrvEngine* engine);
  void EnginePosition(TCustomOrvEngine* engine, int32_t positionMs, int32_t lengthMs, bool ended);
  void EngineEvent(TCustomOrvEngine* engine, TOrvEventData* event);
};

}  // namespace cv
