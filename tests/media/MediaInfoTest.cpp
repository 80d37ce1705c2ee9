/*
 * Checks how sound files are recognised and what is reported about them: format, place and length
 * of the sound data, and duration. Files come from sox, lame and ffmpeg or are built byte by byte,
 * go through Detect into an extractor, and are compared with values read from the chunks or worked
 * out from the headers. What the extractor does not handle itself goes to a replaceable hook,
 * which the fixture removes before each test so that such files fail unless a test installs its
 * own.
 */
#include "media/MediaInfo.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media/MusicTypes.h"
#include "tests/media/MediaTestSupport.h"

namespace cv {
namespace {

using testing::Bytes;
using testing::Hold;

// Uses a new extractor and a new stream at position 0 for each call, so nothing carries over
// between cases.
bool Detect(const Bytes& file, const std::u16string& name, TMediaInfo& info) {
  auto stream = testing::StreamOf(file);
  return Hold(New<TMediaInfoExtractor>())->GetMediaInfo(stream.Get(), name, info);
}

// MPEG side headers store numbers with the high byte first, unlike the little-endian RIFF fields
// read with Le32.
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// What the hook was asked, for the tests of the fall-through.
struct HookCall {
  bool called;
  std::u16string extension;
  int64_t position;
};
HookCall hookCall;

// Notes the stream position before anything is read, so a test can see where the extractor left
// the stream. It claims success and fills in only the format code.
bool RecordingHook(TStream* stream, const std::u16string& extension, TMediaInfo& info) {
  hookCall = {true, extension, stream->GetPosition()};
  info.FormatCode = kFormatFfmpeg;
  return true;
}

class Detection : public testing::MediaTest {
 protected:
  // The hook is shared by the whole program, so the earlier one is saved here and put back in
  // TearDown.
  void SetUp() override {
    MediaTest::SetUp();
    previousHook_ = GetMediaInfoHook();
    SetMediaInfoHook(nullptr);
    hookCall = {};
  }
  void TearDown() override {
    SetMediaInfoHook(previousHook_);
    MediaTest::TearDown();
  }
  TMediaInfoHook previousHook_;
};

// Offsets are 8 past the chunk start, skipping its name and size. The first case has 33075 bytes
// (1.5 s at 22050 bytes per second), an odd size, so a pad byte counted as sound would show in
// DataLength.
TEST_F(Detection, PcmWavesGiveTheirDataChunkFormatAndDuration) {
  struct Case {
    int rate;
    int channels;
    int bits;
  } cases[] = {{22050, 1, 8}, {22050, 2, 16}, {44100, 1, 16}, {44100, 2, 8}, {48000, 2, 16}, {48000, 1, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + std::to_string(c.bits));
    const std::string format =
        "-r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b " + std::to_string(c.bits);
    ASSERT_TRUE(Sox("a.wav", format, "synth 1.5 sine 440"));
    const Bytes file = Read("a.wav");
    auto data = testing::FindChunk(file, "data");
    ASSERT_TRUE(data);
    TMediaInfo info;
    ASSERT_TRUE(Detect(file, u"a.wav", info));
    EXPECT_EQ(info.FormatCode, kFormatPcmWave);
    EXPECT_EQ(info.DataOffset, data->offset + 8);
    EXPECT_EQ(info.DataLength, data->size);
    EXPECT_EQ(info.DurationMs, 1500);
    EXPECT_EQ(info.Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(info.Format.nSamplesPerSec, static_cast<DWORD>(c.rate));
    EXPECT_EQ(info.Format.nChannels, c.channels);
    EXPECT_EQ(info.Format.wBitsPerSample, c.bits);
    EXPECT_EQ(info.Format.nBlockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(info.Format.cbSize, 0);
    EXPECT_EQ(info.WrappedMpeg, 0u);
  }
}

TEST_F(Detection, ChunksOfAnyKindAndOddSizeAreWalked) {
  ASSERT_TRUE(Sox("a.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440"));
  // Odd sizes: the pad byte after each must be skipped too.
  Bytes file = testing::InsertChunkBefore(Read("a.wav"), "fmt ", testing::Chunk("LIST", Bytes(27, 'x')));
  file = testing::InsertChunkBefore(file, "data", testing::Chunk("junk", Bytes(5, 'y')));
  auto data = testing::FindChunk(file, "data");
  ASSERT_TRUE(data);
  TMediaInfo info;
  ASSERT_TRUE(Detect(file, u"a.wav", info));
  EXPECT_EQ(info.DataOffset, data->offset + 8);
  // One second of 44100 frames at 4 bytes each; the inserted chunks must not add to it.
  EXPECT_EQ(info.DataLength, 176400u);
  EXPECT_EQ(info.DurationMs, 1000);
}

TEST_F(Detection, AdpcmWavesCarryTheirCoefficients) {
  ASSERT_TRUE(Sox("src.wav", "-r 22050 -c 2 -b 16", "synth 2 sine 300"));
  ASSERT_TRUE(Run("sox -V1 " + File("src.wav") + " -e ms-adpcm " + File("ms.wav")));
  const Bytes file = Read("ms.wav");
  auto format = testing::FindChunk(file, "fmt ");
  auto data = testing::FindChunk(file, "data");
  ASSERT_TRUE(format && data && testing::FindChunk(file, "fact"));
  // 18 bytes of basic fields, including the extension size, and the 32 bytes of extension that
  // must arrive in FormatExtra.
  ASSERT_EQ(format->size, 50u);
  TMediaInfo info;
  ASSERT_TRUE(Detect(file, u"ms.wav", info));
  EXPECT_EQ(info.FormatCode, kFormatAdpcmWave);
  EXPECT_EQ(info.Format.wFormatTag, WAVE_FORMAT_ADPCM);
  EXPECT_EQ(info.Format.cbSize, 32);
  EXPECT_EQ(info.DataOffset, data->offset + 8);
  EXPECT_EQ(info.DataLength, data->size);
  EXPECT_EQ(0, std::memcmp(info.FormatExtra, &file[format->offset + 8 + 18], 32));
  // The average byte rate stands 8 bytes into the fields. The duration follows from it because
  // compressed blocks have no fixed size per sample.
  const uint32_t average = testing::Le32(&file[format->offset + 8 + 8]);
  EXPECT_EQ(info.DurationMs, std::lround(1000.0 * data->size / average));
}

// Without a hook the call fails; with one it succeeds. The second call starts where the first left
// the stream, so seeing 17 in the hook shows that both put the position back. The extension is
// passed on in its original case.
TEST_F(Detection, OtherWaveTagsGoToTheHookWithThePositionRestored) {
  ASSERT_TRUE(Sox("src.wav", "-r 22050 -c 1 -b 16", "synth 1 sine 300"));
  ASSERT_TRUE(Run("sox -V1 " + File("src.wav") + " -e ima-adpcm " + File("ima.wav")));
  auto stream = testing::StreamOf(Read("ima.wav"));
  stream->SetPosition(17);
  TMediaInfo info;
  EXPECT_FALSE(Hold(New<TMediaInfoExtractor>())->GetMediaInfo(stream.Get(), u"IMA.WAV", info));
  SetMediaInfoHook(RecordingHook);
  EXPECT_TRUE(Hold(New<TMediaInfoExtractor>())->GetMediaInfo(stream.Get(), u"IMA.WAV", info));
  EXPECT_EQ(hookCall.extension, u".WAV");
  EXPECT_EQ(hookCall.position, 17);
  EXPECT_EQ(info.FormatCode, kFormatFfmpeg);
}

// The content is no Ogg data at all, so the name alone sends it to the hook. A name that is
// nothing but ".ogg" still counts as an extension, and a null stream is refused even with a hook
// installed.
TEST_F(Detection, OggIsNeverReadHere) {
  SetMediaInfoHook(RecordingHook);
  TMediaInfo info;
  EXPECT_TRUE(Detect(Bytes(1000, 0xFF), u"music/song.ogg", info));
  EXPECT_EQ(hookCall.extension, u".ogg");
  EXPECT_EQ(hookCall.position, 0);
  hookCall = {};
  EXPECT_TRUE(Detect(Bytes(10), u".ogg", info));
  EXPECT_EQ(hookCall.extension, u".ogg");
  auto none = Hold(New<TMediaInfoExtractor>());
  EXPECT_FALSE(none->GetMediaInfo(nullptr, u"a.wav", info));
}

TEST_F(Detection, Mp3FilesGiveTheirFirstFrameLengthAndDuration) {
  ASSERT_TRUE(Sox("src.wav", "-r 44100 -c 2 -b 16", "synth 2 sine 440"));
  ASSERT_TRUE(Run("lame --quiet -V 2 " + File("src.wav") + " " + File("vbr.mp3")));
  ASSERT_TRUE(Run("lame --quiet -t -b 128 " + File("src.wav") + " " + File("cbr.mp3")));
  const Bytes vbr = Read("vbr.mp3");
  const Bytes cbr = Read("cbr.mp3");
  // In an MPEG-1 stereo frame the Xing mark follows 4 header bytes and 32 bytes of side
  // information. The frame count lies 8 bytes further on, behind the mark and its flags.
  ASSERT_EQ(std::memcmp(&vbr[36], "Xing", 4), 0);
  const uint32_t xingFrames = Be32(&vbr[36 + 8]);

  Bytes tagged = testing::Id3v2Tag(4096);
  tagged.insert(tagged.end(), vbr.begin(), vbr.end());
  Bytes trailer = testing::Id3v1Tag();
  tagged.insert(tagged.end(), trailer.begin(), trailer.end());
  // A lone byte pattern that looks like a frame header but has no second one.
  Bytes stray = {0xFF, 0xFB, 0x90, 0x64, 1, 2, 3};
  stray.insert(stray.end(), cbr.begin(), cbr.end());

  // The cases refer to the buffers above without copying them. With a Xing header the duration is
  // frames times 1152 samples over the rate; at 128 kbit/s a millisecond is 128 bits, hence size *
  // 8 / 128. Tags and stray bytes count neither in the length nor in the duration.
  struct Case {
    const char* name;
    const Bytes& file;
    uint32_t offset;
    uint32_t length;
    int32_t duration;
  } cases[] = {
      {"VBR with a Xing header", vbr, 0, static_cast<uint32_t>(vbr.size()),
       static_cast<int32_t>(std::lround(xingFrames * 1152 * 1000.0 / 44100))},
      {"the same behind a 4096-byte ID3v2 tag and with an ID3v1 tag", tagged, 4096,
       static_cast<uint32_t>(vbr.size()), static_cast<int32_t>(std::lround(xingFrames * 1152 * 1000.0 / 44100))},
      {"CBR at 128 kbit/s", cbr, 0, static_cast<uint32_t>(cbr.size()),
       static_cast<int32_t>(cbr.size() * 8 / 128)},
      {"CBR behind a stray header", stray, 7, static_cast<uint32_t>(cbr.size()),
       static_cast<int32_t>(cbr.size() * 8 / 128)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMediaInfo info;
    ASSERT_TRUE(Detect(c.file, u"a.MP3", info));
    EXPECT_EQ(info.FormatCode, kFormatMpeg);
    EXPECT_EQ(info.DataOffset, c.offset);
    EXPECT_EQ(info.DataLength, c.length);
    EXPECT_EQ(info.DurationMs, c.duration);
    // About the two seconds of the source, give or take the encoder's padding.
    EXPECT_NEAR(info.DurationMs, 2000, 80);
    EXPECT_EQ(info.Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(info.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(info.Format.nChannels, 2);
    // The format describes the decoded sound, 44100 * 2 channels * 2 bytes, not the MPEG bit rate.
    EXPECT_EQ(info.Format.nAvgBytesPerSec, 176400u);
  }
}

TEST_F(Detection, DurationsFollowTheHeaders) {
  // A made-up MPEG-1 Layer III stream: 128 kbit/s, 44100 Hz, stereo frames of
  // 417 bytes; the first one may hold a Xing header.
  auto stream = [](size_t frames, uint32_t xingFrames, size_t total) {
    Bytes file;
    for (size_t i = 0; i < frames; ++i) {
      Bytes frame(417, 0);
      frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x00;
      if (i == 0 && xingFrames) {
        std::memcpy(&frame[36], "Xing", 4);
        // Writes the count with its high byte first. It gives 1000 * 1152 * 1000 / 44100 = 26122
        // ms, although only three frames are really there.
        for (int b = 0; b < 4; ++b) frame[36 + 8 + b] = static_cast<uint8_t>(xingFrames >> (24 - 8 * b));
      }
      file.insert(file.end(), frame.begin(), frame.end());
    }
    // Pads with zeros up to the wanted size and never shortens; a total of 0 keeps the three
    // frames, 1251 bytes.
    file.resize(std::max(file.size(), total));
    return file;
  };
  struct Case {
    const char* name;
    Bytes file;
    int32_t duration;
  } cases[] = {
      {"1000 frames in the Xing header", stream(3, 1000, 0), 26122},
      {"1,000,000 bytes at 128 kbit/s", stream(3, 0, 1000000), 62500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMediaInfo info;
    ASSERT_TRUE(Detect(c.file, u"x.mp3", info));
    EXPECT_EQ(info.DurationMs, c.duration);
  }
}

// Tag 0x55 marks MPEG Layer III inside a wave file. The expected length runs from the start of the
// data to the end of the file and does not use the size in the chunk header.
TEST_F(Detection, MpegInsideRiffIsFoundAtItsFirstFrame) {
  ASSERT_TRUE(Sox("src.wav", "-r 44100 -c 2 -b 16", "synth 2 sine 440"));
  ASSERT_TRUE(Run("ffmpeg -v error -y -i " + File("src.wav") + " -c:a libmp3lame -b:a 128k -f wav " + File("a.wav")));
  const Bytes file = Read("a.wav");
  auto format = testing::FindChunk(file, "fmt ");
  auto data = testing::FindChunk(file, "data");
  ASSERT_TRUE(format && data);
  ASSERT_EQ(file[format->offset + 8], 0x55);
  TMediaInfo info;
  ASSERT_TRUE(Detect(file, u"a.wav", info));
  EXPECT_EQ(info.FormatCode, kFormatMpeg);
  EXPECT_EQ(info.WrappedMpeg, 1u);
  EXPECT_EQ(info.DataOffset, data->offset + 8);
  EXPECT_EQ(info.DataLength, file.size() - data->offset - 8);
  EXPECT_EQ(info.DurationMs, static_cast<int32_t>(info.DataLength * 8 / 128));
  EXPECT_EQ(info.Format.nSamplesPerSec, 44100u);
}

// Each case zeroes one field of an otherwise good file; at is counted from the start of the format
// fields.
TEST_F(Detection, HeadersThatWouldDivideByZeroAreRefused) {
  ASSERT_TRUE(Sox("a.wav", "-r 44100 -c 2 -b 16", "synth 0.2 sine 440"));
  const Bytes good = Read("a.wav");
  const size_t fields = testing::FindChunk(good, "fmt ")->offset + 8;
  struct Case {
    const char* name;
    size_t at;
    size_t bytes;
  } cases[] = {
      {"no channels", 2, 2}, {"no rate", 4, 4}, {"no byte rate", 8, 4}, {"no block align", 12, 2}, {"no bits", 14, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = good;
    std::memset(&file[fields + c.at], 0, c.bytes);
    TMediaInfo info;
    EXPECT_FALSE(Detect(file, u"a.wav", info));
  }
  // A data chunk that claims more than the file holds counts what it holds.
  Bytes file = good;
  auto data = testing::FindChunk(file, "data");
  testing::PutLe32(file, data->offset + 4, 0xFFFFFFFFu);
  TMediaInfo info;
  ASSERT_TRUE(Detect(file, u"a.wav", info));
  EXPECT_EQ(info.DataLength, data->size);
  EXPECT_EQ(info.DurationMs, 200);
  // A chunk before "fmt " whose size runs past the end.
  file = testing::InsertChunkBefore(good, "fmt ", testing::Chunk("LIST", Bytes(4)));
  // Byte 16 is the size of the first chunk after the 12-byte RIFF header. Added to the chunk's
  // data start at 20, this value would wrap to 4 in 32 bits and lead the walk backwards.
  testing::PutLe32(file, 16, 0xFFFFFFF0u);
  EXPECT_FALSE(Detect(file, u"a.wav", info));
}

}  // namespace
}  // namespace cv
