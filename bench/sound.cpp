// The sound output's costs and timing: mixing one second of sound for 1, 4
// and 16 playing buffers, the show clock's steady error against the heard
// position and its start latency, on the manual device (simulated time) and
// on SDL's dummy driver in real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/SysLock.h"
#include "media/winDSEventThread.h"
#include "media/winTimerChannel.h"
#include "media/winWaveOutDevice.h"
#include "winport/dsound/dsound.h"
#include "winport/dsound/dsound_testing.h"

namespace {

namespace ds = winport::dsound;

std::atomic<uint64_t> simulatedNs{0};
uint64_t SimulatedNs() { return simulatedNs.load(); }
uint32_t SimulatedMs() { return static_cast<uint32_t>(simulatedNs.load() / 1000000u); }

WAVEFORMATEX Pcm(uint32_t rate, uint16_t channels) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<WORD>(channels * 2);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// Buffers at the output rate pass through; at 22050 Hz mono they are
// interpolated and spread to both sides.
void MixOneSecond(benchmark::State& state, uint32_t rate, uint16_t channels) {
  ds::UseManualDevice(true);
  IDirectSound8* sound = nullptr;
  DirectSoundCreate8(nullptr, &sound, nullptr);
  std::vector<IDirectSoundBuffer*> buffers;
  WAVEFORMATEX format = Pcm(rate, channels);
  for (int64_t i = 0; i < state.range(0); ++i) {
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME, 2 * format.nAvgBytesPerSec, 0, &format, {}};
    IDirectSoundBuffer* b = nullptr;
    sound->CreateSoundBuffer(&desc, &b, nullptr);
    b->SetVolume(-600);
    b->Play(0, 0, DSBPLAY_LOOPING);
    buffers.push_back(b);
  }
  std::vector<int16_t> out(ds::kBlockFrames * 2);
  for (auto _ : state) {
    for (uint32_t done = 0; done < ds::kOutputRate; done += ds::kBlockFrames)
      ds::MixManualDevice(out.data(), ds::kBlockFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["sound_s_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  for (auto* b : buffers) b->Release();
  sound->Release();
  ds::UseManualDevice(false);
}

void BM_MixOneSecondSameRate(benchmark::State& state) { MixOneSecond(state, 44100, 2); }
void BM_MixOneSecondResampled(benchmark::State& state) { MixOneSecond(state, 22050, 1); }
BENCHMARK(BM_MixOneSecondSameRate)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixOneSecondResampled)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

// The timer channel on the manual device, 10 ms polls, 20 s of a device at
// rate x its nominal rate: the error of the show clock against the heard
// position of its buffer once the slew has settled, and the simulated time
// from Play to the first non-zero clock.
void BM_ClockOnManualDevice(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0)) / 1000.0;
  double worst = 0, sum = 0, startMs = 0, fromHeardMs = 0;
  int64_t samples = 0;
  for (auto _ : state) {
    ds::UseManualDevice(true);
    simulatedNs.store(0);
    ds::SetMonotonicClockSource(&SimulatedNs);
    cv::SetMsClockSource(&SimulatedMs);
    cv::SetDSEventThreadsStepped(true);
    auto* device = cv::New<cv::TWinWaveOutDevice>();
    auto* channel = static_cast<cv::TwinTimerChannel*>(device->CreateTimerChannel());
    uint64_t startFrame = ds::MixedFrames();
    channel->Play();
    double due = 0;
    bool started = false;
    double heardAt = -1;
    std::vector<int16_t> out;
    for (int step = 0; step < 2000; ++step) {
      simulatedNs.fetch_add(10000000u);
      due += 441.0 * rate;
      auto frames = static_cast<uint32_t>(due);
      due -= frames;
      out.resize(frames * 2);
      ds::MixManualDevice(out.data(), frames);
      cv::StepDSEventThreads();
      int32_t clock = channel->GetTime();
      if (heardAt < 0 && ds::HeardFrames() > startFrame)
        heardAt = (step + 1) * 10.0 - (ds::HeardFrames() - startFrame) * 1000.0 / ds::kOutputRate;
      if (!started && clock > 0) {
        started = true;
        startMs = (step + 1) * 10.0;
        fromHeardMs = startMs - heardAt;
      }
      if (step < 300) continue;
      double heardMs = (ds::HeardFrames() - startFrame) * 1000.0 / ds::kOutputRate;
      double error = std::abs(clock - heardMs);
      worst = std::max(worst, error);
      sum += error;
      ++samples;
    }
    channel->Free();
    device->Free();
    cv::SetDSEventThreadsStepped(false);
    cv::SetMsClockSource(nullptr);
    ds::SetMonotonicClockSource(nullptr);
    ds::UseManualDevice(false);
  }
  state.counters["steady_err_max_ms"] = worst;
  state.counters["steady_err_mean_ms"] = samples ? sum / samples : 0;
  state.counters["start_latency_ms"] = startMs;
  state.counters["start_after_heard_ms"] = fromHeardMs;
}
BENCHMARK(BM_ClockOnManualDevice)->Arg(1000)->Arg(990)->Arg(1010)->Iterations(1)->Unit(benchmark::kMillisecond);

// SDL's dummy driver in real time: 10 s of the show clock sampled every
// 100 ms, against the monotonic clock and against the frames the device
// has played (the dummy driver paces itself by sleeping, so its rate is
// off the nominal one by a percent or two, and the show follows the device,
// as it must with a real one): the largest difference after the start and
// the drift between the first and the last sample, the device's own rate,
// and the time from Play to the first non-zero clock.
void BM_ClockOnDummyDriver(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  double worst = 0, drift = 0, startMs = 0, deviceRate = 0, worstDevice = 0, driftDevice = 0;
  for (auto _ : state) {
    auto* device = cv::New<cv::TWinWaveOutDevice>();
    if (!device->IsReady()) {
      state.SkipWithError("no SDL dummy driver");
      device->Free();
      break;
    }
    auto* channel = device->CreateTimerChannel();
    auto t0 = std::chrono::steady_clock::now();
    channel->Play();
    while (channel->GetTime() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto started = std::chrono::steady_clock::now();
    startMs = std::chrono::duration<double, std::milli>(started - t0).count();
    int32_t clock0 = channel->GetTime();
    uint64_t mixed0 = ds::MixedFrames();
    uint64_t heard0 = ds::HeardFrames();
    double first = 0, firstDevice = 0;
    for (int i = 1; i <= 100; ++i) {
      std::this_thread::sleep_until(started + std::chrono::milliseconds(100 * i));
      double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      int32_t clock = channel->GetTime() - clock0;
      double heardMs = (ds::HeardFrames() - heard0) * 1000.0 / ds::kOutputRate;
      double diff = clock - wall;
      double diffDevice = clock - heardMs;
      if (i == 1) {
        first = diff;
        firstDevice = diffDevice;
      }
      worst = std::max(worst, std::abs(diff));
      drift = diff - first;
      worstDevice = std::max(worstDevice, std::abs(diffDevice));
      driftDevice = diffDevice - firstDevice;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    deviceRate = (ds::MixedFrames() - mixed0) / wall;
    channel->Free();
    device->Free();
  }
  state.counters["device_rate_hz"] = deviceRate;
  state.counters["err_max_ms"] = worst;
  state.counters["drift_ms_per_10s"] = drift;
  state.counters["err_vs_device_max_ms"] = worstDevice;
  state.counters["drift_vs_device_ms_per_10s"] = driftDevice;
  state.counters["start_latency_ms"] = startMs;
}
BENCHMARK(BM_ClockOnDummyDriver)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
