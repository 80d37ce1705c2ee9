// The image object: its keys and the names it asks pictures by, the cells
// of an animation, pictures drawn headless through time against
// ImageMagick's own distortion of them, the cells of a GIF atlas against
// ImageMagick's frames, the colour lookup of a picture's profile and
// shadows made on the image-task worker.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "imaging/cvColorProfile.h"
#include "show/ColorGradeGenerator.h"
#include "text/cvOrvTextThread.h"
#include "tests/slides/ObjectTestUtils.h"

namespace cv {
namespace {

using namespace objtest;
using cvOrvObjects4::AnimationFrameAt;
using cvOrvObjects4::TOrvImage;

// Builds small shows from project text and checks the image objects in them. Some tests read
// request names, animation cells, colour lookups and shadow tasks straight from the objects; the
// drawing tests render the slide at given times and compare pixels with what ImageMagick makes of
// the same files. Files are added to the show before the slide that uses them is built, under the
// names the project gives. Tests that need ImageMagick or an installed colour profile are skipped
// where it is missing.
TEST(ImageObject, KeysAndRequestNames) {
  struct Case {
    const char* keys;
    const char16_t* request;
    TFilteringMode filtering;
  } cases[] = {
      {"ImageName=a.png\nFiltering=nearest\n", u"a.png", fm_Nearest},
      {"ImageName=a.png\nFiltering=BILINEAR\n", u"a.png", fm_Bilinear},
      {"ImageName=a.png\nFiltering=Sharp\n", u"a.png", fm_Default},
      {"ImageName=x.gif\nAnimEnable=1\nAnimColumns=3\n", u"x.gif|framesatlas", fm_Default},
      {"ImageName=x.GIF\nAnimEnable=1\nAnimColumns=3\n", u"x.GIF", fm_Default},
      {"ImageName=x.gif\n", u"x.gif", fm_Default},
      {"ImageName=m.png\nRestoreAlpha=1\n", u"Mask: m.png", fm_Default},
      {"ImageName=m.gif\nRestoreAlpha=1\nAnimEnable=1\n", u"Mask: m.gif|framesatlas", fm_Default},
      {"ImageName=a.png\nReplaceWithEffectBuffer=259\n", u"EffectResource:3, 1920, 1080", fm_Default},
  };
  // The atlas suffix needs both the animation and a lower-case .gif ending, and the mask prefix
  // goes in front of the whole name. Buffer 259 is asked for as 3, which is 259 - 256, with the
  // slide's size behind it. An unknown filtering word falls back to the default.
  for (const Case& c : cases) {
    TShow show(Project(Object("Image", "i", c.keys)), {1920, 1080});
    TRef<TOrvSlide> slide = show.Slide();
    auto* image = ChildAs<TOrvImage>(slide.Get(), 0);
    ASSERT_NE(image, nullptr) << c.keys;
    EXPECT_EQ(image->PictureRequestName(), c.request) << c.keys;
    EXPECT_EQ(image->filtering, c.filtering) << c.keys;
    EXPECT_EQ(image->mipLodBias, 0) << "an image from a node has the key's default bias";
  }
  TShow made(Project(Object("Image", "i", "ReplaceWithEffectBuffer=3\n")), {1920, 1080});
  TRef<TOrvSlide> slide = made.Slide();
  // Set after the slide was loaded: the request name is built when it is asked for, so the same
  // object now names the other buffer.
  slide->transitionLayer = true;
  EXPECT_EQ(ChildAs<TOrvImage>(slide.Get(), 0)->PictureRequestName(), u"SlideEffectBuffer:3, 1920, 1080")
      << "a slide played as a transition asks its buffer";
}

// Delays are in milliseconds, one per cell. A repeat count of 0 lets the animation cycle without
// end.
TImageAnimationParams Animation(int32_t columns, int32_t rows, int32_t count, std::vector<int32_t> delays,
                                int32_t repeat = 0) {
  TImageAnimationParams a;
  a.Enabled = true;
  a.Columns = columns;
  a.Rows = rows;
  a.FrameCount = count;
  a.Delays = std::move(delays);
  a.RepeatCount = repeat;
  return a;
}

// A cell lasts up to and including the sum of the delays so far. With 100, 200, 200 the cells end
// at 100, 300 and 500, so 100 is still cell 0, 101 is cell 1 and 301 is cell 2. At 501 the next
// cycle begins, unless the repeat count is used up: two cycles end at 1000, and 1001 stays on the
// last cell.
TEST(ImageObject, AnimationCellsByTime) {
  struct Case {
    const char* what;
    TImageAnimationParams animation;
    double t;
    int32_t cell;
  } cases[] = {
      {"no frames", Animation(3, 1, 0, {100}), 500, 0},
      {"inside the first delay", Animation(3, 1, 3, {100, 200, 200}), 100, 0},
      {"second", Animation(3, 1, 3, {100, 200, 200}), 101, 1},
      {"third", Animation(3, 1, 3, {100, 200, 200}), 301, 2},
      {"second cycle", Animation(3, 1, 3, {100, 200, 200}), 501, 0},
      {"sixth cell of two cycles", Animation(3, 1, 3, {100, 200, 200}, 2), 999, 2},
      {"after two cycles it stays", Animation(3, 1, 3, {100, 200, 200}, 2), 1001, 2},
      {"count above the grid uses 9", Animation(3, 3, 10, std::vector<int32_t>(10, 10)), 85, 8},
      {"cells past the list take its last delay", Animation(3, 1, 3, {100, 200}), 450, 2},
      {"negative time", Animation(3, 1, 3, {100}), -50, 0},
      {"zero delays", Animation(3, 1, 3, {0, 0, 0}), 1e9, 0},
      {"negative sum", Animation(3, 1, 3, {-100, 0, 10}), 1e9, 0},
      {"a very long time in modulo", Animation(4, 1, 4, {10}), 1e15 + 15, 1},
  };
  // More of the rows in numbers: with delays 100, 200 the third cell also takes 200 and covers 300
  // to 500, so 450 is cell 2. Four cells of 10 make a cycle of 40, which divides 1e15 evenly, so
  // 15 is left and gives cell 1. A delay sum of zero or less offers no cycle to divide by and
  // gives cell 0.
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AnimationFrameAt(c.animation, c.t), c.cell) << c.what;
    (void)start;
  }
}

TEST(ImageObject, ProjectGridsAndDelaysAreBounded) {
  // Grid sizes out of range become 1 and are not cut to some largest size: -5 columns and
  // 2000000000 rows both end as 1.
  struct Case {
    const char* keys;
    int32_t columns, rows;
  } cases[] = {
      {"AnimColumns=0\nAnimRows=0\nAnimInterval=0\n", 1, 1},
      {"AnimColumns=-5\nAnimRows=2000000000\nAnimInterval=0,0\n", 1, 1},
      {"AnimColumns=4\nAnimRows=2\nAnimCount=100\n", 4, 2},
  };
  for (const Case& c : cases) {
    TShow show(Project(Object("Image", "i", "ImageName=a.png\nAnimEnable=1\nAnimCount=5\n" + std::string(c.keys))));
    show.AddFile("a.png", ReadFileBytes(std::string(CV_SOURCE_DIR) + "/tests/slides/golden/slide_colour.png"));
    TRef<TOrvSlide> slide = show.Slide();
    auto* image = ChildAs<TOrvImage>(slide.Get(), 0);
    EXPECT_EQ(image->animation.Columns, c.columns) << c.keys;
    EXPECT_EQ(image->animation.Rows, c.rows) << c.keys;
    // A frame count above the grid would lead to cells outside the picture; 100 frames on a 4 x 2
    // grid may leave 8 at most.
    EXPECT_LE(image->animation.FrameCount, c.columns * c.rows) << c.keys;
    // Updates at any time end and show a cell of the grid.
    for (double t : {0.0, 1e6, 1e12}) {
      slide->Update(t, true);
      EXPECT_LT(image->CurrentFrame(), c.columns * c.rows) << c.keys;
    }
    // The added file is a real picture, so even the corrected grids have to leave the object a
    // width.
    EXPECT_GT(image->width, 0) << c.keys;
  }
}

// The ending of the name selects the file format, so JPEG files are made here as well. The spec
// goes to the shell as it is and must bring its own quotes. The tool's result is not looked at:
// the path is returned even if no file was written.
std::string PicturePng(const std::string& name, const std::string& spec) {
  const std::string path = FixturePath(name);
  RunTool(kConvert + " " + spec + " " + path);
  return path;
}

// Alpha is set to 255 on a copy, because the references are written without alpha and only the
// colours are to be compared.
std::string ShotPng(const r3dtest::Pixels& pixels, const std::string& name) {
  const std::string path = FixturePath(name);
  r3dtest::Pixels opaque = pixels;
  for (uint32_t& p : opaque.data) p |= 0xFF000000u;
  r3dtest::WritePng(path, opaque);
  return path;
}

class ImageDrawing : public ObjectDrawing {};

TEST_F(ImageDrawing, KeyframedPicturesMatchImageMagicksDistortion) {
  if (!RunTool(kConvert + " -version >/dev/null")) GTEST_SKIP() << "ImageMagick missing";
  Open(192, 108);
  const std::string a = PicturePng("obj_a.png", "-size 48x32 gradient:#FF2020-#2020FF -fill white -draw 'rectangle 4,4 14,14'");
  const std::string b = PicturePng("obj_b.png", "-size 40x40 xc:#20C040 -fill '#FFFF00' -draw 'circle 20,20 20,6'");
  // The pictures keep their own pixel size before the key points scale them. Bilinear filtering is
  // the counterpart of the triangle filter in the command below, and changing one without the
  // other lowers the likeness.
  const std::string keys = "FitMode=None\nAntialiased=0\nFiltering=Bilinear\n";
  const std::string project = Project(
      Object("Image", "a", "ImageName=a.png\n" + keys,
             KeyPoint("Time=0\nPosition=-40,-20\n") + KeyPoint("Time=1000\nPosition=30,10\nScaleX=150\nScaleY=150\nAngle=30\n")) +
      Object("Image", "b", "ImageName=b.png\n" + keys,
             KeyPoint("Time=0\nPosition=40,30\nScaleX=50\nScaleY=100\n") + KeyPoint("Time=1000\nPosition=-20,0\nScaleX=120\nScaleY=80\nAngle=-45\n")));
  TShow show(project);
  show.AddFile("a.png", ReadFileBytes(a));
  show.AddFile("b.png", ReadFileBytes(b));
  TRef<TOrvSlide> slide = show.Slide();
  // Both key points and the middle between them, where position, scale and angle are all in
  // motion.
  for (double t : {0.0, 500.0, 1000.0}) {
    // Drawn before the command is put together, since the command reads the values the objects
    // hold for this time.
    const r3dtest::Pixels shot = DrawAt(slide.Get(), t);
    // ImageMagick places each picture by the values the keyframes give at
    // this time: centred at its position, scaled and turned about its centre.
    std::string command = kConvert + " -size 192x108 xc:black";
    // The children are composited in their order on the slide, so b covers a in both pictures.
    for (int i = 0; i < 2; ++i) {
      TOrvObject* o = slide->Child(i);
      const float* v = o->props->Values;
      // Positions are percentages of half the slide, measured from its centre. For a at time 0, x
      // = 96 + 192 x -40 x 0.005 = 57.6 and y = 54 + 108 x -20 x 0.005 = 43.2.
      const double x = 96 + 192 * v[1] * 0.005, y = 54 + 108 * v[2] * 0.005;
      const std::string& file = i == 0 ? a : b;
      const double w = i == 0 ? 48 : 40, h = i == 0 ? 32 : 40;
      char srt[200];
      // The order SRT expects: the point to turn about, the two scales, the angle in degrees, then
      // where that point goes. Scales are percentages in the project and factors here, so 150
      // becomes 1.5.
      std::snprintf(srt, sizeof srt, "%g,%g %g,%g %g %g,%g", w / 2, h / 2, v[4] / 100.0, v[5] / 100.0, double(v[6]), x, y);
      command += " \\( " + file + " -alpha set -virtual-pixel transparent -define distort:viewport=192x108+0+0 "
                 "-filter triangle -distort SRT '" + std::string(srt) + "' \\) -composite";
    }
    const std::string reference = FixturePath("obj_ref_" + std::to_string(int(t)) + ".png");
    ASSERT_TRUE(RunTool(command + " -alpha off " + reference));
    const double psnr = Psnr(ShotPng(shot, "obj_shot_" + std::to_string(int(t)) + ".png"), reference);
    // A bound on likeness and not on equality, as two resamplers do not give the same values along
    // turned edges.
    EXPECT_GT(psnr, 28) << "at " << t << " ms";
  }
}

TEST_F(ImageDrawing, GifAtlasCellsMatchImageMagicksFrames) {
  if (!RunTool(kConvert + " -version >/dev/null")) GTEST_SKIP() << "ImageMagick missing";
  Open(192, 108);
  const std::string gif = FixturePath("obj_anim.gif");
  // ImageMagick counts the delay in hundredths of a second, so 10 is the 100 ms of AnimInterval
  // below. Each frame has its own colour and an off-centre or round mark, so a wrong or shifted
  // cell shows up as different pixels.
  ASSERT_TRUE(RunTool(kConvert + " -delay 10 -size 32x24 xc:#FF0000 -fill white -draw 'rectangle 2,2 8,8' "
                      "-size 32x24 xc:#00FF00 -fill black -draw 'rectangle 20,10 30,20' "
                      "-size 32x24 xc:#0000FF -fill yellow -draw 'circle 16,12 16,4' " + gif));
  // Nearest filtering at the picture's own size copies pixels unchanged, which is what allows the
  // exact comparison below.
  TShow show(Project(Object("Image", "g", "ImageName=anim.gif\nFitMode=None\nAntialiased=0\nFiltering=Nearest\n"
                                          "AnimEnable=1\nAnimColumns=3\nAnimRows=1\nAnimCount=3\nAnimInterval=100\n",
                            KeyPoint("Time=0\n"))));
  show.AddFile("anim.gif", ReadFileBytes(gif));
  TRef<TOrvSlide> slide = show.Slide();
  auto* image = ChildAs<TOrvImage>(slide.Get(), 0);
  for (int cell = 0; cell < 3; ++cell) {
    // The times 50, 150 and 250 lie in the middle of the cells, away from the limits where one
    // gives way to the next.
    const r3dtest::Pixels shot = DrawAt(slide.Get(), 50 + 100 * cell);
    EXPECT_EQ(image->CurrentFrame(), cell);
    const std::string frame = FixturePath("obj_frame" + std::to_string(cell) + ".png");
    // The number in brackets selects one frame of the GIF; the quotes keep the shell from taking
    // the brackets as a pattern.
    ASSERT_TRUE(RunTool(kConvert + " '" + gif + "[" + std::to_string(cell) + "]' -alpha off " + frame));
    r3dtest::Pixels expected;
    ASSERT_TRUE(r3dtest::ReadPng(frame, expected));
    ASSERT_EQ(expected.width, 32u);
    int different = 0;
    // The 32 x 24 cell is centred on the 192 x 108 screen, so it starts at (192 - 32) / 2 = 80 and
    // (108 - 24) / 2 = 42.
    for (uint32_t y = 0; y < 24; ++y)
      for (uint32_t x = 0; x < 32; ++x)
        if ((shot.At(80 + x, 42 + y) | 0xFF000000u) != (expected.At(x, y) | 0xFF000000u)) ++different;
    EXPECT_EQ(different, 0) << "cell " << cell;
    // Columns 79 and 112 are the first ones outside the cell on either side. Neighbouring cells of
    // the atlas would show there if the drawn part were too wide.
    EXPECT_EQ(shot.At(79, 54) & 0xFFFFFF, 0u) << "nothing of the other cells beside it";
    EXPECT_EQ(shot.At(112, 54) & 0xFFFFFF, 0u);
  }
}

TEST(ImageObject, APictureOfAnotherProfileGetsAColourLookup) {
  if (!RunTool(kConvert + " -version >/dev/null")) GTEST_SKIP() << "ImageMagick missing";
  const std::string adobe = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
  if (!std::filesystem::exists(adobe)) GTEST_SKIP() << "no Adobe RGB profile";
  const std::string plain = PicturePng("obj_plain.jpg", "-size 8x8 xc:#808080");
  // A single -profile on a picture that has none attaches the profile and leaves the pixels alone,
  // so the two files differ in their profile and not in the grey they store.
  const std::string tagged = PicturePng("obj_adobe.jpg", "-size 8x8 xc:#808080 -profile " + adobe);
  TShow show(Project(Object("Image", "p", "ImageName=plain.jpg\n") + Object("Image", "t", "ImageName=tagged.jpg\n")));
  show.AddFile("plain.jpg", ReadFileBytes(plain));
  show.AddFile("tagged.jpg", ReadFileBytes(tagged));
  TRef<TOrvSlide> slide = show.Slide();
  slide->Update(0, true);
  auto* p = ChildAs<TOrvImage>(slide.Get(), 0);
  auto* t = ChildAs<TOrvImage>(slide.Get(), 1);
  ASSERT_TRUE(p->picture && t->picture);
  EXPECT_EQ(p->GetImage(), nullptr) << "no profile: sRGB, as the output";
  ASSERT_NE(t->GetImage(), nullptr);
  EXPECT_EQ(t->GetImage()->Width, kColorCubeWidth);
  EXPECT_EQ(t->GetImage()->Height, kColorCubeHeight);
  TColorGrading grading{};
  t->GetColorGrading(grading, nullptr);
  EXPECT_EQ(grading.mode, 0) << "no screen: no textures";
}

// What ImageMagick makes of the Adobe RGB colour in sRGB, as 0xRRGGBB.
uint32_t AdobeToSrgb(const std::string& adobe, const char* colour) {
  // The first profile says what the colour is given in, the second converts it to sRGB.
  const std::string out = ToolOutput(kConvert + " -size 1x1 'xc:" + colour + "' -profile " + adobe +
                                     " -profile /usr/share/color/icc/colord/sRGB.icc -depth 8 txt:-");
  // "0,0: (r,g,b)  #RRGGBB  srgb(...)" after the header line.
  const size_t hash = out.find("  #");
  // Skips the two blanks and the # to reach the six hex digits. If the tool gave no such line the
  // result is 0, which cannot be told from black, so the colours asked for should not be black.
  return hash == std::string::npos ? 0 : uint32_t(std::stoul(out.substr(hash + 3, 6), nullptr, 16));
}

// Each 8-bit channel is compared on its own, from blue at shift 0 to red at 16; a difference of
// the whole number would weigh red far more than blue.
void ExpectNear(uint32_t got, uint32_t expected, int tolerance, const char* what) {
  for (int shift : {0, 8, 16})
    EXPECT_NEAR(int(got >> shift & 0xFF), int(expected >> shift & 0xFF), tolerance)
        << what << std::hex << ": " << got << " for " << expected;
}

// One colour fills the whole frame, so the centre pixel is enough and placement or filtering
// cannot disturb the result.
TEST_F(ImageDrawing, PicturesAndBackgroundsAreGradedByTheirProfiles) {
  if (!RunTool(kConvert + " -version >/dev/null")) GTEST_SKIP() << "ImageMagick missing";
  const std::string adobe = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
  if (!std::filesystem::exists(adobe)) GTEST_SKIP() << "no Adobe RGB profile";
  Open(192, 108);
  const std::string plain = PicturePng("bg_plain.png", "-size 192x108 xc:#30A050");
  const std::string tagged = PicturePng("bg_adobe.png", "-size 192x108 xc:#30A050 -profile " + adobe);
  const uint32_t expected = AdobeToSrgb(adobe, "#30A050");
  ASSERT_NE(expected, 0u);
  struct Case {
    const char* what;
    const std::string* file;
    bool background;
    uint32_t centre;
  } cases[] = {
      {"plain background", &plain, true, 0x30A050u},
      {"Adobe RGB background", &tagged, true, expected},
      {"Adobe RGB picture", &tagged, false, expected},
  };
  for (const Case& c : cases) {
    // The picture is shown either through the slide's background keys or by an image object, never
    // both, so each row tests one way of grading.
    const std::string slideKeys = c.background ? "bstyle=2\nbfn=bg.png\nbsize=100\n" : "";
    const std::string objects =
        c.background ? "" : Object("Image", "p", "ImageName=bg.png\nAntialiased=0\n", KeyPoint("Time=0\n"));
    const std::string project = "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\n" + slideKeys +
                                "object Container:Root\nGUID={R}\n" + objects + "end\n";
    TShow show(project);
    show.AddFile("bg.png", ReadFileBytes(*c.file));
    TRef<TOrvSlide> slide = show.Slide();
    ExpectNear(DrawAt(slide.Get(), 0).At(96, 54) & 0xFFFFFF, c.centre, 3, c.what);
    // The table exists only for a background whose profile needs converting; the plain one is
    // drawn without it.
    if (c.background) EXPECT_EQ(slide->backgroundTable != nullptr, c.file == &tagged) << c.what;
  }
}

TEST_F(ImageDrawing, ABackgroundPictureKeepsItsPictureAndTableFromFrameToFrame) {
  if (!RunTool(kConvert + " -version >/dev/null")) GTEST_SKIP() << "ImageMagick missing";
  const std::string adobe = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
  if (!std::filesystem::exists(adobe)) GTEST_SKIP() << "no Adobe RGB profile";
  Open(192, 108);
  // The slide's size: no reduction, so the picture is kept as it opened.
  const std::string tagged = PicturePng("bg_kept.png", "-size 192x108 xc:#30A050 -profile " + adobe);
  const uint32_t expected = AdobeToSrgb(adobe, "#30A050");
  TShow show("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\nbstyle=2\nbfn=bg.png\nbsize=100\n"
             "object Container:Root\nGUID={R}\nend\n");
  show.AddFile("bg.png", ReadFileBytes(tagged));
  TRef<TOrvSlide> slide = show.Slide();
  ExpectNear(DrawAt(slide.Get(), 0).At(96, 54) & 0xFFFFFF, expected, 3, "first frame");
  // Held to compare addresses after the later frames.
  TSysBitmap* table = slide->backgroundTable;
  ASSERT_NE(table, nullptr);
  // Later times on an unchanged slide: the colour has to stay right while the kept picture and
  // table are used again.
  for (double t : {40.0, 80.0}) ExpectNear(DrawAt(slide.Get(), t).At(96, 54) & 0xFFFFFF, expected, 3, "next frames");
  EXPECT_EQ(slide->backgroundPictures->Count(), 1) << "found by its key, not opened again";
  EXPECT_EQ(slide->backgroundTable, table) << "no new colour transform per frame";
  // A lost device: the lookup texture is made again from the table.
  ASSERT_NE(slide->backgroundGrade, nullptr);
  // Only the device texture goes; the wrapper and the table stay, and the next draw has to fill a
  // new texture from them.
  slide->backgroundGrade->texture->ReleaseDeviceTexture();
  ExpectNear(DrawAt(slide.Get(), 120).At(96, 54) & 0xFFFFFF, expected, 3, "after the loss");
}

// Both pictures carry the same profile but different colours, so the centre pixel tells which of
// them was drawn and whether it was graded.
TEST_F(ImageDrawing, AnotherPictureIsGradedThroughItsOwnLookupAfterADeviceLoss) {
  if (!RunTool(kConvert + " -version >/dev/null")) GTEST_SKIP() << "ImageMagick missing";
  const std::string adobe = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
  if (!std::filesystem::exists(adobe)) GTEST_SKIP() << "no Adobe RGB profile";
  Open(192, 108);
  const std::string a = PicturePng("lut_a.png", "-size 192x108 xc:#30A050 -profile " + adobe);
  const std::string b = PicturePng("lut_b.png", "-size 192x108 xc:#A05030 -profile " + adobe);
  TShow show(Project(Object("Image", "p", "ImageName=a.png\nAntialiased=0\n", KeyPoint("Time=0\n"))));
  show.AddFile("a.png", ReadFileBytes(a));
  show.AddFile("b.png", ReadFileBytes(b));
  TRef<TOrvSlide> slide = show.Slide();
  ExpectNear(DrawAt(slide.Get(), 0).At(96, 54) & 0xFFFFFF, AdobeToSrgb(adobe, "#30A050"), 3, "the first picture");
  // The new picture brings a lookup of its own and the old one is released;
  // then the device is lost and the lookup texture is made again.
  auto* image = ChildAs<TOrvImage>(slide.Get(), 0);
  // The name changes on a slide that has already been drawn, so the next draw has to replace both
  // the picture and its lookup.
  image->SetImageName(u"b.png");
  ExpectNear(DrawAt(slide.Get(), 40).At(96, 54) & 0xFFFFFF, AdobeToSrgb(adobe, "#A05030"), 3, "the second picture");
  // Guards the access to item 0 below, which needs at least one wrapper made by the draws before
  // it.
  ASSERT_GT(image->gradeWrappers->Count(), 0);
  static_cast<TColorGradeWrapper*>(image->gradeWrappers->GetItem(0))->texture->ReleaseDeviceTexture();
  ExpectNear(DrawAt(slide.Get(), 80).At(96, 54) & 0xFFFFFF, AdobeToSrgb(adobe, "#A05030"), 3, "after the loss");
}

// Follows changed pictures from the queued shadow task to the slide update that takes the result.
// The test runs the tasks itself, so it decides when each stage happens and can look at the
// objects in between.
TEST(ImageObject, ShadowsOfChangedPicturesComeFromTheWorkerWithTheSlidesUpdate) {
  if (!RunTool(kConvert + " -version >/dev/null")) GTEST_SKIP() << "ImageMagick missing";
  const std::string a = PicturePng("obj_sa.png", "-size 30x20 xc:#FF0000");
  const std::string b = PicturePng("obj_sb.png", "-size 20x30 xc:#00FF00");
  // One project for two slides, so that one object is alive twice.
  TShow show(Project(Object("Image", "s", "ImageName=a.png\nShadowEnable=1\n", KeyPoint("Time=0\n")), 2));
  show.AddFile("a.png", ReadFileBytes(a));
  show.AddFile("b.png", ReadFileBytes(b));
  show.host->StartImageTasks(false);
  // Both slides come from the same project but are slides 1 and 2, which is what has to keep their
  // tasks apart.
  TRef<TOrvSlide> first = show.Slide(1, 1), second = show.Slide(2, 2);
  first->Update(0, true);
  second->Update(0, true);
  auto* one = ChildAs<TOrvImage>(first.Get(), 0);
  auto* two = ChildAs<TOrvImage>(second.Get(), 0);
  ASSERT_NE(one->shadow, nullptr) << "the first shadow is made at once";
  EXPECT_NE(one->TaskKey(), two->TaskKey()) << "the same GUID on two slides";
  effects::TShadow* old = one->shadow;
  one->SetImageName(u"b.png");
  two->SetImageName(u"b.png");
  // The changed picture asks for a new shadow here. With a shadow already present, the work is
  // queued and not done in the call.
  one->UpdateGeometry(false);
  two->UpdateGeometry(false);
  EXPECT_EQ(one->shadow, old) << "the old shadow stays while the new one is made";
  EXPECT_EQ(show.host->imageTasks->Tasks->Count(), 2) << "one task per slide, none replaced";
  // Runs until no task is left to do. Finished tasks stay in the list with their results until
  // their slide takes them.
  while (show.host->imageTasks->RunNextTask()) {
  }
  EXPECT_EQ(one->shadow, old) << "nothing arrives on the worker's thread";
  // The slide's update is where a finished shadow replaces the old one; only the first slide is
  // updated, so only its result is taken.
  first->Update(1, true);
  EXPECT_NE(one->shadow, nullptr);
  EXPECT_NE(one->shadow, old);
  // The new picture is 20 wide and the old one 30, so 20 shows that the shadow was made from the
  // new picture.
  EXPECT_EQ(one->shadow->Params.Rect.Right, 20);
  EXPECT_EQ(show.host->imageTasks->Tasks->Count(), 1) << "the other slide's result waits for it";
  // The second slide goes while its result is still waiting, and the entry must not outlive the
  // object it was made for.
  second.Reset();
  EXPECT_EQ(show.host->imageTasks->Tasks->Count(), 0) << "a freed object's tasks go with it";
}

}  // namespace
}  // namespace cv
