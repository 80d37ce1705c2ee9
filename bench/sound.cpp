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

// The timer channel on the manual device at rate x its nominal rate: the
// device calls back for 512 frames at a time, the poll thread ticks every
// 10 ms and a reader asks for the clock every millisecond, as the music
// player and the engine do. Play comes at each millisecond of the block
// period in turn: the time from Play to the first non-zero clock, and from
// the buffer's first heard frame to it (worst of all phases), and, after
// the slew has settled, the error of the clock against the heard position
// of the buffer, over 20 s of simulated time.
struct TClockRun {
  double startMs = 0;
  double afterHeardMs = 0;
  double steadyWorst = 0;
  double steadySum = 0;
  int64_t steadySamples = 0;
};

TClockRun RunClockOnManualDevice(double rate, uint64_t playNs, uint64_t runNs, uint64_t settleNs) {
  constexpr uint64_t kPollNs = 10000000u, kReadNs = 1000000u;
  const auto blockNs = static_cast<uint64_t>(ds::kBlockFrames * 1e9 / (ds::kOutputRate * rate));
  TClockRun run;
  ds::UseManualDevice(true);
  simulatedNs.store(0);
  ds::SetMonotonicClockSource(&SimulatedNs);
  cv::SetMsClockSource(&SimulatedMs);
  cv::SetDSEventThreadsStepped(true);
  auto* device = cv::New<cv::TWinWaveOutDevice>();
  auto* channel = static_cast<cv::TwinTimerChannel*>(device->CreateTimerChannel());
  std::vector<int16_t> out(ds::kBlockFrames * 2);
  uint64_t nextBlock = 0;
  while (nextBlock <= playNs) {
    simulatedNs.store(nextBlock);
    ds::MixManualDevice(out.data(), ds::kBlockFrames);
    nextBlock += blockNs;
  }
  simulatedNs.store(playNs);
  const uint64_t startFrame = ds::MixedFrames();
  channel->Play();
  uint64_t nextPoll = playNs + kPollNs, nextRead = playNs + kReadNs;
  double heardAt = -1;
  bool started = false;
  while (simulatedNs.load() < playNs + runNs) {
    const uint64_t now = std::min({nextBlock, nextPoll, nextRead});
    simulatedNs.store(now);
    if (now == nextBlock) {
      ds::MixManualDevice(out.data(), ds::kBlockFrames);
      nextBlock += blockNs;
    }
    if (now == nextPoll) {
      cv::StepDSEventThreads();
      nextPoll += kPollNs;
    }
    if (now != nextRead) continue;
    nextRead += kReadNs;
    const double sincePlay = (now - playNs) / 1e6;
    const double heardMs = (ds::HeardFrames() - startFrame) * 1000.0 / ds::kOutputRate;
    if (heardAt < 0 && heardMs > 0) heardAt = sincePlay - heardMs;
    const int32_t clock = channel->GetTime();
    if (!started && clock > 0) {
      started = true;
      run.startMs = sincePlay;
      run.afterHeardMs = sincePlay - heardAt;
    }
    if (now - playNs < settleNs) continue;
    const double error = std::abs(clock - heardMs);
    run.steadyWorst = std::max(run.steadyWorst, error);
    run.steadySum += error;
    ++run.steadySamples;
  }
  channel->Free();
  device->Free();
  cv::SetDSEventThreadsStepped(false);
  cv::SetMsClockSource(nullptr);
  ds::SetMonotonicClockSource(nullptr);
  ds::UseManualDevice(false);
  return run;
}

void BM_ClockOnManualDevice(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0)) / 1000.0;
  constexpr uint64_t kMs = 1000000u;
  TClockRun all;
  double startMin = 1e9;
  for (auto _ : state) {
    all = {};
    startMin = 1e9;
    // Play at 100 ms plus each millisecond of the block period.
    for (uint64_t phase = 0; phase < 12; ++phase) {
      const uint64_t length = phase == 0 ? 20000 * kMs : 300 * kMs;
      TClockRun run = RunClockOnManualDevice(rate, (100 + phase) * kMs, length, 3000 * kMs);
      all.startMs = std::max(all.startMs, run.startMs);
      startMin = std::min(startMin, run.startMs);
      all.afterHeardMs = std::max(all.afterHeardMs, run.afterHeardMs);
      all.steadyWorst = std::max(all.steadyWorst, run.steadyWorst);
      all.steadySum += run.steadySum;
      all.steadySamples += run.steadySamples;
    }
  }
  state.counters["steady_err_max_ms"] = all.steadyWorst;
  state.counters["steady_err_mean_ms"] = all.steadySamples ? all.steadySum / all.steadySamples : 0;
  state.counters["start_latency_max_ms"] = all.startMs;
  state.counters["start_latency_min_ms"] = startMin;
  state.counters["start_after_heard_max_ms"] = all.afterHeardMs;
}
BENCHMARK(BM_ClockOnManualDevice)->Arg(1000)->Arg(990)->Arg(1010)->Iterations(1)->Unit(benchmark::kMillisecond);

// SDL's dummy driver in real time: 10 s of the show clock sampled every
// 100 ms, against the monotonic clock and against the frames the device
// has played. The dummy driver plays nothing and paces its callbacks by
// sleeping whole milliseconds, a few percent fast; the output keeps to the
// steady clock instead (paced_by_clock 1), so the frames it mixes and the
// show clock follow the monotonic clock. The largest difference after the
// start, the drift between the first and the last sample and that of the
// line fitted through all samples (whole-millisecond readings make the
// first jitter by a millisecond), the rate of the frames mixed, and the
// time from Play to the first non-zero clock.
void BM_ClockOnDummyDriver(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  double worst = 0, drift = 0, startMs = 0, deviceRate = 0, worstDevice = 0, driftDevice = 0, fitted = 0;
  bool paced = false;
  for (auto _ : state) {
    auto* device = cv::New<cv::TWinWaveOutDevice>();
    if (!device->IsReady()) {
      state.SkipWithError("no SDL dummy driver");
      device->Free();
      break;
    }
    paced = ds::OutputIsPacedByClock();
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
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    constexpr int kSamples = 100;
    for (int i = 1; i <= kSamples; ++i) {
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
      sx += wall;
      sy += diff;
      sxx += wall * wall;
      sxy += wall * diff;
    }
    fitted = (kSamples * sxy - sx * sy) / (kSamples * sxx - sx * sx) * 10000.0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    deviceRate = (ds::MixedFrames() - mixed0) / wall;
    channel->Free();
    device->Free();
  }
  state.counters["paced_by_clock"] = paced ? 1 : 0;
  state.counters["device_rate_hz"] = deviceRate;
  state.counters["err_max_ms"] = worst;
  state.counters["drift_ms_per_10s"] = drift;
  state.counters["drift_fit_ms_per_10s"] = fitted;
  state.counters["err_vs_device_max_ms"] = worstDevice;
  state.counters["drift_vs_device_ms_per_10s"] = driftDevice;
  state.counters["start_latency_ms"] = startMs;
}
BENCHMARK(BM_ClockOnDummyDriver)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
