/*
 * Checks the ADPCM converter against FFmpeg's decoding of the same file. Sounds are synthesized
 * with SoX and encoded by SoX or FFmpeg, some have their last block shortened, and the converter's
 * 16-bit output is then compared with the reference. The converter needs a stream and a filled
 * media record before it can be read.
 */
#include "media/AdpcmConverter.h"

#include <gtest/gtest.h>

#include "media/MusicTypes.h"
#include "tests/media/MediaTestSupport.h"

namespace cv {
namespace {

using testing::Bytes;
using testing::Hold;

constexpr uint32_t kReadBytes = 4410;

class AdpcmConversion : public testing::MediaTest {
 protected:
  // The converter on a file; IMA ADPCM is not detected here (FFmpeg plays
  // it), so its record is made from the file's own format chunk.
  Bytes Play(const std::string& name) {
    const Bytes file = Read(name);
    auto stream = testing::StreamOf(file);
    TMediaInfo info;
    // IMA ADPCM is no format of the detection's own: it goes on to FFmpeg,
    // where there is FFmpeg, and is played through the codec manager here.
    if (!Hold(New<TMediaInfoExtractor>())->GetMediaInfo(stream.Get(), testing::U16(name), info) ||
        info.FormatCode == kFormatFfmpeg) {
      auto format = testing::FindChunk(file, "fmt ");
      auto data = testing::FindChunk(file, "data");
      // A detection that failed or chose FFmpeg may have left values in the record, so it is
      // cleared before the fields are set by hand.
      std::memset(&info, 0, sizeof(info));
      // The chunk's content begins after 8 bytes of name and size. Copying stops at 56 bytes,
      // however long the file says its format is.
      std::memcpy(&info.Format, &file[format->offset + 8], std::min<size_t>(format->size, 56));
      info.FormatCode = kFormatAdpcmWave;
      info.DataOffset = static_cast<uint32_t>(data->offset + 8);
      info.DataLength = data->size;
    }
    EXPECT_EQ(info.FormatCode, kFormatAdpcmWave);
    auto converter = Hold(New<TAdpcmConverter>());
    converter->SetStream(stream.Get());
    EXPECT_TRUE(converter->Open(info));
    EXPECT_EQ(converter->OutBuffer()->Format().wBitsPerSample, 16);
    return testing::PlayAll(converter.Get(), kReadBytes);
  }

  // The file with its last block cut to that many bytes.
  void CutLastBlock(const std::string& name, size_t keep) {
    Bytes file = Read(name);
    auto format = testing::FindChunk(file, "fmt ");
    auto data = testing::FindChunk(file, "data");
    // Bytes 12 and 13 of the format are the block size, low byte first.
    const size_t block = file[format->offset + 8 + 12] | file[format->offset + 8 + 13] << 8;
    // Keeps every whole block but the last and adds the shortened one: ten blocks of 1024 bytes
    // cut to 100 become 9 × 1024 + 100 = 9316 bytes. At least one whole block is needed, or the
    // subtraction wraps round.
    const size_t size = (data->size / block - 1) * block + keep;
    file.resize(data->offset + 8 + size);
    // The data chunk and the RIFF header each hold a length, and both must match the shortened
    // file. The RIFF length leaves out its own first 8 bytes.
    testing::PutLe32(file, data->offset + 4, static_cast<uint32_t>(size));
    testing::PutLe32(file, 4, static_cast<uint32_t>(file.size() - 8));
    Write(name, file);
  }
};

TEST_F(AdpcmConversion, DecodesAsFfmpegDoes) {
  struct Case {
    const char* name;
    const char* source;
    const char* encoder;
    size_t shortBlock;
  } cases[] = {
      {"Microsoft ADPCM stereo at 44100 Hz", "-r 44100 -c 2 -b 16", "sox -V1 {src} -e ms-adpcm {out}", 0},
      {"Microsoft ADPCM mono at 22050 Hz, short last block", "-r 22050 -c 1 -b 16",
       "sox -V1 {src} -e ms-adpcm {out}", 100},
      {"Microsoft ADPCM stereo, blocks larger than a read", "-r 48000 -c 2 -b 16",
       "ffmpeg -v error -y -i {src} -c:a adpcm_ms -block_size 4096 {out}", 333},
      {"IMA ADPCM stereo at 44100 Hz", "-r 44100 -c 2 -b 16", "sox -V1 {src} -e ima-adpcm {out}", 0},
      {"IMA ADPCM mono, short last block", "-r 22050 -c 1 -b 16",
       "ffmpeg -v error -y -i {src} -c:a adpcm_ima_wav {out}", 44},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Sox("src.wav", c.source, "synth 1.3 sine 200-5000 sine 700"));
    std::string command = c.encoder;
    command.replace(command.find("{src}"), 5, File("src.wav"));
    command.replace(command.find("{out}"), 5, File("enc.wav"));
    ASSERT_TRUE(Run(command));
    // 0 leaves the file as the encoder wrote it.
    if (c.shortBlock) CutLastBlock("enc.wav", c.shortBlock);
    EXPECT_TRUE(testing::SamePcm(Play("enc.wav"), FfmpegDecode("enc.wav"), 2 * kReadBytes));
  }
}

TEST_F(AdpcmConversion, ADamagedFormatPlaysNothing) {
  ASSERT_TRUE(Sox("src.wav", "-r 22050 -c 1 -b 16", "synth 0.3 sine 300"));
  ASSERT_TRUE(Run("sox -V1 " + File("src.wav") + " -e ms-adpcm " + File("ms.wav")));
  auto stream = testing::StreamOf(Read("ms.wav"));
  TMediaInfo info;
  ASSERT_TRUE(Hold(New<TMediaInfoExtractor>())->GetMediaInfo(stream.Get(), u"ms.wav", info));
  // No coefficients: the compression manager refuses the format.
  std::memset(info.FormatExtra + 2, 0, 2);
  auto converter = Hold(New<TAdpcmConverter>());
  converter->SetStream(stream.Get());
  // Open still succeeds with the damaged format; the refusal shows only when the first Read
  // returns nothing.
  ASSERT_TRUE(converter->Open(info));
  EXPECT_FALSE(converter->Read(1000));
}

}  // namespace
}  // namespace cv
