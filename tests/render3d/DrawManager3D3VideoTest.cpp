// Video frame targets on the software device: padded sizes, the layout a
// device gets, locked areas and edge replication, device loss, the drawer's
// list of images; and frames drawn through the YUV shaders against ffmpeg's
// own RGB, deinterlacing, the chroma key and the plain pictures; the scene
// drawer's own video images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/cxFileStream.h"
#include "media/cvVideoSource.h"
#include "render3d/DrawManager3D3.h"
#include "render3d/DrawManager3D3Video.h"
#include "tests/core/TestFolder.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/render3d/VideoPlanesTestUtils.h"

using namespace r3dtest;

namespace {

// Each test calls Open itself, since the size and the shader path differ between tests. The
// fixture owns the objects behind its pointers, while the images a test creates are freed by the
// test. The directory that TestFolder supplies is used just by the ffmpeg test.
class VideoPlanesTest : public cv::testing::TestFolder {
 protected:
  // The objects build on one another: the screen needs the window's device, the host needs the
  // screen, and the image list needs the host. shaderPath is set before the list is made, and
  // tests may change it later to choose the layout of the next image.
  void Open(int32_t w, int32_t h, bool shaderPath = true) {
    window = new TestWindow(w, h);
    screen = cv::New<cv::T3DScreen>();
    screen->AssignDevice(window->device);
    ASSERT_TRUE(screen->IsDeviceReady());
    host = new TestHost(screen);
    host->shaderPath = shaderPath;
    images = cv::New<cv::T3DVideoImages>(host);
    table1 = cv::New<TYuvVolume>(screen);
    table2 = cv::New<TYuvVolume>(screen);
  }
  // Teardown runs against the order of construction, so the tables and the image list go while the
  // host and the screen they were made with still exist. The base class comes last.
  void TearDown() override {
    cv::Free(table1);
    cv::Free(table2);
    cv::Free(images);
    delete host;
    cv::Free(screen);
    delete window;
    TestFolder::TearDown();
  }
  // The braces zero whatever is not set here, so deinterlacing, the chroma key, soft edges and the
  // grading mode start at 0. Opacity is a percentage. Both tables are filled in because a frame
  // with one missing draws nothing, as the last test shows.
  cv::TVideoParams3D Params(float w, float h) {
    cv::TVideoParams3D p{};
    p.opacity = 100;
    p.sourceRect = {0, 0, w, h};
    p.gradingAmount = 0.5f;
    p.gradingTable1 = table1;
    p.gradingTable2 = table2;
    return p;
  }
  // One frame drawn 1:1 over a black screen, at the top left unless told.
  Pixels Draw(cv::T3DYUV* image, const cv::TVideoParams3D& params, cv::T3DPoint origin = {0, 0, 0}) {
    EXPECT_TRUE(screen->BeginScene());
    // Opaque black is the known background: a pixel the video did not touch reads back as
    // 0xFF000000, which the tests of empty draws rely on.
    screen->Clear(0xFF000000u, false);
    // The unit axes step one screen pixel for one picture pixel, so a texel of the frame can be
    // compared with the pixel at the same position.
    images->DrawVideo(image, origin, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
    screen->EndScene(false);
    return ReadBack(screen);
  }
  // Here w and h are the picture's size, not the bitmap's, which may be larger because of the
  // padding. Texels beyond them stay as they were. The value callback is a plain function pointer,
  // so the lambdas given to it cannot capture anything.
  static void FillPlane(cv::TBitmap* plane, int32_t w, int32_t h, uint8_t (*value)(int32_t x, int32_t y)) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) RowOf(plane, y)[x] = value(x, y);
  }
  // Success means an exit status of 0. A missing ffmpeg makes the shell return something else, so
  // the calling test fails at its ASSERT instead of comparing against an absent file.
  static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
  // The single quotes keep a folder name with spaces as one argument when the shell splits the
  // command.
  std::string File(const std::string& name) const { return "'" + (dir_ / name).string() + "'"; }

  TestWindow* window = nullptr;
  cv::T3DScreen* screen = nullptr;
  TestHost* host = nullptr;
  cv::T3DVideoImages* images = nullptr;
  TYuvVolume* table1 = nullptr;
  TYuvVolume* table2 = nullptr;
};

TEST(VideoPadding, TheLockedAreaReachesEightTexelsBeyondThePictureWithinItsPowerOfTwo) {
  // A side grows by 8 but stops at the next power of two. 1920 becomes 1928, while 1020 would
  // reach 1028 and is held at 1024. 64 is already a power of two and gains nothing, whereas 65 has
  // 128 above it and becomes 73. 0 and 1 stay as they are.
  struct Case {
    int32_t n, padded;
  } cases[] = {{1920, 1928}, {1080, 1088}, {1020, 1024}, {500, 508}, {0, 0}, {1, 1}, {33, 41}, {64, 64}, {65, 73}};
  for (const Case& c : cases) EXPECT_EQ(cv::T3DYUV::PaddedSide(c.n), c.padded) << c.n;
}

TEST_F(VideoPlanesTest, TheDeviceAndTheAlphaFlagChooseTheLayout) {
  // Alpha decides first: an alpha video gets the RGBA picture with or without the shader path.
  // Without alpha, the shader path gives three planes and its absence gives the 16-bit picture.
  // The last three columns say which textures must exist, and the others must be null.
  struct Case {
    bool shaderPath, alpha;
    cv::TYUVImage::TLayout layout;
    bool planes, rgba, picture16;
  } cases[] = {{true, false, cv::TYUVImage::kLayoutYuv, true, false, false},
               {true, true, cv::TYUVImage::kLayoutRgba, false, true, false},
               {false, true, cv::TYUVImage::kLayoutRgba, false, true, false},
               {false, false, cv::TYUVImage::kLayoutGrey, false, false, true}};
  Open(64, 64);
  for (const Case& c : cases) {
    // The same host and list serve the four cases. Changing the flag just before creation is
    // enough, because the layout belongs to the image and is settled when it is made.
    host->shaderPath = c.shaderPath;
    cv::T3DYUV* image = images->CreateYUVImage(65, 40, c.alpha);
    SCOPED_TRACE(testing::Message() << c.shaderPath << c.alpha);
    EXPECT_EQ(image->Layout, c.layout);
    EXPECT_EQ(image->planeY != nullptr, c.planes);
    EXPECT_EQ(image->planeU != nullptr, c.planes);
    EXPECT_EQ(image->pictureRGBA != nullptr, c.rgba);
    EXPECT_EQ(image->picture16Texture != nullptr, c.picture16);
    EXPECT_EQ(image->picture16 != 0, c.picture16);
    EXPECT_EQ(image->alphaVideo != 0, c.alpha);
    EXPECT_EQ(image->drawer, host);
    // Indices 0 to 4 cover the planes of the three layouts together. Those the current layout
    // lacks return null and are skipped, so this checks just the textures that exist.
    for (int32_t i = 0; i < 5; ++i) {
      if (cv::TCustomTexture* t = image->PlaneTexture(i)) {
        EXPECT_NE(t->deviceTexture, nullptr) << "made at once";
      }
    }
    if (c.planes) {
      // The textures round up to powers of two: 65 by 40 becomes 128 by 64. The chroma textures
      // are half of that, 64 by 32, so one set of texture coordinates fits the three planes.
      EXPECT_EQ(image->planeY->textureWidth, 128);
      EXPECT_EQ(image->planeY->textureHeight, 64);
      // The chroma planes span the same picture as the luma texture.
      EXPECT_EQ(image->planeU->textureWidth, 64);
      EXPECT_EQ(image->planeV->textureHeight, 32);
      EXPECT_EQ(image->planeU->format, cv::tf_L8);
    }
    EXPECT_EQ(images->Count(), 1);
    image->Free();
    EXPECT_EQ(images->Count(), 0) << "disposal leaves the drawer's list";
  }
}

TEST_F(VideoPlanesTest, LockedAreasAndTheirEdgesCopiedOutToTheCorner) {
  Open(64, 64);
  cv::T3DYUV* image = images->CreateYUVImage(40, 30, false);
  EXPECT_EQ(image->paddedWidth, 48);
  EXPECT_EQ(image->paddedHeight, 32);
  // 40 grows by 8 to 48, while 30 would reach 38 and stops at the power of two, 32. The chroma
  // planes are half as large in both directions: a locked area of 24 by 16 around a picture of 20
  // by 15.
  const int32_t sizes[3][2] = {{48, 32}, {24, 16}, {24, 16}};
  const int32_t pictures[3][2] = {{40, 30}, {20, 15}, {20, 15}};
  for (int32_t i = 0; i < 3; ++i) {
    cv::TBitmap* plane = image->LockPlane(i);
    ASSERT_NE(plane, nullptr) << i;
    EXPECT_EQ(plane->Width, sizes[i][0]);
    EXPECT_EQ(plane->Height, sizes[i][1]);
    EXPECT_EQ(image->LockPlane(i), nullptr) << "a plane has one writer at a time";
    // The whole locked area is first set to 0xEE, which is 238. The picture's largest value is 39
    // + 3 * 29 = 126, so a border texel that the unlock failed to overwrite cannot pass for a
    // replicated one.
    for (int32_t y = 0; y < plane->Height; ++y) std::memset(RowOf(plane, y), 0xEE, size_t(plane->Width));
    FillPlane(plane, pictures[i][0], pictures[i][1], [](int32_t x, int32_t y) { return uint8_t(x + 3 * y); });
  }
  EXPECT_EQ(image->lockCount, 3);
  // One plane is unlocked by itself and the other two together, so both ways of unlocking have to
  // replicate the edges and bring the count down to 0.
  image->UnlockPlane(0);
  image->UnlockAll();
  EXPECT_EQ(image->lockCount, 0);
  for (int32_t i = 0; i < 3; ++i) {
    cv::TBitmap* plane = image->LockPlane(i);
    ASSERT_NE(plane, nullptr);
    const int32_t w = pictures[i][0], h = pictures[i][1];
    for (int32_t y = 0; y < plane->Height; ++y)
      for (int32_t x = 0; x < plane->Width; ++x) {
        // Beyond the picture the nearest edge texel is expected, and in the corner the last one of
        // both axes. For the luma plane, texel (47, 31) must equal (39, 29), which is 39 + 87 =
        // 126.
        int32_t sx = std::min(x, w - 1), sy = std::min(y, h - 1);
        ASSERT_EQ(RowOf(plane, y)[x], uint8_t(sx + 3 * sy)) << "plane " << i << " at " << x << "," << y;
      }
    image->UnlockPlane(i);
  }
  // An index outside the planes throws, unlike a second lock of the same plane, which returns
  // null. Unlocking without an open lock throws as well.
  EXPECT_THROW(image->LockPlane(5), cv::EAssertionFailed);
  EXPECT_THROW(image->UnlockPlane(0), cv::EAssertionFailed) << "no lock is open";
  image->Free();
}

TEST_F(VideoPlanesTest, ADeviceLossTellsTheSourceOnceAndTheNextLockMakesTheTextureAgain) {
  Open(64, 64);
  cv::T3DYUV* image = images->CreateYUVImage(32, 32, false);
  struct Listener {
    int calls = 0;
    void Lost(cv::TYUVImage*) { ++calls; }
  } listener;
  image->OnContentLost = cv::TContentLostMethod::Of<&Listener::Lost>(&listener);
  // The lock stays open across the device loss on purpose, to put a source in the middle of
  // writing a frame when the textures go.
  ASSERT_NE(image->LockPlane(0), nullptr);
  // Releasing the device objects just raises the lost flag. The listener is told later, from a
  // draw, so a source does not start refilling planes while the device is still letting go of
  // them.
  screen->ReleaseDeviceObjects();
  EXPECT_EQ(image->lost.load(), 1);
  EXPECT_EQ(listener.calls, 0) << "not under the device's release";
  // The source still writes into the plane it holds, then unlocks it.
  image->UnlockPlane(0);
  EXPECT_EQ(image->planeY->deviceTexture, nullptr);
  // The first draw after the loss reports it and the second must stay silent, although the content
  // is still missing. Otherwise a source would be asked again with each frame until it had
  // answered.
  Draw(image, Params(32, 32));
  Draw(image, Params(32, 32));
  EXPECT_EQ(listener.calls, 1);
  EXPECT_TRUE(image->ContentLost);
  // The three planes are locked again because a complete frame has to be rewritten. Locking
  // recreates the device texture, and the lost flag is back at 0 once the planes are unlocked.
  for (int32_t i = 0; i < 3; ++i) ASSERT_NE(image->LockPlane(i), nullptr);
  EXPECT_NE(image->planeY->deviceTexture, nullptr);
  image->UnlockAll();
  EXPECT_EQ(image->lost.load(), 0) << "the frame was written again";
  image->Free();
}

TEST_F(VideoPlanesTest, TheDrawerReleasesItsImagesAndADisposalDoesNotWaitForeverOnALock) {
  Open(64, 64);
  cv::T3DYUV* kept = images->CreateYUVImage(32, 32, false);
  cv::T3DYUV* abandoned = images->CreateYUVImage(32, 32, true);
  // This lock is left open to the end of the test. Both the release by the drawer and the later
  // disposal have to get past it, and each logs the number of planes still locked.
  ASSERT_NE(abandoned->LockPlane(cv::TYUVImage::kPlaneRgba), nullptr);
  LogCapture log;
  // After this call the images still exist and belong to whoever holds them, but they have no
  // drawer and no textures. That is why both are still freed below.
  images->ReleaseAll();
  EXPECT_EQ(images->Count(), 0);
  EXPECT_EQ(kept->drawer, nullptr);
  EXPECT_EQ(kept->planeY, nullptr);
  EXPECT_EQ(abandoned->pictureRGBA, nullptr);
  EXPECT_TRUE(log.Has(u"Video planes still locked at release: 1"));
  EXPECT_EQ(kept->LockPlane(0), nullptr) << "no planes without the drawer";
  // An image without planes is skipped quietly, even here where no scene has been begun.
  images->DrawVideo(kept, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, Params(32, 32));
  kept->Free();
  // The source that locked the picture failed and never unlocks it.
  abandoned->Free();
  EXPECT_TRUE(log.Has(u"Video image disposed with locked planes: 1"));
}

// The frame of an ffmpeg clip, through the frame source, the planes and the
// grading shader, against ffmpeg's own conversion of the same frame.
TEST_F(VideoPlanesTest, AnFfmpegFrameThroughAConversionVolumeMatchesFfmpegsRgb) {
  const int32_t w = 64, h = 48;
  Open(w, h);
  // Smooth colours well inside the gamut, so neither the volume's lattice
  // nor the placement of the chroma samples adds more than rounding.
  ASSERT_TRUE(Run("ffmpeg -v error -y -f lavfi -i \"nullsrc=s=64x48,format=yuv420p,geq=lum='60+X+Y':"
                  "cb='110+X+Y/2':cr='150-X/2-Y/2'\" -frames:v 1 -c:v libx264 -qp 0 -pix_fmt yuv420p " +
                  File("clip.mp4")));
  // The reference is decoded from the encoded clip, not generated a second time, so both sides
  // start from the same stored samples and differ just in how they convert them to RGB.
  ASSERT_TRUE(Run("ffmpeg -v error -y -i " + File("clip.mp4") +
                  " -frames:v 1 -sws_flags accurate_rnd+full_chroma_int+bilinear -f rawvideo -pix_fmt rgb24 " +
                  File("frame.rgb")));
  std::string reference = Content("frame.rgb");
  ASSERT_EQ(reference.size(), size_t(w) * h * 3);
  std::u16string path = Name("clip.mp4");
  auto* stream = cv::New<cv::TFileStream>(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  cv::TFrameSource* source = cv::OpenVideoSource(stream, true, path, false, false);
  ASSERT_NE(source, nullptr);
  cv::T3DYUV* image = images->CreateYUVImage(w, h, false);
  ASSERT_TRUE(source->SeekToFrame(0));
  ASSERT_TRUE(source->RenderToYuv(image));
  // The source has to close its locks itself, since an open one would leave the frame unfinished
  // for the draw that follows.
  EXPECT_EQ(image->lockCount, 0);
  Pixels drawn = Draw(image, Params(w, h));
  ASSERT_EQ(drawn.width, uint32_t(w));
  int worst = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t p = drawn.At(uint32_t(x), uint32_t(y));
      // The reference is packed as three bytes per pixel without row padding, so pixel (2, 1) of
      // the 64 wide frame starts at byte (64 + 2) * 3 = 198.
      const auto* ref = reinterpret_cast<const uint8_t*>(reference.data()) + (size_t(y) * w + x) * 3;
      // The pixel read back holds red in bits 16 to 23, then green, then blue. Taking them out in
      // that order lines them up with ffmpeg's rgb24 bytes.
      int channels[3] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
      for (int c = 0; c < 3; ++c) {
        int d = std::abs(channels[c] - int(ref[c]));
        if (d > 2) ADD_FAILURE() << x << "," << y << " channel " << c << ": " << channels[c] << " vs " << int(ref[c]);
        worst = std::max(worst, d);
      }
    }
  EXPECT_LE(worst, 2);
  RecordProperty("worst_difference", worst);
  EXPECT_EQ(host->asked, std::vector<std::string>{"color_grade_video"});
  EXPECT_TRUE(host->stack.empty()) << "the shader is popped";
  // The frame is one quad, and its vertex 3 is the far corner. At (64, 48) it confirms the 1:1
  // scale that the pixel comparison depends on.
  ASSERT_EQ(host->quads.size(), 1u);
  EXPECT_FLOAT_EQ(host->quads[0][3].X, float(w));
  EXPECT_FLOAT_EQ(host->quads[0][3].Y, float(h));
  image->Free();
  source->Free();
}

// Even rows dark, odd rows light: each field fills the frame with its own
// rows; a uniform chroma fades out at the key within a threshold, and a
// threshold of 0 keys out nothing.
TEST_F(VideoPlanesTest, FieldsChromaKeysAndOpacityOnThePlanes) {
  const int32_t w = 32, h = 32;
  Open(w, h);
  cv::T3DYUV* image = images->CreateYUVImage(w, h, false);
  FillPlane(image->LockPlane(0), w, h, [](int32_t, int32_t y) { return uint8_t(y % 2 ? 180 : 60); });
  FillPlane(image->LockPlane(1), w / 2, h / 2, [](int32_t, int32_t) { return uint8_t(128); });
  FillPlane(image->LockPlane(2), w / 2, h / 2, [](int32_t, int32_t) { return uint8_t(128); });
  image->UnlockAll();
  // With both chroma values at the neutral 128 the three colour channels agree, so the green
  // channel alone stands for the expected grey.
  const auto grey = [](double y) { return int(std::lround(Bt601(y, 128, 128).g)); };
  // Field 1 shows the even rows' value everywhere and field 2 the odd rows'. An opacity of 120
  // draws like 100, and 50 gives an alpha of 127, as 127.5 is cut down. With the key at 0.1 the
  // whole picture vanishes, since its chroma is uniform.
  struct Case {
    uint8_t deinterlace, chromaKey;
    float threshold, opacity;
    const char* shader;
    int evenRow, oddRow;
  } cases[] = {
      {1, 0, 0, 100, "color_grade_deinter", grey(60), grey(60)},
      {2, 0, 0, 100, "color_grade_deinter", grey(180), grey(180)},
      {0, 0, 0, 100, "color_grade_video", grey(60), grey(180)},
      {0, 1, 0.1f, 100, "color_grade_chromakey", 0, 0},
      {0, 1, 0, 100, "color_grade_chromakey", grey(60), grey(180)},
      {2, 1, 0, 100, "color_grade_chroma_deinter", grey(180), grey(180)},
      {0, 0, 0, 120, "color_grade_video", grey(60), grey(180)},
      {0, 0, 0, 50, "color_grade_video", grey(60) * 127 / 255, grey(180) * 127 / 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shader << " deinterlace " << int(c.deinterlace) << " threshold "
                                    << c.threshold << " opacity " << c.opacity);
    cv::TVideoParams3D params = Params(w, h);
    params.deinterlace = c.deinterlace;
    params.chromaKey = c.chromaKey;
    params.threshold = c.threshold;
    // The key is compared with normalised texels, where a stored 128 reads as 128 / 255 and not as
    // 0.5. The distance to this picture's chroma is therefore zero.
    params.key[0] = params.key[1] = 128.0f / 255;
    params.opacity = c.opacity;
    host->asked.clear();
    Pixels drawn = Draw(image, params);
    EXPECT_EQ(host->asked, std::vector<std::string>{c.shader});
    // Rows away from the top and bottom, where a field has both neighbours.
    for (uint32_t y : {10u, 11u, 20u, 21u}) {
      int g = int(drawn.At(7, y) >> 8 & 0xFF);
      EXPECT_NEAR(g, y % 2 ? c.oddRow : c.evenRow, 2) << "row " << y;
    }
  }
  cv::TVideoParams3D odd = Params(w, h);
  // Deinterlacing knows the values 0, 1 and 2. Anything else here must raise the assertion and not
  // fall back to a plain draw.
  odd.deinterlace = 3;
  EXPECT_THROW(images->DrawVideo(image, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, odd), cv::EAssertionFailed);
  image->Free();
}

// The scene drawer makes and draws video frames itself: the same planes give
// the same pixels as through a host of the test's, the drawer's shader stack
// is left as it was, and disposing the drawer releases the images it made.
TEST_F(VideoPlanesTest, TheSceneDrawerDrawsItsOwnFramesAndReleasesThemWhenItGoes) {
  const int32_t w = 32, h = 32;
  Open(w, h);
  // Both images get their content from this one lambda, so a difference in the pixels can come
  // just from the way they are drawn. The gradients differ between the planes, which makes swapped
  // or shifted planes visible.
  const auto fill = [&](cv::T3DYUV* image) {
    FillPlane(image->LockPlane(0), w, h, [](int32_t x, int32_t y) { return uint8_t(40 + 4 * x + 2 * y); });
    FillPlane(image->LockPlane(1), w / 2, h / 2, [](int32_t x, int32_t) { return uint8_t(100 + 3 * x); });
    FillPlane(image->LockPlane(2), w / 2, h / 2, [](int32_t, int32_t y) { return uint8_t(150 - 2 * y); });
    image->UnlockAll();
  };
  cv::T3DYUV* reference = images->CreateYUVImage(w, h, false);
  fill(reference);
  Pixels expected = Draw(reference, Params(w, h));

  cv::T3DDrawer* drawer = cv::New<cv::T3DDrawer>(screen);
  cv::T3DYUV* image = drawer->CreateYUVImage(w, h, false);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Layout, cv::TYUVImage::kLayoutYuv);
  fill(image);
  // These are the steps of the fixture's Draw, except that the drawer begins the scene. Clearing
  // to the same black matters because the buffers are compared whole and for exact equality.
  drawer->BeginScene();
  screen->Clear(0xFF000000u, false);
  drawer->DrawVideo(image, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, Params(w, h));
  screen->EndScene(false);
  Pixels drawn = ReadBack(screen);
  ASSERT_EQ(drawn.data.size(), expected.data.size());
  EXPECT_EQ(drawn.data, expected.data);
  EXPECT_EQ(drawer->shaderStack->Count(), 0);

  // The drawer goes before its image. The image must survive that with its drawer and planes set
  // to null, so that freeing it afterwards still works.
  drawer->Free();
  EXPECT_EQ(image->drawer, nullptr);
  EXPECT_EQ(image->planeY, nullptr);
  image->Free();
  reference->Free();
}

// Pictures without the planes: the RGBA picture of an alpha video is drawn
// plainly on a device without the shader path, the 16-bit picture always;
// an empty source rectangle or missing tables draw nothing.
TEST_F(VideoPlanesTest, PlainPicturesAndWhatDrawsNothing) {
  const int32_t w = 32, h = 32;
  Open(w, h, false);
  cv::T3DYUV* rgba = images->CreateYUVImage(w, h, true);
  cv::TBitmap* picture = rgba->LockPlane(cv::TYUVImage::kPlaneRgba);
  ASSERT_NE(picture, nullptr);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(RowOf(picture, y))[x] = 0xFF2080C0u;
  rgba->UnlockPlane(cv::TYUVImage::kPlaneRgba);
  cv::T3DYUV* grey = images->CreateYUVImage(w, h, false);
  cv::TBitmap* picture16 = grey->LockPlane(cv::TYUVImage::kPlaneGrey);
  ASSERT_NE(picture16, nullptr);
  // 0xF800 sets the five red bits of a 5-6-5 pixel and nothing else. Expanded to eight bits per
  // channel it becomes the 0xFFFF0000 expected below.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) reinterpret_cast<uint16_t*>(RowOf(picture16, y))[x] = 0xF800;
  grey->UnlockAll();
  struct Case {
    cv::T3DYUV* image;
    uint8_t gradingMode;
    uint32_t pixel;
  } cases[] = {{rgba, 0, 0xFF2080C0u}, {rgba, 1, 0xFF2080C0u}, {grey, 0, 0xFFFF0000u}};
  for (const Case& c : cases) {
    // Grading mode 1 must give the same pixel as mode 0 here, because grading happens in a shader
    // and this host offers none.
    cv::TVideoParams3D params = Params(w, h);
    params.gradingMode = c.gradingMode;
    Pixels drawn = Draw(c.image, params);
    EXPECT_EQ(drawn.At(5, 9), c.pixel) << int(c.gradingMode);
  }
  EXPECT_TRUE(host->asked.empty()) << "no shader without the shader path";
  // Soft edges fade out across the picture's border.
  cv::TVideoParams3D soft = Params(16, 16);
  // The 16 by 16 picture sits at (8, 8), so its first column is 8. Column 7 gets a partial blend,
  // column 6 stays black, and (15, 15) inside keeps the full colour.
  soft.softEdges = 1;
  Pixels faded = Draw(rgba, soft, {8, 8, 0});
  EXPECT_EQ(faded.At(15, 15), 0xFF2080C0u);
  uint32_t border = faded.At(7, 15) & 0xFF;
  EXPECT_GT(border, 0u);
  EXPECT_LT(border, 0xC0u) << "the pixel beyond the picture's edge is partly covered";
  EXPECT_EQ(faded.At(6, 15), 0xFF000000u);

  // The earlier draws recorded quads. Clearing them lets the check below prove that neither the
  // zero width nor the NaN edge sent any geometry.
  host->quads.clear();
  cv::TVideoParams3D empty = Params(0, h);
  EXPECT_EQ(Draw(rgba, empty).At(5, 9), 0xFF000000u);
  cv::TVideoParams3D notFinite = Params(w, h);
  notFinite.sourceRect.Right = std::nanf("");
  EXPECT_EQ(Draw(rgba, notFinite).At(5, 9), 0xFF000000u);
  EXPECT_TRUE(host->quads.empty());
  rgba->Free();
  grey->Free();

  host->shaderPath = true;
  cv::T3DYUV* planes = images->CreateYUVImage(w, h, false);
  // UnlockAll with no open lock is allowed, in contrast to UnlockPlane, which throws in that
  // state.
  planes->UnlockAll();
  cv::TVideoParams3D noTables = Params(w, h);
  noTables.gradingTable2 = nullptr;
  EXPECT_EQ(Draw(planes, noTables).At(5, 9), 0xFF000000u);
  planes->Free();
}

}  // namespace
