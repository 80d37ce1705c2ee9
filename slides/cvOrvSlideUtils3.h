// Slide production: the producer turns a slide index of the show source
// into a ready slide with its incoming transition, wrapped with its place in
// time into a draw container; it builds dialog slides and the slides of
// slide-made transitions and computes where the slide sits in a window. The
// slide cache keeps the containers of the current slide and the next ones
// for the slide loader, building at most one per call.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/cvMethod.h"
#include "effects/cvOrvTypes2.h"
#include "slides/cvOrvObjects4.h"
#include "slides/cvOrvSource2.h"
#include "slides/cvOrvTimings2.h"

namespace cv {

inline constexpr char16_t kSlideUtilsUnit[] = u"cvOrvSlideUtils3";

// A slide with its timing: the span of its index shifted into its
// repetition of the show.
class TDrawContainer : public TRefObject {
 public:
  // One reference held; the loader's current show time.
  TTiming* timing;
  // Owned; nil when the slide's section does not exist.
  TOrvSlide* slide;
  TSlideSpan span;
  // Repetition number x show length.
  double timeOffset;
  // Borrowed from the slide.
  TOrvFilter* filter;
  // As asked: it counts on through repetitions; -1 is the time before the
  // first slide.
  int32_t index;

  // The slide's time t - time offset (recursive) and the filter's time
  // since the span's start.
  void SetTime(double t);
  double ShowTime() const { return timing ? timing->GetTime() : 0; }

 protected:
  void Dispose() override;
};

class TSlideProducer : public TRefObject {
 public:
  // The aspect used when the window height or the show size gives none.
  static constexpr double kDefaultAspect = 1.333333333;
  // Project versions below this take the aspect from the window.
  static constexpr int32_t kCurrentMinorVersion = 13;
  // A count of custom dialogs from the project is looked through this far.
  static constexpr int32_t kMaxCustomDialogs = 4096;
  // The highest slide index a window search reaches.
  static constexpr int32_t kNoSlideIndex = 2147483646;

  // The source is asserted. Without a host the producer makes one and owns
  // it.
  TSlideProducer(TOrvSource* source, bool ownsSource, TOrvSlideHost::TEffectResourceProc effectResource,
                 TOrvSlideHost* host);

  // Called by the loader's worker; the user-interface thread reads the
  // results through the producer's lock.
  void SetWindowSize(TSize window, float scaleX, float scaleY, bool cover);
  // The slide's rectangle in a window of that size (always the show's
  // aspect, never the fixed-size rule); (0, 0, 0, 0) when nothing remains.
  TRect GetSlideRect(TSize window);
  // The same with the stored window size and slide size.
  TRect GetWindowSlideRect();
  // The caller owns the container.
  TDrawContainer* BuildContainer(int32_t index);
  // Nil when the dialog's section does not exist.
  TOrvDialog* CreateDialog(const std::u16string& name);
  // The slide of a slide-made transition; nil for a nil section.
  TOrvSlide* CreateEffectSlide(TIniList* section);
  bool IsCover();
  void SetShowSize(TSize size);
  // One reference taken.
  void SetCurrentTiming(TTiming* timing);
  // The first and the second index of the slides visible at t.
  void FindSlideWindow(double t, int32_t& first, int32_t& second);
  TOrvSlide* CreateSlide(int32_t index, int32_t instance);
  TSlideSpan GetSpan(int32_t index);

  // The host's callbacks.
  TSize GetSlidePixelSize();
  TIniList* FindProjectSection(std::u16string_view name);

  TSize GetWindowSize();
  TSize GetSlideSize();
  TSize GetShowSize();
  bool IsFixedSize() const { return fixedSize_; }
  TOrvSource* Source() const { return source_; }
  TOrvSlideHost* Host() const { return host_; }

 protected:
  void Dispose() override;

 private:
  // Computes the slide size of a window under the lock.
  TSize ComputeSlideSize(TSize window, double aspect, bool fixedRule);
  double WindowAspect(TSize window);
  void SetSlideScale(TOrvSlide* slide);

  TOrvSource* source_;
  bool ownsSource_;
  bool ownsHost_;
  TSize window_;
  float scaleX_, scaleY_;
  double aspect_;
  bool cover_;
  float centreX_, centreY_;
  TSize slideSize_;
  TSize showSize_;
  bool fixedSize_;
  int32_t windowHint_;
  TOrvSlideHost* host_;
  TTiming* currentTiming_;
  TCriticalSection* lock_;
};

class TSlideCache;

using TSlidePrepareMethod = TMethod<void(TSlideCache* cache, TDrawContainer* container)>;
using TSlidesChangeMethod = TMethod<void(TSlideCache* cache, TDrawContainer* const* containers, int32_t count)>;

class TSlideCache : public TRefObject {
 public:
  static constexpr int32_t kMaxContainers = 3;

  // The producer is asserted and 1 <= window size <= 3.
  TSlideCache(TSlideProducer* producer, bool ownsProducer, int32_t windowSize);

  // Drops the containers outside the window at t (never the last one) and
  // builds the first missing one; true when it built one.
  bool Update(double t);
  void Clear();

  TSlideProducer* Producer() const { return producer_; }
  int32_t Count() const { return count_; }
  TDrawContainer* Item(int32_t index) const;
  int32_t WindowSize() const { return windowSize_; }

  // Called right after a container was built.
  TSlidePrepareMethod OnPrepare;
  // Called after every change with the held containers.
  TSlidesChangeMethod OnChange;

 protected:
  void Dispose() override;

 private:
  void Insert(int32_t position, TDrawContainer* container);
  void Remove(int32_t position);
  void Changed();

  TSlideProducer* producer_;
  bool ownsProducer_;
  int32_t count_;
  TDrawContainer* items_[kMaxContainers];
  int32_t windowSize_;
};

}  // namespace cv
