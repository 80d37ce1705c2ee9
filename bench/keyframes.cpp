// The per-frame cost of keyframe animation: one slide of 200 objects with
// 10 keyframes each and one expression modifier each, evaluated at the
// times of 60 frames a second, looping over the slide. Evaluation must not
// allocate: the counters report the allocations per frame (the global
// allocator and new system objects), which must be 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "core/cvStream.h"
#include "slides/cvOrvObjectProps.h"

namespace {

std::atomic<int64_t> allocations{0};

}  // namespace

// Kept out of line: inlined next to a new-expression, the compiler would
// take the free of a replaced delete for a mismatched one.
__attribute__((noinline)) void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace cv;

constexpr int kObjects = 200;
constexpr int kKeyFrames = 10;
constexpr int kSpan = 10000;
constexpr double kFrameMs = 1000.0 / 60;

// The first keyframe alone sets the opacity, which its modifier rewrites
// every frame; the other groups run through all ten keyframes.
std::string SlideText() {
  std::string text = "object Container:Root\nGUID={ROOT}\n";
  for (int o = 0; o < kObjects; ++o) {
    text += "object o" + std::to_string(o) + ":Image\nGUID={" + std::to_string(o) + "}\n";
    for (int k = 0; k < kKeyFrames; ++k) {
      text += "object k:KeyPoint\nTime=" + std::to_string(k * kSpan / kKeyFrames + o % 7) + "\n";
      text += "grps=" + std::string(k == 0 ? "255" : "254") + "\nOpacity=80\n";
      text += "Position=" + std::to_string(k * 10 + o) + "," + std::to_string(o - k * 5) + "\n";
      text += "ScaleX=" + std::to_string(100 + k) + "\nAngle=" + std::to_string(k * 36) + "\n";
      text += "Zoom=" + std::to_string(100 + (k % 3) * 50) + "\nOffsX=" + std::to_string(k % 4 * 10) + "\n";
      if (k == 0) {
        text += "object m:Mod\nid={M" + std::to_string(o) +
                "}\ndst=Opacity\namp=20\nfn=value*0.5+amp*QSplineGraph(Pos.T,0.42,0,0.58,1)\nend\n";
      }
      text += "end\n";
    }
    text += "end\n";
  }
  return text + "end\n";
}

void BM_EvaluateSlideFrame(benchmark::State& state) {
  TRef<TStringStream> stream = TRef<TStringStream>::Adopt(New<TStringStream>(SlideText()));
  TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
  tree->LoadFromStream(stream.Get());
  TRef<TOrvObjectProps> props = TRef<TOrvObjectProps>::Adopt(New<TOrvObjectProps>());
  LoadObjectProps(props.Get(), tree->FirstObject(), {kSpan, 0, 0});
  double t = 0.0;
  EvaluateObjectProps(props.Get(), t, true);
  const int64_t allocationsBefore = allocations.load();
  const size_t objectsBefore = LiveObjectCount();
  int64_t frames = 0;
  for (auto _ : state) {
    t += kFrameMs;
    if (t > kSpan) t = 0.0;
    EvaluateObjectProps(props.Get(), t, true);
    benchmark::DoNotOptimize(props->Child(kObjects - 1)->Values[0]);
    ++frames;
  }
  const double perFrame = static_cast<double>(allocations.load() - allocationsBefore) / static_cast<double>(frames);
  state.counters["allocs_per_frame"] = perFrame;
  state.counters["new_objects"] = static_cast<double>(LiveObjectCount() - objectsBefore);
  if (perFrame != 0.0 || LiveObjectCount() != objectsBefore) state.SkipWithError("evaluation allocated");
}
BENCHMARK(BM_EvaluateSlideFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
