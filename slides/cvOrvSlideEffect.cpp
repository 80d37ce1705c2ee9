/*
 * Runs a transition that is itself an animated slide. A factory hook set during static
 * initialisation asks the registered maker for such a slide and wraps it in a filter that owns the
 * slide and its producer, with a plain alpha filter as the fallback. Progress is turned into the
 * slide's own time, and DrawSlides then hands it the backgrounds and objects of the two joined
 * slides; it reads the stored progress, so SetProgress has to come first. AttachBuffers lends the
 * effecter's targets to the slide's pictures until DetachBuffers takes them back.
 */
#include "slides/cvOrvSlideEffect.h"

#include <atomic>
#include <typeinfo>

#include "core/cvIni.h"
#include "core/cxExceptions.h"
#include "effects/cvDrawFilter.h"
#include "effects/cvOrvTypes2.h"
#include "slides/cvOrvObjects4Image.h"

namespace cv {

namespace {

std::atomic<TEffectSlideMaker> effectSlideMaker{nullptr};

constexpr uint8_t kOutgoingBuffer = 1;
constexpr uint8_t kIncomingBuffer = 2;

enum : int32_t {
  kOwnBackground = 0,
  kOutgoingBackground = 1,
  kIncomingBackground = 2,
  kBothBackgrounds = 3,
};

void ListChildren(TList* list, TOrvSlide* slide) {
  list->Clear();
  for (int32_t i = 0; i < slide->ChildCount(); ++i) list->Add(slide->Child(i));
}

const bool hookInstalled = (SetSlideEffectHook(&BuildSlideMadeTransition), true);

}  // namespace

TEffectSlideMaker SetEffectSlideMaker(TEffectSlideMaker maker) { return effectSlideMaker.exchange(maker); }

TDrawFilter* BuildSlideMadeTransition(TDrawItem* node, TIniSection* effectNode) {
  auto* joined = dynamic_cast<TOrvSlide*>(node);
  CV_ASSERT(joined, u"Slide-made transition without a slide", kSlideEffectUnit);
  CV_ASSERT(joined->owner, u"Slide-made transition of a slide without producer", kSlideEffectUnit);
  if (!effectNode) return New<TAlphaFilter>();
  TEffectSlideMaker maker = effectSlideMaker.load();
  TRefObject* producer = nullptr;
  TOrvSlide* slide = maker ? maker(joined, effectNode, producer) : nullptr;
  if (!slide) {
    // Without a producer of effect slides (or a slide from it) the show
    // still gets a transition.
    cv::Free(producer);
    return New<TAlphaFilter>();
  }
  slide->transitionLayer = true;
  return New<TRealSlideFilter>(effectNode, slide, producer);
}

TRealSlideFilter::TRealSlideFilter(TIniSection* node, TOrvSlide* transitionSlide, TRefObject* slideProducer) {
  transparentBg = GetBool(FindItem(node, u"TransparentBg"), false);
  // Not range-checked: a number outside 0 to 3 falls to the default case of DrawSlides, which
  // leaves the slide's background and lists as they are.
  customEffBg = GetInteger(FindItem(node, u"CustomEffBg"), kOwnBackground);
  mode = transparentBg ? 1 : 0;
  slide = transitionSlide;
  producer = slideProducer;
}

void TRealSlideFilter::Dispose() {
  DetachBuffers();
  // A slide made by TSlideProducer is built on that producer and its host, so the slide goes
  // first.
  cv::Free(slide);
  slide = nullptr;
  cv::Free(producer);
  producer = nullptr;
  TSlideEffFilter::Dispose();
}

void TRealSlideFilter::Prepare() {
  if (slide) slide->AfterDraw();
}

void TRealSlideFilter::Attach(TOrvObject* object, TCustomD3DEffecter* effecter) {
  // An exact type match, so a derived object such as TOrvText is passed over; its children are
  // still visited below.
  if (typeid(*object) == typeid(cvOrvObjects4::TOrvImage)) {
    auto* image = static_cast<cvOrvObjects4::TOrvImage*>(object);
    TRefObject* target = nullptr;
    if (image->effectBuffer == kOutgoingBuffer) target = effecter->GetTarget(0);
    if (image->effectBuffer == kIncomingBuffer) target = effecter->GetTarget(1);
    if (target && image->picture) {
      // In front, so that drawing the picture finds this texture first.
      image->picture->GetTags()->Insert(0, target);
      target->AddRef();
      // The filter's own references, kept until it detaches.
      target->AddRef();
      image->picture->AddRef();
      // Records the picture, not the object, so the tag comes off the right one even if the object
      // changes its picture before the detach.
      attached_.push_back({image->picture, target});
    }
  }
  for (int32_t i = 0; i < object->ChildCount(); ++i) Attach(object->Child(i), effecter);
}

void TRealSlideFilter::AttachBuffers(TCustomD3DEffecter* effecter) {
  if (slide && effecter) Attach(slide, effecter);
}

void TRealSlideFilter::DetachBuffers() {
  // Only the tags this filter added: a picture may carry textures of its
  // own.
  for (auto& [picture, tag] : attached_) {
    if (picture->Tags) {
      const int32_t at = picture->Tags->IndexOf(tag);
      // The list's own reference is dropped only if the tag is still in the list.
      if (at >= 0) {
        picture->Tags->Delete(at);
        tag->Release();
      }
    }
    tag->Release();
    picture->Release();
  }
  attached_.clear();
}

void TRealSlideFilter::PrepareTextures(T3DScreen* screen) {
  if (slide) slide->PrepareTextures(screen);
}

void TRealSlideFilter::SetProgress(float p) {
  CV_ASSERT(dynamic_cast<TOrvSlide*>(slide), u"Transition layer is not a slide", kSlideEffectUnit);
  // With a start of 0 and an end of 2000, p = 0.25 updates the slide to time 500.
  slide->Update(slide->start + double(p) * (slide->end - slide->start), true);
  progress = p;
}

void TRealSlideFilter::DrawSlides(TDrawItem* a, TDrawItem* b) {
  auto* outgoing = dynamic_cast<TOrvSlide*>(a);
  auto* incoming = dynamic_cast<TOrvSlide*>(b);
  CV_ASSERT(dynamic_cast<TOrvSlide*>(slide), u"Transition layer is not a slide", kSlideEffectUnit);
  CV_ASSERT(outgoing, u"Outgoing item is not a slide", kSlideEffectUnit);
  CV_ASSERT(incoming, u"Incoming item is not a slide", kSlideEffectUnit);
  switch (customEffBg) {
    case kOwnBackground:
      slide->outgoingObjects->Clear();
      slide->incomingObjects->Clear();
      break;
    case kOutgoingBackground:
      slide->TakeBackground(outgoing->background, false);
      ListChildren(slide->outgoingObjects, outgoing);
      slide->incomingObjects->Clear();
      break;
    case kIncomingBackground:
      slide->TakeBackground(incoming->background, false);
      // A single background uses the first list, whichever slide it comes from.
      ListChildren(slide->outgoingObjects, incoming);
      slide->incomingObjects->Clear();
      break;
    case kBothBackgrounds:
      slide->TakeBackground(outgoing->background, false);
      slide->TakeBackground(incoming->background, true);
      // Marked as changed only when the fade moves, so drawing again at the same progress does not
      // set the flag.
      if (slide->fade != progress) slide->changedB = 1;
      slide->fade = progress;
      ListChildren(slide->outgoingObjects, outgoing);
      ListChildren(slide->incomingObjects, incoming);
      break;
    default:
      break;
  }
}

}  // namespace cv
