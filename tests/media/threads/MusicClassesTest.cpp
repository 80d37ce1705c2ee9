/*
 * Drives the music player on a stepped sound device and checks its mixed output sample by sample.
 * Sweep writes a file and keeps its samples in source_, Channel opens it, Run moves the device's
 * time and appends to captured_, and Alignment finds where the source lies in the capture. From
 * that shift the tests work out the gain expected at a given frame. Fill threads and the killer
 * thread run in real time beside the stepped clock, so the release of instances is awaited with
 * Eventually.
 */
#include "media/MusicClasses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "media/MusicChannel.h"
#include "media/winWaveOutDevice.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/media/SoundTestSupport.h"
#include "tests/winport/env_guard.h"
#include "winport/dsound/dsound_testing.h"

namespace cv {
namespace {

using testing::Bytes;
using testing::SteppedSound;
using Frames = std::vector<int16_t>;

// Frames in a fade of 10 ms at 44100 Hz.
constexpr int kFade = 441;

// The killer thread hands instances back on its own time; the condition is
// awaited, never a duration.
bool Eventually(const std::function<bool()>& condition) {
  // Waits about five seconds at the least before giving up. The call after the loop catches a
  // change that came during the last sleep.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

class MusicTest : public testing::MediaTest {
 protected:
  // The stepped sound has to be there before the player, whose device runs on it.
  void SetUp() override {
    MediaTest::SetUp();
    sound_.emplace();
    player_ = TRef<TMusicPlayerClass>::Adopt(static_cast<TMusicPlayerClass*>(CreateMusicPlayer()));
    ASSERT_TRUE(player_);
    ASSERT_TRUE(player_->IsReady());
  }
  // The reverse of SetUp. Channels are drained while the sound can still be stepped, since letting
  // go of the last reference to one that still sounds would block.
  void TearDown() override {
    for (auto& channel : kept_) Drain(channel.Get());
    kept_.clear();
    player_ = TRef<TMusicPlayerClass>();
    sound_.reset();
    MediaTest::TearDown();
  }

  // A rising sweep, so that every stretch of it is found in one place only.
  std::u16string Sweep(const std::string& name, const std::string& seconds) {
    // At a volume of 0.45 two instances at full gain add up to at most 0.9 of full scale, so the
    // sums in the cross-fade test are not clipped.
    EXPECT_TRUE(Sox(name, "-r 44100 -c 2 -b 16 -e signed-integer", "synth " + seconds + " sine 200-6000 vol 0.45"));
    Bytes file = Read(name);
    auto data = testing::FindChunk(file, "data");
    EXPECT_TRUE(data);
    // Two bytes per sample, left and right interleaved; the copy starts 8 bytes into the chunk,
    // past its id and size. A later call replaces source_, so Src refers to the last sweep
    // written.
    source_.resize(data->size / 2);
    std::memcpy(source_.data(), &file[data->offset + 8], source_.size() * 2);
    return testing::U16((dir_ / name).string());
  }

  // The fixture keeps a reference of its own and drains every channel at
  // the end, so that a failing test does not wait for ever in a disposal.
  TRef<TChannelMusic> Channel(const std::u16string& path, uint32_t start = 0) {
    auto channel = TRef<TChannelMusic>::Adopt(static_cast<TChannelMusic*>(player_->CreateMusicChannel(path, start)));
    if (channel) kept_.push_back(channel);
    return channel;
  }

  // Time goes on in steps of 10 ms and a remainder is dropped: Run(25) would give 20 ms. captured_
  // is not cleared between calls, so captured_.size() / 2 is the number of frames mixed so far in
  // the runs.
  void Run(uint32_t ms) { sound_->Steps(ms / 10, 10, &captured_); }

  // A channel's disposal waits until the killer gave back its instances,
  // which needs their fill threads and the clock to go on.
  void Drain(TChannelMusic* channel) {
    // The result is ignored because the channel may have been stopped already. The steps below do
    // not capture, and the short sleep gives the real threads time to act on the new clock.
    channel->Stop(10);
    for (int i = 0; i < 1000 && channel->SoundingInstanceCount() > 0; ++i) {
      sound_->Step(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(channel->SoundingInstanceCount(), 0);
  }

  // Frames outside the source read as silence, so a stretch before its start or after its end can
  // be compared too. The negative case is tested first because the cast to size_t would turn it
  // into a huge index.
  int16_t Src(int64_t frame, int side) const {
    if (frame < 0 || static_cast<size_t>(2 * frame + side) >= source_.size()) return 0;
    return source_[static_cast<size_t>(2 * frame + side)];
  }

  // The shift s such that the captured frames from `from` on are the
  // source's frames from - s, for `count` frames.
  std::optional<int64_t> Alignment(size_t from, size_t count, int64_t low, int64_t high) const {
    // Tries the shifts upwards and returns the first that fits both sides. If captured frame 20000
    // holds source frame 19000, the shift is 1000. The capture must already reach from + count
    // frames.
    for (int64_t s = low; s <= high; ++s) {
      bool same = true;
      for (size_t f = from; f < from + count && same; ++f)
        same = captured_[2 * f] == Src(static_cast<int64_t>(f) - s, 0) &&
               captured_[2 * f + 1] == Src(static_cast<int64_t>(f) - s, 1);
      if (same) return s;
    }
    return std::nullopt;
  }

  std::vector<TRef<TChannelMusic>> kept_;
  std::optional<SteppedSound> sound_;
  TRef<TMusicPlayerClass> player_;
  Frames source_;
  Frames captured_;
};

TEST_F(MusicTest, PlayedSweepEqualsTheSourceAfterItsFadeIn) {
  auto channel = Channel(Sweep("sweep.wav", "3"));
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetLength(), 3000);
  ASSERT_TRUE(channel->Play(10));
  // A second Play is refused while the channel is playing.
  EXPECT_FALSE(channel->Play(10));
  EXPECT_TRUE(channel->IsPlaying());
  Run(2000);
  // Frame 20000 is well past the fade-in, so the samples there can equal the source exactly.
  auto shift = Alignment(20000, 1000, 0, 8000);
  ASSERT_TRUE(shift);
  // The shift is also the captured frame where source frame 0 falls; before it there must be
  // silence.
  const auto start = static_cast<size_t>(*shift);
  for (size_t f = 0; f < start; ++f) ASSERT_EQ(captured_[2 * f], 0) << f;
  // 441 frames of a linear fade-in, then the source unchanged.
  for (int k = 0; k < kFade; ++k) {
    // Gain is k / 441: 0 at the first frame, about a half at frame 220. The tolerance of 1 allows
    // for rounding.
    for (int side = 0; side < 2; ++side)
      ASSERT_NEAR(captured_[2 * (start + k) + side], Src(k, side) * (k / double(kFade)), 1.0) << k;
  }
  for (size_t f = start + kFade; f < captured_.size() / 2; ++f) ASSERT_EQ(captured_[2 * f], Src(f - start, 0)) << f;
  // The position lags the stepped time by 1024 frames, 23 ms in integer arithmetic, so about 1977
  // is expected.
  EXPECT_NEAR(channel->GetPosition(), 2000 - 1024 * 1000 / 44100, 20);
}

TEST_F(MusicTest, SeekCrossFadesTwoInstancesForTenMilliseconds) {
  auto channel = Channel(Sweep("sweep.wav", "4"));
  ASSERT_TRUE(channel);
  ASSERT_TRUE(channel->Play(10));
  Run(500);
  auto before = Alignment(10000, 500, 0, 8000);
  ASSERT_TRUE(before);
  // The captured frame at which the seek is made; the searches below start from it.
  const size_t seekAt = captured_.size() / 2;
  channel->SetPosition(2500);
  EXPECT_EQ(channel->InstanceCount(), 2);
  Run(600);
  const size_t end = captured_.size() / 2;
  // The tail is the source from 2.5 s on.
  const auto expected = static_cast<int64_t>(seekAt) - 2500 * 441 / 10;
  // Source frame 110250 belongs to 2.5 s. With seekAt near 22050 the expected shift is near
  // -88200, negative because the source is now ahead of the capture. The last 1000 frames are used
  // because the old instance must be gone by then.
  auto after = Alignment(end - 1000, 1000, expected - 4000, expected + 4000);
  ASSERT_TRUE(after);
  auto oldFrame = [&](size_t f, int side) { return Src(static_cast<int64_t>(f) - *before, side); };
  auto newFrame = [&](size_t f, int side) { return Src(static_cast<int64_t>(f) - *after, side); };
  // The new instance enters at the next mix with a 441-frame fade-in over
  // the old one, which still sounds at full gain.
  size_t n0 = seekAt;
  while (n0 < end && captured_[2 * n0] == oldFrame(n0, 0) && captured_[2 * n0 + 1] == oldFrame(n0, 1)) ++n0;
  ASSERT_LT(n0, seekAt + 1024);
  // The first frame of the fade-in has gain 0 and cannot be told from the old sound alone. So n0
  // is already the second one, with gain 1 / 441, and frame n0 + k has gain (k + 1) / 441.
  for (int k = 1; k < kFade; ++k) {
    size_t f = n0 + k;
    ASSERT_NEAR(captured_[2 * f] - oldFrame(f, 0), newFrame(f, 0) * ((k + 1) / double(kFade)), 2.0) << k;
  }
  // The old one fades out over 441 frames from 25 ms past its write cursor.
  size_t e = end - 1000;
  while (e > n0 && captured_[2 * (e - 1)] == newFrame(e - 1, 0) && captured_[2 * (e - 1) + 1] == newFrame(e - 1, 1)) --e;
  // e is the first frame from which the new instance is heard alone, so the old one's fade fills
  // the 441 frames before it. Its gain falls from 1 at k = 0 to 1 / 441 at k = 440.
  for (int k = 0; k < kFade; ++k) {
    size_t f = e - kFade + k;
    ASSERT_NEAR(captured_[2 * f] - newFrame(f, 0), oldFrame(f, 0) * ((kFade - k) / double(kFade)), 2.0) << k;
  }
  // Between the two fades both instances sound at full gain, so the mix is their plain sum.
  for (size_t f = n0 + kFade; f + kFade < e; ++f) ASSERT_EQ(captured_[2 * f], oldFrame(f, 0) + newFrame(f, 0)) << f;
  // More than 882 frames means that the fade-out starts after the fade-in is complete. The upper
  // bound, 3882 frames, is about 88 ms.
  EXPECT_GT(e - n0, 2u * kFade);
  EXPECT_LT(e - n0, 2u * kFade + 3000);
  EXPECT_NEAR(channel->GetPosition(), 2500 + 600 - 1024 * 1000 / 44100, 25);
  // The old instance is freed once its deadline has passed.
  EXPECT_TRUE(Eventually([&] { return channel->InstanceCount() == 1; }));
}

TEST_F(MusicTest, StopFadesToSilenceAndFreesTheInstanceAfterItsDeadline) {
  auto channel = Channel(Sweep("sweep.wav", "3"));
  ASSERT_TRUE(channel);
  ASSERT_TRUE(channel->Play(10));
  Run(500);
  ASSERT_TRUE(channel->Stop(10));
  // Stopping again is refused: the channel counts as stopped at once, although its instance is
  // still fading.
  EXPECT_FALSE(channel->Stop(10));
  EXPECT_FALSE(channel->IsPlaying());
  // The position is fixed at the moment of the stop, near 500 - 23 = 477 ms, and the fade that
  // goes on does not move it.
  const int32_t stored = channel->GetPosition();
  EXPECT_NEAR(stored, 500 - 1024 * 1000 / 44100, 20);
  size_t stopAt = captured_.size() / 2;
  Run(500);
  // What was mixed before the fade still sounds; after it, silence.
  size_t silentFrom = stopAt + 1024 + 1102 + kFade + 441;
  // silentFrom is 3008 frames after the stop: 1024 already mixed, 1102 for 25 ms, 441 for the fade
  // and 441 to spare.
  for (size_t f = silentFrom; f < captured_.size() / 2; ++f) ASSERT_EQ(captured_[2 * f], 0) << f;
  EXPECT_NE(captured_[2 * (stopAt + 100)], 0);
  EXPECT_TRUE(Eventually([&] { return channel->InstanceCount() == 0; }));
  EXPECT_EQ(channel->GetPosition(), stored);
}

TEST_F(MusicTest, PlayWhileTheLastInstanceStopsStartsAFreshOneAtTheStoredPosition) {
  auto channel = Channel(Sweep("sweep.wav", "3"));
  ASSERT_TRUE(channel);
  ASSERT_TRUE(channel->Play(10));
  Run(600);
  ASSERT_TRUE(channel->Stop(300));
  const int32_t stored = channel->GetPosition();
  // 50 ms into a fade of 300 ms the old instance still sounds, so Play has to add a second one
  // instead of waiting for it or reviving it.
  Run(50);
  ASSERT_TRUE(channel->Play(10));
  EXPECT_EQ(channel->InstanceCount(), 2);
  EXPECT_TRUE(channel->IsPlaying());
  EXPECT_EQ(channel->GetPosition(), stored);
  Run(1000);
  EXPECT_NEAR(channel->GetPosition(), stored + 1000 - 1024 * 1000 / 44100, 25);
  // The old instance goes once its fade is over; the one left is the new one, still playing.
  EXPECT_TRUE(Eventually([&] { return channel->InstanceCount() == 1; }));
}

// Counts end events. The counter is atomic because the event can come on another thread while the
// test goes on.
class EndCounter : public TRefObject {
 public:
  void OnEnd(TChannel*) { ++ends; }
  std::atomic<int> ends{0};
};

TEST_F(MusicTest, OnEndComesOnlyWhenTheFileEnded) {
  auto path = Sweep("short.wav", "0.3");
  auto counter = TRef<EndCounter>::Adopt(New<EndCounter>());
  auto ended = Channel(path);
  auto stopped = Channel(path);
  ASSERT_TRUE(ended && stopped);
  ended->OnEnd = TChannelEndMethod::Of<&EndCounter::OnEnd>(counter.Get());
  stopped->OnEnd = TChannelEndMethod::Of<&EndCounter::OnEnd>(counter.Get());
  ASSERT_TRUE(ended->Play(0));
  ASSERT_TRUE(stopped->Play(0));
  Run(100);
  // Stopped after 100 ms of a file of 300 ms, so its instance goes away without having reached the
  // end.
  stopped->Stop(10);
  Run(3000);
  // Both instances are awaited before the count is read, which also gives the stopped channel time
  // to report an end it should not.
  EXPECT_TRUE(Eventually([&] { return ended->InstanceCount() == 0 && stopped->InstanceCount() == 0; }));
  EXPECT_EQ(counter->ends.load(), 1);
}

// Records the channels in the order of their end events. The lock is shared with the test, which
// reads the list from its own thread; the pointers are compared and not followed.
class EndOrder : public TRefObject {
 public:
  void OnEnd(TChannel* channel) {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(channel);
  }
  std::mutex lock;
  std::vector<TChannel*> order;
};

TEST_F(MusicTest, KillerFinishesInstancesExpiringTogetherLastAddedFirst) {
  auto path = Sweep("short.wav", "0.2");
  auto order = TRef<EndOrder>::Adopt(New<EndOrder>());
  auto first = Channel(path);
  auto second = Channel(path);
  ASSERT_TRUE(first && second);
  first->OnEnd = TChannelEndMethod::Of<&EndOrder::OnEnd>(order.Get());
  second->OnEnd = TChannelEndMethod::Of<&EndOrder::OnEnd>(order.Get());
  ASSERT_TRUE(first->Play(0));
  ASSERT_TRUE(second->Play(0));
  // The start steps, then the first fills, which find the short files at
  // their end and hand both instances to the killer, first one first.
  Run(20);
  // Real time for the fill threads while the stepped clock stands still: both instances reach the
  // killer, yet neither deadline can pass. The counts of 1 below confirm it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(first->InstanceCount(), 1);
  EXPECT_EQ(second->InstanceCount(), 1);
  // Both deadlines pass at once.
  sound_->Step(3000);
  ASSERT_TRUE(Eventually([&] { return first->InstanceCount() == 0 && second->InstanceCount() == 0; }));
  std::lock_guard<std::mutex> guard(order->lock);
  // The first channel was started first and so handed over first; with both expired at once the
  // later one is finished first.
  EXPECT_EQ(order->order, (std::vector<TChannel*>{second.Get(), first.Get()}));
}

TEST_F(MusicTest, SoundsThatCannotPlayGiveNoChannel) {
  Write("text.wav", Bytes{'h', 'e', 'l', 'l', 'o'});
  EXPECT_FALSE(Channel(testing::U16((dir_ / "text.wav").string())));
  EXPECT_FALSE(Channel(testing::U16((dir_ / "missing.wav").string())));
  // Plain PCM of six channels: the device refuses the buffer, so the
  // instance is dropped.
  Bytes fmt(16, 0);
  // Two 16-bit fields per call, the lower one first in the file: PCM tag 1 with 6 channels, and
  // below the block of 12 bytes with 16 bits. The header agrees with itself, 44100 * 12 bytes a
  // second, so the channel count is what gets it refused.
  testing::PutLe32(fmt, 0, 1 | 6u << 16);
  testing::PutLe32(fmt, 4, 44100);
  testing::PutLe32(fmt, 8, 44100 * 12);
  testing::PutLe32(fmt, 12, 12 | 16u << 16);
  Bytes body{'W', 'A', 'V', 'E'};
  for (const Bytes& chunk : {testing::Chunk("fmt ", fmt), testing::Chunk("data", Bytes(12 * 4410, 0))})
    body.insert(body.end(), chunk.begin(), chunk.end());
  Write("six.wav", testing::Chunk("RIFF", body));
  EXPECT_FALSE(Channel(testing::U16((dir_ / "six.wav").string())));
}

TEST_F(MusicTest, ClockStaysAtZeroUntilTheDeviceIsHeard) {
  EXPECT_EQ(player_->GetClockTime(), 0.0);
  ASSERT_TRUE(player_->TimerChannel());
  EXPECT_TRUE(player_->TimerChannel()->IsPlaying());
  // 20 ms are less than the 1024 frames, about 23 ms, that pass before the device is heard, so the
  // clock must still be 0. After 1000 ms more it is near 1020 - 23 = 997.
  Run(20);
  EXPECT_EQ(player_->GetClockTime(), 0.0);
  Run(1000);
  EXPECT_NEAR(player_->GetClockTime(), 1020 - 1024 * 1000 / 44100, 3);
}

// Envelope arithmetic of one instance, through its initial fill.
TEST_F(MusicTest, FadeInEnvelopeOnEightAndSixteenBitSamples) {
  struct Case {
    uint32_t rate;
    uint16_t bits;
    int fill;
    int32_t fadeMs;
    std::vector<int> expected;
  };
  // At 2000 Hz a fade of 1 ms is two frames, so the gains are 0, 0.5, 1, 1. A fill of 255 lies 127
  // above the middle: 128 + 127 * 0.5 = 191.5, expected as 192.
  const Case cases[] = {
      // Unsigned 8-bit samples scale around 128: 0 at gain 0.5 is 64.
      {2000, 8, 0, 1, {128, 64, 0, 0}},
      {2000, 8, 128, 1, {128, 128, 128, 128}},
      {2000, 8, 255, 1, {128, 192, 255, 255}},
      // A fade of 0 ms still lasts one frame.
      {44100, 16, 10000, 0, {0, 10000, 10000}},
  };
  for (const Case& c : cases) {
    const uint16_t align = c.bits / 8;
    Bytes fmt(16, 0);
    testing::PutLe32(fmt, 0, 1 | 1u << 16);
    testing::PutLe32(fmt, 4, c.rate);
    testing::PutLe32(fmt, 8, c.rate * align);
    testing::PutLe32(fmt, 12, align | uint32_t{c.bits} << 16);
    Bytes samples;
    for (uint32_t i = 0; i < c.rate; ++i) {
      if (c.bits == 8) {
        samples.push_back(static_cast<uint8_t>(c.fill));
      } else {
        // Low byte first, as wave files store it: 10000 is 0x2710, written as 0x10, 0x27.
        samples.push_back(static_cast<uint8_t>(c.fill & 0xFF));
        samples.push_back(static_cast<uint8_t>(c.fill >> 8));
      }
    }
    Bytes body{'W', 'A', 'V', 'E'};
    for (const Bytes& chunk : {testing::Chunk("fmt ", fmt), testing::Chunk("data", samples)})
      body.insert(body.end(), chunk.begin(), chunk.end());
    Write("flat.wav", testing::Chunk("RIFF", body));
    auto channel = Channel(testing::U16((dir_ / "flat.wav").string()));
    ASSERT_TRUE(channel);
    // Made directly and not through Play, so that the test itself calls the fill and sees its
    // bytes before any mixing.
    auto instance = TRef<TMusicChannel>::Adopt(New<TMusicChannel>(channel.Get(), player_->Device(), channel->Info()));
    ASSERT_TRUE(instance->Created());
    ASSERT_TRUE(instance->Open(channel->GetFileName()));
    // The fade has to be set before the fill, which applies the gain while it writes the samples.
    instance->StartFadeIn(c.fadeMs);
    uint32_t n = instance->Buffer()->GetInitialFillSize();
    Bytes out(n);
    instance->InitialFill(instance->Buffer(), out.data(), n);
    for (size_t k = 0; k < c.expected.size(); ++k) {
      // Puts the two bytes together again; the cast to int16_t gives the sign back.
      int got = c.bits == 8 ? out[k] : static_cast<int16_t>(out[2 * k] | out[2 * k + 1] << 8);
      EXPECT_EQ(got, c.expected[k]) << c.rate << "/" << c.bits << "/" << c.fill << " frame " << k;
    }
  }
}

TEST_F(MusicTest, TenMillisecondFadeInReachesFullGainAtItsLastFrame) {
  auto channel = Channel(Sweep("sweep.wav", "1"));
  ASSERT_TRUE(channel);
  auto instance = TRef<TMusicChannel>::Adopt(New<TMusicChannel>(channel.Get(), player_->Device(), channel->Info()));
  ASSERT_TRUE(instance->Open(channel->GetFileName()));
  instance->StartFadeIn(10);
  uint32_t n = instance->Buffer()->GetInitialFillSize();
  Frames out(n / 2);
  instance->InitialFill(instance->Buffer(), out.data(), n);
  EXPECT_EQ(instance->Gain(), 1.0f);
  // Sample 882 is the left side of frame 441, the first one past the fade. The initial fill must
  // be at least as long as the sweep of one second for this loop.
  for (size_t k = 2 * kFade; k < source_.size(); ++k) ASSERT_EQ(out[k], source_[k]) << k;
  // Frame 440, the last of the fade, has gain 440 / 441 and so is still a little below the source.
  EXPECT_NE(out[2 * (kFade - 1)], source_[2 * (kFade - 1)]);
}

// Uses no fixture, because MusicTest sets up a working player first. SDL knows no driver of this
// name, so no device opens and the factory returns null.
TEST(MusicPlayerFactory, NoSoundDeviceGivesNoPlayer) {
  testenv::EnvGuard env;
  env.Set("SDL_AUDIODRIVER", "no-such-driver");
  EXPECT_EQ(CreateMusicPlayer(), nullptr);
}

}  // namespace
}  // namespace cv
