// Reads arbitrary project trees into the show source and asks it what the
// engine, the slide loader and the music player ask: the timeline, the
// slide at a time, end actions and programs, every slide's transition, and
// the effect manager's definitions and variant sections. A damaged project
// may be refused with the system's exceptions, never crash or hang.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "effects/OrvEffManager.h"
#include "effects/cvOrvTypes2.h"
#include "show/cvOrvFileAccessor2.h"
#include "slides/cvOrvSource2.h"

using namespace cv;

namespace {

constexpr int32_t kSlidesRead = 64;

void CheckSpans(TOrvSource* source) {
  const double times[] = {-1e10, -5, 0, 1, 999.5, 5000, 1e6, 1e12, 1e300, INFINITY, NAN};
  for (double t : times) {
    const int32_t slide = source->FindSlideAtTime(t);
    if (slide < 0 || slide == INT32_MAX || source->GetSlideCount() < 1 || !(source->GetShowLength() > 0)) continue;
    TSlideSpan span;
    source->GetSlideSpan(slide, span);
    if (!(span.Start <= t && t <= span.End)) std::abort();
  }
  TSlideSpan span;
  for (int32_t i : {-3, -1, 0, 1, source->GetSlideCount(), INT32_MAX}) source->GetSlideSpan(i, span);
}

void ReadTransitions(TOrvSource* source) {
  const int32_t count = source->GetSlideCount();
  for (int32_t i = 0; i < count && i < kSlidesRead; ++i) {
    double value;
    source->GetEndAction(i, value);
    std::u16string program;
    source->GetRunApp(i, program);
    float softness;
    TRef<TOrvEffect> effect = TRef<TOrvEffect>::Adopt(ReadSlideTransition(source, i, value, softness));
    if (!effect) continue;
    TFilterRecipe recipe;
    ChooseEffectFilter(1920, 1080, *effect, recipe);
  }
  if (count >= 1) {
    double length;
    float softness;
    Free(ReadSlideTransition(source, count, length, softness));
  }
}

void ReadDefinitions(TORVEffectManager* manager) {
  const int32_t count = manager->GetDefinitionCount();
  for (int32_t d = 0; d < count && d < kSlidesRead; ++d) {
    TEffectProp* definition = manager->GetDefinition(d);
    if (!definition) std::abort();
    definition->GetCheckState();
    definition->GetStdIndex();
    definition->GetValue(u"caption");
    const int32_t variants = definition->GetVariantCount();
    if (variants < 0 || variants > TEffectProp::kMaxVariantCount) std::abort();
    for (int32_t v = 0; v < variants && v < kSlidesRead; ++v)
      if (definition->IsVariantEnabled(v)) Free(definition->GetVariantSection(v));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TStringStream> stream =
      TRef<TStringStream>::Adopt(New<TStringStream>(std::string(reinterpret_cast<const char*>(data), size)));
  TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
  if (!tree->LoadFromStream(stream.Get())) return 0;
  TRef<TRealFileSource> files = TRef<TRealFileSource>::Adopt(New<TRealFileSource>());
  TRef<TFileAccessor> accessor = TRef<TFileAccessor>::Adopt(New<TFileAccessor>(files.Get()));
  for (bool screenSaver : {false, true}) {
    try {
      TRef<TOrvSource> source =
          TRef<TOrvSource>::Adopt(CreateOrvSource(accessor.Get(), tree.Get(), false, screenSaver));
      CheckSpans(source.Get());
      ReadTransitions(source.Get());
      ReadDefinitions(source.Get()->GetEffectManager());
    } catch (const Exception&) {
      // A refused project ("Incorrect time", too many slides).
    }
  }
  return 0;
}
