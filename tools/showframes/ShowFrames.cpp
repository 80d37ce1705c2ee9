#include "tools/showframes/ShowFrames.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <numeric>
#include <thread>
#include <utility>

#include "core/SysLock.h"
#include "core/cvEventList.h"
#include "core/cvMonitors.h"
#include "core/cxExceptions.h"
#include "core/cxStringUtils.h"
#include "engine/MainUnit.h"
#include "engine/cvOrvEngineUtils2.h"
#include "imaging/SysBitmap.h"
#include "music/cvOrvMusicLoader2.h"
#include "music/cvOrvMusicPlayer2.h"
#include "render3d/Dev3DCore.h"
#include "slides/cvOrvSource2.h"
#include "winport/dsound/dsound_testing.h"
#include "winport/user32/user32_monitors.h"

namespace cv::showframes {

namespace {

// The clock every time source of the process reads while a player lives:
// the tick count, the 64-bit count and the music players' clock.
std::atomic<double> clockMs{1000000.0};

uint32_t ReadClock() { return static_cast<uint32_t>(static_cast<uint64_t>(clockMs.load())); }
double ReadMusicClock() { return clockMs.load(); }
// The present pacing waits for the display; here the clock is ours.
void NoScreenSleep(uint32_t) {}

constexpr double kFramesPerMs = 44.1;
constexpr uint32_t kWorkersDoneWaitMs = 60000;

// The application's posted events, run by Pump on this thread.
class TQueuedApplication : public TPostEventListEx {
 public:
  TQueuedApplication() : TPostEventListEx(1024, 1) {}
  bool SignalOwner(int32_t postNumber) override {
    std::lock_guard<std::mutex> guard(lock_);
    numbers_.push_back(postNumber);
    return true;
  }
  bool IsOwnerThread() override { return true; }
  void Pump() {
    for (;;) {
      int32_t number;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (numbers_.empty()) return;
        number = numbers_.front();
        numbers_.pop_front();
      }
      ProcessPosted(number);
    }
  }

 private:
  std::mutex lock_;
  std::deque<int32_t> numbers_;
};

// One list for the process: the postman binds its delivery to the first
// application list it meets and keeps it.
TQueuedApplication* ProcessApplication() {
  // Released when the process ends, after every player.
  static TRef<TQueuedApplication> application = TRef<TQueuedApplication>::Adopt(New<TQueuedApplication>());
  return application.Get();
}

bool EndsWithOrv(const std::u16string& path) {
  return path.size() >= 4 && UpperCaseW(path.substr(path.size() - 4)) == u".ORV";
}

}  // namespace

bool WriteRgbPng(const std::string& path, const TFramePixels& pixels) {
  std::vector<uint8_t> rgb(size_t(pixels.Width) * size_t(pixels.Height) * 3);
  for (size_t i = 0; i < pixels.Data.size(); ++i) {
    const uint32_t c = pixels.Data[i];
    rgb[i * 3] = uint8_t(c >> 16);
    rgb[i * 3 + 1] = uint8_t(c >> 8);
    rgb[i * 3 + 2] = uint8_t(c);
  }
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = uint32_t(pixels.Width);
  image.height = uint32_t(pixels.Height);
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

double ChooseStep(const std::vector<double>& times) {
  int64_t g = 0;
  for (double t : times) {
    if (!std::isfinite(t)) continue;
    const int64_t v = std::llabs(std::llround(t));
    g = std::gcd(g, v);
  }
  if (g == 0) return TShowPlayer::kMaxStepMs;
  for (int64_t s = int64_t(TShowPlayer::kMaxStepMs); s >= 1; --s)
    if (g % s == 0) return double(s);
  return 1;
}

double TShowPlayer::Now() { return clockMs.load(); }

TShowPlayer::TShowPlayer(TSize monitor) : monitor_(monitor) {
  step_ = kMaxStepMs;
  winport::MonitorModel model{};
  model.bounds = {0, 0, monitor.cx, monitor.cy};
  model.work = model.bounds;
  model.refreshHz = 60;
  model.bitsPerPixel = 24;
  model.dpiX = model.dpiY = 96;
  winport::SetMonitorModel({model});
  winport::dsound::UseManualDevice(true);
  SetMsClockSource(&ReadClock);
  SetMusicClockSource(&ReadMusicClock);
  SetScreenSleep(&NoScreenSleep);
  previousApplication_ = GetApplicationEvents();
  application_ = ProcessApplication();
  SetApplicationEvents(application_);
  window_ = New<TDumbWindow>();
  windowSize_ = monitor;
  window_->SetBoundsHidden({0, 0, monitor.cx, monitor.cy});
  device_ = New<TDrawDevice>(window_->Handle());
  device_->SetBounds({0, 0, monitor.cx, monitor.cy}, {0, 0}, false);
  screen_ = New<T3DScreen>();
  screen_->AssignDevice(device_);
  engine_ = New<TOrvEngine>(screen_, false);
  engine_->SetSteppedWorkers(true);
  engine_->OnEvent = TOrvEngineEventMethod::Of<&TShowPlayer::OnEvent>(this);
  engine_->OnFirstFrame = TOrvFirstFrameMethod::Of<&TShowPlayer::OnFirstFrame>(this);
  engine_->OnPosition = TOrvPositionMethod::Of<&TShowPlayer::OnPosition>(this);
  engine_->DrawController()->SetWindowRect({0, 0, monitor.cx, monitor.cy});
}

TShowPlayer::~TShowPlayer() {
  // The engine waits for its disposal thread, which waits for the sound
  // track's channels to fade out: a fade is mixed on the manual device and
  // ends by this player's clock, so both go on here, at their own rate,
  // until the engine is gone. Standing still they would hold it for ever.
  std::atomic<bool> disposed{false};
  std::thread ticker([&disposed] {
    while (!disposed.load()) {
      clockMs.store(clockMs.load() + 1);
      winport::dsound::MixManualDevice(nullptr, static_cast<uint32_t>(kFramesPerMs));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  cv::Free(std::exchange(engine_, nullptr));
  disposed.store(true);
  ticker.join();
  Pump();
  for (TOrvEventData* e : events_) e->Free();
  events_.clear();
  // The current locator comes with a reference of its own.
  TOrvShowLocator* current = GetCurrentShowLocator();
  if (locator_ && current == locator_) SetCurrentShowLocator(nullptr);
  cv::Free(current);
  cv::Free(std::exchange(locator_, nullptr));
  cv::Free(std::exchange(screen_, nullptr));
  cv::Free(std::exchange(device_, nullptr));
  cv::Free(std::exchange(window_, nullptr));
  // The decoders of the show's clips end on their own threads after their
  // extractors went and close their files then: they must be done before
  // the process ends and the file layer goes.
  WaitActiveThreadsDone(kWorkersDoneWaitMs);
  SetApplicationEvents(previousApplication_);
  application_ = nullptr;
  SetScreenSleep(nullptr);
  SetMusicClockSource(nullptr);
  SetMsClockSource(nullptr);
}

void TShowPlayer::Pump() { static_cast<TQueuedApplication*>(application_)->Pump(); }

bool TShowPlayer::Open(const std::u16string& path, std::u16string& error) {
  // The player's box texts: a show it cannot open, or whose project it
  // refuses, ends it with status 1, and so it ends this tool.
  TOrvShowLocator* locator = nullptr;
  try {
    if (EndsWithOrv(path)) {
      locator = OpenProjectShow(path);
      if (!locator) error = u"The project cannot be opened: " + path;
    } else {
      locator = OpenPackedShow(path, error);
      if (!locator && error.empty()) error = kCantLoadShowText;
    }
    if (!locator) return false;
    ApplyShowColorManagement(locator);
    auto* source = dynamic_cast<TOrvSource*>(locator->GetSource());
    if (!source) {
      error = kPackedShowOpenErrorText;
      locator->Free();
      return false;
    }
    if (source->GetSlideCount() < 1) {
      error = kNoSlidesText;
      locator->Free();
      return false;
    }
    cv::Free(std::exchange(locator_, locator));
    SetCurrentShowLocator(locator);
    cv::AddRef(source);
    OpenSource(source);
  } catch (const Exception& e) {
    error = e.Message();
    if (locator != locator_) cv::Free(locator);
    return false;
  }
  return true;
}

void TShowPlayer::OpenSource(TOrvSource* source) {
  started_ = false;
  playTime_ = 0;
  // The window the viewer places before the show opens, which the frames
  // then fill.
  const TShowWindowRequest request = ShowWindowOfProject(source->GetTree());
  PlaceWindow(request.Width, request.Height, request.Mode);
  engine_->Open(source, 0);
  Pump();
}

void TShowPlayer::PlaceWindow(int32_t width, int32_t height, int32_t mode) {
  const TShowWindowPlacement placement = PlaceShowWindowIn({0, 0, monitor_.cx, monitor_.cy}, width, height, mode, {0, 0});
  const TSize size{placement.Bounds.Right - placement.Bounds.Left, placement.Bounds.Bottom - placement.Bounds.Top};
  if (size.cx <= 0 || size.cy <= 0) return;
  if (size.cx != windowSize_.cx || size.cy != windowSize_.cy) {
    windowSize_ = size;
    window_->SetBoundsHidden({placement.Bounds.Left, placement.Bounds.Top, placement.Bounds.Right,
                              placement.Bounds.Bottom});
    device_->SetBounds({0, 0, size.cx, size.cy}, {0, 0}, false);
    screen_->AssignDevice(device_);
  }
  engine_->DrawController()->SetWindowRect({0, 0, size.cx, size.cy});
  engine_->DrawController()->InitDrawer();
  if (TThirdSlide* overlay = engine_->Overlay()) overlay->SetWindowSize(size);
}

void TShowPlayer::OnEvent(TCustomOrvEngine*, TOrvEventData* event) {
  cv::AddRef(event);
  events_.push_back(event);
  if (event->Kind == kEngineWindowSize && event->Values.size() >= 3)
    PlaceWindow(event->Values[0], event->Values[1], event->Values[2]);
}

void TShowPlayer::OnFirstFrame(TCustomOrvEngine*) { ++firstFrames_; }

void TShowPlayer::OnPosition(TCustomOrvEngine*, int32_t, int32_t, bool ended) {
  if (ended) ++endedNotices_;
}

std::vector<TOrvEventData*> TShowPlayer::EventsOf(int32_t kind) const {
  std::vector<TOrvEventData*> out;
  for (TOrvEventData* e : events_)
    if (e->Kind == kind) out.push_back(e);
  return out;
}

void TShowPlayer::Round() {
  if (started_) {
    clockMs.store(clockMs.load() + step_);
    playTime_ += step_;
    mixDue_ += step_ * kFramesPerMs;
    // A far step (days of show time) is more frames than one mix takes.
    const double whole = std::floor(mixDue_);
    uint64_t frames = whole >= 0x1p64 ? UINT64_MAX : whole > 0 ? static_cast<uint64_t>(whole) : 0;
    mixDue_ -= whole;
    while (frames > 0) {
      const auto part = static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX));
      winport::dsound::MixManualDevice(nullptr, part);
      frames -= part;
    }
  }
  Settle(1);
  if (!started_ && engine_->Active()) started_ = true;
}

void TShowPlayer::SetThreaded(bool threaded) {
  threaded_ = threaded;
  engine_->SetSteppedWorkers(!threaded);
}

void TShowPlayer::Settle(int32_t rounds) {
  for (int32_t i = 0; i < rounds; ++i) {
    if (threaded_) {
      SleepMs(1);
      Pump();
      engine_->Frame(false);
      Pump();
      continue;
    }
    if (TOrvSlideLoader* loader = engine_->Loader()) loader->RunRound();
    Pump();
    engine_->Frame(false);
    Pump();
    // After the frame: a start the frame asked for is taken before the clock
    // moves, so the clock advances evenly from the first running frame on.
    if (TOrvMusicPlayer* player = engine_->MusicPlayer()) {
      player->RunStep();
      player->Loader()->RunEvents();
    }
  }
}

bool TShowPlayer::RunTo(double t) {
  int32_t idle = 0;
  while (!started_) {
    Round();
    if (++idle > kStartRounds) return false;
  }
  while (playTime_ + step_ / 2 < t) Round();
  return true;
}

TFramePixels TShowPlayer::Frame() {
  TFramePixels p;
  T3DSurface* back = nullptr;
  if (!screen_->renderer || !screen_->renderer->GetBackBuffer(back)) return p;
  const TSize size = back->GetSize();
  TSysBitmap* bitmap = CreateSysBitmap(size.cx, size.cy, A8R8G8B8);
  if (back->CopyToBitmap(bitmap)) {
    p.Width = size.cx;
    p.Height = size.cy;
    for (int32_t y = 0; y < size.cy; ++y) {
      auto* row = reinterpret_cast<const uint32_t*>(bitmap->ScanLines[size_t(y)]);
      p.Data.insert(p.Data.end(), row, row + size.cx);
    }
  }
  bitmap->Free();
  return p;
}

}  // namespace cv::showframes
