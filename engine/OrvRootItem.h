// The root of the picture the engine draws each frame: from the held draw
// containers it picks the slide visible at the show time and whether the
// transition into it runs, sets the visible slides' times, and draws the
// transition (or the slide alone) and the overlay over it, optionally
// sharpening the slide layers.
#pragma once

#include <cstdint>

#include "core/cvLists.h"
#include "imaging/cvPixelFormat.h"
#include "render3d/DrawManager3D3.h"
#include "slides/cvOrvSlideUtils3.h"

namespace cv {

class TRootItem : public TDrawItem {
 public:
  explicit TRootItem(bool fillLetterbox);

  // This frame's layers in drawing order, the overlay (possibly nil) last;
  // the items are not owned.
  TList* Items;
  TList* PreviousItems;
  bool FillLetterboxOn;
  // The transition of a held container, borrowed.
  TOrvFilter* Transition;
  double TransitionTime;
  double Time;
  bool InTransition;
  TView3D View;
  TFColor HiderColor;
  float UnsharpAmount;
  // Added to the show time while slides are chosen and set.
  double TimeShift;

  // Chooses the layers for the show time; false when no container started.
  bool Prepare(TDrawContainer* const* containers, int32_t count, TDrawItem* overlay);
  bool NeedsRedraw() override;
  void AfterDraw() override;
  void Draw(T3DDrawer* drawer) override;
  void FillLetterbox(T3DDrawer* drawer);
  // The view; a slide's content size is its own size, centred in the window.
  TView3D GetItemView(TDrawItem* item);

 protected:
  void Dispose() override;

 private:
  void Reset();
  void SetItem(int32_t index, TDrawItem* item);
  void SetTransition(TOrvFilter* transition);
  TDrawItem* Layer(int32_t index) const;
};

}  // namespace cv
