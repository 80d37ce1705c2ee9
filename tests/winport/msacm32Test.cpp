/*
 * Checks the ACM stream calls that turn Microsoft and IMA ADPCM into 16-bit PCM: which formats
 * open, how sizes are counted, what a conversion reports and which errors come back. Most tests
 * open a stream through StreamHolder, make random blocks and run them through Convert, which
 * prepares, converts and unprepares one header. Output buffers are filled with a marker byte
 * first, so that writes past the reported length show. The header and close tests make the calls
 * themselves, since the order of calls is what they test.
 */
#include "winport/msacm32/msacm32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/winport/adpcm_test_formats.h"

namespace {

using adpcm_test::AdpcmFormat;
using adpcm_test::ImaAdpcm;
using adpcm_test::MsAdpcm;
using adpcm_test::PcmOf;
using adpcm_test::RandomBlocks;

// Marks output bytes not yet written. A decoded byte may have the same value, so it is looked for
// only past the reported end.
constexpr BYTE kUntouched = 0xA5;

// Owns one open stream and closes it on destruction. It cannot be copied, since two holders would
// close the same handle.
class StreamHolder {
 public:
  // A constructor cannot return the result, so it is kept for the test to assert before the handle
  // is used.
  explicit StreamHolder(AdpcmFormat source) : source_(source) {
    WAVEFORMATEX destination = PcmOf(source_.wfx);
    result_ = acmStreamOpen(&handle_, nullptr, &source_.wfx, &destination, nullptr, 0, 0, 0);
  }
  ~StreamHolder() {
    // The handle is null when the open failed, and then there is nothing to close.
    if (handle_) acmStreamClose(handle_, 0);
  }
  StreamHolder(const StreamHolder&) = delete;
  StreamHolder& operator=(const StreamHolder&) = delete;

  MMRESULT OpenResult() const { return result_; }
  HACMSTREAM Handle() const { return handle_; }

 private:
  AdpcmFormat source_;
  HACMSTREAM handle_ = nullptr;
  MMRESULT result_;
};

// The header only points into the two vectors, so they must outlive it and must not be resized
// while it is in use.
ACMSTREAMHEADER HeaderFor(std::vector<BYTE>& source, std::vector<BYTE>& destination) {
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof(h);
  h.pbSrc = source.data();
  h.cbSrcLength = static_cast<DWORD>(source.size());
  h.pbDst = destination.data();
  h.cbDstLength = static_cast<DWORD>(destination.size());
  return h;
}

struct Conversion {
  MMRESULT result;
  DWORD sourceUsed;
  DWORD destinationUsed;
};

// One prepared conversion of the whole source into `destination`, which
// starts filled with kUntouched.
Conversion Convert(HACMSTREAM stream, std::vector<BYTE> source, std::vector<BYTE>& destination, DWORD flags) {
  std::fill(destination.begin(), destination.end(), kUntouched);
  ACMSTREAMHEADER h = HeaderFor(source, destination);
  EXPECT_EQ(acmStreamPrepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
  // Only returned, not checked, because some tests expect the conversion to fail. The header is
  // unprepared in either case.
  MMRESULT result = acmStreamConvert(stream, &h, flags);
  EXPECT_EQ(acmStreamUnprepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
  return {result, h.cbSrcLengthUsed, h.cbDstLengthUsed};
}

bool UntouchedFrom(const std::vector<BYTE>& bytes, size_t from) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                     [](BYTE b) { return b == kUntouched; });
}

// Each case starts from a valid stereo format at 44100 Hz with blocks of 1024 bytes and spoils one
// side. Source changes come before the destination is derived, so that the destination follows
// them and the source alone is at fault.
TEST(AcmStreamOpen, RefusesWhatItCannotConvert) {
  struct Case {
    const char* name;
    bool ima;
    // Applied to the source before the destination is derived from it.
    void (*source)(WAVEFORMATEX& format, BYTE* extra);
    // Applied to the derived destination.
    void (*destination)(WAVEFORMATEX& format);
    MMRESULT expected;
  };
  // The block aligns of 13 and 7 are one below the stereo headers: 2 * 7 bytes for Microsoft ADPCM
  // and 2 * 4 for IMA. The word at e + 2 is the coefficient count; the extra has room for seven,
  // so 8 is one too many. A rate of 0x7FFFFFFF at 4 bytes a frame needs a byte rate above 32 bits.
  const Case cases[] = {
      {"valid Microsoft ADPCM", false, nullptr, nullptr, MMSYSERR_NOERROR},
      {"valid IMA ADPCM", true, nullptr, nullptr, MMSYSERR_NOERROR},
      {"zero block align", false, [](WAVEFORMATEX& s, BYTE*) { s.nBlockAlign = 0; }, nullptr,
       ACMERR_NOTPOSSIBLE},
      {"zero block align, IMA", true, [](WAVEFORMATEX& s, BYTE*) { s.nBlockAlign = 0; }, nullptr,
       ACMERR_NOTPOSSIBLE},
      {"zero channels", false, [](WAVEFORMATEX& s, BYTE*) { s.nChannels = 0; }, nullptr,
       ACMERR_NOTPOSSIBLE},
      {"zero rate", true, [](WAVEFORMATEX& s, BYTE*) { s.nSamplesPerSec = 0; }, nullptr,
       ACMERR_NOTPOSSIBLE},
      {"block align below the stereo header", false, [](WAVEFORMATEX& s, BYTE*) { s.nBlockAlign = 13; },
       nullptr, ACMERR_NOTPOSSIBLE},
      {"block align below the stereo header, IMA", true,
       [](WAVEFORMATEX& s, BYTE*) { s.nBlockAlign = 7; }, nullptr, ACMERR_NOTPOSSIBLE},
      {"three channels", false, [](WAVEFORMATEX& s, BYTE*) { s.nChannels = 3; }, nullptr,
       ACMERR_NOTPOSSIBLE},
      {"three-bit codes", true, [](WAVEFORMATEX& s, BYTE*) { s.wBitsPerSample = 3; }, nullptr,
       ACMERR_NOTPOSSIBLE},
      {"extra too short for the coefficient count", false,
       [](WAVEFORMATEX& s, BYTE*) { s.cbSize = 3; }, nullptr, ACMERR_NOTPOSSIBLE},
      {"no coefficients", false, [](WAVEFORMATEX&, BYTE* e) { adpcm_test::PutWord(e + 2, 0); },
       nullptr, ACMERR_NOTPOSSIBLE},
      {"more coefficients than the extra holds", false,
       [](WAVEFORMATEX&, BYTE* e) { adpcm_test::PutWord(e + 2, 8); }, nullptr, ACMERR_NOTPOSSIBLE},
      {"PCM source", false,
       [](WAVEFORMATEX& s, BYTE*) {
         // A complete and consistent PCM format, 44100 * 4 = 176400 bytes a second, so only the
         // tag is a reason to refuse it.
         s = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
       },
       nullptr, ACMERR_NOTPOSSIBLE},
      {"a rate whose PCM byte rate does not fit", true,
       [](WAVEFORMATEX& s, BYTE*) { s.nSamplesPerSec = 0x7FFFFFFF; }, nullptr, ACMERR_NOTPOSSIBLE},
      {"destination of another rate", false, nullptr,
       [](WAVEFORMATEX& d) {
         d.nSamplesPerSec = 48000;
         // The byte rate is changed along with the rate, so the case tests the rate and not a
         // format at odds with itself. The next two cases keep block align and byte rate in step
         // in the same way.
         d.nAvgBytesPerSec = 48000 * 4;
       },
       ACMERR_NOTPOSSIBLE},
      {"destination of 8 bits", false, nullptr,
       [](WAVEFORMATEX& d) {
         d.wBitsPerSample = 8;
         d.nBlockAlign = 2;
         d.nAvgBytesPerSec = 88200;
       },
       ACMERR_NOTPOSSIBLE},
      {"destination of other channels", true, nullptr,
       [](WAVEFORMATEX& d) {
         d.nChannels = 1;
         d.nBlockAlign = 2;
         d.nAvgBytesPerSec = 88200;
       },
       ACMERR_NOTPOSSIBLE},
      {"destination with a wrong byte rate", true, nullptr,
       [](WAVEFORMATEX& d) { d.nAvgBytesPerSec = 1; }, ACMERR_NOTPOSSIBLE},
      {"destination not PCM", false, nullptr,
       [](WAVEFORMATEX& d) { d.wFormatTag = WAVE_FORMAT_ADPCM; }, ACMERR_NOTPOSSIBLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdpcmFormat source = c.ima ? ImaAdpcm(2, 44100, 1024) : MsAdpcm(2, 44100, 1024);
    if (c.source) c.source(source.wfx, source.extra);
    WAVEFORMATEX destination = PcmOf(source.wfx);
    if (c.destination) c.destination(destination);
    // A value that is not null shows that a failed open clears the handle rather than leaving it
    // alone.
    HACMSTREAM stream = reinterpret_cast<HACMSTREAM>(uintptr_t{1});
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, &source.wfx, &destination, nullptr, 0, 0, 0), c.expected);
    EXPECT_EQ(stream != nullptr, c.expected == MMSYSERR_NOERROR);
    if (stream) {
      EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    }
  }
}

TEST(AcmStreamOpen, ChecksItsArguments) {
  AdpcmFormat source = MsAdpcm(1, 22050, 512);
  WAVEFORMATEX destination = PcmOf(source.wfx);
  HACMSTREAM stream;
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &source.wfx, &destination, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, nullptr, &destination, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
  // The variable was never set, so the null must come from the failing call.
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, &source.wfx, nullptr, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
  // Queries, asynchronous and non-real-time opens are not offered.
  for (DWORD flags : {0x1u, 0x2u, 0x4u})
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, &source.wfx, &destination, nullptr, 0, 0, flags), MMSYSERR_INVALFLAG);
  // A driver handle that is not null is refused, and so is a wave filter in the call after it.
  EXPECT_EQ(acmStreamOpen(&stream, reinterpret_cast<HACMDRIVER>(uintptr_t{8}), &source.wfx, &destination, nullptr, 0,
                          0, 0),
            MMSYSERR_INVALHANDLE);
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, &source.wfx, &destination, reinterpret_cast<LPWAVEFILTER>(&source), 0, 0,
                          0),
            ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(stream, nullptr);
}

TEST(AcmStreamSize, CountsWholeBlocksAndTheDecodableTail) {
  struct Case {
    const char* name;
    AdpcmFormat format;
    DWORD input;
    DWORD expected;
  };
  // A Microsoft mono block of 256 has a 7-byte header with 2 samples and 249 bytes of 2 samples
  // each: 500 samples, 1000 bytes. Its tail of 100 bytes gives 2 + 93 * 2 = 188. An IMA stereo
  // block of 256 has an 8-byte header with one frame and 31 groups of 8 frames: 249 frames, 996
  // bytes. Spare bytes that do not fill a group add nothing.
  const Case cases[] = {
      {"nothing", MsAdpcm(1, 22050, 256), 0, 0},
      {"one mono block of 500 samples", MsAdpcm(1, 22050, 256), 256, 1000},
      {"two blocks and a 100-byte tail of 188 samples", MsAdpcm(1, 22050, 256), 612, 2000 + 188 * 2},
      {"a tail too short for the header", MsAdpcm(1, 22050, 256), 256 + 6, 1000},
      {"a stereo block and a tail of the header only", MsAdpcm(2, 44100, 512), 512 + 14, 2000 + 2 * 4},
      {"one IMA stereo block of 249 frames", ImaAdpcm(2, 44100, 256), 256, 996},
      {"an IMA tail of two groups and three spare bytes", ImaAdpcm(2, 44100, 256), 256 + 8 + 16 + 3, 996 + 17 * 4},
      {"an IMA tail too short for the header", ImaAdpcm(1, 48000, 1024), 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamHolder stream(c.format);
    ASSERT_EQ(stream.OpenResult(), MMSYSERR_NOERROR);
    // A start value that no case expects, so that an answer of 0 has to be written by the call.
    DWORD size = 12345;
    EXPECT_EQ(acmStreamSize(stream.Handle(), c.input, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(size, c.expected);
  }

  StreamHolder stream(MsAdpcm(1, 22050, 256));
  DWORD size;
  // About 16.7 million blocks at 1000 bytes each come to more than a DWORD holds, so the call must
  // fail rather than wrap.
  EXPECT_EQ(acmStreamSize(stream.Handle(), 0xFFFFFFFFu, &size, ACM_STREAMSIZEF_SOURCE), ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(acmStreamSize(stream.Handle(), 256, nullptr, ACM_STREAMSIZEF_SOURCE), MMSYSERR_INVALPARAM);
  EXPECT_EQ(acmStreamSize(stream.Handle(), 256, &size, 1), MMSYSERR_INVALFLAG);
  // This value never came from an open, and it has to be answered with an error.
  EXPECT_EQ(acmStreamSize(reinterpret_cast<HACMSTREAM>(uintptr_t{3}), 256, &size, 0), MMSYSERR_INVALHANDLE);
}

TEST(AcmStreamConvert, ReportsWhatWasReallyConverted) {
  struct Case {
    const char* name;
    AdpcmFormat format;
    DWORD tailBytes;
    DWORD tailFrames;
  };
  // Frames in a tail of 100 bytes. Microsoft mono: 7 bytes of header with 2 samples, then 93 bytes
  // of two. Stereo: 14 bytes of header with 2 frames, then 86 bytes of one. IMA mono: 4 bytes of
  // header with one sample, then 24 groups of 8. Stereo: 8 bytes of header, 11 groups of 8 bytes
  // and 4 spare.
  const Case cases[] = {
      {"Microsoft ADPCM mono", MsAdpcm(1, 22050, 256), 100, 2 + 93 * 2},
      {"Microsoft ADPCM stereo", MsAdpcm(2, 44100, 512), 100, 2 + 86},
      {"IMA ADPCM mono", ImaAdpcm(1, 48000, 256), 100, 1 + 24 * 8},
      {"IMA ADPCM stereo with spare bytes", ImaAdpcm(2, 22050, 1024), 100, 1 + 11 * 8},
  };
  std::mt19937 rng(14);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamHolder stream(c.format);
    ASSERT_EQ(stream.OpenResult(), MMSYSERR_NOERROR);
    const WORD block = c.format.wfx.nBlockAlign;
    const DWORD frameBytes = c.format.wfx.nChannels * 2u;
    // Bytes of PCM from one whole block; for Microsoft mono with blocks of 256 that is 500 * 2 =
    // 1000.
    const DWORD blockOutput = (c.format.wfx.wFormatTag == WAVE_FORMAT_ADPCM
                                   ? adpcm_test::MsSamplesPerBlock(c.format.wfx.nChannels, block)
                                   : adpcm_test::ImaSamplesPerBlock(c.format.wfx.nChannels, block)) *
                              frameBytes;
    // Three whole blocks, then the start of a fourth as a short last block.
    std::vector<BYTE> blocks = RandomBlocks(c.format.wfx, 4, rng);
    std::vector<BYTE> source(blocks.begin(), blocks.begin() + 3 * block + c.tailBytes);
    // Decoding all four whole blocks gives the reference that the shorter conversions below are
    // compared with.
    std::vector<BYTE> full(4 * blockOutput + 64);
    ASSERT_EQ(Convert(stream.Handle(), blocks, full, ACM_STREAMCONVERTF_BLOCKALIGN).result, MMSYSERR_NOERROR);

    // As large as the reference, so there is room behind the expected output where a stray write
    // would show.
    std::vector<BYTE> out(full.size());
    Conversion aligned = Convert(stream.Handle(), source, out, ACM_STREAMCONVERTF_BLOCKALIGN);
    EXPECT_EQ(aligned.result, MMSYSERR_NOERROR);
    // Without the end flag the short tail is neither decoded nor counted as used; the caller keeps
    // it for the next call.
    EXPECT_EQ(aligned.sourceUsed, 3u * block);
    EXPECT_EQ(aligned.destinationUsed, 3 * blockOutput);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + aligned.destinationUsed, full.begin()));
    EXPECT_TRUE(UntouchedFrom(out, aligned.destinationUsed));

    // The short block decodes to the first samples of the whole block.
    Conversion last = Convert(stream.Handle(), source, out, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END);
    EXPECT_EQ(last.result, MMSYSERR_NOERROR);
    // At the end the whole tail counts as used, including spare bytes that gave no samples.
    EXPECT_EQ(last.sourceUsed, source.size());
    EXPECT_EQ(last.destinationUsed, 3 * blockOutput + c.tailFrames * frameBytes);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + last.destinationUsed, full.begin()));
    EXPECT_TRUE(UntouchedFrom(out, last.destinationUsed));

    // A destination with room for two and a half blocks takes two.
    std::vector<BYTE> small(2 * blockOutput + blockOutput / 2);
    Conversion partial = Convert(stream.Handle(), source, small, ACM_STREAMCONVERTF_END);
    EXPECT_EQ(partial.result, MMSYSERR_NOERROR);
    EXPECT_EQ(partial.sourceUsed, 2u * block);
    // Output is given in whole blocks: the half block of room stays untouched. The end flag does
    // not change that, and the source count tells the caller where to go on.
    EXPECT_EQ(partial.destinationUsed, 2 * blockOutput);
    EXPECT_TRUE(UntouchedFrom(small, partial.destinationUsed));

    // Bytes that cannot hold a block header make nothing, even at the end.
    std::vector<BYTE> fragment(blocks.begin(), blocks.begin() + block + 3);
    Conversion rest = Convert(stream.Handle(), fragment, out, ACM_STREAMCONVERTF_END);
    // Three bytes are below the smallest header, the 4 bytes of IMA mono. Unlike a tail that can
    // be decoded, they are not counted as used.
    EXPECT_EQ(rest.sourceUsed, block);
    EXPECT_EQ(rest.destinationUsed, blockOutput);
  }
}

TEST(AcmStreamConvert, StopsBeforeABlockWithAnInvalidHeader) {
  struct Case {
    const char* name;
    AdpcmFormat format;
    // Byte of the second block's header that is made invalid, and its value.
    size_t offset;
    BYTE value;
  };
  // The values lie just or far beyond the valid range: seven coefficients allow predictors 0 to 6,
  // and IMA step indexes run from 0 to 88. Microsoft blocks begin with one predictor byte per
  // channel. IMA has 4 header bytes per channel with the step index in the third, so the right
  // channel's is at 4 + 2 = 6.
  const Case cases[] = {
      {"predictor beyond the seven coefficients", MsAdpcm(1, 22050, 256), 0, 7},
      {"right channel's predictor", MsAdpcm(2, 22050, 256), 1, 200},
      {"step index 89", ImaAdpcm(1, 22050, 256), 2, 89},
      {"right channel's step index", ImaAdpcm(2, 22050, 256), 6, 255},
  };
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamHolder stream(c.format);
    ASSERT_EQ(stream.OpenResult(), MMSYSERR_NOERROR);
    const WORD block = c.format.wfx.nBlockAlign;
    std::vector<BYTE> source = RandomBlocks(c.format.wfx, 3, rng);
    // The second block starts at offset block, so one good block comes before the bad one and
    // another after it.
    source[block + c.offset] = c.value;
    DWORD size;
    ASSERT_EQ(acmStreamSize(stream.Handle(), static_cast<DWORD>(source.size()), &size, 0), MMSYSERR_NOERROR);
    std::vector<BYTE> out(size);
    Conversion conversion = Convert(stream.Handle(), source, out, ACM_STREAMCONVERTF_BLOCKALIGN);
    EXPECT_EQ(conversion.result, ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(conversion.sourceUsed, block);
    // The size covers three equal blocks, so a third of it is the first block's output. The counts
    // are reported even though the call returns an error, and the good third block is not decoded.
    EXPECT_EQ(conversion.destinationUsed, size / 3);
    EXPECT_TRUE(UntouchedFrom(out, conversion.destinationUsed));
  }
}

TEST(AcmStreamHeader, IsPreparedConvertedAndUnprepared) {
  StreamHolder stream(ImaAdpcm(1, 22050, 256));
  ASSERT_EQ(stream.OpenResult(), MMSYSERR_NOERROR);
  const HACMSTREAM s = stream.Handle();
  std::mt19937 rng(3);
  std::vector<BYTE> source = RandomBlocks(ImaAdpcm(1, 22050, 256).wfx, 2, rng);
  // An IMA mono block of 256 gives 1 + 252 * 2 = 505 samples; this is room for two blocks at 2
  // bytes a sample.
  std::vector<BYTE> out(2 * 505 * 2);
  ACMSTREAMHEADER h = HeaderFor(source, out);

  EXPECT_EQ(acmStreamConvert(s, &h, 0), ACMERR_UNPREPARED);
  EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), ACMERR_UNPREPARED);
  ACMSTREAMHEADER shortStruct = h;
  // A record that says it is smaller than the structure is refused. The copy keeps h itself fit
  // for the calls below.
  shortStruct.cbStruct = sizeof(h) - 4;
  EXPECT_EQ(acmStreamPrepareHeader(s, &shortStruct, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(acmStreamPrepareHeader(s, &h, 1), MMSYSERR_INVALFLAG);
  EXPECT_EQ(acmStreamPrepareHeader(s, nullptr, 0), MMSYSERR_INVALPARAM);

  ASSERT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
  EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
  // Preparing sets only the prepared flag; done appears after a conversion.
  EXPECT_FALSE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
  EXPECT_EQ(acmStreamConvert(s, &h, 0x10), MMSYSERR_INVALFLAG);

  // A conversion may take less than was prepared, not more or elsewhere.
  h.cbSrcLength = 256;
  ASSERT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
  EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
  EXPECT_EQ(h.cbSrcLengthUsed, 256u);
  EXPECT_EQ(h.cbDstLengthUsed, 505u * 2);
  // One byte more than the 512 that were prepared.
  h.cbSrcLength = 513;
  EXPECT_EQ(acmStreamConvert(s, &h, 0), MMSYSERR_INVALPARAM);
  h.cbSrcLength = 512;
  // The length would fit, but the pointer is no longer the prepared one.
  h.pbDst = out.data() + 2;
  EXPECT_EQ(acmStreamConvert(s, &h, 0), MMSYSERR_INVALPARAM);
  h.pbDst = out.data();

  // Unpreparing needs the lengths as they were prepared.
  h.cbDstLength = 10;
  EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_INVALPARAM);
  // The refused call left the header prepared, so with the length put back it can still be
  // unprepared.
  h.cbDstLength = static_cast<DWORD>(out.size());
  EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 1), MMSYSERR_INVALFLAG);
  EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
  EXPECT_FALSE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
  EXPECT_EQ(acmStreamConvert(s, &h, 0), ACMERR_UNPREPARED);
  EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), ACMERR_UNPREPARED);

  // A header prepared on one stream is not prepared on another.
  StreamHolder other(ImaAdpcm(1, 22050, 256));
  // An unprepared header can be prepared again. It then belongs to this stream: the other one
  // refuses it, although both have the same format, and it has to be unprepared here.
  ASSERT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamConvert(other.Handle(), &h, 0), ACMERR_UNPREPARED);
  EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
}

TEST(AcmStreamClose, RefusesClosedAndForeignHandles) {
  AdpcmFormat source = MsAdpcm(2, 48000, 1024);
  WAVEFORMATEX destination = PcmOf(source.wfx);
  HACMSTREAM s;
  ASSERT_EQ(acmStreamOpen(&s, nullptr, &source.wfx, &destination, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  // A close refused for its flags leaves the stream open, as the successful close after it shows.
  EXPECT_EQ(acmStreamClose(s, 1), MMSYSERR_INVALFLAG);
  EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_INVALHANDLE);
  DWORD size;
  EXPECT_EQ(acmStreamSize(s, 1024, &size, 0), MMSYSERR_INVALHANDLE);
  // The size is valid, so the closed handle is the only reason to refuse the prepare call.
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof(h);
  EXPECT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_INVALHANDLE);
  // The header was never prepared either. The expected error shows that the handle is judged
  // before the header's state.
  EXPECT_EQ(acmStreamConvert(s, &h, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(acmStreamClose(nullptr, 0), MMSYSERR_INVALHANDLE);
}

}  // namespace
