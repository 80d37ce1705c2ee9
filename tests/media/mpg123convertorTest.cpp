/*
 * Encodes Sox tones with lame, decodes them through TMPG123Convertor2 and compares the PCM with
 * what Mpg123Decode gives for the same audio. OpenFile keeps a fixed order: stream, detection into
 * info_, then the converter, which gets the stream before it is opened. The tests then read, seek
 * or resample through converter_. The failure test at the end drives TMP3Decoder directly and
 * looks at the trace log.
 */
#include "media/mpg123convertor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "media/MediaInfo.h"
#include "media/MusicTypes.h"
#include "tests/core/TestLogs.h"
#include "tests/media/MediaTestSupport.h"

namespace cv {
namespace {

using testing::Bytes;
using testing::Hold;

// 1024 stereo frames of 16 bits. An MPEG-1 Layer III frame decodes to 1152, which is 4608 bytes in
// stereo, so reads and MPEG frames do not line up and leftovers have to be carried over.
constexpr uint32_t kReadBytes = 4096;

class Mp3Decoding : public testing::MediaTest {
 protected:
  // Detection, then the converter over the file as a channel opens it.
  void OpenFile(const std::string& name) {
    stream_ = TRef<TStream>::Adopt(
        DecoderStreamWrapper()->OpenStream(nullptr, testing::U16((dir_ / name).string()), nullptr));
    ASSERT_TRUE(stream_);
    ASSERT_TRUE(Hold(New<TMediaInfoExtractor>())->GetMediaInfo(stream_.Get(), testing::U16(name), info_));
    // If detection took the file for another format, the converter below would be the wrong one to
    // test.
    ASSERT_EQ(info_.FormatCode, kFormatMpeg);
    converter_ = Hold(New<TMPG123Convertor2>(testing::U16(name)));
    converter_->SetStream(stream_.Get());
    ASSERT_TRUE(converter_->Open(info_));
  }

  TRef<TStream> stream_;
  TMediaInfo info_;
  TRef<TMPG123Convertor2> converter_;
};

TEST_F(Mp3Decoding, EqualsMpg123SampleForSample) {
  struct Case {
    const char* name;
    const char* source;
    const char* lame;
  } cases[] = {
      {"CBR stereo at 44100 Hz", "-r 44100 -c 2 -b 16", "-b 128"},
      {"VBR with a Xing header", "-r 44100 -c 2 -b 16", "-V 2"},
      {"CBR without a LAME tag, mono at 22050 Hz", "-r 22050 -c 1 -b 16", "-t -b 64"},
      {"VBR mono at 48000 Hz", "-r 48000 -c 1 -b 16", "-V 5"},
  };
  // Each pass overwrites src.wav and a.mp3, and OpenFile replaces the stream, the info and the
  // converter of the pass before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Sox("src.wav", c.source, "synth 2.3 sine 300-3000 sine 440"));
    ASSERT_TRUE(Run(std::string("lame --quiet ") + c.lame + " " + File("src.wav") + " " + File("a.mp3")));
    OpenFile("a.mp3");
    EXPECT_TRUE(testing::SamePcm(testing::PlayAll(converter_.Get(), kReadBytes), Mpg123Decode("a.mp3"), 2 * kReadBytes));
  }
}

TEST_F(Mp3Decoding, TagsAtBothEndsDoNotReachThePcm) {
  ASSERT_TRUE(Sox("src.wav", "-r 44100 -c 2 -b 16", "synth 1.7 sine 1000"));
  ASSERT_TRUE(Run("lame --quiet -b 160 " + File("src.wav") + " " + File("plain.mp3")));
  // The ID3v2 tag goes ahead of the audio and the ID3v1 tag after it, where players look for them.
  // The reference is decoded from the untagged file, so tag bytes taken for audio would shift or
  // lengthen the PCM.
  Bytes file = testing::Id3v2Tag(4096);
  Bytes audio = Read("plain.mp3");
  file.insert(file.end(), audio.begin(), audio.end());
  Bytes tag = testing::Id3v1Tag();
  file.insert(file.end(), tag.begin(), tag.end());
  Write("tagged.mp3", file);
  OpenFile("tagged.mp3");
  EXPECT_TRUE(testing::SamePcm(testing::PlayAll(converter_.Get(), kReadBytes), Mpg123Decode("plain.mp3"), 2 * kReadBytes));
}

TEST_F(Mp3Decoding, SeekLandsOnTheSampleOfItsTime) {
  ASSERT_TRUE(Sox("src.wav", "-r 44100 -c 2 -b 16", "synth 3 sine 200-4000"));
  ASSERT_TRUE(Run("lame --quiet -V 4 " + File("src.wav") + " " + File("a.mp3")));
  OpenFile("a.mp3");
  // The reference is decoded from the start without a seek, so equality below means that the seek
  // is exact to the sample: 1.5 s * 44100 = 66150.
  const Bytes reference = Mpg123Decode("a.mp3");
  converter_->Seek(1500);
  EXPECT_EQ(converter_->TimeMs(), 1500);
  EXPECT_EQ(converter_->Decoder()->PositionSamples(), 66150);
  // Several frames, the first of which needs the bit reservoir of earlier ones.
  const uint32_t count = 4 * kReadBytes;
  ASSERT_TRUE(converter_->Read(count));
  // Four bytes per stereo frame: 66150 * 4 = 264600. The size check after it keeps the comparison
  // inside the reference, which must reach 264600 + 16384 bytes.
  const size_t at = size_t{66150} * 4;
  ASSERT_GE(reference.size(), at + count);
  EXPECT_TRUE(std::equal(reference.begin() + at, reference.begin() + at + count, converter_->OutBuffer()->Data()));
}

TEST_F(Mp3Decoding, KeepsTheStreamsRateAndChannels) {
  ASSERT_TRUE(Sox("src.wav", "-r 48000 -c 1 -b 16", "synth 1 sine 500"));
  ASSERT_TRUE(Run("lame --quiet -b 96 " + File("src.wav") + " " + File("a.mp3")));
  OpenFile("a.mp3");
  // No target format is set, so the decoded format stays that of the file and no resampler is
  // made. The block of 2 bytes is one channel of 16 bits.
  const WAVEFORMATEX& format = converter_->DecodedBuffer()->Format();
  EXPECT_EQ(format.nSamplesPerSec, 48000u);
  EXPECT_EQ(format.nChannels, 1);
  EXPECT_EQ(format.wBitsPerSample, 16);
  EXPECT_EQ(format.nBlockAlign, 2);
  EXPECT_FALSE(converter_->HasResampler());
  EXPECT_EQ(converter_->Decoder()->Channels(), 1);
  EXPECT_EQ(converter_->Decoder()->SampleRate(), 48000);
}

TEST_F(Mp3Decoding, TheEndReadsTrueOnceThenPadsWithSilence) {
  ASSERT_TRUE(Sox("src.wav", "-r 44100 -c 2 -b 16", "synth 0.5 sine 700"));
  ASSERT_TRUE(Run("lame --quiet -b 128 " + File("src.wav") + " " + File("a.mp3")));
  OpenFile("a.mp3");
  const size_t total = Mpg123Decode("a.mp3").size();
  // Asks for exactly the decoded length, so this read is still fully served and the next one finds
  // nothing. The padding is 0, the silence of signed 16-bit samples.
  ASSERT_TRUE(converter_->Read(static_cast<uint32_t>(total)));
  converter_->OutBuffer()->Consume(static_cast<uint32_t>(total));
  EXPECT_FALSE(converter_->Read(64));
  const uint8_t* pad = converter_->OutBuffer()->Data();
  EXPECT_TRUE(std::all_of(pad, pad + 64, [](uint8_t b) { return b == 0; }));
}

// Blocks of the stream's own format go straight to the output, others
// through the resampler: either way the clock counts what was produced and
// the whole sound comes out.
TEST_F(Mp3Decoding, TheClockCountsTheBytesProducedWithAndWithoutResampling) {
  struct Case {
    const char* name;
    const char* source;
    bool resample;
  } cases[] = {
      {"the stream's own format", "-r 44100 -c 2 -b 16", false},
      {"mono at 48000 Hz made standard", "-r 48000 -c 1 -b 16", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Sox("src.wav", c.source, "synth 1.5 sine 500"));
    ASSERT_TRUE(Run("lame --quiet -b 128 " + File("src.wav") + " " + File("a.mp3")));
    OpenFile("a.mp3");
    // Set before the first Read, so that the bytes counted below are in one format.
    if (c.resample) converter_->SetTargetFormat(StandardWaveFormat);
    TLocalBuffer* out = converter_->OutBuffer();
    ASSERT_TRUE(converter_->Read(3 * kReadBytes));
    const double bytesPerSecond = out->Format().nAvgBytesPerSec;
    // Nothing has been consumed yet, so Count is what was produced. For example, 12288 bytes at
    // 176400 a second make 69.66 ms.
    EXPECT_NEAR(converter_->TimeMs(), out->Count() * 1000.0 / bytesPerSecond, 1e-6);
    // Emptied so that PlayAll starts afresh; the three blocks of the first read are added back to
    // its size.
    out->Consume(out->Count());
    const double played = double(testing::PlayAll(converter_.Get(), kReadBytes).size()) + 3 * kReadBytes;
    // Within the padding of the last read and the encoder's frames.
    EXPECT_NEAR(played / bytesPerSecond, 1.5, 0.1);
  }
}

TEST_F(Mp3Decoding, FailuresAreLoggedAndRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char16_t* line;
  } cases[] = {
      {"no frames at all", Bytes(5000, 0x20), u"mpg123_getformat() failed: -12"},
      {"an empty stream", Bytes{}, u"mpg123_getformat() failed: -12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = Hold(New<cvtest::TCaptureLog>());
    // The log's output is shared by the whole program and the lambda holds a reference to the
    // local log. It is therefore reset before the assertions, one of which can leave the test
    // early.
    AudioTraceLog()->SetOutput([&](const std::u16string& line) { log->WriteText(line); });
    auto stream = testing::StreamOf(c.bytes);
    auto decoder = Hold(New<TMP3Decoder>());
    EXPECT_FALSE(decoder->Open(stream.Get(), u"a.mp3"));
    AudioTraceLog()->SetOutput(nullptr);
    auto lines = log->Lines();
    // Guards back(), which must not be called on an empty list.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
  }
}

}  // namespace
}  // namespace cv
