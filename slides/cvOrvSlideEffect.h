// Transitions made of a slide: the effect's node in the project holds an
// object tree like a slide's, animated over the transition's progress,
// whose effect-buffer pictures show the outgoing and the incoming slide.
// The unit installs the transition factory's hook for them while it starts.
#pragma once

#include <cstdint>
#include <vector>

#include "render3d/DrawManager3D3.h"
#include "slides/cvOrvObjects4.h"

namespace cv {

class TIniSection;

inline constexpr char16_t kSlideEffectUnit[] = u"cvOrvSlideEffect";

// The slide producer makes a transition's own slide: a new producer on the
// joined slide's show source and host, sized for the node's screen, makes
// the slide from the node. It returns the slide (the caller's) and the new
// producer (the caller's), or nil; the producer's unit installs it.
using TEffectSlideMaker = TOrvSlide* (*)(TOrvSlide* joined, TIniSection* node, TRefObject*& producer);
// The previous maker is returned.
TEffectSlideMaker SetEffectSlideMaker(TEffectSlideMaker maker);

class TRealSlideFilter : public TSlideEffFilter {
 public:
  // Takes over the slide and the producer.
  TRealSlideFilter(TIniSection* node, TOrvSlide* slide, TRefObject* producer);

  bool transparentBg;
  TOrvSlide* slide;
  int32_t customEffBg;
  float progress;
  TRefObject* producer;

  void Draw(TEffController* controller) override {}
  // After the frame: the transition slide's own after-draw.
  void Prepare() override;
  void AttachBuffers(TCustomD3DEffecter* effecter) override;
  void DetachBuffers() override;
  void PrepareTextures(T3DScreen* screen) override;
  void SetProgress(float p) override;
  void DrawSlides(TDrawItem* a, TDrawItem* b) override;
  TDrawItem* SlideNode() override { return slide; }

 protected:
  void Dispose() override;

 private:
  void Attach(TOrvObject* object, TCustomD3DEffecter* effecter);
  // The pictures AttachBuffers gave a tag and the tag, one reference each,
  // so that DetachBuffers takes away exactly those.
  std::vector<std::pair<TImage*, TRefObject*>> attached_;
};

// The hook value for transition type 12: a cross-fade without a node.
TDrawFilter* BuildSlideMadeTransition(TDrawItem* slide, TIniSection* node);

}  // namespace cv
