// The player's window: a drawn form whose only content is the show viewer.
// It opens the show named on the command line, applies the player options
// of its project, maps keys, mouse buttons and the wheel to show actions,
// carries the actions out, hides the cursor when it rests, opens other
// shows in place or nested (a run stack returns to the calling show), and
// decides what happens when the window is to close.
#pragma once

#include <cstdint>
#include <string>

#include "slides/ActionCommands.h"
#include "ui/toolkit/cvFormServices.h"

namespace cv {

class TInputMappingClass;
class TList;
class TMouseMonitor;
class TOrvShowViewer;
class TOrvSource;
class TSysBitmap;

inline constexpr char16_t kMainUnit[] = u"MainUnit";
inline constexpr const char16_t* kDefaultCaption = u"OrvViewer v5.6";
inline constexpr const char16_t* kCantLoadProjectText = u"Can`t Load .orv File";
inline constexpr const char16_t* kCantLoadShowText = u"Can`t Load Show";
inline constexpr const char16_t* kShowNotFoundText = u"OrvShow File not Found:";
inline constexpr const char16_t* kNotAShowText = u"Not OrvShow Executable File or File Corrupted:";
inline constexpr const char16_t* kVersionMismatchText = u"OrvShow ExeFile Version Mismatch:";
inline constexpr const char16_t* kNoSlidesText = u"No Slides in Presentation";
// Clicks this soon after the window was made do nothing.
constexpr int32_t kMouseStartDelayMs = 1000;
constexpr int32_t kWheelStepMs = 700;
// "Previous slide" this soon after a slide's content began goes one
// slide further back.
constexpr int32_t kPreviousSlideGraceMs = 500;
constexpr int32_t kMinFormWidth = 320;
constexpr int32_t kMinFormHeight = 180;
// The move that tells the viewer the mouse left the form.
constexpr int32_t kMouseOutside = 2147483647;

class TRunStackItem : public TRefObject {
 public:
  explicit TRunStackItem(std::u16string commandLine) : CommandLine(std::move(commandLine)) {}
  std::u16string CommandLine;
};

class TMainForm : public TFormComponent {
 public:
  explicit TMainForm(TFrameControl* owner);

  bool OpenFromCommandLine();
  bool OpenShow(const std::u16string& name, bool isPackedShow, int32_t start, bool startIsTime);
  // True when the action was handled.
  bool ExecuteAction(const TOrvActionInfo& action);
  bool CloseQuery(TFormServices* services);
  void HandleKey(uint32_t shift, uint16_t key, int32_t kind);
  // Keys that the form's other child controls left unhandled; the viewer's
  // own keys reached HandleKey through its OnKey already.
  void ChildKeyEvent(TKeyboardData* key) override;

  // Slide times over the running show, in ms; positions are worked out in
  // 64 bits and handed on saturated.
  int32_t SlideStartTime(int32_t index);
  int32_t NextSlideTime(int32_t time, bool paused);
  int32_t PrevSlideTime(int32_t time);
  int32_t FindSlideByName(const std::u16string& name);
  int32_t CurrentSlideIndex();
  bool IsPastLastSlide(int32_t index);

  TOrvShowViewer* Viewer;
  TMouseMonitor* MouseMonitor;
  TInputMappingClass* InputMapping;
  bool WheelEnabled;
  std::u16string ArgumentShowName;
  std::u16string ShowFile;
  std::u16string ShowFolder;
  std::u16string ShowVersion;
  bool FromFilename;
  bool EndedCloses;
  bool Closing;
  bool InAction;
  TList* RunStack;
  bool Startup;
  bool InClose;
  uint32_t StartTime;
  bool SavedPause;
  // The cursor kind the viewer shows: -1 none, 0 arrow, 4 pointing hand.
  int32_t CursorKind;

 protected:
  void Dispose() override;

 private:
  TOrvSource* Source();
  bool OpenAnotherShow(const std::u16string& commandLine, bool returnHere);
  bool ReopenFromRunStack();
  void AskToClose();
  void ReleaseHold();
  void SetCursor(int32_t kind);
  void UpdateCursor();
  void OnViewerMouse(TOrvShowViewer* viewer, uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t event);
  void OnViewerWheel(TOrvShowViewer* viewer, uint32_t shift, int32_t x, int32_t y, int32_t delta);
  void OnViewerKey(TOrvShowViewer* viewer, uint32_t shift, uint16_t& key, int32_t kind);
  void OnViewerPosition(TOrvShowViewer* viewer, int32_t positionMs, bool ended);
  void OnViewerAction(TOrvShowViewer* viewer, const TOrvActionInfo& action);
  void OnViewerPicture(TOrvShowViewer* viewer, TSysBitmap* picture);
  void OnMouseEnterLeave(TMouseMonitor* monitor);
  void OnIdleChanged(TMouseMonitor* monitor);
  void OnPoll(TMouseMonitor* monitor);
  void OnActivation(TMouseMonitor* monitor, int32_t on, void* parameter);
};

// A drawn main window with its TMainForm; the form is borrowed from the
// window's root control.
TMainForm* CreateMainForm();

}  // namespace cv
