/*
 * Prepares the slides around the current time and hands them to the engine as short lists. Each
 * round brings the producer's window size up to date, then lets the slide cache work out what the
 * loader's time calls for. A change in the cache is packed into a list with its own references and
 * posted through the message box, so that OnSlidesReady is called from the message handling and
 * not from the loading round. The rounds come from the loader's own thread or, without a worker,
 * from whoever calls RunRound.
 */
#include "engine/cvOrvSlideLoader2.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "core/SysLock.h"
#include "core/cvIni.h"
#include "core/cxExceptions.h"
#include "engine/cvOrvEngineUtils2.h"
#include "show/cvProjectTreeLock.h"
#include "slides/cvOrvObjects4.h"
#include "text/cvOrvTextThread.h"

namespace cv {

namespace {

constexpr int kAssignLine = 130;
constexpr int kSourceLine = 199;
constexpr int kReadyLine = 200;
constexpr int kControllerLine = 201;
constexpr int kUnknownEventLine = 325;

}  // namespace

// ---------------------------------------------------------------------------
// The list handed to the engine

void TSlidesCache::Dispose() {
  Clear();
  TRefObject::Dispose();
}

// Copies up to n entries, with high as the last valid index: n = 3 and high = 1 copies two. Null
// entries are skipped, so the list has no gaps. Earlier items are forgotten without a release, so
// a list that still owns references must be cleared first. Without addReference the list takes
// over the caller's references, since Clear releases them either way.
void TSlidesCache::Assign(TDrawContainer* const* containers, int32_t high, int32_t n, bool addReference) {
  ClearNoRelease();
  const int32_t take = std::min(n, high + 1);
  for (int32_t i = 0; i < take; ++i) {
    TDrawContainer* c = containers[i];
    if (!c) continue;
    if (Count >= kMaxItems) AssertFailure(u"TSlidesCache: more than three slides", kSlideLoaderUnit, kAssignLine);
    if (addReference) cv::AddRef(c);
    Items[Count++] = c;
  }
}

// The other list keeps its items. Without addReference both lists then stand on the same
// references, and one of them has to be emptied with ClearNoRelease.
void TSlidesCache::TakeFrom(TSlidesCache* other, bool addReference) {
  if (!other) {
    ClearNoRelease();
    return;
  }
  Assign(other->Items, other->Count - 1, other->Count, addReference);
}

void TSlidesCache::Clear() {
  // The slot is emptied before the release, so the list never points at a slide that is being
  // destroyed.
  for (int32_t i = Count - 1; i >= 0; --i) cv::Free(std::exchange(Items[i], nullptr));
  Count = 0;
}

void TSlidesCache::ClearNoRelease() {
  for (int32_t i = 0; i < kMaxItems; ++i) Items[i] = nullptr;
  Count = 0;
}

TDrawContainer* TSlidesCache::Item(int32_t index) const {
  return index >= 0 && index < Count ? Items[index] : nullptr;
}

// True when one slide is past its entry and not beyond its End, or when at least two slides are
// present at t, as in a transition from one to the next. A single slide that is still coming in
// does not count as cover, nor does an empty list.
bool TSlidesCache::Covers(double t) const {
  int32_t counted = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const TSlideSpan& s = Items[i]->span;
    if (SlideSpanInEnd(s) <= t && t <= s.End) return true;
    if (s.Start <= t && t <= SlideSpanEnd(s)) ++counted;
  }
  return counted > 1;
}

int32_t SlidesCount(const TSlidesCache* list) { return list ? list->Count : 0; }

// ---------------------------------------------------------------------------
// The loader

TOrvSlideLoader::TOrvSlideLoader(TOrvSource* source, bool ownsSource, TOrvDrawController* drawController,
                                 TOrvSlideHost* host, const TSlidePrepareMethod& prepare,
                                 const TSlidesReadyMethod& onSlidesReady, double startTime, int32_t windowCount,
                                 bool startWorker) {
  if (!source) AssertFailure(u"TOrvSlideLoader: no source", kSlideLoaderUnit, kSourceLine);
  if (!onSlidesReady.Assigned()) AssertFailure(u"TOrvSlideLoader: no OnSlidesReady", kSlideLoaderUnit, kReadyLine);
  if (!drawController) AssertFailure(u"TOrvSlideLoader: no DrawController", kSlideLoaderUnit, kControllerLine);
  Source = source;
  OwnsSource = ownsSource;
  DrawController = drawController;
  Project = source->GetTree();
  OnSlidesReady = onSlidesReady;
  LoaderTiming = New<TTiming>(startTime);
  // The producer does not own the source, which stays with the loader, but the slide cache made
  // below does own the producer.
  Producer = New<TSlideProducer>(source, false, TOrvSlideHost::TEffectResourceProc{}, host);
  Producer->SetCurrentTiming(LoaderTiming);
  // Shadows and re-rendered texts of the slides are made off the drawing
  // and the loading thread, on the host's image-task worker.
  Producer->Host()->StartImageTasks(startWorker);
  SteppedImageTasks = !startWorker;
  SlideCache = New<TSlideCache>(Producer, true, windowCount);
  SlideCache->OnPrepare = prepare;
  SlideCache->OnChange = TSlidesChangeMethod::Of<&TOrvSlideLoader::SlidesChanged>(this);
  RequiredCount = SlideCache->WindowSize();
  // The producer needs a window size before the first round builds slides for it.
  UpdateWindowSize();
  {
    TProjectTreeRead scope(Project);
    TIniList* main = FindSection(Project, u"main");
    FullScreen = GetInteger(FindItem(main, u"opt_scr_full"), 1);
    // A frame needs opt_scr_full to be 0 and opt_withoutborder to be explicitly off, since a
    // missing entry counts as borderless.
    Framed = FullScreen == 0 && !ReadBool(main, u"opt_withoutborder", true);
  }
  // The thread starts last, because its rounds use the cache, the timing and the producer set up
  // above.
  if (startWorker) StartThread();
}

void TOrvSlideLoader::Dispose() {
  // Freeing the cache also frees the producer, so that pointer is only cleared. Source and timing
  // follow, because the producer refers to both.
  cv::Free(std::exchange(SlideCache, nullptr));
  Producer = nullptr;
  if (OwnsSource) cv::Free(Source);
  Source = nullptr;
  cv::Free(std::exchange(LoaderTiming, nullptr));
  TAppPostMonitor::Dispose();
}

// With opt_scr_full 1 the mode is 0, with 0 and a border it is 1, and with any other value, such
// as 2, it is 2.
int32_t TOrvSlideLoader::WindowMode() const {
  if (FullScreen == 1) return 0;
  return Framed ? 1 : 2;
}

// Only the size matters here: a window that moved without resizing changes nothing. Sides are
// raised to kMinWindowSide, so an empty rectangle still gives a usable size.
void TOrvSlideLoader::UpdateWindowSize() {
  const TRect r = DrawController->GetWindowRect();
  const TSize size{std::max(r.Right - r.Left, kMinWindowSide), std::max(r.Bottom - r.Top, kMinWindowSide)};
  const TSize current = Producer->GetWindowSize();
  if (size.cx != current.cx || size.cy != current.cy) Producer->SetWindowSize(size, 100.0f, 100.0f, Cover.load());
}

bool TOrvSlideLoader::RunRound() {
  UpdateWindowSize();
  if (TerminateRequested()) return false;
  // Without a worker the pending image tasks are run to the end here, before the cache is updated.
  if (SteppedImageTasks)
    while (Producer->Host()->imageTasks->RunNextTask()) {
    }
  // A slide built follows, as a rule, one dropped: the heap pages that its
  // pictures and buffers freed go back to the system now (a few
  // milliseconds of this thread per slide), instead of staying with the
  // heap until it happens to shrink from its top.
  if (SlideCache->Update(LoaderTiming->GetTime())) malloc_trim(0);
  return !TerminateRequested();
}

void TOrvSlideLoader::Execute() {
  while (!TerminateRequested()) {
    if (!RunRound()) break;
    SleepMs(kRoundMs);
  }
}

void TOrvSlideLoader::SlidesChanged(TSlideCache*, TDrawContainer* const* containers, int32_t count) {
  if (!OnSlidesReady.Assigned()) return;
  auto* list = New<TSlidesCache>(this);
  // The list takes its own references, so the slides stay alive while the message waits, even if
  // the cache drops them meanwhile.
  list->Assign(containers, count - 1, count, true);
  // A closed box (the loader is being replaced) releases the list at once.
  Box()->PostObject(kSlidesReadyMessage, list);
}

void TOrvSlideLoader::HandleMessage(int32_t code, TRefObject* data) {
  if (code != kSlidesReadyMessage)
    AssertFailure(u"-TOrvSlideLoader.PostCallback: Unknown EventID", kSlideLoaderUnit, kUnknownEventLine);
  // Data of another type is ignored, whereas an unknown code is an assertion failure.
  if (auto* list = dynamic_cast<TSlidesCache*>(data)) OnSlidesReady(list);
}

}  // namespace cv
