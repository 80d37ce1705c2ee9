// Video objects on slides drawn headless through the scene drawer at exact
// slide times, against the frames the ffmpeg program decodes from the same
// clip: speed and start offsets, the end of a clip, a seek back; crop, pixel
// aspect and border; the chroma key; a missing file and a file without
// video; clips shared through "ClipGUID" and their one extractor; the host's
// extractors of a looping show; the clip-time mapping, fields, keys and
// limits; a decoder slower than the drawing's wait.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/SysLock.h"
#include "core/cvIni.h"
#include "show/cvOrvFileAccessor2.h"
#include "show/cvOrvProjectUtils.h"
#include "slides/OrvVideoObject.h"
#include "slides/cvOrvObjects4.h"
#include "tests/core/IniTestUtils.h"
#include "tests/core/TestFolder.h"
#include "tests/render3d/DrawerTestUtils.h"
#include "tests/slides/VideoClipFixture.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

using testing::kClipH;
using testing::kClipW;
constexpr double kRate = testing::kClipRate;

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The frame-number clip, a 4:3 one and interlaced ones.
struct TClips {
  fs::path dir;
  std::string frames;  // every frame as ffmpeg's RGB, one after the other
  bool made = false;

  ~TClips() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  std::string Quoted(const std::string& name) const { return "'" + Path(name) + "'"; }

  void Make() {
    dir = fs::temp_directory_path() / ("cvtest-video-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string pattern = testing::kFrameNumberPattern;
    frames = testing::MakeFrameNumberClip(Path("clip.mp4"), Path("frames.rgb"));
    made = !frames.empty() &&
           // Square frames shown at 4:3: every pixel a third wider than high.
           Run("ffmpeg -v error -y -f lavfi -i \"nullsrc=s=48x48:r=25:d=1,format=yuv420p," + pattern +
               "\" -aspect 4:3 -c:v libx264 -qp 0 -pix_fmt yuv420p " + Quoted("aspect.mp4")) &&
           Run("ffmpeg -v error -y -f lavfi -i testsrc=s=64x48:r=25:d=1 -vf setfield=tff -flags +ilme+ildct "
               "-c:v libx264 -x264-params interlaced=1:tff=1 -pix_fmt yuv420p " + Quoted("tff.mp4")) &&
           Run("ffmpeg -v error -y -f lavfi -i testsrc=s=64x48:r=25:d=1 -vf setfield=bff -flags +ilme+ildct "
               "-c:v libx264 -x264-params interlaced=1:bff=1 -pix_fmt yuv420p " + Quoted("bff.mp4"));
    std::ofstream(dir / "notes.mp4") << "not a video";
  }
  const uint8_t* Frame(int32_t n) const { return testing::ClipFrame(frames, n); }
};

TClips& Clips() {
  static TClips clips;
  if (!clips.made) clips.Make();
  return clips;
}

struct TShowFiles {
  TRef<TIniFile> tree;
  TSize size;
  TSize Get() { return size; }
  TIniList* Section(std::u16string_view name) { return FindSection(tree.Get(), name); }
};

std::string Video(const std::string& guid, const std::string& keys) {
  return "object v" + guid + ":Video\nGUID={" + guid + "}\nFitMode=None\n" + keys + "end\n";
}

std::string Project(const std::string& objects, const std::string& tracks = "") {
  return "[Main]\n[Times]\nopt_slidescount=3\nopt_synchpos1=5000\nopt_synchpos2=10000\nopt_synchpos3=20000\n"
         "[Tracks]\n" + tracks + "[Slide1]\nobject Container:Root\nGUID={R}\n" + objects +
         "end\n[Slide2]\nobject Container:Root\nGUID={R2}\n" + objects + "end\n[Slide3]\nobject Container:Root\nGUID={R3}\n" +
         objects + "end\n";
}

class VideoObject : public r3dtest::DrawerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Clips().made) << "the ffmpeg program made the clips";
    // Exact frames, however loaded the machine: the wait ends when the
    // frame is there, not by the drawing's limit.
    TExtractorWrapper::SetFrameWaitLimit(120000);
  }
  void TearDown() override {
    TExtractorWrapper::SetFrameWaitLimit(TExtractorWrapper::kFrameWaitMs);
    slides.clear();
    host.Reset();
    files.tree.Reset();
    // The decoders' threads end on their own after their extractors went;
    // they close their files, so they must be done before the process ends.
    EXPECT_EQ(WaitActiveThreadsDone(60000), 0);
    r3dtest::DrawerTest::TearDown();
  }
  // The show and its host; the drawer on a screen of the slide's size.
  void Show(const std::string& text, TSize size = {kClipW, kClipH}) {
    slides.clear();
    host.Reset();
    if (!screen) Open(size.cx, size.cy);
    files.size = size;
    files.tree = LoadIni(text);
    TRef<TRealFileSource> source = TRef<TRealFileSource>::Adopt(New<TRealFileSource>());
    TRef<TFileAccessor> accessor = TRef<TFileAccessor>::Adopt(New<TFileAccessor>(source.Get()));
    host = TRef<TOrvSlideHost>::Adopt(New<TOrvSlideHost>(
        accessor.Detach(), true, u"", TOrvSlideHost::TSlideSizeProc::Of<&TShowFiles::Get>(&files),
        TOrvSlideHost::TSectionProc::Of<&TShowFiles::Section>(&files), TOrvSlideHost::TEffectResourceProc{}));
  }
  // Slide n (0-based) of the show, in its repetition.
  TOrvSlide* Slide(int32_t n, int32_t repetition = 0) {
    TRef<TOrvSlide> slide = TRef<TOrvSlide>::Adopt(New<TOrvSlide>(host.Get(), repetition, nullptr));
    slide->Load(FindSection(files.tree.Get(), u"Main"),
                FindSection(files.tree.Get(), u"Slide" + std::u16string(1, char16_t(u'1' + n))),
                FindSection(files.tree.Get(), u"Times"), false, n, 0, 0, false);
    slides.push_back(slide);
    return slide.Get();
  }
  TOrvVideo* VideoAt(TOrvSlide* slide, int32_t i) { return dynamic_cast<TOrvVideo*>(slide->Child(i)); }
  // The slide drawn at slide time t as the engine does it: update, the
  // frame ahead, the drawing with its after-draw.
  r3dtest::Pixels DrawAt(TOrvSlide* slide, double t, uint32_t background = 0xFF000000u) {
    slide->Update(slide->start + t, true);
    slide->UpdateFrame(screen, t);
    drawer->BeginScene();
    screen->Clear(background, true);
    drawer->DrawItem(slide, ScreenView());
    drawer->EndScene();
    return r3dtest::ReadBack(screen);
  }

  TShowFiles files;
  TRef<TOrvSlideHost> host;
  std::vector<TRef<TOrvSlide>> slides;
};

// The largest channel difference of the drawn rectangle at (left, top)
// against frame n's texels from (tx, ty) on.
int WorstDifference(const r3dtest::Pixels& p, int32_t left, int32_t top, int32_t w, int32_t h, int32_t n,
                    int32_t tx = 0, int32_t ty = 0) {
  int worst = 0;
  const uint8_t* frame = Clips().Frame(n);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t c = p.At(uint32_t(left + x), uint32_t(top + y));
      const uint8_t* ref = frame + (size_t(ty + y) * kClipW + tx + x) * 3;
      const int got[3] = {int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got[k] - int(ref[k])));
    }
  return worst;
}

// The frame of the clip that the whole drawn picture is nearest to.
int32_t FrameShown(const r3dtest::Pixels& p) {
  return testing::NearestClipFrame(Clips().frames, [&](int32_t x, int32_t y) { return p.At(uint32_t(x), uint32_t(y)); });
}

// Slide times in order, a seek back among them, and the clip's end; plain,
// and with a start offset, a later start in the file and double speed.
TEST_F(VideoObject, FramesAtExactSlideTimesAreTheOnesFfmpegDecodes) {
  const std::string clip = Clips().Path("clip.mp4");
  struct Case {
    double t;
    int32_t frame;
  };
  struct Config {
    std::string keys;
    std::vector<Case> cases;
  } configs[] = {
      {"Duration=2000\n", {{0, 0}, {40, 1}, {400, 10}, {1000, 25}, {1960, 49}, {1200, 30}, {2600, 49}}},
      {"Duration=1000\nStartORVTime=200\nStartVideoTime=400\nFPSMultiplier=2\n",
       {{100, 10}, {300, 15}, {460, 23}, {1200, 35}, {150, 10}}},
  };
  for (const Config& config : configs) {
    Show(Project(Video("A", "FileName=" + clip + "\n" + config.keys)));
    TOrvSlide* slide = Slide(0);
    for (const Case& c : config.cases) {
      SCOPED_TRACE(::testing::Message() << config.keys << " at " << c.t);
      r3dtest::Pixels p = DrawAt(slide, c.t);
      EXPECT_EQ(FrameShown(p), c.frame);
      EXPECT_LE(WorstDifference(p, 0, 0, kClipW, kClipH, c.frame), 4);
      EXPECT_FALSE(VideoAt(slide, 0)->holding) << "the frame goes back after drawing";
      slide->Update(slide->start + c.t + 1, true);
      EXPECT_TRUE(slide->NeedsRedraw()) << "a playing video is drawn again at every new time";
    }
  }
}

TEST_F(VideoObject, CropBorderAndPixelAspect) {
  const std::string clip = Clips().Path("clip.mp4");
  // A quarter cut off the left, a border an eighth of the height wide.
  Show(Project(Video("C", "FileName=" + clip +
                              "\nDuration=2000\nEnableCrop=1\nCropRect=25,0,0,0\nEnableBorder=1\nBorderWidth=12.5\n"
                              "BorderColor=#00FF00\nAntialiasedBorder=0\nShadowEnable=1\n") +
               Video("D", "FileName=" + Clips().Path("aspect.mp4") + "\nDuration=1000\nHideMode=3\n")),
       {96, 72});
  TOrvSlide* slide = Slide(0);
  TOrvVideo* framed = VideoAt(slide, 0);
  ASSERT_NE(framed, nullptr);
  r3dtest::Pixels p = DrawAt(slide, 400);
  EXPECT_FLOAT_EQ(framed->visibleRect.Left, 16);
  EXPECT_FLOAT_EQ(framed->visibleRect.Right, 64);
  EXPECT_FLOAT_EQ(framed->borderOffset.X, 6);
  EXPECT_FLOAT_EQ(framed->width, 60);
  EXPECT_FLOAT_EQ(framed->height, 60);
  // 60 x 60 centred on the 96 x 72 slide: from (18, 6); the picture 6 in.
  EXPECT_LE(WorstDifference(p, 24 + 1, 12 + 1, 46, 46, 10, 16 + 1, 1), 3) << "the cut part of frame 10";
  for (auto [x, y] : {std::pair{19, 30}, {77, 30}, {50, 7}, {50, 64}})
    EXPECT_EQ(p.At(uint32_t(x), uint32_t(y)), 0xFF00FF00u) << "border at " << x << "," << y;
  EXPECT_EQ(p.At(10, 30), 0xFF000000u) << "nothing outside";
  // The shadow of the picture inside its border, cast from the frame's
  // outer edge; it darkens nothing on the black slide.
  ASSERT_NE(framed->shadow, nullptr);
  EXPECT_FLOAT_EQ(framed->shadowParams.Rect.Right, 48);
  EXPECT_FLOAT_EQ(framed->shadowParams.Rect.Bottom, 48);
  EXPECT_FLOAT_EQ(framed->shadowParams.Margin.X, 6);
  EXPECT_EQ(framed->shadowParams.BackAlpha, 255);

  TOrvVideo* wide = VideoAt(slide, 1);
  ASSERT_NE(wide, nullptr);
  EXPECT_NEAR(wide->pixelAspect, 48 * 1.333333 / 48, 1e-9);
  EXPECT_NEAR(wide->width, 64, 1e-4) << "48 pixels a third wider";
  EXPECT_FLOAT_EQ(wide->height, 48);
}

// A video's shadow fades with the video: the shadow's opacity times the
// object's, on a white slide where the shadow's own pixels are grey.
TEST_F(VideoObject, TheShadowFadesWithTheVideo) {
  const std::string keys = "FileName=" + Clips().Path("clip.mp4") +
                           "\nDuration=2000\nShadowEnable=1\nShadowOpacity=100\nShadowDistance=12\nShadowSize=6\n";
  std::string text = "[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=5000\nopt_synchpos2=10000\n[Tracks]\n";
  for (const char* opacity : {"100", "50"})
    text += std::string("[Slide") + (opacity[0] == '1' ? "1" : "2") +
            "]\nbstyle=1\nbcolor=16777215\nobject Container:Root\nGUID={R}\n" +
            Video("S", keys + "object k:KeyPoint\nTime=0\nOpacity=" + opacity + "\nend\n") + "end\n";
  constexpr int32_t kW = 160, kH = 120;
  Show(text, {kW, kH});
  const r3dtest::Pixels full = DrawAt(Slide(0), 400);
  const r3dtest::Pixels faded = DrawAt(Slide(1), 400);
  // The clip sits in the middle, 64 x 48; its shadow falls beside it.
  const int32_t left = (kW - kClipW) / 2, top = (kH - kClipH) / 2;
  int checked = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      if (x >= left - 1 && x <= left + kClipW && y >= top - 1 && y <= top + kClipH) continue;
      const uint32_t p = full.At(uint32_t(x), uint32_t(y));
      const int dark = 255 - int(p & 0xFF);
      if (dark < 40) continue;
      ++checked;
      EXPECT_NEAR(255 - int(faded.At(uint32_t(x), uint32_t(y)) & 0xFF), dark / 2.0, 2.0) << x << "," << y;
    }
  EXPECT_GT(checked, 50) << "the shadow shows beside the clip";
}

TEST_F(VideoObject, TheWideFramesAreDrawnWide) {
  Show(Project(Video("E", "FileName=" + Clips().Path("aspect.mp4") + "\nDuration=1000\n")), {96, 72});
  TOrvSlide* slide = Slide(0);
  r3dtest::Pixels p = DrawAt(slide, 0);
  // 64 x 48 centred on the black slide: columns 16..79 and rows 12..59.
  for (auto [x, y, inside] : {std::tuple{17, 30, true}, {78, 30, true}, {14, 30, false}, {81, 30, false},
                              {48, 13, true}, {48, 10, false}})
    EXPECT_EQ(p.At(uint32_t(x), uint32_t(y)) != 0xFF000000u, inside) << x << "," << y;
}

// The key is the (U, V) of the chroma sample at (16, 8), which covers the
// pixel (32, 16): it shows the slide's black background, pixels whose
// chroma is far from the key show the frame.
TEST_F(VideoObject, TheChromaKeyLetsTheBackgroundThrough) {
  const std::string key = "0," + std::to_string((64 + 2 * 16) / 255.0) + "," + std::to_string((64 + 3 * 8) / 255.0);
  Show(Project(Video("K", "FileName=" + Clips().Path("clip.mp4") + "\nDuration=2000\nChromaEnable=1\nChromakey=" +
                              key + "\nChromaDelta=0.02\n")));
  TOrvSlide* slide = Slide(0);
  TOrvVideo* video = VideoAt(slide, 0);
  EXPECT_TRUE(video->chroma.enabled);
  EXPECT_NEAR(video->chroma.tolerance, 0.02, 1e-6);
  r3dtest::Pixels p = DrawAt(slide, 0);
  const uint32_t keyed = p.At(32, 16);
  for (int shift : {0, 8, 16}) EXPECT_LE(int(keyed >> shift & 0xFF), 4) << std::hex << keyed;
  EXPECT_LE(WorstDifference(p, 54, 38, 8, 8, 0, 54, 38), 3) << "far from the key";
}

TEST_F(VideoObject, AMissingFileAndAFileWithoutVideoShowThePlaceholder) {
  struct Case {
    std::string file;
    uint8_t status;
  } cases[] = {{Clips().Path("missing.mp4"), TExtractorWrapper::kStatusNotFound},
               {Clips().Path("notes.mp4"), TExtractorWrapper::kStatusNoVideo}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Show(Project(Video("M", "FileName=" + c.file + "\nDuration=2000\n")), {480, 240});
    TOrvSlide* slide = Slide(0);
    TOrvVideo* video = VideoAt(slide, 0);
    ASSERT_NE(video->extractor, nullptr);
    EXPECT_EQ(video->extractor->status, c.status);
    EXPECT_EQ(video->extractor->extractor, nullptr);
    ASSERT_NE(video->placeholder, nullptr);
    const TSize size = video->placeholder->Params.Size;
    EXPECT_GT(size.cx, 0);
    EXPECT_EQ(video->duration, 0) << "no file, no duration";
    ASSERT_LT(size.cx, 470);
    r3dtest::Pixels p = DrawAt(slide, 500);
    EXPECT_FLOAT_EQ(video->width, float(size.cx)) << "the object takes the placeholder's own size";
    EXPECT_FLOAT_EQ(video->height, float(size.cy));
    // The placeholder's grey (100, 100, 100) at its left edge, centred.
    EXPECT_EQ(p.At(uint32_t(240 - size.cx / 2 + 1), 120), 0xFF646464u);
    EXPECT_EQ(p.At(2, 2), 0xFF000000u);
    slides.clear();
  }
}

const std::string kClipTrack = "object c1:VideoClip\nClipGUID={C1}\nFileName=%CLIP%\nDuration=1800\n"
                               "StartVideoTime=-40\nStartORVTime=1000\nStartSlideIdx=1\nClipCaption=First\nend\n";

std::string WithClip(std::string text) {
  const std::string mark = "%CLIP%";
  text.replace(text.find(mark), mark.size(), Clips().Path("clip.mp4"));
  return text;
}

TEST_F(VideoObject, ObjectsNamingOneClipShareItsExtractorAndDescription) {
  Show(Project(Video("S1", "ClipGUID={C1}\nFileName=ignored.mp4\n") + Video("S2", "ClipGUID={C1}\n") +
                   Video("S3", "ClipGUID={NOSUCH}\nHideMode=3\nFileName=" + Clips().Path("clip.mp4") +
                               "\nDuration=600\n"),
               WithClip(kClipTrack)));
  TOrvSlide* slide = Slide(2);
  TOrvVideo* a = VideoAt(slide, 0);
  TOrvVideo* b = VideoAt(slide, 1);
  TOrvVideo* own = VideoAt(slide, 2);
  ASSERT_TRUE(a && b && own);
  EXPECT_EQ(a->extractor, b->extractor);
  ASSERT_NE(a->clip, nullptr);
  EXPECT_EQ(a->clip, b->clip);
  EXPECT_EQ(a->extractor->key, u"0:{C1}");
  EXPECT_EQ(a->extractor->fileName, testing::U16(Clips().Path("clip.mp4"))) << "the clip's file";
  EXPECT_EQ(a->clip->caption, u"First");
  EXPECT_EQ(a->clip->startSlideTime, 5000) << "opt_synchpos1";
  EXPECT_EQ(a->clip->startVideoTime, 0) << "a negative start in the file is 0";
  EXPECT_EQ(a->clip->duration, 1800);
  EXPECT_TRUE(own->clipGuid.empty()) << "a clip GUID no clip has is cleared";
  EXPECT_EQ(own->clip, nullptr);
  EXPECT_NE(own->extractor, a->extractor);
  EXPECT_EQ(own->duration, 600);
  EXPECT_EQ(host->extractors->Count(), 2);
  // The clip began on the slide before at 1000: this slide starts 4000 ms
  // into it, and at once shows that point, not the clip's first frame.
  EXPECT_EQ(a->GetClipTime(0), 1800) << "past its 1800 ms";
  a->clip->duration = 9000;
  EXPECT_EQ(a->GetClipTime(0), 4000);
  EXPECT_EQ(a->GetClipTime(500), 4500);
  a->clip->duration = 1800;
  // The change of the negative start was saved into the clip's node.
  TIniObject* node = FindVideoClipNode(FindSection(files.tree.Get(), u"Tracks"), u"{C1}");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(GetFloat(node->FindItem(u"StartVideoTime"), -1), 0);
  EXPECT_EQ(GetValue(node->FindItem(u"ClipGUID")), u"{C1}");

  r3dtest::Pixels p = DrawAt(slide, 200);
  EXPECT_EQ(FrameShown(p), 45) << "the clip at 1800 ms: both objects draw the frame of the clip";
  slides.clear();
  EXPECT_EQ(host->extractors->Count(), 0) << "the last object took the extractors with it";
}

// A looping show builds its slides again in every repetition, each with
// its own keys: the extractors of the slides that went do not stay.
TEST_F(VideoObject, ALoopingShowKeepsOnlyTheExtractorsInUse) {
  Show(Project(Video("L", "FileName=" + Clips().Path("clip.mp4") + "\nDuration=2000\n")));
  for (int32_t repetition = 0; repetition < 6; ++repetition) {
    TOrvSlide* slide = Slide(0, repetition);
    EXPECT_EQ(VideoAt(slide, 0)->extractor->key, JoinIndexAndName(u"{L}", repetition));
    if (slides.size() > 2) slides.erase(slides.begin());
    EXPECT_LE(host->extractors->Count(), 2) << "repetition " << repetition;
  }
}

TEST_F(VideoObject, ClipTimeMappingAndSpeedLimits) {
  Show(Project(Video("T", "FileName=" + Clips().Path("clip.mp4") + "\n")));
  TOrvVideo* v = VideoAt(Slide(0), 0);
  struct Case {
    double speed, t, clip;
  } cases[] = {
      {2, 1000, 5000}, {2, 3000, 7000}, {2, 4000, 9000}, {2, 8000, 9000}, {2, 1999, 5000},
      // A speed of 0 holds the start; one that is not a number plays at 1.
      {0, 3000, 5000}, {-1, 3000, 5000}, {NAN, 3000, 6000}, {INFINITY, 3000, 6000},
  };
  for (const Case& c : cases) {
    v->startTime = 2000;
    v->startVideoTime = 5000;
    v->duration = 4000;
    v->speed = c.speed;
    EXPECT_EQ(v->GetClipTime(c.t), c.clip) << "speed " << c.speed << " at " << c.t;
  }
}

TEST_F(VideoObject, KeysLimitsFieldsAndTheMainPicture) {
  Show(Project(Video("K", "FileName=" + Clips().Path("clip.mp4") +
                              "\nDuration=99999\nStartVideoTime=-5\nDeinterlaceType=bobeven\nMute=1\n"
                              "AntialiasedBorder=0\nImageIndex=0\nChromakey=0.1,0.2,0.3\n") +
               "object b:Box\nGUID={B}\nSize=4,4\nend\n"));
  TOrvSlide* slide = Slide(0);
  TOrvVideo* v = VideoAt(slide, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_NE(dynamic_cast<TOrvBox*>(slide->Child(1)), nullptr) << "other kinds still reach the base factory";
  EXPECT_DOUBLE_EQ(v->duration, 2000) << "cut to the file";
  EXPECT_EQ(v->startVideoTime, 0);
  EXPECT_TRUE(v->mute);
  EXPECT_FALSE(v->antialiasedBorder);
  EXPECT_FLOAT_EQ(v->chroma.key.Z, 0.3f);
  EXPECT_EQ(v->frameRateReference, 60);
  struct Case {
    TDeinterlaceMode mode;
    double now;
    uint8_t field;
  } cases[] = {{dm_Auto, -10, 0}, {dm_Auto, 10, 0}, {dm_Wave, -10, 0}, {dm_BobEven, -10, 1},
               {dm_BobEven, 10, 2}, {dm_BobOdd, -10, 2}, {dm_BobOdd, 10, 1}};
  for (const Case& c : cases) {
    v->deinterlace = c.mode;
    EXPECT_EQ(v->FieldAt(-20, 20, c.now), c.field) << int(c.mode) << " at " << c.now;
  }
  std::u16string name;
  TSize size{};
  EXPECT_EQ(FindMainImage(slide, name, size), v);
  EXPECT_EQ(name, testing::U16(Clips().Path("clip.mp4")));
  EXPECT_EQ(size.cx, kClipW);
  EXPECT_EQ(size.cy, kClipH);
  // The same file again is not opened again.
  TOrvVideoExtractor* extractor = v->extractor->extractor;
  v->SetFileName(testing::U16(Clips().Path("clip.mp4")));
  EXPECT_EQ(v->extractor->extractor, extractor);
}

// "Auto" draws one field at a time of an interlaced clip, the first in
// the clip's order before the middle of the frame's time, the other after.
TEST_F(VideoObject, AutoDeinterlacingFollowsTheClipsFieldOrder) {
  struct Case {
    const char* clip;
    uint8_t before, after;
  } cases[] = {{"tff.mp4", 1, 2}, {"bff.mp4", 2, 1}, {"clip.mp4", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    Show(Project(Video("I", "FileName=" + Clips().Path(c.clip) + "\nDuration=1000\n")));
    TOrvSlide* slide = Slide(0);
    TOrvVideo* v = VideoAt(slide, 0);
    r3dtest::Pixels p = DrawAt(slide, 200);
    EXPECT_NE(p.At(32, 24), 0xFF000000u) << "drawn through the field shader";
    EXPECT_EQ(v->FieldAt(180, 220, 190), c.before);
    EXPECT_EQ(v->FieldAt(180, 220, 210), c.after);
  }
}

// A frame source whose seeks wait until the test lets them go.
class TStalledSource : public TFrameSource {
 public:
  TStalledSource() {
    params_.Width = 16;
    params_.Height = 16;
    params_.FrameRate = kRate;
    params_.FrameCount = 100;
  }
  bool SeekToFrame(int32_t) override {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return released; });
    return true;
  }
  bool RenderToYuv(TYUVImage*) override { return true; }
  bool RenderToBitmap(TBitmap*) override { return true; }
  void Resume() {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    changed.notify_all();
  }
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
};

TStalledSource* stalled = nullptr;
TVideoOpenerLink* stalledLink = nullptr;

TFrameSource* OpenStalled(TStream* stream, bool owns, const std::u16string& name, bool mt, bool hw) {
  if (name.size() < 8 || name.substr(name.size() - 8) != u".stalled") return stalledLink->HandOn(stream, owns, name, mt, hw);
  cv::AddRef(stalled);
  return stalled;
}
bool AcceptStalled(const std::u16string& name) {
  return (name.size() >= 8 && name.substr(name.size() - 8) == u".stalled") || stalledLink->HandOnAccept(name);
}

std::atomic<uint32_t> fakeClock{0};
uint32_t JumpingClock() { return fakeClock.fetch_add(1000); }

// The drawing waits for a frame a bounded time, then goes on without it;
// the frame shows once the decoder delivers.
TEST_F(VideoObject, ADecoderSlowerThanTheWaitDoesNotStopTheShow) {
  stalled = New<TStalledSource>();
  TVideoOpenerLink link(&OpenStalled, &AcceptStalled);
  stalledLink = &link;
  std::ofstream(Clips().dir / "clip.stalled") << "x";
  Show(Project(Video("W", "FileName=" + Clips().Path("clip.stalled") + "\nDuration=2000\n")));
  TOrvSlide* slide = Slide(0);
  TOrvVideo* v = VideoAt(slide, 0);
  ASSERT_NE(v->extractor->extractor, nullptr);
  TExtractorWrapper::SetFrameWaitLimit(TExtractorWrapper::kFrameWaitMs);
  SetMsClockSource(&JumpingClock);
  EXPECT_NO_THROW(DrawAt(slide, 400));
  SetMsClockSource(nullptr);
  EXPECT_FALSE(v->holding);
  EXPECT_EQ(v->extractor->holdCount, 0);
  EXPECT_EQ(v->extractor->extractor->CachedCount(), 2) << "both images back in the pool, none decoded";
  stalled->Resume();
  DrawAt(slide, 440);
  EXPECT_FALSE(v->holding);
  EXPECT_EQ(v->heldGot, TOrvVideoExtractor::kNoFrame) << "reset after drawing";
  slides.clear();
  host.Reset();
  stalledLink = nullptr;
  cv::Free(stalled);
  stalled = nullptr;
}

}  // namespace
}  // namespace cv
