// Our ADPCM decoding against ffmpeg's (adpcm_ms, adpcm_ima_wav), sample for
// sample, on files that sox and ffmpeg encode in the test and on files of
// random blocks that the test writes itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/winport/adpcm_test_formats.h"
#include "winport/msacm32/msacm32.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The player reads the data chunk this many bytes at a time.
constexpr size_t kReadBytes = 2048;

// A file that cannot be opened gives no bytes, which SameSamples reports as a failure when it is
// the reference.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before
// ffmpeg opens it.
void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

// Only the top byte needs the unsigned cast: shifted by 24 as an int it could reach the sign bit.
// The bytes 44 AC 00 00 give 0xAC44, which is 44100.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

void AppendLe32(Bytes& out, size_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The size field holds the body's length without the pad byte, which matches how ParseWave steps
// over a chunk.
void AppendChunk(Bytes& out, const char* id, const Bytes& body) {
  out.insert(out.end(), id, id + 4);
  AppendLe32(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() & 1) out.push_back(0);
}

// The format is kept as raw bytes because the codec's extra data follows the WAVEFORMATEX.
struct Wave {
  Bytes format;
  Bytes data;
};

// The "fmt " and "data" chunks of a RIFF WAVE file; odd-sized chunks are
// followed by a pad byte.
std::optional<Wave> ParseWave(const Bytes& file) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) || std::memcmp(file.data() + 8, "WAVE", 4))
    return std::nullopt;
  std::optional<Bytes> format;
  std::optional<Bytes> data;
  // A chunk header takes 8 bytes; fewer than that at the end are ignored.
  for (size_t p = 12; p + 8 <= file.size();) {
    size_t size = Le32(&file[p + 4]);
    auto body = file.begin() + static_cast<std::ptrdiff_t>(p + 8);
    // A size that runs past the end of the file is cut to the bytes present.
    auto end = body + static_cast<std::ptrdiff_t>(std::min(size, file.size() - p - 8));
    if (!std::memcmp(&file[p], "fmt ", 4)) format.emplace(body, end);
    if (!std::memcmp(&file[p], "data", 4)) data.emplace(body, end);
    // An odd size takes one more byte: a chunk of 5 bytes moves on by 8 + 5 + 1 = 14.
    p += 8 + size + (size & 1);
  }
  // The length check is what lets FormatOf view the bytes as a WAVEFORMATEX.
  if (!format || !data || format->size() < sizeof(WAVEFORMATEX)) return std::nullopt;
  return Wave{*format, *data};
}

Bytes MakeWave(const Wave& wave) {
  Bytes body = {'W', 'A', 'V', 'E'};
  AppendChunk(body, "fmt ", wave.format);
  AppendChunk(body, "data", wave.data);
  Bytes file;
  // The RIFF chunk wraps everything else, so its size comes out as the file's length less 8.
  AppendChunk(file, "RIFF", body);
  return file;
}

// The reference points into the wave's own bytes and holds only while that vector is neither
// resized nor destroyed.
const WAVEFORMATEX& FormatOf(const Wave& wave) { return *reinterpret_cast<const WAVEFORMATEX*>(wave.format.data()); }

// Decodes as the player does: the data in reads of kReadBytes, whole blocks
// converted and the rest kept for the next read, the last read marked as
// the end so that a short last block is decoded too.
Bytes DecodeLikeThePlayer(const Wave& wave) {
  // A copy, since the wave is const and the open call is given a pointer that is not.
  Bytes format = wave.format;
  auto* source = reinterpret_cast<WAVEFORMATEX*>(format.data());
  WAVEFORMATEX destination = adpcm_test::PcmOf(*source);
  HACMSTREAM stream;
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, source, &destination, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  if (!stream) return {};
  Bytes pcm;
  Bytes pending;
  // Empty data still makes one pass, with nothing pending and the end flag set.
  for (size_t next = 0;;) {
    size_t n = std::min(kReadBytes, wave.data.size() - next);
    pending.insert(pending.end(), wave.data.begin() + static_cast<std::ptrdiff_t>(next),
                   wave.data.begin() + static_cast<std::ptrdiff_t>(next + n));
    next += n;
    // Known before the conversion, because the end flag must go with the last bytes and not with
    // an empty call after them.
    const bool end = next == wave.data.size();
    DWORD size = 0;
    EXPECT_EQ(acmStreamSize(stream, static_cast<DWORD>(pending.size()), &size, ACM_STREAMSIZEF_SOURCE),
              MMSYSERR_NOERROR);
    Bytes out(size);
    // A new header for each read, since both buffers may have moved or changed size.
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof(h);
    h.pbSrc = pending.data();
    h.cbSrcLength = static_cast<DWORD>(pending.size());
    h.pbDst = out.data();
    h.cbDstLength = size;
    EXPECT_EQ(acmStreamPrepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamConvert(stream, &h, ACM_STREAMCONVERTF_BLOCKALIGN | (end ? ACM_STREAMCONVERTF_END : 0)),
              MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
    pcm.insert(pcm.end(), out.begin(), out.begin() + h.cbDstLengthUsed);
    // Keeps what was not converted in front of the next read. With blocks of 700 bytes, the first
    // 2048 bytes give two blocks and leave 648; with blocks of 4096, the first read converts
    // nothing.
    pending.erase(pending.begin(), pending.begin() + h.cbSrcLengthUsed);
    if (end) break;
  }
  EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
  return pcm;
}

::testing::AssertionResult SameSamples(const Bytes& ours, const Bytes& reference) {
  // Two empty decodes would otherwise count as equal.
  if (reference.empty()) return ::testing::AssertionFailure() << "the reference decode is empty";
  // The comparison stops at the end of the shorter side, so success needs both sides to be used
  // up. Samples are 2 bytes wide, hence the division of the offset in the message.
  auto [a, b] = std::mismatch(ours.begin(), ours.end(), reference.begin(), reference.end());
  if (a == ours.end() && b == reference.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ours.size() << " bytes against " << reference.size()
                                       << ", first difference at sample " << (a - ours.begin()) / 2;
}

// The search starts from the beginning after each replacement, so a value that contains its own
// key would never finish.
std::string Replace(std::string text, const std::string& key, const std::string& value) {
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

class AdpcmAgainstFfmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters in the string itself, so the pattern
    // becomes the path.
    std::string pattern = (fs::temp_directory_path() / "cv_adpcm_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static ::testing::AssertionResult Run(const std::string& command) {
    // The command goes through the shell, which is why callers put file paths in single quotes.
    if (std::system(command.c_str()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed: " << command;
  }

  // ffmpeg's own decode of the file as 16-bit little-endian PCM.
  Bytes ReferenceDecode(const fs::path& file) {
    fs::path raw = dir_ / "reference.raw";
    EXPECT_TRUE(Run("ffmpeg -v error -y -i '" + file.string() + "' -f s16le -acodec pcm_s16le '" + raw.string() + "'"));
    return ReadAll(raw);
  }

  fs::path dir_;
};

// For each case sox makes a PCM source, an encoder turns it into ADPCM, and both decoders get the
// same file. The case decides whether the last block is cut short first.
TEST_F(AdpcmAgainstFfmpeg, EncodedFilesDecodeAsFfmpegDecodesThem) {
  struct Case {
    const char* name;
    // sox options and effects that make the PCM source {src}.
    const char* source;
    // The command that encodes {src} into {out}.
    const char* encoder;
    // When non-zero the last block is cut to this many bytes.
    size_t shortBlock;
  };
  const char* soxMs = "sox -V1 {src} -e ms-adpcm {out}";
  const char* soxIma = "sox -V1 {src} -e ima-adpcm {out}";
  const Case cases[] = {
      {"Microsoft ADPCM of 8-bit mono at 22050 Hz", "-r 22050 -c 1 -b 8 {src} synth 1.2 sine 200-6000", soxMs, 0},
      {"Microsoft ADPCM stereo at 44100 Hz", "-r 44100 -c 2 -b 16 {src} synth 1.2 sine 300-3000 sine 5000-200", soxMs,
       0},
      // Blocks larger than one read of the player.
      {"Microsoft ADPCM stereo at 48000 Hz, blocks of 4096 bytes",
       "-r 48000 -c 2 -b 16 {src} synth 1.2 pinknoise sine 440",
       "ffmpeg -v error -y -i {src} -c:a adpcm_ms -block_size 4096 {out}", 0},
      {"Microsoft ADPCM of a loud square wave", "-r 44100 -c 1 -b 16 {src} synth 1.2 square 150 norm -0.1",
       "ffmpeg -v error -y -i {src} -c:a adpcm_ms -block_size 256 {out}", 0},
      {"Microsoft ADPCM stereo with a short last block", "-r 22050 -c 2 -b 16 {src} synth 1.2 sine 100-9000 whitenoise",
       soxMs, 333},
      {"Microsoft ADPCM mono with a short last block", "-r 48000 -c 1 -b 16 {src} synth 1.2 sine 1000",
       "ffmpeg -v error -y -i {src} -c:a adpcm_ms {out}", 24},
      {"IMA ADPCM mono at 48000 Hz", "-r 48000 -c 1 -b 16 {src} synth 1.2 sine 200-6000", soxIma, 0},
      {"IMA ADPCM stereo at 44100 Hz, blocks of 512 bytes",
       "-r 44100 -c 2 -b 16 {src} synth 1.2 sine 300-3000 square 220 norm -0.1",
       "ffmpeg -v error -y -i {src} -c:a adpcm_ima_wav -block_size 512 {out}", 0},
      {"IMA ADPCM stereo with a short last block", "-r 22050 -c 2 -b 16 {src} synth 1.2 pinknoise sine 3000", soxIma,
       104},
      {"IMA ADPCM of 8-bit mono with a short last block", "-r 22050 -c 1 -b 8 {src} synth 1.2 sine 50-5000",
       "ffmpeg -v error -y -i {src} -c:a adpcm_ima_wav {out}", 100},
  };
  const fs::path src = dir_ / "source.wav";
  const fs::path encoded = dir_ / "encoded.wav";
  const fs::path cut = dir_ / "cut.wav";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // -R makes sox repeat the same pseudo-random noise on each run, so a failure can be
    // reproduced.
    ASSERT_TRUE(Run("sox -V1 -R -n " + Replace(c.source, "{src}", "'" + src.string() + "'")));
    ASSERT_TRUE(
        Run(Replace(Replace(c.encoder, "{src}", "'" + src.string() + "'"), "{out}", "'" + encoded.string() + "'")));
    // This path and the parsed wave must describe the same data: ffmpeg reads the one, our decoder
    // the other.
    fs::path file = encoded;
    std::optional<Wave> wave = ParseWave(ReadAll(encoded));
    ASSERT_TRUE(wave);
    if (c.shortBlock) {
      const size_t block = FormatOf(*wave).nBlockAlign;
      ASSERT_LT(c.shortBlock, block);
      // Keeps all whole blocks but the last and then the first bytes of that one. With blocks of
      // 1024 and ten of them, a short block of 333 gives 9 * 1024 + 333 = 9549 bytes.
      wave->data.resize((wave->data.size() / block - 1) * block + c.shortBlock);
      WriteAll(cut, MakeWave(*wave));
      file = cut;
    }
    EXPECT_TRUE(SameSamples(DecodeLikeThePlayer(*wave), ReferenceDecode(file)));
  }
}

// Needs no encoder: random blocks are wrapped in a WAVE file, so that both decoders also meet data
// that was not made from a signal.
TEST_F(AdpcmAgainstFfmpeg, RandomBlocksDecodeAsFfmpegDecodesThem) {
  struct Case {
    const char* name;
    adpcm_test::AdpcmFormat format;
    size_t shortBlock;
  };
  // The IMA tails are written as header plus groups. 8 + 8 * 5 is a stereo header and five groups
  // of 8 frames, or 41 frames with the one in the header; 4 + 4 * 9 is mono with 1 + 72 = 73
  // samples.
  const Case cases[] = {
      {"Microsoft ADPCM mono", adpcm_test::MsAdpcm(1, 22050, 256), 41},
      {"Microsoft ADPCM stereo", adpcm_test::MsAdpcm(2, 44100, 1024), 0},
      {"IMA ADPCM mono", adpcm_test::ImaAdpcm(1, 48000, 512), 0},
      {"IMA ADPCM stereo", adpcm_test::ImaAdpcm(2, 44100, 2048), 8 + 8 * 5},
      // Block sizes that do not divide the player's reads.
      {"Microsoft ADPCM stereo, blocks of 700 bytes", adpcm_test::MsAdpcm(2, 48000, 700), 333},
      {"IMA ADPCM stereo, blocks of 1032 bytes", adpcm_test::ImaAdpcm(2, 22050, 1032), 0},
      {"IMA ADPCM mono, blocks of 300 bytes", adpcm_test::ImaAdpcm(1, 44100, 300), 4 + 4 * 9},
  };
  // The fixed seed gives the same blocks on each run. The cases share the generator, so adding or
  // moving one changes the data of those after it.
  std::mt19937 rng(20261216);
  const fs::path file = dir_ / "random.wav";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wave wave;
    const auto* header = reinterpret_cast<const uint8_t*>(&c.format);
    // The codec's extra bytes lie directly behind the WAVEFORMATEX and cbSize says how many count,
    // so one range covers both.
    wave.format.assign(header, header + sizeof(WAVEFORMATEX) + c.format.wfx.cbSize);
    wave.data = adpcm_test::RandomBlocks(c.format.wfx, 40, rng);
    // Cuts the last of the 40 blocks: with blocks of 256 and a tail of 41, 10240 bytes become
    // 10025.
    if (c.shortBlock) wave.data.resize(wave.data.size() - c.format.wfx.nBlockAlign + c.shortBlock);
    WriteAll(file, MakeWave(wave));
    EXPECT_TRUE(SameSamples(DecodeLikeThePlayer(wave), ReferenceDecode(file)));
  }
}

}  // namespace
