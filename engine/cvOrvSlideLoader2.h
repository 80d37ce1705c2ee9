// The slide loader builds the slides of the open show ahead of the show time
// on a worker: every 10 ms it hands the current time to the slide cache,
// which builds at most one missing slide per round, and posts a copy of the
// held containers to the user-interface thread whenever they change. It
// holds the show's timing record, which the engine sets every frame, and
// the window options that give the window mode of engine event 17.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/cvAppPostman.h"
#include "core/cvMethod.h"
#include "slides/cvOrvSlideUtils3.h"
#include "slides/cvOrvTimings2.h"

namespace cv {

inline constexpr char16_t kSlideLoaderUnit[] = u"cvOrvSlideLoader2";

class TOrvDrawController;
class TOrvSlideLoader;

// A small list of draw containers handed from the loader to the engine,
// one reference held on each.
class TSlidesCache : public TRefObject {
 public:
  static constexpr int32_t kMaxItems = 3;

  explicit TSlidesCache(TOrvSlideLoader* owner) : Owner(owner) {}

  int32_t Count;
  TDrawContainer* Items[kMaxItems];
  // Borrowed: the engine checks it.
  TOrvSlideLoader* Owner;

  // Empties the list without releasing, then takes the first min(n, high + 1)
  // containers that are not nil; more than three is an assertion failure.
  void Assign(TDrawContainer* const* containers, int32_t high, int32_t n, bool addReference);
  void TakeFrom(TSlidesCache* other, bool addReference);
  // Releases from the last to the first.
  void Clear();
  void ClearNoRelease();
  // Nil outside 0 .. Count - 1.
  TDrawContainer* Item(int32_t index) const;
  // A held slide is fully shown at t, or t lies in a transition between two.
  bool Covers(double t) const;

 protected:
  void Dispose() override;
};

// 0 for a nil list.
int32_t SlidesCount(const TSlidesCache* list);

using TSlidesReadyMethod = TMethod<void(TSlidesCache* slides)>;

class TOrvSlideLoader : public TAppPostMonitor {
 public:
  static constexpr int32_t kSlidesReadyMessage = 1;
  static constexpr uint32_t kRoundMs = 10;
  static constexpr int32_t kMinWindowSide = 10;

  // Source, OnSlidesReady and the draw controller are asserted. Without
  // startWorker nothing runs until the caller steps RunRound itself.
  TOrvSlideLoader(TOrvSource* source, bool ownsSource, TOrvDrawController* drawController, TOrvSlideHost* host,
                  const TSlidePrepareMethod& prepare, const TSlidesReadyMethod& onSlidesReady, double startTime,
                  int32_t windowCount, bool startWorker = true);

  // One round of the worker without its sleep: the window size, the
  // queued image tasks of a stepped loader, then the cache. False once
  // termination was requested.
  bool RunRound();
  void UpdateWindowSize();

  double GetTime() const { return LoaderTiming->GetTime(); }
  void SetTime(double t) { LoaderTiming->Time.store(t, std::memory_order_relaxed); }
  // 0 full screen, 1 framed window, 2 frameless window.
  int32_t WindowMode() const;

  TOrvSource* Source;
  bool OwnsSource;
  TOrvDrawController* DrawController;
  TIniFile* Project;
  TSlideCache* SlideCache;
  TSlideProducer* Producer;
  int32_t RequiredCount;
  TSlidesReadyMethod OnSlidesReady;
  int32_t FullScreen;
  bool Framed;
  std::atomic<bool> Cover;
  TTiming* LoaderTiming;
  // The host's image-task worker has no thread of its own: each round runs
  // what is queued on it.
  bool SteppedImageTasks;

  void HandleMessage(int32_t code, TRefObject* data) override;

 protected:
  void Execute() override;
  void Dispose() override;

 private:
  void SlidesChanged(TSlideCache* cache, TDrawContainer* const* containers, int32_t count);
};

}  // namespace cv
