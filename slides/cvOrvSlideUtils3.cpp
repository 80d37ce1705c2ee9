/*
 * Makes slides, dialogs and transition slides from a show source, sized for a window, and keeps
 * the few slides around the current time built. SetWindowSize stores the slide size under the
 * producer's lock and each new slide copies it through SetSlideScale, so the window is set before
 * slides are made. TSlideCache::Update finds the slide of a time, drops containers outside its
 * window and has BuildContainer make at most one that is missing; that needs a current timing.
 * Indices at or past the slide count mean repetitions of the show, which a container evens out
 * with its time offset.
 */
#include "slides/cvOrvSlideUtils3.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/cvIni.h"
#include "core/cvLog.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxStringUtils.h"
#include "show/cvOrvSlideRandom.h"
#include "show/cvProjectTreeLock.h"
#include "slides/cvOrvObjectProps.h"

namespace cv {

namespace {

constexpr int32_t kDefaultMinorVersion = 13;
constexpr int32_t kDefaultEffectSlideMs = 2000;

// Saturates instead of leaving the conversion undefined.
int32_t RoundToInt32(double value) {
  // Only NaN differs from itself.
  if (!(value == value)) return 0;
  const double r = std::nearbyint(value);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

int32_t RowIndex(std::u16string_view name) {
  for (int32_t row = 0; row < kRowCount; ++row)
    if (name == AnimatedFieldDesk[row].Name) return row;
  return -1;
}

// Sides that are halves in exact arithmetic (562.5 for 1000 x 9 / 16) come
// out a hair off after the divisions; snapped to a millionth they round
// half to even as the rule wants.
constexpr double kSnap = 1e6;

// From 1e9 up the value is left alone; below that the product stays under 1e15, where a double
// still holds whole numbers exactly. For example 562.4999999999 becomes 562.5 and then rounds to
// 562.
double Snapped(double v) { return std::isfinite(v) && std::fabs(v) < 1e9 ? std::nearbyint(v * kSnap) / kSnap : v; }

TSize SizeOf(double w, double h) { return {RoundToInt32(Snapped(w)), RoundToInt32(Snapped(h))}; }

}  // namespace

// ---------------------------------------------------------------------------
// The draw container

void TDrawContainer::SetTime(double t) {
  // The slide runs on the time of a single showing, so the offset of earlier repetitions comes
  // off; the filter counts from the start of the container's span.
  if (slide) slide->Update(t - timeOffset, true);
  if (filter) filter->Time = t - span.Start;
}

void TDrawContainer::Dispose() {
  cv::Free(std::exchange(slide, nullptr));
  // Borrowed from the slide's transition without a reference, so it is only forgotten here.
  filter = nullptr;
  cv::Free(std::exchange(timing, nullptr));
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// The producer

TSlideProducer::TSlideProducer(TOrvSource* source, bool ownsSource, TOrvSlideHost::TEffectResourceProc effectResource,
                               TOrvSlideHost* host) {
  CV_ASSERT(source, u"TSlideProducer: no source", kSlideUtilsUnit);
  lock_ = New<TCriticalSection>();
  source_ = source;
  ownsSource_ = ownsSource;
  scaleX_ = scaleY_ = 100;
  std::u16string buttonPath;
  {
    TProjectTreeRead scope(source->GetTree());
    TIniList* main = source->GetMainSection();
    ReadString(main, buttonPath, u"PathToButtons", u"");
    showSize_.cx = GetInteger(FindItem(main, u"opt_scr_width"), 0);
    showSize_.cy = GetInteger(FindItem(main, u"opt_scr_height"), 0);
    fixedSize_ = ReadBool(main, u"opt_scr_fullfixedsize", false);
  }
  if (host) {
    // A host passed in stays the caller's: ownsHost_ is not set and Dispose leaves it alive.
    host_ = host;
  } else {
    host_ = New<TOrvSlideHost>(source->GetFileAccessor(), false, buttonPath,
                               TOrvSlideHost::TSlideSizeProc::Of<&TSlideProducer::GetSlidePixelSize>(this),
                               TOrvSlideHost::TSectionProc::Of<&TSlideProducer::FindProjectSection>(this),
                               effectResource);
    ownsHost_ = true;
  }
  // These fields are written on a host passed in as well, so a host shared between producers
  // carries the values of the last one constructed.
  host_->slideCount = source->GetSlideCount();
  host_->screenSize = showSize_;
  host_->frameSourceFlags[0] = true;
  host_->frameSourceFlags[1] = true;
}

void TSlideProducer::Dispose() {
  // The host goes before the source: an own host was built on the source's file accessor and calls
  // back into this producer, which reads the source.
  if (ownsHost_) cv::Free(host_);
  host_ = nullptr;
  if (ownsSource_) cv::Free(source_);
  source_ = nullptr;
  cv::Free(std::exchange(currentTiming_, nullptr));
  cv::Free(std::exchange(lock_, nullptr));
  TRefObject::Dispose();
}

double TSlideProducer::WindowAspect(TSize window) {
  double aspect;
  TProjectTreeRead scope(source_->GetTree());
  TIniList* main = source_->GetMainSection();
  // Projects below the current minor version take the window's own aspect unless opt_scr_ratio is
  // there; the others take the aspect of the show size.
  if (GetInteger(FindItem(main, u"MinorVersion"), kDefaultMinorVersion) < kCurrentMinorVersion) {
    aspect = window.cy == 0 ? kDefaultAspect : double(window.cx) / window.cy;
    if (TIniItem* ratio = FindItem(main, u"opt_scr_ratio")) aspect = GetFloat(ratio, aspect);
  } else {
    aspect = (window.cy == 0 || showSize_.cy == 0) ? kDefaultAspect : double(showSize_.cx) / showSize_.cy;
  }
  return aspect;
}

// Fits a slide of the given aspect into the window, or over it with cover_, working in units
// before the percent scale. A 1000 x 800 window at scale 100 and 16:9 starts as 1422.2 x 800;
// fitting multiplies by 0.703 and gives 1000 x 562, covering keeps 1422 x 800. Equal scales cancel
// out: at 50 the window counts as 2000 x 1600, the fit is 2000 x 1125, and halving it gives 1000 x
// 562 again. Unequal scales stretch the slide.
TSize TSlideProducer::ComputeSlideSize(TSize window, double aspect, bool fixedRule) {
  // A fixed show size ignores aspect and scale. Only SetWindowSize asks for this rule.
  if (fixedRule && fixedSize_) return FitSizeNoEnlarge(showSize_, window);
  const double a = double(window.cx) / scaleX_ * 100;
  const double b = double(window.cy) / scaleY_ * 100;
  double cw = b * aspect, ch = b;
  double f;
  // An empty window gives a slide of 0 x 0 instead of a division by zero.
  if (cw == 0 || ch == 0 || a == 0 || b == 0) {
    f = 0;
  } else if (cover_) {
    f = 1.0 / std::min(cw / a, ch / b);
  } else {
    f = std::min(a / cw, b / ch);
  }
  if (std::fabs(f - 1) > 0.00001) {
    cw *= f;
    ch *= f;
  }
  TSize size = SizeOf(cw * scaleX_ / 100, ch * scaleY_ / 100);
  // An odd side grows by one pixel while the window has room: 563 becomes 564 in a window of 800,
  // but 801 stays 801 in a window of 801.
  if ((size.cx & 1) && size.cx < window.cx) ++size.cx;
  if ((size.cy & 1) && size.cy < window.cy) ++size.cy;
  return size;
}

void TSlideProducer::SetWindowSize(TSize window, float scaleX, float scaleY, bool cover) {
  // WindowAspect takes the tree's read lock, so it runs before lock_ is entered and the two are
  // not held together here.
  const double aspect = WindowAspect(window);
  TLockScope<TCriticalSection> guard(lock_);
  scaleX_ = scaleX;
  scaleY_ = scaleY;
  cover_ = cover;
  aspect_ = aspect;
  window_ = window;
  centreX_ = window.cx * 0.5f;
  centreY_ = window.cy * 0.5f;
  slideSize_ = ComputeSlideSize(window, aspect_, true);
}

namespace {

// The visible part of the centred slide. A covering slide 1422 wide in a window of 1000 runs from
// -211 to 1211 and is clipped to 0 to 1000; if nothing is left, the result is all zeros.
TRect CentredRect(TSize window, TSize slide) {
  const int32_t left = RoundToInt32(window.cx / 2.0 - slide.cx * 0.5);
  const int32_t top = RoundToInt32(window.cy / 2.0 - slide.cy * 0.5);
  TRect r{left, top, int32_t(int64_t(left) + slide.cx), int32_t(int64_t(top) + slide.cy)};
  r.Left = std::clamp(r.Left, 0, std::max(window.cx, 0));
  r.Top = std::clamp(r.Top, 0, std::max(window.cy, 0));
  r.Right = std::clamp(r.Right, 0, std::max(window.cx, 0));
  r.Bottom = std::clamp(r.Bottom, 0, std::max(window.cy, 0));
  if (r.Left >= r.Right || r.Top >= r.Bottom) return {0, 0, 0, 0};
  return r;
}

}  // namespace

// Answers for any window without storing it. It uses the current scale and cover mode but neither
// the fixed size nor an older project's ratio, so it can differ from GetWindowSlideRect for the
// same window.
TRect TSlideProducer::GetSlideRect(TSize window) {
  TLockScope<TCriticalSection> guard(lock_);
  const double aspect = (window.cy <= 0 || showSize_.cy == 0) ? kDefaultAspect : double(showSize_.cx) / showSize_.cy;
  return CentredRect(window, ComputeSlideSize(window, aspect, false));
}

TRect TSlideProducer::GetWindowSlideRect() {
  TLockScope<TCriticalSection> guard(lock_);
  return CentredRect(window_, slideSize_);
}

// The size after clipping: with cover_ this is the part inside the window, not slideSize_.
TSize TSlideProducer::GetSlidePixelSize() {
  TRect r = GetWindowSlideRect();
  return {r.Right - r.Left, r.Bottom - r.Top};
}

TIniList* TSlideProducer::FindProjectSection(std::u16string_view name) {
  TProjectTreeRead scope(source_->GetTree());
  return FindSection(source_->GetTree(), name);
}

TSize TSlideProducer::GetWindowSize() {
  TLockScope<TCriticalSection> guard(lock_);
  return window_;
}

TSize TSlideProducer::GetSlideSize() {
  TLockScope<TCriticalSection> guard(lock_);
  return slideSize_;
}

TSize TSlideProducer::GetShowSize() {
  TLockScope<TCriticalSection> guard(lock_);
  return showSize_;
}

bool TSlideProducer::IsCover() {
  TLockScope<TCriticalSection> guard(lock_);
  return cover_;
}

void TSlideProducer::SetShowSize(TSize size) {
  TLockScope<TCriticalSection> guard(lock_);
  // slideSize_ keeps its old value until the next SetWindowSize; GetSlideRect uses the new show
  // size at once.
  showSize_ = size;
  if (host_) host_->screenSize = size;
}

void TSlideProducer::SetCurrentTiming(TTiming* timing) {
  // The new reference is taken before the old one is released, so setting the same timing again
  // cannot destroy it.
  cv::AddRef(timing);
  cv::Free(std::exchange(currentTiming_, timing));
}

TSlideSpan TSlideProducer::GetSpan(int32_t index) {
  TSlideSpan span;
  source_->GetSlideSpan(index, span);
  return span;
}

// Copies the size under the lock and touches the slide outside it. A size of 1000 x 562 at scale
// 50 gives a design size of 2000 x 1124, and Scale.X and Scale.Y come back as 50. A scale of 0
// gives a design side of 0 and leaves that Scale property alone.
void TSlideProducer::SetSlideScale(TOrvSlide* slide) {
  TSize size;
  float sx, sy;
  {
    TLockScope<TCriticalSection> guard(lock_);
    size = slideSize_;
    sx = scaleX_;
    sy = scaleY_;
  }
  // The design size is the slide size without the producer's scale.
  const double designW = sx == 0 ? 0 : size.cx / double(sx) * 100;
  const double designH = sy == 0 ? 0 : size.cy / double(sy) * 100;
  slide->width = float(designW);
  slide->height = float(designH);
  const int32_t rowX = RowIndex(u"Scale.X"), rowY = RowIndex(u"Scale.Y");
  if (slide->props && rowX >= 0 && designW != 0) slide->props->SetValue(rowX, float(size.cx * 100.0 / designW));
  if (slide->props && rowY >= 0 && designH != 0) slide->props->SetValue(rowY, float(size.cy * 100.0 / designH));
}

TOrvSlide* TSlideProducer::CreateSlide(int32_t index, int32_t instance) {
  TIniFile* tree = source_->GetTree();
  if (index < 0) {
    // A negative index is the time before the show: a slide that ends at 0, has the first slide's
    // background and fades out over the first slide's transition.
    auto* slide = New<TOrvSlide>(host_, 0, this);
    SetSlideScale(slide);
    slide->start = TOrvSource::kBeforeShowStart;
    slide->end = 0;
    slide->inLength = 0;
    slide->outLength = source_->GetSlideCount() >= 1 ? source_->GetSlides()[0].InTransition : 0;
    TIniSection* first = nullptr;
    {
      TProjectTreeRead scope(tree);
      first = GetSlideNode(tree, 0);
    }
    if (first) slide->LoadBackground(source_->GetMainSection(), first);
    return slide;
  }
  const int32_t count = source_->GetSlideCount();
  if (count < 1) AssertFailure(u"No Slides in Presentation", kSlideUtilsUnit, __LINE__);
  // BuildContainer has already wrapped its index, so this serves direct callers, whose instance
  // stays as passed.
  if (index >= count) index %= count;
  TIniSection* node;
  {
    TProjectTreeRead scope(tree);
    node = GetSlideNode(tree, index);
  }
  if (!node) return nullptr;
  TSlideSpan span = GetSpan(index);
  // The reference is held by the TRef, so an exception while loading frees the slide; Detach
  // passes it to the caller.
  auto slide = TRef<TOrvSlide>::Adopt(New<TOrvSlide>(host_, instance, this));
  slide->index = index;
  SetSlideScale(slide.Get());
  slide->Load(source_->GetMainSection(), node, source_->GetTimesSection(), false, index, span.InTransition,
              span.NextTransition, false);
  // Repeated after Load, so the producer's size and scale win over whatever the node set.
  SetSlideScale(slide.Get());
  auto* filter = New<TOrvFilter>();
  double length = 0;
  float softness = 0;
  filter->Effect = ReadSlideTransition(source_, index, length, softness);
  filter->Duration = length;
  filter->Softness = softness;
  slide->transition = filter;
  return slide.Detach();
}

TDrawContainer* TSlideProducer::BuildContainer(int32_t index) {
  // SetCurrentTiming has to be called before the first container is built.
  if (!currentTiming_) AssertFailure(u"TSlideProducer.CurrentTiming not Assigned", kSlideUtilsUnit, __LINE__);
  auto container = TRef<TDrawContainer>::Adopt(New<TDrawContainer>());
  container->index = index;
  container->timing = currentTiming_;
  cv::AddRef(currentTiming_);
  container->span = GetSpan(index);
  GetCurrentLog()->AddLine(std::u16string(39, u'.') + u" " + IntToDecStr(index));
  const int32_t count = source_->GetSlideCount();
  int32_t repetition = 0;
  int32_t i = index;
  if (count > 0 && index >= count) {
    repetition = index / count;
    // With 3 slides and a show length of 30000, index 4 is repetition 1 of slide 1 with an offset
    // of 30000. The span above was asked for the unwrapped index 4.
    container->timeOffset = repetition * source_->GetShowLength();
    i = index % count;
  }
  container->slide = CreateSlide(i, repetition);
  container->filter = container->slide ? container->slide->transition : nullptr;
  return container.Detach();
}

TOrvDialog* TSlideProducer::CreateDialog(const std::u16string& name) {
  TIniFile* tree = source_->GetTree();
  TIniSection* section = nullptr;
  {
    TProjectTreeRead scope(tree);
    TIniList* main = source_->GetMainSection();
    if (name == u"help") {
      // Bounded by the sections the project has.
      for (int32_t k = 1;; ++k) {
        // The numbering must have no gaps: the first missing section ends the search, even if a
        // later one is marked as help.
        TIniSection* s = FindSection(tree, u"dialog_" + IntToDecStr(k) + u"_");
        if (!s) break;
        if (ReadBool(s, u"help", false)) {
          section = s;
          break;
        }
      }
    } else {
      const int32_t customs =
          std::min(GetInteger(FindItem(main, u"opt_customdialogscount"), 0), TSlideProducer::kMaxCustomDialogs);
      // Used as it stands when no custom name matches. Otherwise the first custom_dialog entry
      // equal to the name, ignoring case, supplies its number: a match in custom_dialog3 leads to
      // dialog_3_.
      std::u16string sectionName = u"dialog_" + name + u"_";
      const std::u16string folded = UpperCaseW(name);
      for (int32_t k = 1; k <= customs; ++k) {
        std::u16string value;
        ReadString(main, value, u"custom_dialog" + IntToDecStr(k), u"");
        if (UpperCaseW(value) == folded) {
          sectionName = u"dialog_" + IntToDecStr(k) + u"_";
          break;
        }
      }
      section = FindSection(tree, sectionName);
    }
  }
  if (!section) return nullptr;
  auto dialog = TRef<TOrvDialog>::Adopt(New<TOrvDialog>(host_, 0, this));
  {
    TProjectTreeRead scope(tree);
    dialog->dialogPause = ReadBool(section, u"DialogPause", true);
  }
  SetSlideScale(dialog.Get());
  // A dialog has no place on the show's time line, so its times are all 0 and the update below
  // runs at 0.
  dialog->start = dialog->end = dialog->inLength = dialog->outLength = 0;
  dialog->dialogName = name;
  dialog->fadePercent = 0;
  dialog->Load(source_->GetMainSection(), section, source_->GetTimesSection(), false, -1, 0, 0, true);
  SetSlideScale(dialog.Get());
  dialog->Update(0, true);
  return dialog.Detach();
}

TOrvSlide* TSlideProducer::CreateEffectSlide(TIniList* section) {
  if (!section) return nullptr;
  auto slide = TRef<TOrvSlide>::Adopt(New<TOrvSlide>(host_, 0, this));
  SetSlideScale(slide.Get());
  slide->start = 0;
  {
    TProjectTreeRead scope(source_->GetTree());
    // Together with the start of 0 this is the range that TRealSlideFilter::SetProgress spreads
    // its progress over.
    slide->end = GetInteger(FindItem(section, u"CustomEffTime"), kDefaultEffectSlideMs);
  }
  slide->Load(source_->GetMainSection(), section, source_->GetTimesSection(), false, -1, 0, 0, true);
  SetSlideScale(slide.Get());
  return slide.Detach();
}

// Finds the slide visible at t and, during a transition, the next one too. If slide 0 is visible
// until 7000 and slide 1 starts at 5000, t = 6000 gives 0 and 1; at 8000, with slide 2 not yet
// started, both are 1. Walking starts at the last answer, so at the exact moment a slide ends the
// result can depend on where the previous call stopped.
void TSlideProducer::FindSlideWindow(double t, int32_t& first, int32_t& second) {
  const double rt = std::nearbyint(t);
  auto visibleEnd = [&](int32_t k) { return std::nearbyint(SlideSpanEnd(GetSpan(k))); };
  auto start = [&](int32_t k) { return std::nearbyint(GetSpan(k).Start); };
  // A walk from the hint is short while the show plays; a seek far away, a
  // show of length 0 (every repetition ends at 0) or a time before every
  // span would make it long or endless, so past a bound the search jumps to
  // the slide of the time and stops there.
  const int32_t bound = std::max(source_->GetSlideCount(), 0) + 2;
  int32_t k = std::max(windowHint_, -1);
  int32_t steps = 0;
  while (k > -1 && visibleEnd(k - 1) > rt) {
    --k;
    if (++steps > bound) {
      k = std::max(source_->FindSlideAtTime(t), -1);
      break;
    }
  }
  steps = 0;
  bool jumped = false;
  while (k < TSlideProducer::kNoSlideIndex && visibleEnd(k) < rt) {
    ++k;
    if (++steps > bound) {
      // One jump is allowed; if the walk after it passes the bound as well, the slide reached is
      // accepted, which ends the loop.
      if (jumped) break;
      jumped = true;
      steps = 0;
      k = std::max(source_->FindSlideAtTime(t), -1);
    }
  }
  windowHint_ = k;
  first = k;
  second = k;
  if (k < TSlideProducer::kNoSlideIndex && start(k + 1) <= rt && visibleEnd(k + 1) >= rt) second = k + 1;
}

// ---------------------------------------------------------------------------
// The cache

TSlideCache::TSlideCache(TSlideProducer* producer, bool ownsProducer, int32_t windowSize) {
  CV_ASSERT(producer, u"TSlideCache: no producer", kSlideUtilsUnit);
  CV_ASSERT(windowSize >= 1 && windowSize <= kMaxContainers, u"TSlideCache: window out of range", kSlideUtilsUnit);
  producer_ = producer;
  ownsProducer_ = ownsProducer;
  windowSize_ = windowSize;
}

void TSlideCache::Dispose() {
  Clear();
  if (ownsProducer_) cv::Free(producer_);
  producer_ = nullptr;
  TRefObject::Dispose();
}

TDrawContainer* TSlideCache::Item(int32_t index) const {
  return index >= 0 && index < count_ ? items_[index] : nullptr;
}

void TSlideCache::Clear() {
  // No OnChange is called here, unlike for the removals in Update.
  for (int32_t i = count_ - 1; i >= 0; --i) cv::Free(std::exchange(items_[i], nullptr));
  count_ = 0;
}

// Takes over the caller's reference and keeps the order of the items after the position.
void TSlideCache::Insert(int32_t position, TDrawContainer* container) {
  CV_ASSERT(count_ < kMaxContainers, u"TSlideCache: more than three containers", kSlideUtilsUnit);
  CV_ASSERT(position >= 0 && position <= count_, u"TSlideCache: insert position out of range", kSlideUtilsUnit);
  for (int32_t i = count_; i > position; --i) items_[i] = items_[i - 1];
  items_[position] = container;
  ++count_;
}

// Only closes the gap; the caller must hold the pointer beforehand and free the container itself.
void TSlideCache::Remove(int32_t position) {
  CV_ASSERT(position >= 0 && position < count_, u"TSlideCache: remove position out of range", kSlideUtilsUnit);
  for (int32_t i = position; i < count_ - 1; ++i) items_[i] = items_[i + 1];
  items_[--count_] = nullptr;
}

void TSlideCache::Changed() {
  if (OnChange.Assigned()) OnChange(this, items_, count_);
}

// Does one step towards a full window and returns true only when it built a container, so repeated
// calls fill the window. Dropping a container alone returns false.
bool TSlideCache::Update(double t) {
  int32_t first, second;
  producer_->FindSlideWindow(t, first, second);
  // In 64 bits, so a first index near the int32 limit does not overflow.
  const int64_t last = int64_t(first) + windowSize_ - 1;
  // The last container stays even when it is out of range, so a seek does not leave the cache
  // empty. With a window of 2 holding 4 and 5, a seek to slide 9 drops 4 and gives 5 and 9; the
  // next call drops 5 and adds 10.
  for (int32_t i = 0; i < count_ && count_ > 1;) {
    TDrawContainer* c = items_[i];
    if (c->index < first || c->index > last) {
      Remove(i);
      // Listeners hear of the removal while the container still exists; it is freed only
      // afterwards.
      Changed();
      c->Free();
    } else {
      ++i;
    }
  }
  int32_t missing = 0;
  bool found = false;
  for (int64_t index = first; index <= last && !found; ++index) {
    bool held = false;
    for (int32_t i = 0; i < count_; ++i) held = held || items_[i]->index == index;
    if (!held) {
      missing = int32_t(index);
      found = true;
    }
  }
  if (!found || count_ >= kMaxContainers) return false;
  TDrawContainer* container = producer_->BuildContainer(missing);
  // Runs before the insertion, so the container can be prepared before OnChange presents it.
  if (OnPrepare.Assigned()) OnPrepare(this, container);
  // Keeps the items in ascending index order: with 4 and 6 held, 5 goes to position 1.
  int32_t position = count_;
  for (int32_t i = 0; i < count_; ++i)
    if (items_[i]->index >= missing) {
      position = i;
      break;
    }
  Insert(position, container);
  Changed();
  return true;
}

}  // namespace cv
