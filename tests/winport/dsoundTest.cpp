/*
 * Checks DirectSound playback through what a program can see: mixed samples, cursors, status and
 * error codes. Most tests run on a manual device, where frames are mixed and the clock moves at
 * the test's command, which lets samples and cursors be compared exactly. The usual path is to
 * declare the device, then a Sound that owns the buffers, play a buffer, run some output frames
 * and look at the result. Sound is declared second so that it is destroyed first and releases its
 * buffers while the device still stands. The last two tests use SDL drivers in real time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/winport/dsound_manual.h"
#include "tests/winport/env_guard.h"
#include "winport/dsound/dsound.h"
#include "winport/dsound/dsound_testing.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_modules.h"

namespace {

using testsound::ManualDevice;
// In frames per second. Literals further down, such as 441 frames for 10 ms, hold for 44100 only.
constexpr uint32_t kRate = winport::dsound::kOutputRate;
constexpr uint32_t kLatency = winport::dsound::kDefaultLatencyFrames;
constexpr uint32_t kBlockFramesForTest = winport::dsound::kBlockFrames;
constexpr DWORD kFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE;
HWND const kWindow = reinterpret_cast<HWND>(1);

// Derives the fields that must agree with one another: 44100 Hz, 2 channels and 16 bits give 4
// bytes per frame and 176400 per second. Tests of bad formats start from this and spoil a field.
WAVEFORMATEX Pcm(uint32_t rate, uint16_t channels, uint16_t bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// 16-bit stereo frames: a sine on the left, a different one on the right.
std::vector<int16_t> StereoSines(uint32_t frames, uint32_t rate) {
  std::vector<int16_t> s(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    // The sides differ in pitch, size and sign, so swapped or merged channels show up. Both start
    // at 0, which the disk driver test allows for when it looks for the first frame.
    s[2 * i] = static_cast<int16_t>(std::lrint(12000 * std::sin(2 * M_PI * 440.0 * i / rate)));
    s[2 * i + 1] = static_cast<int16_t>(std::lrint(-9000 * std::sin(2 * M_PI * 330.0 * i / rate)));
  }
  return s;
}

// Owns the DirectSound interface and the buffers it hands out, and releases the buffers before the
// interface. ds_ stays null when no device could be opened, which the SDL tests use to skip.
class Sound {
 public:
  Sound() { EXPECT_EQ(DirectSoundCreate8(nullptr, &ds_, nullptr), DS_OK); }
  ~Sound() {
    for (auto* b : buffers_) b->Release();
    if (ds_) ds_->Release();
  }
  IDirectSoundBuffer* Buffer(const WAVEFORMATEX& format, DWORD bytes, DWORD flags = kFlags) {
    WAVEFORMATEX f = format;
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), flags, bytes, 0, &f, {}};
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
    if (b) buffers_.push_back(b);
    return b;
  }
  // Copies into the ring from offset. A range that runs past the end comes back from Lock as two
  // regions, and the second takes the data from byte n1 on.
  static void Write(IDirectSoundBuffer* b, DWORD offset, const void* data, DWORD bytes) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    ASSERT_EQ(b->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    std::memcpy(p1, data, n1);
    if (p2) std::memcpy(p2, static_cast<const uint8_t*>(data) + n1, n2);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  }
  static std::pair<DWORD, DWORD> Cursors(IDirectSoundBuffer* b) {
    DWORD play = 0, write = 0;
    EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    return {play, write};
  }
  IDirectSound8* ds_ = nullptr;
  std::vector<IDirectSoundBuffer*> buffers_;
};

TEST(DirectSound, MixedSineEqualsTheSourceAndLoops) {
  ManualDevice device;
  Sound sound;
  // Half a second at the output's own rate, so no resampling changes the samples and they can be
  // compared for equality. The run covers two passes and 100 frames of a third.
  auto sine = StereoSines(kRate / 2, kRate);
  auto* b = sound.Buffer(Pcm(kRate, 2, 16), static_cast<DWORD>(sine.size() * 2));
  Sound::Write(b, 0, sine.data(), static_cast<DWORD>(sine.size() * 2));
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::vector<int16_t> captured;
  ManualDevice::Run(kRate + 100, &captured);
  for (size_t i = 0; i < captured.size(); ++i) ASSERT_EQ(captured[i], sine[i % sine.size()]) << i;
}

TEST(DirectSound, PlayCursorFollowsTheHeardFramesAndWraps) {
  ManualDevice device;
  Sound sound;
  const DWORD ring = 2 * kRate * 4;
  auto* b = sound.Buffer(Pcm(kRate, 2, 16), ring);
  // The device has been running before Play, so the cursors must count from the buffer's start and
  // not from the device's.
  ManualDevice::Run(5000);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(Sound::Cursors(b), std::make_pair(DWORD{0}, DWORD{0}));
  // Until the buffer's first frame has gone through the device's latency,
  // the play cursor stays at 0 while the write cursor moves.
  ManualDevice::Run(kLatency);
  EXPECT_EQ(Sound::Cursors(b), std::make_pair(DWORD{0}, DWORD{kLatency * 4}));
  // Exactly one ring length, so both cursors come round to where they were.
  ManualDevice::Run(2 * kRate);
  EXPECT_EQ(Sound::Cursors(b), std::make_pair(DWORD{0}, DWORD{kLatency * 4}));
  ManualDevice::Run(kRate / 2);
  EXPECT_EQ(Sound::Cursors(b).first, kRate / 2 * 4);
  DWORD status = 0;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  // Between callbacks the heard frames go on by the clock.
  ManualDevice::AdvanceNs(10000000);
  EXPECT_EQ(Sound::Cursors(b).first, (kRate / 2 + 441) * 4);
}

// Mixing without an output (as the frame tool steps the device over far
// jumps) moves every buffer exactly as mixing into an output does, in one
// call of any length and without memory for the thrown-away frames.
TEST(DirectSound, MixingWithoutAnOutputMovesTheBuffersAsMixingDoes) {
  struct Case {
    uint32_t rate;
    uint16_t channels, bits;
    DWORD play;
    uint32_t frames;
  } cases[] = {
      {kRate, 2, 16, DSBPLAY_LOOPING, 3 * kRate + 17},
      {11025, 2, 16, DSBPLAY_LOOPING, 5 * kRate + 3},
      {22050, 1, 8, DSBPLAY_LOOPING, kRate / 3},
      {kRate, 2, 16, 0, 3 * kRate},
      {32000, 1, 16, 0, kRate / 4},
  };
  // A one-shot ring lasts one second, so the list covers one that has stopped by itself (3 s) and
  // one still playing (a quarter second).
  for (const Case& c : cases) {
    const WAVEFORMATEX format = Pcm(c.rate, c.channels, c.bits);
    const DWORD ring = c.rate * format.nBlockAlign;
    auto run = [&](bool keep) {
      ManualDevice device;
      Sound sound;
      auto* b = sound.Buffer(format, ring);
      EXPECT_EQ(b->Play(0, 0, c.play), DS_OK);
      if (keep) {
        ManualDevice::Run(c.frames);
      } else {
        // The clock is moved by hand by the time the frames take, 1 s for kRate of them; 64 bits
        // keep the product from overflowing.
        ManualDevice::AdvanceNs(uint64_t{c.frames} * 1000000000u / kRate);
        EXPECT_TRUE(winport::dsound::MixManualDevice(nullptr, c.frames));
      }
      DWORD status = 0;
      EXPECT_EQ(b->GetStatus(&status), DS_OK);
      return std::make_tuple(Sound::Cursors(b), status, winport::dsound::MixedFrames());
    };
    EXPECT_EQ(run(true), run(false)) << c.rate << " Hz, " << c.channels << " channels, " << c.bits << " bits, play "
                                     << c.play;
  }
  ManualDevice device;
  Sound sound;
  auto* b = sound.Buffer(Pcm(kRate, 2, 16), kRate * 4);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Half a day of sound in one call: 7.6 GB had it been mixed into memory.
  EXPECT_TRUE(winport::dsound::MixManualDevice(nullptr, UINT32_MAX));
  EXPECT_EQ(winport::dsound::MixedFrames(), uint64_t{UINT32_MAX});
}

TEST(DirectSound, ElevenKilohertzStereoKeepsItsChannelsAndItsRate) {
  ManualDevice device;
  Sound sound;
  const uint32_t rate = 11025;
  std::vector<int16_t> src(rate * 2);
  for (uint32_t i = 0; i < rate; ++i) {
    // A ramp makes each left sample equal its source position, so an output sample tells where the
    // mixer read. The constant right side would show any leak between the channels.
    src[2 * i] = static_cast<int16_t>(i);
    src[2 * i + 1] = static_cast<int16_t>(-1000);
  }
  auto* b = sound.Buffer(Pcm(rate, 2, 16), rate * 4);
  Sound::Write(b, 0, src.data(), rate * 4);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::vector<int16_t> captured;
  // Stops short of the ring's end, where interpolation would run from the ramp's last value to its
  // first.
  ManualDevice::Run(kRate - 8, &captured);
  // lrint rounds halves to even by default: output frame 2 (0.5) expects 0 and frame 6 (1.5)
  // expects 2.
  for (uint32_t i = 0; i < kRate - 8; ++i) {
    // Four output frames per source frame, interpolated between them.
    ASSERT_EQ(captured[2 * i], static_cast<int16_t>(std::lrint(i / 4.0))) << i;
    ASSERT_EQ(captured[2 * i + 1], -1000) << i;
  }
  // Exact rate accounting: 4 s of output read 1 s of source on every frame.
  ManualDevice::Run(3 * kRate + 8);
  // kRate - 8 and 3 * kRate + 8 add up to four whole passes of the ring, so the write cursor is
  // back at 0 unless the rate drifts.
  EXPECT_EQ(Sound::Cursors(b).second, 0u);
}

TEST(DirectSound, VolumeScalesTheSamples) {
  struct Case {
    LONG volume;
    double gain;
  };
  // Volumes are in hundredths of a decibel: -600 is -6 dB, a gain of 10^(-6 / 20), about 0.5. The
  // lowest, -10000, has to be silence.
  const Case cases[] = {{0, 1.0}, {-600, std::pow(10.0, -0.3)}, {-10000, 0.0}};
  for (const Case& c : cases) {
    ManualDevice device;
    Sound sound;
    auto sine = StereoSines(4096, kRate);
    auto* b = sound.Buffer(Pcm(kRate, 2, 16), 4096 * 4);
    Sound::Write(b, 0, sine.data(), 4096 * 4);
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    LONG read = 1;
    ASSERT_EQ(b->GetVolume(&read), DS_OK);
    EXPECT_EQ(read, c.volume);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    std::vector<int16_t> captured;
    ManualDevice::Run(4096, &captured);
    // Half a step for rounding and 0.1% for the precision of the gain: a sample of 12000 may be
    // off by 12.5.
    for (size_t i = 0; i < captured.size(); ++i)
      ASSERT_NEAR(captured[i], sine[i] * c.gain, 0.5 + 1e-3 * std::abs(sine[i])) << c.volume << " at " << i;
  }
}

TEST(DirectSound, EightBitMonoAndMixingOfTwoBuffers) {
  ManualDevice device;
  Sound sound;
  // 8-bit samples are unsigned with silence at 128, so 138 is 10 above it and becomes 10 * 256 =
  // 2560, on both sides because the buffer is mono.
  std::vector<uint8_t> eight(1000, 128 + 10);
  auto* a = sound.Buffer(Pcm(kRate, 1, 8), 1000);
  Sound::Write(a, 0, eight.data(), 1000);
  // 31000 + 2560 = 33560 is more than 32767, so the sum has to clip and not wrap to a negative
  // value.
  std::vector<int16_t> loud(2000, 31000);
  auto* b = sound.Buffer(Pcm(kRate, 2, 16), 4000);
  Sound::Write(b, 0, loud.data(), 4000);
  ASSERT_EQ(a->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::vector<int16_t> captured;
  ManualDevice::Run(100, &captured);
  EXPECT_EQ(captured[0], 2560);
  EXPECT_EQ(captured[1], 2560);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  captured.clear();
  ManualDevice::Run(100, &captured);
  // The sum clips at the top of the 16-bit range.
  EXPECT_EQ(captured[0], 32767);
}

TEST(DirectSound, LockReturnsTwoRegionsWhenTheRangeWraps) {
  ManualDevice device;
  Sound sound;
  auto* b = sound.Buffer(Pcm(kRate, 2, 16), 4000);
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // 3600 + 800 passes the end of the 4000-byte ring by 400, giving 400 bytes at the end and 400 at
  // the start.
  ASSERT_EQ(b->Lock(3600, 800, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 400u);
  EXPECT_EQ(n2, 400u);
  ASSERT_NE(p2, nullptr);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  ASSERT_EQ(b->Lock(0, 800, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 800u);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(n2, 0u);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  EXPECT_EQ(b->Lock(4000, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Unlock(&n1, 4, nullptr, 0), DSERR_INVALIDPARAM);
}

TEST(DirectSound, StopKeepsThePlayCursorAndPlayGoesOnFromIt) {
  ManualDevice device;
  Sound sound;
  auto* b = sound.Buffer(Pcm(kRate, 2, 16), kRate * 4);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Mixing runs kLatency ahead, so 1000 frames have been heard, 4000 bytes.
  ManualDevice::Run(kLatency + 1000);
  ASSERT_EQ(b->Stop(), DS_OK);
  // Stop draws the write cursor back to the play cursor: frames mixed ahead but unheard do not
  // count as played.
  EXPECT_EQ(Sound::Cursors(b), std::make_pair(DWORD{4000}, DWORD{4000}));
  ManualDevice::Run(5000);
  EXPECT_EQ(Sound::Cursors(b), std::make_pair(DWORD{4000}, DWORD{4000}));
  ASSERT_EQ(b->SetCurrentPosition(0), DS_OK);
  EXPECT_EQ(Sound::Cursors(b), std::make_pair(DWORD{0}, DWORD{0}));
  DWORD status = 1;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
}

TEST(DirectSound, LostBufferPlaysAgainOnlyAfterRestore) {
  ManualDevice device;
  Sound sound;
  auto* b = sound.Buffer(Pcm(kRate, 2, 16), 4000);
  winport::dsound::LoseAllBuffers();
  DWORD status = 0;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  // Losing a buffer leaves no other status bit set, and Play is refused until Restore brings the
  // buffer back.
  EXPECT_EQ(status, DSBSTATUS_BUFFERLOST);
  EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
  ASSERT_EQ(b->Restore(), DS_OK);
  EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
}

TEST(DirectSound, FormatsTheDeviceCannotPlayAreRefused) {
  ManualDevice device;
  Sound sound;
  struct Case {
    WAVEFORMATEX format;
    DWORD bytes;
    HRESULT expected;
  };
  WAVEFORMATEX inconsistent = Pcm(22050, 2, 16);
  inconsistent.nAvgBytesPerSec = 22050;
  WAVEFORMATEX adpcm = Pcm(22050, 2, 16);
  adpcm.wFormatTag = 2;
  // The first six fail on the format: channel count, sample size, rates too low and too high, and
  // the two spoiled ones. The last two have a good format but a bad size: 1202 is not a whole
  // number of 4-byte frames, and 0 is empty.
  const Case cases[] = {
      {Pcm(44100, 6, 16), 1200, DSERR_BADFORMAT},   {Pcm(44100, 2, 24), 1200, DSERR_BADFORMAT},
      {Pcm(50, 1, 8), 100, DSERR_BADFORMAT},        {Pcm(300000, 2, 16), 1200, DSERR_BADFORMAT},
      {inconsistent, 1200, DSERR_BADFORMAT},        {adpcm, 1200, DSERR_BADFORMAT},
      {Pcm(44100, 2, 16), 1202, DSERR_INVALIDPARAM}, {Pcm(44100, 2, 16), 0, DSERR_INVALIDPARAM},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX f = c.format;
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), kFlags, c.bytes, 0, &f, {}};
    // Not null beforehand, so the check below proves that a refused call clears the pointer.
    IDirectSoundBuffer* b = reinterpret_cast<IDirectSoundBuffer*>(1);
    EXPECT_EQ(sound.ds_->CreateSoundBuffer(&desc, &b, nullptr), c.expected) << f.nSamplesPerSec;
    EXPECT_EQ(b, nullptr);
  }
  // A buffer made without volume control refuses it.
  auto* fixed = sound.Buffer(Pcm(44100, 2, 16), 400, DSBCAPS_GETCURRENTPOSITION2);
  EXPECT_EQ(fixed->SetVolume(-600), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(sound.ds_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);
  EXPECT_EQ(sound.ds_->SetCooperativeLevel(kWindow, DSSCL_PRIORITY), DS_OK);
}

TEST(DirectSound, RemovedDeviceLetsTheCursorsGoOnByTheClock) {
  ManualDevice device;
  Sound sound;
  auto* b = sound.Buffer(Pcm(kRate, 2, 16), 2 * kRate * 4);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ManualDevice::Run(kRate / 2 + kLatency);
  EXPECT_EQ(Sound::Cursors(b).first, kRate / 2 * 4);
  winport::dsound::RemoveDevice();
  EXPECT_FALSE(winport::dsound::MixManualDevice(nullptr, 512));
  // One second with no callbacks: the play cursor moves on by kRate frames to 1.5 s, still inside
  // the two-second ring, and the write cursor keeps its lead of kLatency.
  ManualDevice::AdvanceNs(1000000000u);
  auto [play, write] = Sound::Cursors(b);
  EXPECT_EQ(play, (kRate / 2 + kRate) * 4);
  EXPECT_EQ(write, (kRate / 2 + kRate + kLatency) * 4);
}

TEST(DirectSound, DeviceThatNeverStartsHearsNothing) {
  ManualDevice device;
  Sound sound;
  auto* b = sound.Buffer(Pcm(kRate, 2, 16), 4000);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Nothing has been mixed yet, and the clock alone must not count as playback, however long it
  // runs.
  ManualDevice::AdvanceNs(5000000000u);
  EXPECT_EQ(Sound::Cursors(b), std::make_pair(DWORD{0}, DWORD{0}));
  EXPECT_EQ(winport::dsound::HeardFrames(), 0u);
}

TEST(DirectSound, HeardFramesNeverDecrease) {
  ManualDevice device;
  Sound sound;
  ManualDevice::Run(kRate);
  uint64_t heard = winport::dsound::HeardFrames();
  EXPECT_EQ(heard, kRate - kLatency);
  // A longer latency would move the heard position back; it holds instead.
  winport::dsound::SetLatencyFrames(4 * kLatency);
  EXPECT_EQ(winport::dsound::HeardFrames(), heard);
  // With four times the latency the count would be kRate - 4 * kLatency, and after this run still
  // only kRate - 3 * kLatency, below the value already reported.
  ManualDevice::Run(kLatency);
  EXPECT_EQ(winport::dsound::HeardFrames(), heard);
}

// A device without a clock of its own (SDL's dummy driver, whose callbacks
// come every whole 11 ms for 11.6 ms of frames) keeps to the steady clock:
// early, on time or late, what it mixes and what counts as heard follow the
// clock at the output rate, the rest of an early callback is silence and
// the mixer never runs further ahead than the latency. A device with a
// clock follows its callbacks, however fast they come.
TEST(DirectSound, AClocklessDeviceKeepsToTheSteadyClock) {
  constexpr int16_t kLevel = 1000;
  constexpr uint64_t kOnTimeNs = uint64_t{kBlockFramesForTest} * 1000000000u / kRate;
  // What reaches the output: every frame mixed (no callback came late),
  // every block whole (none came early), or some of each.
  enum Kept { kAllMixed, kWholeBlocks, kSomeOfEach };
  struct Case {
    const char* name;
    bool clockless;
    // 0: alternately 4 and 19 ms.
    uint64_t callbackNs;
    Kept kept;
  } cases[] = {
      {"clockless, whole milliseconds", true, 11000000, kAllMixed},
      {"clockless, on time", true, kOnTimeNs, kAllMixed},
      {"clockless, late", true, 13000000, kWholeBlocks},
      {"clockless, uneven", true, 0, kSomeOfEach},
      {"with a clock, whole milliseconds", false, 11000000, kAllMixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualDevice device(kLatency, c.clockless);
    Sound sound;
    EXPECT_EQ(winport::dsound::OutputIsPacedByClock(), c.clockless);
    const DWORD ring = 2 * kRate * 4;
    const uint64_t ringFrames = ring / 4;
    // A constant non-zero level lets each output block be split into frames from the buffer and
    // the silence after them.
    std::vector<int16_t> level(ring / 2, kLevel);
    auto* b = sound.Buffer(Pcm(kRate, 2, 16), ring);
    Sound::Write(b, 0, level.data(), ring);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    uint64_t elapsedNs = 0, kept = 0, callbacks = 0;
    std::vector<int16_t> out(kBlockFramesForTest * 2);
    while (elapsedNs < 10000000000u) {
      // The first callback comes at once.
      if (callbacks > 0) {
        // The uneven steps average 11.5 ms, close to a block's length, so early and late callbacks
        // alternate without the sum drifting far.
        const uint64_t step = c.callbackNs ? c.callbackNs : (callbacks % 2 ? 4000000u : 19000000u);
        ManualDevice::AdvanceNs(step);
        elapsedNs += step;
      }
      ASSERT_TRUE(winport::dsound::MixManualDevice(out.data(), kBlockFramesForTest));
      ++callbacks;
      size_t frames = 0;
      while (frames < kBlockFramesForTest && out[2 * frames] == kLevel) ++frames;
      for (size_t i = frames; i < kBlockFramesForTest; ++i) ASSERT_EQ(out[2 * i], 0) << "silence after the frames due";
      kept += frames;
      const uint64_t heard = winport::dsound::HeardFrames(), mixed = winport::dsound::MixedFrames();
      // A clockless device gets one block at once and then what the clock allows: after 11 ms, a
      // block plus 485 frames. A device with a clock gets a whole block per callback.
      const uint64_t expected =
          c.clockless ? kBlockFramesForTest + elapsedNs * kRate / 1000000000u : callbacks * kBlockFramesForTest;
      ASSERT_EQ(mixed, expected) << "after " << elapsedNs << " ns";
      ASSERT_EQ(heard, mixed > kLatency ? mixed - kLatency : 0) << "after " << elapsedNs << " ns";
      ASSERT_EQ(Sound::Cursors(b), std::make_pair(DWORD(heard % ringFrames * 4), DWORD(mixed % ringFrames * 4)));
    }
    const uint64_t mixed = winport::dsound::MixedFrames();
    // A step of 13 ms makes about 573 frames due, more than a block holds: the excess counts as
    // mixed but never reaches the output. Alternating steps lose frames that way after 19 ms and
    // leave blocks part silent after 4 ms, when only about 176 are due.
    switch (c.kept) {
      case kAllMixed:
        EXPECT_EQ(kept, mixed);
        break;
      case kWholeBlocks:
        EXPECT_EQ(kept, callbacks * kBlockFramesForTest);
        EXPECT_GT(mixed, kept);
        break;
      case kSomeOfEach:
        EXPECT_LT(kept, mixed);
        EXPECT_LT(kept, callbacks * kBlockFramesForTest);
        break;
    }
  }
}

TEST(DirectSound, TheModuleTableFindsTheEntryPoints) {
  HMODULE module = LoadLibraryA("dsound.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "DirectSoundCreate8")),
            reinterpret_cast<void*>(&DirectSoundCreate8));
  EXPECT_TRUE(FreeLibrary(module));
}

// SDL's own drivers, in real time: the disk driver writes what was mixed to
// a file, which must hold the source exactly once it starts.
TEST(DirectSoundSdl, DiskDriverWritesWhatTheManualDeviceMixes) {
  auto file = std::filesystem::temp_directory_path() / ("dsound_disk_" + std::to_string(::getpid()) + ".raw");
  testenv::EnvGuard env;
  // SDL picks its driver when audio is opened, so the variables must be set before Sound is made.
  env.Set("SDL_AUDIODRIVER", "disk");
  env.Set("SDL_DISKAUDIOFILE", file.c_str());
  auto sine = StereoSines(kRate / 4, kRate);
  {
    Sound sound;
    if (!sound.ds_) GTEST_SKIP() << "no SDL disk audio driver";
    auto* b = sound.Buffer(Pcm(kRate, 2, 16), static_cast<DWORD>(sine.size() * 2));
    Sound::Write(b, 0, sine.data(), static_cast<DWORD>(sine.size() * 2));
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    // Played once: it stops by itself at the end of the ring.
    DWORD status = DSBSTATUS_PLAYING;
    for (int i = 0; i < 500 && (status & DSBSTATUS_PLAYING); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_EQ(b->GetStatus(&status), DS_OK);
    }
    EXPECT_EQ(status, 0u);
  }
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  std::vector<int16_t> written(bytes.size() / 2);
  std::memcpy(written.data(), bytes.data(), written.size() * 2);
  // Silence from before Play comes first in the file, and its length is not fixed, so the start is
  // searched for in steps of a stereo frame.
  size_t start = 0;
  while (start < written.size() && written[start] == 0 && written[start + 1] == 0) start += 2;
  // The sine's first frame is 0 on both sides.
  ASSERT_GE(start, 2u);
  // The search took the sine's own first frame for silence; step back to include it.
  start -= 2;
  ASSERT_GE(written.size(), start + sine.size());
  for (size_t i = 0; i < sine.size(); ++i) ASSERT_EQ(written[start + i], sine[i]) << i;
  for (size_t i = start + sine.size(); i < written.size(); ++i) ASSERT_EQ(written[i], 0) << i;
}

TEST(DirectSoundSdl, DummyDriverAdvancesThePlayCursor) {
  testenv::EnvGuard env;
  env.Set("SDL_AUDIODRIVER", "dummy");
  Sound sound;
  if (!sound.ds_) GTEST_SKIP() << "no SDL dummy audio driver";
  auto* b = sound.Buffer(Pcm(kRate, 2, 16), 2 * kRate * 4);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  DWORD last = 0;
  // Stops once 8820 frames, 0.2 s at 44100 Hz, have been heard. That is well inside the two-second
  // ring, so the cursor cannot wrap and may only grow.
  for (int i = 0; i < 500 && last < 8820 * 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    DWORD play = Sound::Cursors(b).first;
    ASSERT_GE(play, last);
    last = play;
  }
  EXPECT_GE(last, 8820u * 4);
}

}  // namespace
