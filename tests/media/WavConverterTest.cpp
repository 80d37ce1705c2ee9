/*
 * Makes wave files with Sox, plays them through TWavConverter and checks the PCM, the padding at
 * the end, the clock and the seeks. Open detects the format into info_ and keeps the file in
 * stream_; the tests then compare the converter's output with the data chunk, or the stream's
 * position with info_.DataOffset. Detection has to come before the converter's own Open, which
 * takes its result.
 */
#include "media/WavConverter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "media/MusicTypes.h"
#include "tests/media/MediaTestSupport.h"

namespace cv {
namespace {

using testing::Bytes;
using testing::Hold;

class WaveConversion : public testing::MediaTest {
 protected:
  // Detects the file and opens a converter on it.
  TRef<TWavConverter> Open(const std::string& name) {
    stream_ = testing::StreamOf(Read(name));
    EXPECT_TRUE(Hold(New<TMediaInfoExtractor>())->GetMediaInfo(stream_.Get(), u"a.wav", info_));
    auto converter = Hold(New<TWavConverter>());
    converter->SetStream(stream_.Get());
    EXPECT_TRUE(converter->Open(info_));
    return converter;
  }
  // The 8 bytes skipped are the chunk's id and size; the file must have a data chunk.
  Bytes DataOf(const std::string& name) {
    Bytes file = Read(name);
    auto data = testing::FindChunk(file, "data");
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(data->offset + 8),
                 file.begin() + static_cast<std::ptrdiff_t>(data->offset + 8 + data->size));
  }

  TRef<TMemoryStream> stream_;
  TMediaInfo info_;
};

TEST_F(WaveConversion, SixteenBitStereoPassesThroughUnchanged) {
  ASSERT_TRUE(Sox("a.wav", "-r 44100 -c 2 -b 16", "synth 1.3 sine 300 sine 500"));
  auto c = Open("a.wav");
  EXPECT_FALSE(c->HasResampler());
  EXPECT_TRUE(testing::SamePcm(testing::PlayAll(c.Get(), 3000), DataOf("a.wav"), 2 * 3000));
  EXPECT_NEAR(c->TimeMs(), 1300, 1);
}

TEST_F(WaveConversion, WideSamplesPlayAsStandardPcm) {
  ASSERT_TRUE(Sox("a.wav", "-r 48000 -c 2 -b 24 -t wavpcm", "synth 1 sine 1000"));
  auto c = Open("a.wav");
  EXPECT_TRUE(c->HasResampler());
  EXPECT_EQ(c->BlockSize(), TWavConverter::kWideSampleBlockSize);
  EXPECT_TRUE(SameWaveFormat(c->OutBuffer()->Format(), StandardWaveFormat));
  Bytes out = testing::PlayAll(c.Get(), 4096);
  auto samples = testing::Samples(out.data(), out.size());
  // Counts the rising zero crossings of the left channel, one per cycle, so a 1000 Hz tone gives
  // about 1000 in a second. 88200 samples are 44100 stereo frames, hence the step of 2.
  int crossings = 0;
  for (size_t i = 2; i + 2 < 88200; i += 2) crossings += samples[i] < 0 && samples[i + 2] >= 0;
  EXPECT_NEAR(crossings, 1000, 2);
  // One second is 44100 * 4 = 176400 bytes. Accepted are 176400 to 184592: up to two reads too
  // many, but nothing lost.
  EXPECT_NEAR(out.size(), 176400 + 4096, 4096);
}

TEST_F(WaveConversion, SixChannelsKeepTheirFramesAcrossReads) {
  // The left side is silent, the right carries a tone: a frame split by a
  // read must not move samples between channels.
  ASSERT_TRUE(Sox("a.wav", "-r 44100 -c 6 -b 16 -t wavpcm", "synth 0.5 sine 0 sine 0 sine 500 sine 0 sine 0 sine 0"));
  auto c = Open("a.wav");
  ASSERT_EQ(info_.Format.nChannels, 6);
  c->SetTargetFormat(StandardWaveFormat);
  Bytes out = testing::PlayAll(c.Get(), 4096);
  auto samples = testing::Samples(out.data(), out.size());
  int loudestLeft = 0;
  for (size_t i = 0; i < samples.size(); i += 2) loudestLeft = std::max(loudestLeft, std::abs(int{samples[i]}));
  EXPECT_EQ(loudestLeft, 0);
}

TEST_F(WaveConversion, TheEndIsPaddedWithSilence) {
  ASSERT_TRUE(Sox("a.wav", "-r 22050 -c 1 -b 8", "synth 0.1 sine 300"));
  auto c = Open("a.wav");
  ASSERT_TRUE(c->Read(1000));
  EXPECT_TRUE(c->Read(1000));
  // 0.1 s of 8-bit mono at 22050 Hz is 2205 bytes, so the read below asks for 2255 and index 2254
  // is the last of them. Silence is 128 here because 8-bit samples are unsigned.
  const uint32_t data = info_.DataLength;
  // Some bytes still there: true, the rest padded.
  EXPECT_TRUE(c->Read(data + 50));
  EXPECT_EQ(c->OutBuffer()->Data()[data + 49], 128);
  c->OutBuffer()->Consume(data + 50);
  EXPECT_FALSE(c->Read(100));
  const uint8_t* pad = c->OutBuffer()->Data();
  EXPECT_TRUE(std::all_of(pad, pad + 100, [](uint8_t b) { return b == 128; }));
}

TEST_F(WaveConversion, SeekMovesToTheByteOfTheTime) {
  ASSERT_TRUE(Sox("a.wav", "-r 44100 -c 2 -b 16", "synth 2 sine 300"));
  auto c = Open("a.wav");
  ASSERT_TRUE(c->Read(100));
  c->Seek(1000);
  // What was buffered before the seek is dropped, or old sound would come ahead of the new place.
  EXPECT_EQ(c->OutBuffer()->Count(), 0u);
  EXPECT_EQ(stream_->GetPosition(), info_.DataOffset + 176400);
  EXPECT_EQ(c->TimeMs(), 1000);
  c->Seek(3);
  // 529.2 bytes rounded and put on the frame below.
  EXPECT_EQ(stream_->GetPosition(), info_.DataOffset + 528);

  // With no block size there is no frame to round to: Seek still empties the buffer but leaves the
  // stream and the clock alone. Position 77 is set by hand so that a move would show.
  TMediaInfo noAlign = info_;
  noAlign.Format.nBlockAlign = 0;
  auto d = Hold(New<TWavConverter>());
  d->SetStream(stream_.Get());
  ASSERT_TRUE(d->Open(noAlign));
  ASSERT_TRUE(d->Read(10));
  stream_->SetPosition(77);
  const double time = d->TimeMs();
  d->Seek(1000);
  EXPECT_EQ(d->OutBuffer()->Count(), 0u);
  EXPECT_EQ(stream_->GetPosition(), 77);
  EXPECT_EQ(d->TimeMs(), time);
}

}  // namespace
}  // namespace cv
