/*
 * Keeps the timing that drawable transitions share, and two process-wide hooks for the makers of
 * filters and effecters. Setup must run before SetTime, which clamps to the Duration stored there.
 */
#include "render3d/cvDrawFilter.h"

#include <atomic>

namespace cv {

namespace {

std::atomic<TTransitionFilterMaker> transitionFilterMaker{nullptr};
std::atomic<TEffecterMaker> effecterMaker{nullptr};

}  // namespace

void TDrawFilter::Setup(const TRect& rect, float duration, float edgeWidth) {
  Rect = rect;
  EdgeWidth = edgeWidth;
  Duration = duration;
  // A duration of 4 gives 0.25; a zero duration gives 0 and avoids the division.
  InvDuration = duration == 0 ? 0.0 : 1.0 / duration;
  Time = 0;
}

void TDrawFilter::SetTime(float time) {
  Time = time;
  // A time that is not a number starts the transition.
  if (!(Time >= 0)) Time = 0;
  if (Time > Duration) Time = Duration;
}

TTransitionFilterMaker SetTransitionFilterMaker(TTransitionFilterMaker maker) {
  return transitionFilterMaker.exchange(maker);
}

TDrawFilter* MakeTransitionFilter(const TRect& rect, TRefObject* effect, double duration, float softness,
                                  TDrawItem* node) {
  // Read once, so the pointer tested is the pointer called even if another thread exchanges the
  // maker in between.
  TTransitionFilterMaker maker = transitionFilterMaker.load();
  return maker ? maker(rect, effect, duration, softness, node) : nullptr;
}

TEffecterMaker SetEffecterMaker(TEffecterMaker maker) { return effecterMaker.exchange(maker); }

TCustomD3DEffecter* MakeEffecter(T3DScreen* screen, TRenderTargetManager* fullPool) {
  TEffecterMaker maker = effecterMaker.load();
  return maker ? maker(screen, fullPool) : nullptr;
}

}  // namespace cv
