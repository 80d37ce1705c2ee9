/*
 * Makes short clips with ffmpeg and animated GIFs with ImageMagick, opens them through
 * OpenVideoSource and compares the rendered pictures with what the same tools decode. The name
 * passed along with the stream picks the source: GIF names go to the GIF source, the others here
 * to the ffmpeg one. Video frames are compared plane by plane and GIF pictures as RGBA pixels. The
 * fixture folder holds the clips and the raw reference files, and helpers reuse the names of
 * those, so a reference must be read before the next one is made.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cvLog.h"
#include "core/cxFileStream.h"
#include "media/FFMpegVideoSource2.h"
#include "media/GifVideoSource.h"
#include "media/cvVideoSource.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/media/VideoTestSupport.h"

namespace cv::testing {
namespace {

class VideoSourceTest : public MediaTest {
 protected:
  // Returns a raw pointer. Tests that pass true as the second argument of OpenVideoSource leave
  // the stream to the source; those that pass false free it themselves.
  TStream* OpenFile(const std::string& name) {
    std::filesystem::path p = dir_ / name;
    return New<TFileStream>(U16(p.string()), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  }
  std::u16string Path(const std::string& name) { return U16((dir_ / name).string()); }
  // Key frames are at most 12 frames apart with up to two B-frames between references, so most
  // seeks land on frames that need others decoded first. The extra options stand before the output
  // name because ffmpeg applies them to the file that follows.
  void MakeClip(const std::string& name, const std::string& size, int frames, const std::string& extra = "") {
    ASSERT_TRUE(Run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v " +
                    std::to_string(frames) + " -c:v libx264 -g 12 -bf 2 " + extra + " " + File(name)));
  }
  // ffmpeg's own frame n as raw planes in the given layout.
  Bytes ReferenceFrame(const std::string& clip, int n, const std::string& pixfmt) {
    // The filter parser needs the backslash, or the comma would end the filter. The single quotes
    // keep the shell off the brackets.
    EXPECT_TRUE(Run("ffmpeg -v error -y -i " + File(clip) + " -vf 'select=eq(n\\," + std::to_string(n) +
                    ")' -frames:v 1 -f rawvideo -pix_fmt " + pixfmt + " " + File("frame.raw")));
    return Read("frame.raw");
  }
  static void ExpectPlanes(TMemoryYUV* image, const Bytes& reference, int32_t w, int32_t h, const std::string& what) {
    // Chroma sizes round up: 65 x 49 has chroma planes of 33 x 25, so the reference is 3185 + 2 *
    // 825 = 4835 bytes. The reference is packed without gaps, while the image is reached row by
    // row through RowAddress, so its rows need not be adjacent.
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    ASSERT_EQ(reference.size(), size_t(w) * h + 2 * size_t(cw) * ch) << what;
    const uint8_t* ref = reference.data();
    const int32_t widths[3] = {w, cw, cw}, heights[3] = {h, ch, ch};
    for (int plane = 0; plane < 3; ++plane)
      for (int32_t y = 0; y < heights[plane]; ++y, ref += widths[plane])
        ASSERT_EQ(std::memcmp(image->Plane(plane)->RowAddress(y), ref, size_t(widths[plane])), 0)
            << what << " plane " << plane << " row " << y;
  }
};

TEST_F(VideoSourceTest, FramesSoughtForwardAndBackRenderAsFfmpegDecodesThem) {
  MakeClip("clip.mp4", "64x48", 60, "-pix_fmt yuv420p");
  TFrameSource* source = OpenVideoSource(OpenFile("clip.mp4"), true, Path("clip.mp4"), true, false);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Params().CodecName, u"H264");
  EXPECT_EQ(source->Params().FrameCount, 60);
  EXPECT_DOUBLE_EQ(source->Params().FrameRate, 25);
  EXPECT_EQ(source->GetPixelFormatName(), u"YUV420P");
  auto* image = New<TMemoryYUV>(64, 48, TYUVImage::kLayoutYuv);
  // +2 decodes forward, +3 and more seeks by time, and back seeks too.
  for (int n : {0, 2, 5, 6, 40, 13, 59}) {
    ASSERT_TRUE(source->SeekToFrame(n)) << n;
    EXPECT_EQ(static_cast<TVideoSource2*>(source)->CurrentFrame(), n);
    ASSERT_TRUE(source->RenderToYuv(image));
    ExpectPlanes(image, ReferenceFrame("clip.mp4", n, "yuv420p"), 64, 48, "frame " + std::to_string(n));
  }
  EXPECT_GT(image->unlockAlls, 0);
  image->Free();
  source->Free();
}

TEST_F(VideoSourceTest, OddSizesKeepTheirLastChromaColumnAndRow) {
  // MakeClip won't do here, as libx264 refuses odd sizes in yuv420p. ffv1 takes them, and rounding
  // chroma down to 32 x 24 would show up as a lost column and row.
  ASSERT_TRUE(Run("ffmpeg -v error -y -f lavfi -i testsrc=size=65x49:rate=25 -frames:v 5 -c:v ffv1 -pix_fmt yuv420p " +
                  File("odd.mkv")));
  TFrameSource* source = OpenVideoSource(OpenFile("odd.mkv"), true, Path("odd.mkv"), false, false);
  ASSERT_NE(source, nullptr);
  auto* image = New<TMemoryYUV>(65, 49, TYUVImage::kLayoutYuv);
  ASSERT_TRUE(source->SeekToFrame(3));
  ASSERT_TRUE(source->RenderToYuv(image));
  ExpectPlanes(image, ReferenceFrame("odd.mkv", 3, "yuv420p"), 65, 49, "odd frame");
  image->Free();
  source->Free();
}

TEST_F(VideoSourceTest, OtherPixelFormatsConvertAndBitmapsGetBgr) {
  MakeClip("c444.mkv", "32x16", 3, "-pix_fmt yuv444p");
  TFrameSource* source = OpenVideoSource(OpenFile("c444.mkv"), true, Path("c444.mkv"), false, false);
  ASSERT_NE(source, nullptr);
  // A format without a name of its own still has to render. Only the 9 characters before the
  // format's number are compared.
  EXPECT_EQ(source->GetPixelFormatName().substr(0, 9), u"Unknown #");
  auto* image = New<TMemoryYUV>(32, 16, TYUVImage::kLayoutYuv);
  EXPECT_TRUE(source->RenderToYuv(image));
  auto* bitmap = New<TDirectBitmap>(32, 16, R8G8B8);
  EXPECT_TRUE(source->RenderToBitmap(bitmap));
  auto* rgba = New<TMemoryYUV>(32, 16, TYUVImage::kLayoutRgba);
  EXPECT_FALSE(source->RenderToYuv(rgba)) << "a YUV frame has no RGBA form";
  rgba->Free();
  bitmap->Free();
  image->Free();
  source->Free();
}

TEST_F(VideoSourceTest, AGreyTargetGetsTheLumaThroughTheGreyTable) {
  MakeClip("g.mp4", "16x16", 2, "-pix_fmt yuv420p");
  TFrameSource* source = OpenVideoSource(OpenFile("g.mp4"), true, Path("g.mp4"), false, false);
  ASSERT_NE(source, nullptr);
  auto* image = New<TMemoryYUV>(16, 16, TYUVImage::kLayoutGrey);
  // No seek comes first, so this renders frame 0, the one fetched as reference below.
  ASSERT_TRUE(source->RenderToYuv(image));
  // The Y plane comes first in ffmpeg's planar output.
  Bytes y = ReferenceFrame("g.mp4", 0, "yuv420p");
  for (int32_t row = 0; row < 16; ++row) {
    auto* line = reinterpret_cast<const uint16_t*>(image->Plane(3)->RowAddress(row));
    for (int32_t x = 0; x < 16; ++x) {
      // The luma is scaled to a, then packed in 16 bits: its top six bits from bit 5, its top five
      // both from bit 11 and from bit 0, as 2049 is 2048 + 1. A luma of 100 gives a = 101, then 25
      // * 32 + 12 * 2049 = 25388.
      int a = static_cast<int>(16 + y[size_t(row) * 16 + x] * 0.8588235294117647);
      EXPECT_EQ(line[x], (a * 64 / 256) * 32 + (a * 32 / 256) * 2049);
    }
  }
  image->Free();
  source->Free();
}

TEST(VideoSourceTables, NamesHeavyStreamsThreadsAndSlots) {
  EXPECT_EQ(VideoPixelFormatName(AV_PIX_FMT_YUV420P10LE), u"YUV420P10LE");
  EXPECT_EQ(VideoPixelFormatName(AV_PIX_FMT_NV12), u"NV12");
  EXPECT_EQ(VideoPixelFormatName(AV_PIX_FMT_NONE), u"None");
  EXPECT_EQ(VideoPixelFormatName(AV_PIX_FMT_YUYV422), u"Unknown #1");
  EXPECT_EQ(VideoCodecName(AV_CODEC_ID_HEVC), u"HEVC");
  EXPECT_EQ(VideoCodecName(AV_CODEC_ID_THEORA), u"OTHER");
  EXPECT_FALSE(IsHeavyStream(AV_CODEC_ID_H264, 1280, 720, 30, 1)) << "27,648,000 pixels a second";
  // 1920 * 1080 * 25 is 51,840,000 pixels a second, so the H264 limit lies between this and the
  // case above. MPEG-2 isn't heavy even at far higher rates.
  EXPECT_TRUE(IsHeavyStream(AV_CODEC_ID_H264, 1920, 1080, 25, 1));
  EXPECT_TRUE(IsHeavyStream(AV_CODEC_ID_HEVC, 1920, 1080, 0, 0)) << "30 frames a second when unknown";
  EXPECT_FALSE(IsHeavyStream(AV_CODEC_ID_MPEG2VIDEO, 3840, 2160, 60, 1));
  EXPECT_EQ(DecoderThreads(AV_CODEC_ID_H264, true, 8), 6);
  EXPECT_EQ(DecoderThreads(AV_CODEC_ID_H264, true, 4), 4);
  EXPECT_EQ(DecoderThreads(AV_CODEC_ID_MPEG2VIDEO, true, 8), 1);
  EXPECT_EQ(DecoderThreads(AV_CODEC_ID_AV1, false, 8), 1);
  // Slots are counted across all sources, so one still held by an earlier source would make this
  // count fall short. They are given back below for the sources that follow.
  int taken = 0;
  while (TakeHwSlot()) ++taken;
  EXPECT_EQ(taken, kMaxHardwareSlots) << "an eleventh source decodes in software";
  for (int i = 0; i < taken; ++i) ReleaseHwSlot();
  EXPECT_EQ(HardwareSlotsInUse(), 0);
}

// ---- animated GIFs -------------------------------------------------------

class GifSourceTest : public VideoSourceTest {
 protected:
  // Frames of distinct colours on a 40 x 30 screen, each a smaller rectangle
  // over transparent pixels, with the given delays (1/100 s) and loops.
  void MakeGif(const std::string& name, const std::vector<int>& delays, int loops, const std::string& dispose) {
    std::string frames;
    for (size_t i = 0; i < delays.size(); ++i) {
      // x is at most 27, so the rectangle ends by column 36 of 40. x repeats after 10 frames and
      // the colour after 12, so no two rectangles of a 27-frame file share both.
      int x = static_cast<int>(i * 3 % 30);
      std::string colour = "rgb(" + std::to_string(40 * (i % 6)) + "," + std::to_string(250 - 20 * (i % 12)) + ",90)";
      frames += " -delay " + std::to_string(delays[i]) + " -size 40x30 xc:none -fill '" + colour + "' -draw 'rectangle " +
                std::to_string(x) + ",5 " + std::to_string(x + 9) + ",20'";
    }
    // The dispose setting comes before the frames because ImageMagick applies it to the images
    // read after it.
    ASSERT_TRUE(Run("convert -dispose " + dispose + frames + " -loop " + std::to_string(loops) + " " + File(name)));
  }
  // ImageMagick's whole pictures of every frame, as straight RGBA.
  void Coalesce(const std::string& name) {
    // Writes one file per frame, c-0.rgba onwards, which Coalesced reads; so this has to run first
    // for each new GIF.
    EXPECT_TRUE(Run("convert " + File(name) + " -coalesce -depth 8 +adjoin rgba:" + File("c-%d.rgba")));
  }
  Bytes Coalesced(int n) { return Read("c-" + std::to_string(n) + ".rgba"); }
  static Bytes RgbaOf(TDirectBitmap* picture) {
    Bytes out;
    for (int32_t y = 0; y < picture->Height; ++y)
      for (int32_t x = 0; x < picture->Width; ++x) {
        // Reading the channels by name gives the reference's byte order, whatever order the bitmap
        // keeps in memory.
        TFColorA p = picture->Rows32[size_t(y)][size_t(x)];
        out.insert(out.end(), {p.R, p.G, p.B, p.A});
      }
    return out;
  }
  // Transparent pixels compare by alpha alone.
  static void ExpectSame(const Bytes& ours, const Bytes& ref, const std::string& what) {
    ASSERT_EQ(ours.size(), ref.size()) << what;
    for (size_t i = 0; i < ours.size(); i += 4) {
      if (ref[i + 3] == 0 && ours[i + 3] == 0) continue;
      ASSERT_EQ(std::memcmp(&ours[i], &ref[i], 4), 0) << what << " pixel " << i / 4;
    }
  }
};

TEST_F(GifSourceTest, TimingFollowsTheDelaysAndLoopsPlayTheirPassesThenRest) {
  // ImageMagick writes "-loop 3" as the stored loop count 2.
  MakeGif("t.gif", {10, 10, 5}, 3, "none");
  // The upper-case ending is only in the name handed over; the stream is already open on t.gif.
  TFrameSource* source = OpenVideoSource(OpenFile("t.gif"), true, Path("t.GIF"), false, false);
  ASSERT_NE(source, nullptr);
  auto* gif = dynamic_cast<TGifVideoSource*>(source);
  ASSERT_NE(gif, nullptr) << "a .GIF name goes to the GIF source";
  // Delays of 100, 100 and 50 ms fit steps of 50 ms, hence 20 a second and five steps a pass.
  // Request 5 falls at 250 ms, where the second pass starts.
  EXPECT_DOUBLE_EQ(source->Params().FrameRate, 20);
  EXPECT_EQ(source->Params().TotalDuration, 250);
  EXPECT_EQ(gif->LoopCount(), 2);
  EXPECT_EQ(source->Params().FrameCount, 10) << "two passes of five 50 ms steps";
  EXPECT_EQ(gif->FrameAtTime(0), 0);
  EXPECT_EQ(gif->FrameAtTime(100), 1);
  EXPECT_EQ(gif->FrameAtTime(249), 2);
  EXPECT_EQ(gif->FrameForRequest(5), 0) << "the request that starts the second pass shows its first frame";
  EXPECT_EQ(gif->FrameForRequest(6), 0) << "the second pass starts again";
  EXPECT_EQ(gif->FrameForRequest(10), 2) << "after its passes it rests on the last picture";
  EXPECT_EQ(gif->FrameForRequest(400), 2);
  source->Free();

  MakeGif("zero.gif", {0, 0}, 0, "none");
  TFrameSource* endless = OpenVideoSource(OpenFile("zero.gif"), true, Path("zero.gif"), false, false);
  ASSERT_NE(endless, nullptr);
  EXPECT_DOUBLE_EQ(endless->Params().FrameRate, 20) << "delay 0 plays 50 ms a frame";
  // An endless GIF has no number of passes to multiply by, so a fixed count is expected.
  EXPECT_EQ(endless->Params().FrameCount, 1000000);
  auto* cycling = static_cast<TGifVideoSource*>(endless);
  struct Case {
    int32_t request, frame;
  } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {200, 0}, {201, 1}};
  // Requests come at the frame rate, so a cycle's requests fall on its
  // frames' starts: each 50 ms frame gets one request in every 100 ms
  // cycle, the first one too.
  for (const Case& c : cases) EXPECT_EQ(cycling->FrameForRequest(c.request), c.frame) << c.request;
  endless->Free();
}

TEST_F(GifSourceTest, ComposedFramesMatchCoalescedPicturesInAnyOrder) {
  for (const char* dispose : {"none", "background", "previous"}) {
    SCOPED_TRACE(dispose);
    // 27 frames, each with a delay of 4, reach well past the key picture of 10.
    MakeGif("m.gif", std::vector<int>(27, 4), 0, dispose);
    TFrameSource* source = OpenVideoSource(OpenFile("m.gif"), true, Path("m.gif"), false, false);
    ASSERT_NE(source, nullptr);
    auto* gif = static_cast<TGifVideoSource*>(source);
    ASSERT_EQ(gif->FrameCountInFile(), 27);
    Coalesce("m.gif");
    // Forwards, then back from 25 to 12 through the key picture of 10.
    for (int n : {0, 1, 2, 3, 25, 12, 13, 26, 9}) {
      // The picture isn't freed here, and it is compared before the next Compose call.
      TDirectBitmap* picture = gif->Compose(n);
      ASSERT_NE(picture, nullptr) << n;
      ExpectSame(RgbaOf(picture), Coalesced(n), std::string(dispose) + " frame " + std::to_string(n));
    }
    // Unlike the ffmpeg source above, the GIF source must accept an RGBA target.
    auto* image = New<TMemoryYUV>(40, 30, TYUVImage::kLayoutRgba);
    ASSERT_TRUE(source->SeekToFrame(1));
    EXPECT_TRUE(source->RenderToYuv(image));
    image->Free();
    source->Free();
  }
}

TEST_F(GifSourceTest, NotAGifOrDamagedGivesNoSourceAndOtherNamesGoToFfmpeg) {
  Write("fake.gif", Bytes(200, 'x'));
  TStream* stream = OpenFile("fake.gif");
  // A GIF name with other content gives null rather than a try with ffmpeg. The source was not
  // given the stream, so the test frees it after the failure.
  EXPECT_EQ(OpenVideoSource(stream, false, Path("fake.gif"), false, false), nullptr);
  stream->Free();
  // A valid signature and a 10 x 10 screen, ending after 13 bytes, before any frame.
  Bytes truncated = Bytes({'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0});
  Write("short.gif", truncated);
  stream = OpenFile("short.gif");
  EXPECT_EQ(OpenVideoSource(stream, false, Path("short.gif"), false, false), nullptr);
  stream->Free();
  MakeClip("v.mp4", "16x16", 2);
  TFrameSource* source = OpenVideoSource(OpenFile("v.mp4"), true, Path("v.mp4"), false, false);
  ASSERT_NE(source, nullptr);
  EXPECT_NE(dynamic_cast<TVideoSource2*>(source), nullptr);
  source->Free();
}

}  // namespace
}  // namespace cv::testing
