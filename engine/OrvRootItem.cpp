/*
 * Each frame, Prepare rebuilds the layer list from the held containers and compares it with the
 * last frame's list and transition time to mark whether the picture changed. NeedsRedraw reports
 * that mark or asks the layers, Draw paints the list from bottom to top, and AfterDraw lets the
 * layers and the transition's filter finish. The change marks are cleared at the start of Prepare,
 * so the other calls work on the result of the latest Prepare.
 */
#include "engine/OrvRootItem.h"

#include <algorithm>
#include <utility>

#include "slides/cvOrvObjects4.h"

namespace cv {

TRootItem::TRootItem(bool fillLetterbox) {
  Items = New<TList>();
  PreviousItems = New<TList>();
  FillLetterboxOn = fillLetterbox;
  UnsharpAmount = 0;
}

void TRootItem::Dispose() {
  cv::Free(std::exchange(Items, nullptr));
  cv::Free(std::exchange(PreviousItems, nullptr));
  Transition = nullptr;
  TDrawItem::Dispose();
}

TDrawItem* TRootItem::Layer(int32_t index) const {
  return index >= 0 && index < Items->Count() ? static_cast<TDrawItem*>(Items->GetItem(index)) : nullptr;
}

void TRootItem::Reset() {
  PreviousItems->Clear();
  for (int32_t i = 0; i < Items->Count(); ++i) PreviousItems->Add(Items->GetItem(i));
  Items->Clear();
  Transition = nullptr;
  changedA = 0;
  changedB = 0;
}

void TRootItem::SetItem(int32_t index, TDrawItem* item) {
  while (Items->Count() <= index) Items->Add(nullptr);
  Items->SetItem(index, item);
  void* previous = index < PreviousItems->Count() ? PreviousItems->GetItem(index) : nullptr;
  // An index the last frame did not have counts as a change even for a null layer, since there is
  // nothing to compare it with.
  if (previous != item || index >= PreviousItems->Count()) changedA = 1;
}

void TRootItem::SetTransition(TOrvFilter* transition) {
  // TransitionTime survives Reset, so a running transition marks a change only when its time has
  // moved since the last frame.
  if (transition && (Transition || transition->Time != TransitionTime)) changedA = 1;
  TransitionTime = transition ? transition->Time : 0;
  Transition = transition;
}

bool TRootItem::Prepare(TDrawContainer* const* d, int32_t count, TDrawItem* overlay) {
  Reset();
  if (count <= 0) {
    SetTransition(nullptr);
    return false;
  }
  int32_t i = count - 1;
  // Searching from the end finds the latest started container: with starts 0, 5 and 10 and a
  // shifted time of 7, the second one wins.
  for (; i >= 0; --i)
    if (d[i]->span.Start <= d[i]->ShowTime() + TimeShift) break;
  if (i < 0) return false;
  int32_t j = i;
  if (i > 0 && d[i]->filter) {
    j = i - 1;
    const double tj = d[j]->ShowTime() + TimeShift;
    // The earlier slide takes part only while its own span covers the time; otherwise the later
    // slide stands alone.
    if (tj < d[j]->span.Start || tj > SlideSpanEnd(d[j]->span)) j = i;
  }
  for (int32_t k = j; k <= i; ++k) {
    double tk = d[k]->ShowTime() + TimeShift;
    // The chosen slide is held at its end time once the show time runs past its span.
    if (k == i) tk = std::min(tk, SlideSpanEnd(d[i]->span));
    d[k]->SetTime(tk);
    Time = tk;
  }
  if (j < i && d[i]->filter && d[i]->filter->Effect) {
    SetItem(0, d[j]->slide);
    SetItem(1, d[i]->slide);
    SetItem(2, overlay);
    SetTransition(d[i]->filter);
    InTransition = true;
  } else if (j < i) {
    // Without an effect the earlier slide is shown alone until its span ends.
    SetItem(0, d[j]->slide);
    SetItem(1, overlay);
    SetTransition(nullptr);
    InTransition = false;
  } else {
    SetItem(0, d[i]->slide);
    SetItem(1, overlay);
    SetTransition(nullptr);
    InTransition = false;
  }
  return true;
}

bool TRootItem::NeedsRedraw() {
  if (changedA || changedB) return true;
  for (int32_t i = 0; i < Items->Count(); ++i)
    if (TDrawItem* item = Layer(i))
      if (item->NeedsRedraw()) return true;
  return false;
}

void TRootItem::AfterDraw() {
  for (int32_t i = 0; i < Items->Count(); ++i)
    if (TDrawItem* item = Layer(i)) item->AfterDraw();
  if (Transition && Transition->DrawFilter) Transition->DrawFilter->Prepare();
}

void TRootItem::FillLetterbox(T3DDrawer* drawer) {
  if (FillLetterboxOn) drawer->FillLetterbox(HiderColor);
}

TView3D TRootItem::GetItemView(TDrawItem* item) {
  TView3D view = View;
  if (auto* slide = dynamic_cast<TOrvSlide*>(item)) {
    const TSize size = slide->host ? slide->host->GetSlideSize() : TSize{0, 0};
    view.sizeW = float(size.cx);
    view.sizeH = float(size.cy);
    // A slide 800 wide in a viewport 1000 wide starts 100 from the viewport's left edge.
    view.originX = float(View.viewport.right - View.viewport.left - size.cx) * 0.5f + float(View.viewport.left);
    view.originY = float(View.viewport.bottom - View.viewport.top - size.cy) * 0.5f + float(View.viewport.top);
  }
  return view;
}

void TRootItem::Draw(T3DDrawer* drawer) {
  // The sharpening shader needs the adapter's higher shader level.
  const bool sharpen = UnsharpAmount > 0 && drawer->SupportsYUVShader();
  if (sharpen) drawer->BeginSharpen();
  const int32_t last = Items->Count() - 1;
  int32_t from = 0;
  if (Transition && Items->Count() >= 2) {
    TView3D view = GetItemView(Layer(0));
    if (sharpen) view = drawer->MakeTargetView(view);
    TDrawItem* incoming = Layer(1);
    TFloatPoint size{view.sizeW, view.sizeH};
    if (auto* slide = dynamic_cast<TOrvSlide*>(incoming))
      if (slide->host) {
        const TSize s = slide->host->GetSlideSize();
        size = {float(s.cx), float(s.cy)};
      }
    // The filter pointer is passed by address, so the drawer can set the one AfterDraw later
    // prepares.
    TTransitionState state{Transition->Effect, Transition->Duration, Transition->Softness, Transition->Time,
                           &Transition->DrawFilter};
    drawer->DrawTransition(Layer(0), incoming, &state, view, size);
    from = 2;
  }
  for (int32_t k = from; k < last; ++k)
    if (TDrawItem* item = Layer(k)) {
      TView3D view = GetItemView(item);
      drawer->DrawItem(item, sharpen ? drawer->MakeTargetView(view) : view);
    }
  // Sharpening ends before the overlay is drawn, which keeps the overlay unsharpened.
  if (sharpen) drawer->EndSharpen(UnsharpAmount);
  TDrawItem* overlay = Layer(last);
  if (!overlay) {
    FillLetterbox(drawer);
  } else {
    drawer->DrawItem(overlay, GetItemView(overlay));
  }
}

}  // namespace cv
