// What opening a show costs against its slide count: the show source, and
// the source with the music settings, of a project whose "Times" names the
// given number of slides, once without slide sections (a damaged project)
// and once with a transition entry in every slide. The time should grow
// with the count, not with its square.
#include <benchmark/benchmark.h>

#include <string>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "core/cvStream.h"
#include "music/cvOrvMusicSource2.h"
#include "show/cvOrvFileAccessor2.h"
#include "slides/cvOrvSource2.h"

namespace {

using namespace cv;

std::string Project(int32_t count, bool withSlides) {
  std::string text =
      "[Main]\nobject TheEffect:AnEffect\ntime=1500\nobject dissolve:dissolve\nchecked=1\nstdidx=2\nend\nend\n"
      "[Times]\nopt_slidescount=" + std::to_string(count) + "\n";
  for (int32_t i = 1; i <= count; ++i) text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 1000) + "\n";
  if (withSlides)
    for (int32_t i = 1; i <= count; ++i)
      text += "[Slide" + std::to_string(i) + "]\nobject TheEffect:AnEffect\nref=" + (i % 2 ? "default" : "dissolve") +
              "\nend\n";
  return text;
}

void Open(benchmark::State& state, bool withSlides, bool music) {
  const std::string text = Project(static_cast<int32_t>(state.range(0)), withSlides);
  TRef<TRealFileSource> files = TRef<TRealFileSource>::Adopt(New<TRealFileSource>());
  TRef<TFileAccessor> accessor = TRef<TFileAccessor>::Adopt(New<TFileAccessor>(files.Get()));
  for (auto _ : state) {
    // Opening writes into the tree, so each round reads the project anew,
    // outside the measured time.
    state.PauseTiming();
    TRef<TStringStream> stream = TRef<TStringStream>::Adopt(New<TStringStream>(text));
    TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
    tree->LoadFromStream(stream.Get());
    state.ResumeTiming();
    TRef<TOrvSource> source = TRef<TOrvSource>::Adopt(CreateOrvSource(accessor.Get(), tree.Get(), false, false));
    if (music) {
      TRef<TOrvMusicSource> settings = TRef<TOrvMusicSource>::Adopt(New<TOrvMusicSource>(source.Get()));
      benchmark::DoNotOptimize(settings.Get());
    }
    benchmark::DoNotOptimize(source.Get());
  }
}

void BM_SourceWithoutSlides(benchmark::State& state) { Open(state, false, false); }
void BM_SourceWithSlides(benchmark::State& state) { Open(state, true, false); }
void BM_MusicWithoutSlides(benchmark::State& state) { Open(state, false, true); }
void BM_MusicWithSlides(benchmark::State& state) { Open(state, true, true); }

BENCHMARK(BM_SourceWithoutSlides)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceWithSlides)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MusicWithoutSlides)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MusicWithSlides)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond);

}  // namespace
