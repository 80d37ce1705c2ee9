// Feeds arbitrary bytes to the INI loader as a slide's object tree and
// loads its props: objects, keyframes, modifiers and colour filters. The
// props are evaluated along a walk of times forwards and backwards, loaded
// again from the same tree (which keeps every props, keyframe, modifier and
// filter), written back through a keyframe and read out by the editors'
// queries. Every value stays where the tree put it: no crash, no hang, and
// the reload keeps the props of every GUID.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "core/cvStream.h"
#include "imaging/SysBitmap.h"
#include "slides/cvOrvObjectProps.h"

using namespace cv;

namespace {

constexpr double kTimes[] = {0, 250, 1000, 999.5, 4000, -30, 6500, 3000, 2999, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), 5999};

void Collect(TOrvObjectProps* props, std::vector<TOrvObjectProps*>& all) {
  all.push_back(props);
  for (int32_t i = 0; i < props->ChildCount(); ++i) Collect(props->Child(i), all);
}

void Query(TOrvObjectProps* props, TSysBitmap* lookup) {
  for (int32_t k = 0; k < props->KeyFrameCount(); ++k) {
    TOrvKeyFrame* kf = props->KeyFrame(k);
    for (TObjectFilter* mod : kf->Mods) {
      mod->GetCaption();
      int32_t n = mod->GetParamCount();
      for (int32_t i = 0; i < n; ++i) mod->GetParamText(i);
    }
    GetFilterChainKind(kf->Filters);
    GetFilterChainKey(kf->Filters);
    ApplyFilterChain(kf->Filters, lookup, lookup->Width, 1);
    for (TObjectFilter* f = kf->Filters; f; f = f->Next) f->GetCaption();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TStringStream> stream =
      TRef<TStringStream>::Adopt(New<TStringStream>(std::string(reinterpret_cast<const char*>(data), size)));
  TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
  if (!tree->LoadFromStream(stream.Get())) return 0;
  TIniObject* root = tree->FirstObject();
  if (!root) return 0;

  const TOrvTimes times = {6000, 700, 300};
  TRef<TOrvObjectProps> props = TRef<TOrvObjectProps>::Adopt(New<TOrvObjectProps>());
  LoadObjectProps(props.Get(), root, times);
  for (double t : kTimes) EvaluateObjectProps(props.Get(), t, true);

  std::vector<TOrvObjectProps*> before;
  Collect(props.Get(), before);
  LoadObjectProps(props.Get(), root, times);
  std::vector<TOrvObjectProps*> after;
  Collect(props.Get(), after);
  // The same tree again: every props is kept, in the same order.
  if (before != after) std::abort();
  for (double t : kTimes) EvaluateObjectProps(props.Get(), t, true);

  TRef<TSysBitmap> lookup = TRef<TSysBitmap>::Adopt(CreateSysBitmap(256, 2, A8R8G8B8));
  for (TOrvObjectProps* p : after) {
    Query(p, lookup.Get());
    if (p->KeyFrameCount() > 0) {
      p->KeyFrame(0)->SetRowValue(static_cast<int32_t>(size % kRowCount), 12.5);
      EvaluateObjectProps(p, 100, false);
    }
    p->ScaleTimes(times, 1.5, false);
    EvaluateObjectProps(p, 2000, false);
  }
  return 0;
}
