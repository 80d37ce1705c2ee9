// Plays a show as the player opens it (locator, show source, accessor, slide
// loader, music player on the manual sound device, engine, overlay),
// headless on the software device, with every clock stepped here: the frame
// the engine draws at an exact play time can be read back. The showframes
// tool, the engine tests and the frame benchmark build on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cvOrvEngine2.h"
#include "render3d/DXWindows.h"
#include "show/cvOrvLoader2.h"

namespace cv::showframes {

// A picture as 0xAARRGGBB, rows top down.
struct TFramePixels {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint32_t> Data;
  uint32_t At(int32_t x, int32_t y) const { return Data[size_t(y) * size_t(Width) + size_t(x)]; }
};

// Writes 8-bit RGB; false when the file cannot be written.
bool WriteRgbPng(const std::string& path, const TFramePixels& pixels);

// The largest step of at most kMaxStepMs that divides every time given,
// so that the clock meets each of them exactly and advances evenly.
double ChooseStep(const std::vector<double>& times);

class TShowPlayer {
 public:
  static constexpr double kMaxStepMs = 10;
  // Rounds without the clock before a show must have started.
  static constexpr int32_t kStartRounds = 4000;

  // One monitor of that size in the monitor model.
  explicit TShowPlayer(TSize monitor);
  ~TShowPlayer();
  TShowPlayer(const TShowPlayer&) = delete;
  TShowPlayer& operator=(const TShowPlayer&) = delete;

  // A packed show or packed executable, or a project file (".orv"). False
  // with the error text when it does not open.
  bool Open(const std::u16string& path, std::u16string& error);
  // Opens a source made by the caller from a locator it keeps.
  void OpenSource(TOrvSource* source);
  // Rounds until the play time reaches t (ms since the show's clock first
  // ran); false when the show never starts.
  bool RunTo(double t);
  // One round: the loader, the posted events, one engine frame, the music
  // player's step, and, once the show started, the clock by one step.
  void Round();
  // Rounds without the clock until the engine has its slides again (after a
  // seek while paused, say).
  void Settle(int32_t rounds);
  TFramePixels Frame();

  void SetStep(double ms) { step_ = ms; }
  // Threaded: the shows opened from now on run their slide loader and music
  // player on their own threads, as the player does, and each round lets
  // them run for a millisecond; the clock is still stepped here.
  void SetThreaded(bool threaded);
  double Step() const { return step_; }
  double PlayTime() const { return playTime_; }
  bool Started() const { return started_; }
  TOrvEngine* Engine() const { return engine_; }
  T3DScreen* Screen() const { return screen_; }
  TSize WindowSize() const { return windowSize_; }
  // Engine events to the viewer seen so far, by kind.
  std::vector<TOrvEventData*> EventsOf(int32_t kind) const;
  int32_t FirstFrames() const { return firstFrames_; }
  int32_t EndedNotices() const { return endedNotices_; }
  // The clock of this player, in ms.
  static double Now();

 private:
  void PlaceWindow(int32_t width, int32_t height, int32_t mode);
  void OnEvent(TCustomOrvEngine* engine, TOrvEventData* event);
  void OnFirstFrame(TCustomOrvEngine* engine);
  void OnPosition(TCustomOrvEngine* engine, int32_t position, int32_t length, bool ended);
  void Pump();

  TSize monitor_{};
  TSize windowSize_{};
  TPostEventListEx* application_ = nullptr;
  TPostEventListEx* previousApplication_ = nullptr;
  TDumbWindow* window_ = nullptr;
  TDrawDevice* device_ = nullptr;
  T3DScreen* screen_ = nullptr;
  TOrvEngine* engine_ = nullptr;
  TOrvShowLocator* locator_ = nullptr;
  std::vector<TOrvEventData*> events_;
  double step_ = 0;
  double playTime_ = 0;
  double mixDue_ = 0;
  bool started_ = false;
  bool threaded_ = false;
  int32_t firstFrames_ = 0;
  int32_t endedNotices_ = 0;
};

}  // namespace cv::showframes
