#include "media/winWaveOutDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cxExceptions.h"
#include "tests/media/SoundTestSupport.h"
#include "winport/dsound/dsound_testing.h"

namespace cv {
namespace {

using testing::SteppedSound;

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

// The owner's side of a buffer: every handler call with its byte count and
// the queue it saw, writing constant frames (left, right).
class Filler : public TRefObject {
 public:
  struct Call {
    char kind;
    uint32_t bytes;
    uint32_t queued;
  };
  void Attach(TWaveOutBuffer* b) {
    b->OnInitialFill = TWaveOutFillMethod::Of<&Filler::Initial>(this);
    b->OnRewrite = TWaveOutFillMethod::Of<&Filler::Rewrite>(this);
    b->OnFill = TWaveOutFillMethod::Of<&Filler::Fill>(this);
  }
  void Initial(TWaveOutBuffer* b, void* d, uint32_t n) { Write('i', b, d, n); }
  void Rewrite(TWaveOutBuffer* b, void* d, uint32_t n) { Write('r', b, d, n); }
  void Fill(TWaveOutBuffer* b, void* d, uint32_t n) { Write('f', b, d, n); }
  std::vector<Call> calls;
  int16_t left = 1000;
  int16_t right = -2000;

 private:
  void Write(char kind, TWaveOutBuffer* b, void* d, uint32_t n) {
    calls.push_back({kind, n, b->GetQueuedBytes()});
    auto* s = static_cast<int16_t*>(d);
    for (uint32_t i = 0; i + 1 < n / 2; i += 2) {
      s[i] = left;
      s[i + 1] = right;
    }
  }
};

struct Fixture {
  SteppedSound sound;
  TRef<TWinWaveOutDevice> device = TRef<TWinWaveOutDevice>::Adopt(New<TWinWaveOutDevice>());
  TRef<Filler> filler = TRef<Filler>::Adopt(New<Filler>());
  TRef<TWaveOutBuffer> Make(const WAVEFORMATEX& format) {
    auto b = TRef<TWaveOutBuffer>::Adopt(device->CreateBuffer(format));
    if (b) filler->Attach(b.Get());
    return b;
  }
};

TEST(WinWaveOutBuffer, SizesFollowTheBlockAlign) {
  Fixture f;
  ASSERT_TRUE(f.device->IsReady());
  auto b = f.Make(Pcm(11025, 2, 16));
  ASSERT_TRUE(b);
  auto* win = static_cast<TWinWaveOutBuffer*>(b.Get());
  EXPECT_EQ(win->Size(), 88200u);
  EXPECT_EQ(win->GetInitialFillSize(), 66148u);
  // Half a second is 22050 bytes: rounded to whole frames, not samples.
  EXPECT_EQ(win->MaxChunk(), 22048u);
  EXPECT_EQ(win->RewriteLead(), 275u * 4);
}

TEST(WinWaveOutBuffer, ElevenKilohertzStereoKeepsItsChannelsThroughTheFills) {
  Fixture f;
  auto b = f.Make(Pcm(11025, 2, 16));
  b->Start();
  std::vector<int16_t> captured;
  f.sound.Steps(400, 10, &captured);
  for (const auto& c : f.filler->calls) EXPECT_EQ(c.bytes % 4, 0u) << c.kind;
  ASSERT_GT(f.filler->calls.size(), 3u);
  size_t heard = 0;
  for (size_t i = 0; i + 1 < captured.size(); i += 2) {
    if (captured[i] == 0 && captured[i + 1] == 0) continue;
    ASSERT_EQ(captured[i], 1000) << i;
    ASSERT_EQ(captured[i + 1], -2000) << i;
    ++heard;
  }
  EXPECT_GT(heard, 44100u * 3);
}

TEST(WinWaveOutBuffer, FormatsThatCannotPlayGiveNoBuffer) {
  Fixture f;
  WAVEFORMATEX lying = Pcm(22050, 2, 16);
  lying.nAvgBytesPerSec = 50;
  lying.nBlockAlign = 1;
  const WAVEFORMATEX refused[] = {Pcm(44100, 1, 4), Pcm(50, 1, 8), Pcm(44100, 6, 16), Pcm(400000, 2, 16),
                                  Pcm(0, 2, 16), Pcm(44100, 0, 16)};
  for (const auto& format : refused) {
    EXPECT_FALSE(f.Make(format)) << format.nSamplesPerSec << " " << format.nChannels << " " << format.wBitsPerSample;
  }
  // A header whose byte rate lies is played at the rate its format gives.
  auto b = f.Make(lying);
  ASSERT_TRUE(b);
  EXPECT_EQ(static_cast<TWinWaveOutBuffer*>(b.Get())->Size(), 2u * 88200u);
}

TEST(WinWaveOutBuffer, OnlyAWinDeviceMakesBuffers) {
  Fixture f;
  class OtherDevice : public TWaveOutDevice {
   public:
    bool IsReady() override { return true; }
    TWaveOutBuffer* CreateBuffer(const WAVEFORMATEX&) override { return nullptr; }
    TTimerChannel* CreateTimerChannel() override { return nullptr; }
  };
  auto other = TRef<OtherDevice>::Adopt(New<OtherDevice>());
  try {
    New<TWinWaveOutBuffer>(other.Get(), 1000u, Pcm(44100, 2, 16));
    FAIL() << "no exception";
  } catch (const TCommonException& e) {
    EXPECT_EQ(e.Message(), u"WaveOutDevice is not TWinWaveOutDevice");
  }
}

TEST(WinWaveOutBuffer, FillsWrapTheRingAndPublishTheirMarks) {
  Fixture f;
  auto b = f.Make(Pcm(44100, 2, 16));
  const uint32_t size = 352800;
  b->Start();
  f.sound.Step(10);
  ASSERT_EQ(f.filler->calls.size(), 1u);
  EXPECT_EQ(f.filler->calls[0].kind, 'i');
  EXPECT_EQ(f.filler->calls[0].bytes, size * 3 / 4);
  // The mark 0 at the play cursor 0 counts as a whole ring ahead.
  EXPECT_EQ(f.filler->calls[0].queued, size);
  f.filler->calls.clear();
  // The ring is full up to the play cursor at 0: a quarter is free and is
  // written up to the end of the ring, then nothing more.
  f.sound.Step(10);
  ASSERT_EQ(f.filler->calls.size(), 1u);
  EXPECT_EQ(f.filler->calls[0].bytes, size / 4);
  f.filler->calls.clear();
  f.sound.Step(10);
  EXPECT_TRUE(f.filler->calls.empty());
  // The fills follow the play cursor; once it has gone round, a fill that
  // reaches the ring's end goes on at its start in a second call.
  bool wrapped = false;
  for (int i = 0; i < 300 && !wrapped; ++i) {
    f.filler->calls.clear();
    f.sound.Step(30);
    wrapped = f.filler->calls.size() == 2;
  }
  ASSERT_TRUE(wrapped);
  // The first call's mark is the end of the whole range, the second's the
  // ring's start.
  EXPECT_EQ(f.filler->calls[0].queued - f.filler->calls[1].queued, f.filler->calls[1].bytes);
}

TEST(WinWaveOutBuffer, PlayedTimeGrowsAcrossWrapsAndStalls) {
  Fixture f;
  auto b = f.Make(Pcm(44100, 2, 16));
  b->Start();
  f.sound.Steps(500, 10);
  const int32_t latencyMs = 1024 * 1000 / 44100 + 10;
  EXPECT_NEAR(static_cast<int32_t>(b->GetPlayedTime()), 5000 - latencyMs, 12);
  // The fill thread stalls for 2.5 s while the device plays on: the wrap it
  // did not see is counted from the clock.
  for (int i = 0; i < 250; ++i) {
    testsound::ManualDevice::AdvanceNs(10000000u);
    std::vector<int16_t> out(441 * 2);
    winport::dsound::MixManualDevice(out.data(), 441);
  }
  f.sound.Steps(10, 10);
  EXPECT_NEAR(static_cast<int32_t>(b->GetPlayedTime()), 7600 - latencyMs, 12);
}

TEST(WinWaveOutBuffer, RewriteCoversOnlyWhatIsQueuedAndNotYetAudible) {
  Fixture f;
  auto b = f.Make(Pcm(44100, 2, 16));
  auto* win = static_cast<TWinWaveOutBuffer*>(b.Get());
  b->Start();
  f.sound.Steps(100, 10);
  f.filler->calls.clear();
  b->RequestRewrite();
  f.sound.Step(10);
  uint32_t rewritten = 0;
  for (const auto& c : f.filler->calls) rewritten += c.kind == 'r' ? c.bytes : 0;
  // The fills keep the ring full up to the play cursor; the rewrite starts
  // 25 ms past the write cursor, which lies the device's latency ahead.
  EXPECT_NEAR(rewritten, 352800 - 4 * 1024 - win->RewriteLead(), 1764 * 2);
  // After an underrun the play cursor has passed the write position and
  // nothing is left to rewrite.
  for (int i = 0; i < 250; ++i) {
    testsound::ManualDevice::AdvanceNs(10000000u);
    std::vector<int16_t> out(441 * 2);
    winport::dsound::MixManualDevice(out.data(), 441);
  }
  // The cursor is now about 0.5 s past the data written last.
  f.filler->calls.clear();
  b->RequestRewrite();
  StepDSEventThreads();
  for (const auto& c : f.filler->calls) EXPECT_NE(c.kind, 'r');
}

TEST(WinWaveOutBuffer, VolumeInHundredthsOfADecibel) {
  Fixture f;
  auto b = f.Make(Pcm(44100, 2, 16));
  EXPECT_EQ(b->GetVolume(), 1.0f);
  struct Case {
    float gain;
    float reported;
  };
  const Case cases[] = {{1.0f, 1.0f}, {0.5f, 0.5f}, {0.0f, 0.0f}, {2.0f, 2.0f}};
  for (const Case& c : cases) {
    b->SetVolume(c.gain);
    EXPECT_EQ(b->GetVolume(), c.reported);
  }
  // What DirectSound holds, through the capture of a full-scale frame.
  f.filler->left = 10000;
  f.filler->right = 10000;
  struct Level {
    float gain;
    int16_t heard;
  };
  const Level levels[] = {{1.0f, 10000}, {0.5f, 5012}, {0.0f, 0}, {2.0f, 10000}};
  for (const Level& l : levels) {
    auto one = f.Make(Pcm(44100, 2, 16));
    one->SetVolume(l.gain);
    one->Start();
    std::vector<int16_t> captured;
    f.sound.Steps(30, 10, &captured);
    EXPECT_EQ(captured.back(), l.heard) << l.gain;
  }
}

TEST(WinWaveOutBuffer, ALostBufferIsRestoredAndPlays) {
  Fixture f;
  auto b = f.Make(Pcm(44100, 2, 16));
  winport::dsound::LoseAllBuffers();
  b->Start();
  std::vector<int16_t> captured;
  f.sound.Steps(20, 10, &captured);
  EXPECT_EQ(captured.back(), -2000);
}

}  // namespace
}  // namespace cv
