/*
 * Checks FFmpeg decoding, library loading and hardware device setup. The decoding tests generate
 * clips with the ffmpeg and sox programs, feed them through stream objects to the video, audio and
 * converter classes, and compare samples, frames and times with the programs' own output or with
 * known numbers. The loading tests swap in fake load and resolve functions, so they need no
 * libraries and can see each path that is tried. The hardware tests inject only the device
 * creation call. Load state, settings, converter availability and the current log outlive a single
 * test, so the fixtures and the log capture put them back.
 */
#include "media/FFMpegDll2.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/cvLog.h"
#include "core/cxFileStream.h"
#include "media/FFMpegConverter2.h"
#include "media/MediaInfo.h"
#include "media/MusicTypes.h"
#include "tests/media/MediaTestSupport.h"

namespace cv::testing {
namespace {

// Lines of the current log while it lives.
class LogCapture {
 public:
  // The sink writes into this very object through the captured this, so a capture must stay where
  // it was built and must not be copied.
  LogCapture() {
    auto* log = New<TLog>();
    log->SetOutput([this](const std::u16string& line) { lines.push_back(line); });
    SetCurrentLog(log);
  }
  // Runs before the members are destroyed, so the log is uninstalled while lines still exists. It
  // passes nullptr instead of a saved earlier log, so captures cannot be nested.
  ~LogCapture() { SetCurrentLog(nullptr); }
  // Matches part of a line, so a test need not know what the log puts before or after its text.
  bool Has(const std::u16string& text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::u16string::npos) return true;
    return false;
  }
  std::vector<std::u16string> lines;
};

class FFmpegTest : public MediaTest {
 protected:
  // The decoders are handed the raw pointer from Get(), so the caller keeps the returned reference
  // in a local for as long as it decodes.
  TRef<TStream> OpenFile(const std::string& name) {
    std::filesystem::path p = dir_ / name;
    return TRef<TStream>::Adopt(New<TFileStream>(U16(p.string()), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  }
  // A clip that shows its frame number, so frames cannot be confused.
  void MakeClip(const std::string& name, const std::string& size, int frames, const std::string& extra = "") {
    // At 25 frames per second each frame lasts 40000 microseconds, the step the video tests count
    // in. Up to two B-frames make decoding order differ from display order, so the decoder still
    // holds frames when the input ends. A failed ASSERT here leaves only this helper; the calling
    // test goes on.
    ASSERT_TRUE(Run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v " +
                    std::to_string(frames) + " -c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p " + extra + " " +
                    File(name)));
  }
};

// The reference is the ffmpeg program's own conversion to 16-bit stereo at 44100 Hz. The cases
// differ from that output in rate (48000 and 22050) or in channel count (mono), so resampling and
// channel conversion are compared as well as decoding.
TEST_F(FFmpegTest, AudioDecodesLikeTheFfmpegProgramThroughCustomInput) {
  struct Case {
    const char* name;
    const char* encode;
  };
  const Case cases[] = {
      {"tone.m4a", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a aac"},
      {"tone.flac", "-f lavfi -i sine=frequency=330:sample_rate=44100:duration=1 -ac 2 -c:a flac"},
      {"tone.ogg", "-f lavfi -i sine=frequency=550:sample_rate=22050:duration=1 -ac 2 -c:a libvorbis"},
      {"mono.flac", "-f lavfi -i sine=frequency=220:sample_rate=44100:duration=1 -ac 1 -c:a flac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Run(std::string("ffmpeg -v error -y ") + c.encode + " " + File(c.name)));
    ASSERT_TRUE(Run("ffmpeg -v error -y -i " + File(c.name) + " -f s16le -ac 2 -ar 44100 " + File("ref.raw")));
    Bytes reference = Read("ref.raw");
    TRef<TWavConverter> converter = TRef<TWavConverter>::Adopt(CreateFfmpegConverter2(U16(c.name)));
    ASSERT_TRUE(converter);
    // The stream is a show entry for all the converter knows: bytes in memory.
    auto stream = StreamOf(Read(c.name));
    converter->SetStream(stream.Get());
    TMediaInfo info{};
    info.FormatCode = kFormatFfmpeg;
    info.Format = StandardWaveFormat;
    ASSERT_TRUE(converter->Open(info));
    Bytes ours = PlayAll(converter.Get(), 4096);
    EXPECT_TRUE(SamePcm(ours, reference, 4096));
  }
}

TEST_F(FFmpegTest, AFrameWithoutChannelLayoutTakesTheDefaultOne) {
  // A WAVE_FORMAT_EXTENSIBLE mono file whose channel mask is 0: FFmpeg
  // reads no layout for it, which the resampler would refuse.
  ASSERT_TRUE(Sox("mono.wav", "-r 44100 -c 1 -b 16", "synth 0.5 sine 300"));
  Bytes wav = Read("mono.wav");
  auto fmt = FindChunk(wav, "fmt ");
  ASSERT_TRUE(fmt);
  // Takes the 16 basic format fields that follow the 8-byte chunk header; the extensible fields
  // are then appended to them.
  Bytes body(wav.begin() + fmt->offset + 8, wav.begin() + fmt->offset + 8 + 16);
  // Little-endian 0xFFFE, the WAVE_FORMAT_EXTENSIBLE tag, replaces the plain PCM tag.
  body[0] = 0xFE;
  body[1] = 0xFF;
  // In order: an extension size of 22, 16 valid bits per sample, and a four-byte channel mask of
  // 0. With the 16-byte GUID the body grows from 16 to 40 bytes.
  body.insert(body.end(), {22, 0, 16, 0, 0, 0, 0, 0});
  // The PCM sub-format GUID.
  const uint8_t pcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  body.insert(body.end(), pcmGuid, pcmGuid + 16);
  Bytes file(wav.begin(), wav.begin() + fmt->offset);
  Bytes chunk = Chunk("fmt ", body);
  file.insert(file.end(), chunk.begin(), chunk.end());
  // Continues after the old chunk, using its old size. The offsets are those of wav, which is left
  // unmodified for this reason.
  file.insert(file.end(), wav.begin() + fmt->offset + 8 + fmt->size, wav.end());
  // The RIFF size at byte 4 counts everything after the first 8 bytes, so it must be renewed once
  // the longer chunk is in place.
  PutLe32(file, 4, static_cast<uint32_t>(file.size() - 8));
  Write("nolayout.wav", file);

  auto audio = Hold(New<TFFMpegAudio>());
  auto stream = StreamOf(file);
  ASSERT_TRUE(audio->Open(stream.Get(), u"nolayout.wav"));
  ASSERT_GE(audio->SelectStream(-1), 0);
  // Proves the file really arrives without a layout; otherwise the byte count below could pass
  // without touching the case under test.
  ASSERT_EQ(audio->Demux()->Context()->streams[0]->codecpar->ch_layout.order, AV_CHANNEL_ORDER_UNSPEC);
  size_t bytes = 0;
  while (audio->DecodeNext() && audio->OutputBytes() > 0) bytes += audio->OutputBytes();
  // Half a second at 44100 Hz is 22050 samples, each becoming two 16-bit channels, or 4 bytes.
  EXPECT_EQ(bytes, size_t(22050) * 4) << "every mono sample comes out as a stereo frame";
}

TEST_F(FFmpegTest, VideoDeliversEveryFrameWithItsTimeIncludingThoseHeldAtTheEnd) {
  MakeClip("clip.mp4", "64x48", 30);
  ASSERT_TRUE(Run("ffmpeg -v error -y -i " + File("clip.mp4") + " -f rawvideo -pix_fmt yuv420p " + File("ref.yuv")));
  Bytes reference = Read("ref.yuv");
  // In yuv420p the two colour planes have half the width and height: 3072 + 768 + 768 = 4608 bytes
  // a frame.
  const size_t frameBytes = 64 * 48 * 3 / 2;
  ASSERT_EQ(reference.size(), frameBytes * 30);

  auto video = Hold(New<TFFMpegVideo>());
  auto stream = OpenFile("clip.mp4");
  ASSERT_TRUE(video->Open(stream.Get(), u"clip.mp4"));
  EXPECT_EQ(video->FrameCount(), 30);
  EXPECT_EQ(video->StreamInfo().CodecName, u"H.264");
  int frames = 0;
  // Below zero, so that the first frame, at time 0, passes the strictly increasing check.
  int64_t last = -1;
  while (video->DecodeFrame(0)) {
    AVFrame* f = video->Frame();
    ASSERT_NE(f, nullptr);
    // Also keeps the reference pointer below inside its 30 frames.
    ASSERT_LT(frames, 30);
    EXPECT_GT(video->FrameTime(), last);
    last = video->FrameTime();
    EXPECT_NEAR(video->FrameTime(), frames * 40000, 1);
    const uint8_t* ref = reference.data() + frameBytes * frames;
    const int widths[3] = {64, 32, 32}, heights[3] = {48, 24, 24};
    for (int plane = 0; plane < 3; ++plane) {
      for (int y = 0; y < heights[plane]; ++y) {
        // Compared row by row because linesize may be wider than the picture, while the reference
        // rows are packed without gaps.
        ASSERT_EQ(std::memcmp(f->data[plane] + y * f->linesize[plane], ref, widths[plane]), 0)
            << "frame " << frames << " plane " << plane << " row " << y;
        ref += widths[plane];
      }
    }
    ++frames;
  }
  EXPECT_EQ(frames, 30) << "the frames held inside the decoder at the end are delivered too";
  EXPECT_TRUE(video->EndOfStream());
}

// The tolerance is half a frame. For 1019000 the frame at 1000000 is 19000 away and passes, while
// the next one at 1040000 is 21000 away and fails. The later targets lie before the earlier ones,
// so seeking backwards is covered too.
TEST_F(FFmpegTest, SeekingFindsTheFrameWhoseIntervalCoversTheTime) {
  MakeClip("clip.mp4", "64x48", 50);
  auto video = Hold(New<TFFMpegVideo>());
  auto stream = OpenFile("clip.mp4");
  ASSERT_TRUE(video->Open(stream.Get(), u"clip.mp4"));
  for (int64_t t : {1000000, 1019000, 400000, 0}) {
    ASSERT_TRUE(video->SeekToTime(t)) << t;
    ASSERT_NE(video->Frame(), nullptr) << t;
    EXPECT_LE(std::abs(video->FrameTime() - t), 20000) << t;
  }
}

// The file holds two sound tracks and no picture. Index 5 does not exist and index 1 exists but
// has the wrong type, and each refusal has its own message. The selections are tried on an object
// whose Open has already failed, so they must still answer with -1.
TEST_F(FFmpegTest, StreamSelectionLogsItsRefusals) {
  ASSERT_TRUE(Run("ffmpeg -v error -y -f lavfi -i sine=duration=0.5 -f lavfi -i sine=duration=0.5 -map 0 -map 1 "
                  "-c:a flac " + File("two.mka")));
  LogCapture log;
  auto video = Hold(New<TFFMpegVideo>());
  auto stream = OpenFile("two.mka");
  EXPECT_FALSE(video->Open(stream.Get(), u"two.mka"));
  EXPECT_TRUE(log.Has(u"ffmpeg: no video stream."));
  EXPECT_EQ(video->SelectStream(5), -1);
  EXPECT_TRUE(log.Has(u"ffmpeg: stream index #5 is invalid."));
  EXPECT_EQ(video->SelectStream(1), -1);
  EXPECT_TRUE(log.Has(u"ffmpeg: stream #1 is not video stream."));
  EXPECT_FALSE(video->DecodeFrame(0));

  // The sound object gets its own stream, so the position the failed video attempt left behind has
  // no influence.
  auto audio = Hold(New<TFFMpegAudio>());
  auto again = OpenFile("two.mka");
  ASSERT_TRUE(audio->Open(again.Get(), u"two.mka"));
  EXPECT_EQ(audio->AudioStreamCount(), 2);
  EXPECT_EQ(audio->SelectStream(7), -1);
  EXPECT_TRUE(log.Has(u"ffmpeg: Stream index is invalid (7)"));
  EXPECT_EQ(audio->SelectStream(1), 1);
}

// The converter counts in milliseconds and its decoder in microseconds, so Seek(2500) must show up
// as 2500000. The decoder may land up to 200 ms late, which the tolerance on the remaining length
// also allows for.
TEST_F(FFmpegTest, AudioSeeksAndAConverterSeekAsksForMicroseconds) {
  ASSERT_TRUE(Run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=4 -ac 2 -c:a libvorbis " +
                  File("long.ogg")));
  // The cast to the concrete class gives access to Decoder(), through which the decoder's own time
  // is checked.
  auto converter = Hold(static_cast<TFFMpegConverter2*>(CreateFfmpegConverter2(u"long.ogg")));
  ASSERT_TRUE(converter);
  auto stream = OpenFile("long.ogg");
  converter->SetStream(stream.Get());
  TMediaInfo info{};
  info.FormatCode = kFormatFfmpeg;
  info.Format = StandardWaveFormat;
  ASSERT_TRUE(converter->Open(info));
  converter->Seek(2500);
  EXPECT_EQ(converter->TimeMs(), 2500);
  EXPECT_GE(converter->Decoder()->DecodedTime(), 2500000);
  EXPECT_LT(converter->Decoder()->DecodedTime(), 2700000);
  // From there on the sound plays to the end: about 1.5 s are left.
  Bytes rest = PlayAll(converter.Get(), 4096);
  EXPECT_NEAR(static_cast<double>(rest.size()) / 4 / 44100, 1.5, 0.15);

  auto fresh = Hold(New<TFFMpegAudio>());
  auto s2 = OpenFile("long.ogg");
  ASSERT_TRUE(fresh->Open(s2.Get(), u"long.ogg"));
  EXPECT_TRUE(fresh->SeekToTime(0));
}

// A refused file must leave a text in ErrorText and a log line that starts its message with the
// file name. FfmpegErrorText drops the name and its colon when the name is empty.
TEST_F(FFmpegTest, DamagedInputIsRefusedWithItsErrorText) {
  LogCapture log;
  Bytes junk(5000, 0x5A);
  auto stream = StreamOf(junk);
  auto video = Hold(New<TFFMpegVideo>());
  EXPECT_FALSE(video->Open(stream.Get(), u"junk.bin"));
  EXPECT_FALSE(video->Demux()->ErrorText().empty());
  EXPECT_TRUE(log.Has(u"junk.bin: "));
  // A seek query FFmpeg never makes is answered with an error, not a crash.
  auto demux = Hold(New<TFFAVStream>(kFFUserAudio));
  EXPECT_EQ(TFFAVStream::SeekCallback(demux.Get(), 0, 77), AVERROR(EINVAL));
  EXPECT_EQ(FfmpegErrorText(u"", AVERROR_EOF), u"End of file");
  EXPECT_EQ(FfmpegErrorText(u"x.mp4", AVERROR(ENOENT)), u"x.mp4: No such file or directory");
}

// ---- loading, with modules of our own ------------------------------------

std::vector<std::u16string> loads;
// State at namespace scope, because the fakes are passed as plain function pointers and cannot
// capture anything. SetUp clears it before each loading test.
std::map<std::u16string, bool> present;
std::string missingEntry;

// Records the path before deciding, so failed attempts count too. Handles differ from load to load
// (the first is 0x1001) and only need to be non-null, as FakeResolve ignores them.
HMODULE FakeLoad(const std::u16string& path) {
  loads.push_back(path);
  auto it = present.find(path);
  if (it == present.end() || !it->second) return nullptr;
  return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1000 + loads.size()));
}
void QuietLogLevel(int) {}
void* FakeResolve(HMODULE, const char* name) {
  if (name == missingEntry) return nullptr;
  // The one entry point the loader calls itself.
  if (std::string(name) == "av_log_set_level") return reinterpret_cast<void*>(&QuietLogLevel);
  // Never called: the loader only stores them.
  static int dummy;
  return &dummy;
}

class FFmpegLoading : public ::testing::Test {
 protected:
  // Hardware decoding is off because nearly all entry points resolve to a dummy address, which no
  // device setup could call.
  void SetUp() override {
    loads.clear();
    present.clear();
    missingEntry.clear();
    ResetFfmpegLoadState();
    SetFfmpegModuleFunctions(&FakeLoad, &FakeResolve);
    FFmpegSettings().HardwareDecoding = false;
  }
  // Drops the addresses taken from the fakes, so that a later test loads afresh with the default
  // functions.
  void TearDown() override {
    ResetFfmpegLoadState();
    SetFfmpegModuleFunctions(nullptr, nullptr);
    FFmpegSettings() = TFFmpegSettings();
    ResetFfmpegConverterAvailability();
  }
  // FakeLoad compares whole strings, so the backslash between folder and name must match the path
  // the loader builds.
  static void AllPresent(const std::u16string& folder) {
    for (const char16_t* n : {u"libavutil.so.57", u"libswscale.so.6", u"libswresample.so.4", u"libavcodec.so.59",
                              u"libavformat.so.59", u"libpostproc.so.56", u"libavfilter.so.8", u"libavdevice.so.59"})
      present[folder + u"\\" + n] = true;
  }
};

// All eight libraries are present, so a missing eighth load comes from the mask and not from a
// failed lookup. Comparing the whole vector checks the order as well.
TEST_F(FFmpegLoading, TheMaskDecidesWhatLoadsAndPostprocComesBeforeAvfilter) {
  AllPresent(u"/opt/ff");
  FFmpegSettings().Folder = u"/opt/ff";
  FFmpegSettings().LibraryMask = kAllLibrariesMask;
  ASSERT_TRUE(EnsureFFmpegLoaded());
  const std::vector<std::u16string> expected = {
      u"/opt/ff\\libavutil.so.57",   u"/opt/ff\\libswscale.so.6",   u"/opt/ff\\libswresample.so.4",
      u"/opt/ff\\libavcodec.so.59",  u"/opt/ff\\libavformat.so.59", u"/opt/ff\\libpostproc.so.56",
      u"/opt/ff\\libavfilter.so.8"};
  EXPECT_EQ(loads, expected) << "avdevice is not in the mask";
}

// The count of attempts tells a remembered failure from a repeated one, since both return false.
TEST_F(FFmpegLoading, AFailedFolderIsRetriedOnlyForAnotherFolder) {
  AllPresent(u"/good");
  FFmpegSettings().Folder = u"/empty";
  EXPECT_FALSE(EnsureFFmpegLoaded());
  size_t tries = loads.size();
  EXPECT_EQ(loads.front(), u"/empty\\libavutil.so.57");
  EXPECT_FALSE(EnsureFFmpegLoaded());
  EXPECT_EQ(loads.size(), tries) << "the same folder is not tried again";
  FFmpegSettings().Folder = u"/good";
  EXPECT_TRUE(EnsureFFmpegLoaded());
}

TEST_F(FFmpegLoading, AMissingRequiredEntryPointMakesFfmpegUnavailableWithoutEndingThePlayer) {
  AllPresent(u"/ff");
  FFmpegSettings().Folder = u"/ff";
  missingEntry = "avcodec_send_packet";
  LogCapture log;
  EXPECT_FALSE(EnsureFFmpegLoaded());
  EXPECT_TRUE(log.Has(u"Load function avcodec_send_packet error"));
}

// Unlike EnsureFFmpegLoaded, which tries again for a new folder, the factory holds on to its first
// result even when the folder changes. It therefore has to be reset at the start, or an answer
// from an earlier test would decide.
TEST_F(FFmpegLoading, TheConverterFactoryKeepsItsFirstAnswer) {
  FFmpegSettings().Folder = u"/nothing";
  ResetFfmpegConverterAvailability();
  EXPECT_EQ(CreateFfmpegConverter2(u"a.m4a"), nullptr);
  AllPresent(u"/later");
  FFmpegSettings().Folder = u"/later";
  EXPECT_EQ(CreateFfmpegConverter2(u"a.m4a"), nullptr) << "libraries that appear later are not used";
}

int FailingDevice(AVBufferRef**, AVHWDeviceType) { return AVERROR(ENODEV); }
// Reports success with a null context, so availability here can rest only on the return code.
int WorkingDevice(AVBufferRef** context, AVHWDeviceType) {
  *context = nullptr;
  return 0;
}

class FFmpegHardware : public ::testing::Test {
 protected:
  void TearDown() override {
    SetHardwareDeviceCreate(nullptr);
    ResetFfmpegLoadState();
    FFmpegSettings() = TFFmpegSettings();
  }
};

// The second SetupHardwareDevice adds no log line, which shows that the failure is remembered
// until the load state is reset.
TEST_F(FFmpegHardware, ADeviceThatCannotBeMadeFailsOnceAndDecodingStaysSoftware) {
  ResetFfmpegLoadState();
  SetHardwareDeviceCreate(&FailingDevice);
  LogCapture log;
  ASSERT_TRUE(EnsureFFmpegLoaded());
  EXPECT_FALSE(HardwareDeviceAvailable());
  EXPECT_EQ(HardwareDeviceText(), u"AV_HWDEVICE_TYPE_VAAPI=Failed");
  EXPECT_TRUE(log.Has(u"ffmpeg: Failed to create specified HW device."));
  size_t lines = log.lines.size();
  SetupHardwareDevice();
  EXPECT_EQ(log.lines.size(), lines) << "the device is tried once";
}

TEST_F(FFmpegHardware, AnInjectedDeviceIsAvailableAndAnUnknownNameIsRefused) {
  ResetFfmpegLoadState();
  SetHardwareDeviceCreate(&WorkingDevice);
  ASSERT_TRUE(EnsureFFmpegLoaded());
  EXPECT_TRUE(HardwareDeviceAvailable());
  EXPECT_EQ(HardwarePixelFormat(), AV_PIX_FMT_VAAPI);
  EXPECT_EQ(HardwareDeviceText(), u"AV_HWDEVICE_TYPE_VAAPI=OK");

  // The device is set up once per load, so the new name needs a reset to take effect.
  // WorkingDevice is still injected, so the refusal comes from the name alone.
  ResetFfmpegLoadState();
  FFmpegSettings().HardwareDeviceName = "dxva2-not-here";
  LogCapture log;
  ASSERT_TRUE(EnsureFFmpegLoaded());
  EXPECT_FALSE(HardwareDeviceAvailable());
  EXPECT_TRUE(log.Has(u"ffmpeg: Cannot support \"dxva2-not-here\" in this example."));
}

}  // namespace
}  // namespace cv::testing
