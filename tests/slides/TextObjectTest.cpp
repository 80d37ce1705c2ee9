// The text object: texts drawn headless in Liberation Sans (the match of
// "Arial") against goldens, the raster scale bounds, keyframes corrected
// when the text grows, hit tests over the line boxes only, macros of the
// main picture's EXIF and IPTC fields written by exiftool, the colours of
// the mouse states, pictures re-rendered on the image-task worker and the
// shadow cast by the glyphs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/cvStrings.h"
#include "text/cvOrvTextThread.h"
#include "text/cvTextImage.h"
#include "tests/slides/ObjectTestUtils.h"

namespace cv {
namespace {

using namespace objtest;
using cvOrvObjects4::BoundTextRasterScale;
using cvOrvObjects4::TOrvText;

// Loads small projects written as text and checks what their text objects make of them: lines,
// expanded macros, pictures, screen corners, tints and shadows. A test composes the project, takes
// a slide from the show and calls Update or DrawAt, which lays out the text and makes its picture;
// results of that work can be read only afterwards. Later edits go to the object and take effect
// with a further Update. The tests that compare pixels or hit points open a drawer first, the
// others do without one, and the bound on the raster scale is called directly.
std::string Text(const std::string& name, const std::string& keys, const std::string& keyFrames) {
  return Object("Text", name, keys, keyFrames);
}

// A project keeps no line break in a value: the lines are put into the
// node as the editor's text would be, and the text loaded again.
void SetLines(TOrvText* text, const std::u16string& quoted) {
  // The value brings its own quotation marks, like a Text key in a project, and CR LF inside them
  // separates the lines.
  SetValue(text->props->FindOrAddNodeItem(u"Text"), quoted);
  text->Load(text->props, true);
}

class TextDrawing : public ObjectDrawing {};

TEST_F(TextDrawing, TextsMatchTheirGoldens) {
  Open(192, 108);
  // A null lines pointer keeps the text from the project; otherwise the lines replace it before
  // the first drawing. The count is the number of lines expected after that.
  struct Case {
    const char* golden;
    std::string objects;
    const char16_t* lines;
    int32_t count;
  } cases[] = {
      {"text_empty", Text("t", "Text=\"\"\nShadowEnable=0\n", KeyPoint("Time=0\nScaleX=20\nScaleY=20\n")), nullptr,
       1},
      {"text_three_lines",
       Text("t", "TextColor=#FFD040\nTextAlign=Left\n", KeyPoint("Time=0\nScaleX=40\nScaleY=40\n")),
       u"\"First line\r\nsecond\r\nand the third\"", 3},
  };
  for (const Case& c : cases) {
    TShow show(Project(c.objects));
    TRef<TOrvSlide> slide = show.Slide();
    if (c.lines) SetLines(ChildAs<TOrvText>(slide.Get(), 0), c.lines);
    objtest::CompareWithGolden(DrawAt(slide.Get(), 0), c.golden);
    auto* text = ChildAs<TOrvText>(slide.Get(), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->lines->GetCount(), c.count) << c.golden;
    ASSERT_NE(text->picture, nullptr) << c.golden;
    // The block is Scale.Y percent of the slide's height on screen.
    TFloatPoint corners[4];
    text->GetScreenCorners(0, corners);
    // Corners 0 and 3 are the two ends of the left edge. With ScaleY=20 the block is 108 * 0.2 =
    // 21.6 pixels high, with ScaleY=40 it is 43.2, whatever the number of lines.
    EXPECT_NEAR(corners[3].Y - corners[0].Y, 108 * (c.count == 1 ? 0.2 : 0.4), 0.5) << c.golden;
  }
}

TEST(TextObject, AnEmptyTextIsOneBlankLine) {
  TShow show(Project(Text("t", "Text=\"\"\n", KeyPoint("Time=0\n"))));
  TRef<TOrvSlide> slide = show.Slide();
  slide->Update(0, true);
  auto* text = ChildAs<TOrvText>(slide.Get(), 0);
  ASSERT_EQ(text->lines->GetCount(), 1);
  // The empty text is stored as a single space, which gives the object a line to measure, so that
  // its height does not collapse to zero.
  EXPECT_EQ(text->lines->GetString(0), u" ");
  EXPECT_EQ(text->expandedLines->GetString(0), u" ");
  EXPECT_GT(text->naturalSize.Y, 0);
  EXPECT_NEAR(text->lineHeight, RectFHeight(text->textBounds), 2) << "a picture one line high";
}

TEST(TextObject, TheRasterScaleIsHalvedWhileTooLarge) {
  const double inf = std::numeric_limits<double>::infinity();
  // The scale is halved until the picture is at most 30000 wide and its area is within bounds. For
  // 8 and a width of 10000 the widths run 80000, 40000, 20000, so the scale ends at 2. A square of
  // 4000 is narrow enough but has 16 million pixels, so it is halved once; exactly 30000 still
  // passes.
  struct Case {
    double scale, width, height, expected;
  } cases[] = {
      {1, 40000, 100, 0.5},  {1, 4000, 4000, 0.5},     {1, 30000, 100, 1},    {8, 10000, 10, 2},
      {inf, 100, 10, 0},     {std::nan(""), 100, 10, 0}, {-2, 100, 10, 0},    {1e300, 1e5, 1e5, 0},
  };
  for (const Case& c : cases) {
    const double s = BoundTextRasterScale(c.scale, c.width, c.height);
    // An expected 0 stands for two things in the table. For 1e300 it only means that no exact
    // result is given, as hundreds of halvings leave an awkward number; the other rows must really
    // return 0.
    if (c.expected > 0)
      EXPECT_EQ(s, c.expected) << c.width << " x " << c.height;
    else if (c.scale == 1e300)
      EXPECT_TRUE(s * c.width <= 30000 && s > 0) << "a huge finite scale ends halved";
    else
      EXPECT_EQ(s, 0) << "a scale that is not finite and positive";
  }
}

TEST(TextObject, AHugeKeyframeScaleAsksABoundedPicture) {
  TShow show(Project(Text("t", "Text=\"Wide text\"\n", KeyPoint("Time=0\nScaleX=1000000\nScaleY=1000000\n"))));
  TRef<TOrvSlide> slide = show.Slide();
  slide->Update(0, true);
  auto* text = ChildAs<TOrvText>(slide.Get(), 0);
  ASSERT_NE(text->picture, nullptr);
  const TSize size = text->picture->Params.Size;
  // The two extra pixels here, and the one per cent of area below, leave room for rounding and
  // margins around the bounded size. The area is computed in double so that a picture far too
  // large fails the check instead of overflowing an integer.
  EXPECT_LE(size.cx, 30002);
  EXPECT_LE(double(size.cx) * size.cy, 10000000.0 * 1.01);
}

TEST(TextObject, KeyframesAreRescaledWhenTheTextGrows) {
  TShow show(Project(Text("t", "Text=\"One\"\n", KeyPoint("Time=0\nScaleX=30\nScaleY=20\n"))));
  TRef<TOrvSlide> slide = show.Slide();
  slide->Update(0, true);
  auto* text = ChildAs<TOrvText>(slide.Get(), 0);
  const float before = text->naturalSize.Y;
  ASSERT_GT(before, 0);
  TFloatPoint corners[4];
  text->GetScreenCorners(0, corners);
  const float lineOnScreen = corners[3].Y - corners[0].Y;
  // Adding to the list directly bypasses loading, so the object has to be told of the change
  // before the next Update lays the text out again.
  text->lines->Add(u"Two");
  text->MarkTextChanged();
  slide->Update(1, true);
  // ScaleY sets the height of the whole block, so a second line would shrink the glyphs to half if
  // the keyframe stayed as it was. With a ratio of 2 the scales must go from 30 and 20 to 60 and
  // 40. The measured ratio is used because two lines need not be exactly twice as high as one.
  const double ratio = text->naturalSize.Y / before;
  EXPECT_NEAR(ratio, 2, 0.1);
  float sx = 0, sy = 0;
  text->props->KeyFrame(0)->GetRowValue(AnimatedFieldDesk[4].Index, sx);
  text->props->KeyFrame(0)->GetRowValue(AnimatedFieldDesk[5].Index, sy);
  EXPECT_NEAR(sx, 30 * ratio, 0.01);
  EXPECT_NEAR(sy, 20 * ratio, 0.01);
  text->GetScreenCorners(0, corners);
  EXPECT_NEAR(corners[3].Y - corners[0].Y, 2 * lineOnScreen, 2) << "the glyphs keep their size";
}

class TextHits : public ObjectDrawing {};

TEST_F(TextHits, OnlyTheLineBoxesAreHit) {
  Open(192, 108);
  TShow show(Project(Text("t", "TextAlign=Left\n", KeyPoint("Time=0\nScaleX=40\nScaleY=40\n"))));
  TRef<TOrvSlide> slide = show.Slide();
  SetLines(ChildAs<TOrvText>(slide.Get(), 0), u"\"A long first line\r\nab\"");
  DrawAt(slide.Get(), 0);
  auto* text = ChildAs<TOrvText>(slide.Get(), 0);
  TFloatPoint c[4];
  text->GetScreenCorners(0, c);
  // Turns fractions of the block into a screen point, from corner 0 along the edges to corners 1
  // and 3. This holds only while the block is not rotated.
  auto at = [&](float fx, float fy) {
    return TFloatPoint{c[0].X + (c[1].X - c[0].X) * fx, c[0].Y + (c[3].Y - c[0].Y) * fy};
  };
  // Heights 0.25 and 0.75 are the middles of the two lines. The short second line is left-aligned,
  // so 0.05 meets its letters, while 0.9 is inside the block but beyond the line's end and must
  // miss. The last point is outside the block altogether.
  struct Case {
    float fx, fy;
    bool hit;
  } cases[] = {{0.5f, 0.25f, true}, {0.05f, 0.75f, true}, {0.9f, 0.75f, false}, {1.2f, 0.25f, false}};
  for (const Case& k : cases) {
    float x, y;
    EXPECT_EQ(text->ScreenToLocal(at(k.fx, k.fy), x, y), k.hit) << k.fx << "," << k.fy;
  }
}

TEST(TextObject, MacrosReadTheMainPicturesFieldsOnce) {
  if (!RunTool("exiftool -ver >/dev/null") || !RunTool(kConvert + " -version >/dev/null"))
    GTEST_SKIP() << "exiftool or ImageMagick missing";
  const std::string photo = FixturePath("macro_photo.jpg");
  ASSERT_TRUE(RunTool(kConvert + " -size 64x48 xc:#404040 " + photo));
  // The blanks around the description and the city must be gone from the expanded text. The single
  // quotes keep the shell from taking the angle brackets of the headline as redirections.
  ASSERT_TRUE(RunTool("exiftool -q -overwrite_original '-EXIF:DateTimeOriginal=2021:07:04 10:20:30' "
                      "'-EXIF:ImageDescription=  A harbour  ' '-IPTC:City= Bergen ' '-IPTC:By-line=Anna' "
                      "'-IPTC:Headline=<%MainImg.IPTC.City%>' " + photo));
  // The date and time macros each take one half of the same EXIF field. The author macro is in
  // lower case to show that case does not matter, and the unknown name must stay in the text as
  // written.
  const std::string text =
      "Text=\"<%MainImg.Exif.Date%>|<%MainImg.Exif.Time%>|<%MainImg.Exif.Description%>|<%MainImg.IPTC.City%>|"
      "<%mainimg.iptc.authorbyline%>|<%SlideIndex%>/<%SlidesCount%>|<%MainImg.Width%>x<%MainImg.Height%>|"
      "<%MainImg.FileName%>|<%MainImg.IPTC.Headline%>|<%Unknown%>\"\n";
  TShow show(Project(Object("Image", "main", "ImageName=photo.jpg\nImageIndex=0\n", KeyPoint("Time=0\n")) +
                     Text("t", text, KeyPoint("Time=0\n")) + Text("u", "Text=\"<%MainImg.IPTC.City%>\"\n", "")));
  show.AddFile("photo.jpg", ReadFileBytes(photo));
  show.host->slideCount = 3;
  TRef<TOrvSlide> slide = show.Slide();
  slide->Update(0, true);
  auto* t = ChildAs<TOrvText>(slide.Get(), 1);
  EXPECT_EQ(t->expandedLines->GetString(0),
            u"2021:07:04|10:20:30|A harbour|Bergen|Anna|1/3|64x48|photo|<%MainImg.IPTC.City%>|<%Unknown%>")
      << "a value holding an earlier row's macro is inserted as it is";
  // The picture once for the image, once per text for its fields.
  EXPECT_EQ(show.source->opened, 3);
  // Forces a fresh expansion of the text; the count of opened files must not move, so the fields
  // come from what was read before.
  t->MarkTextChanged();
  slide->Update(1, true);
  EXPECT_EQ(show.source->opened, 3) << "the fields are read once per text";
}

TEST(TextObject, WithoutAPlainMainPictureTheMacrosAreEmpty) {
  TShow show(Project(Text("t", "Text=\"[<%MainImg.PathNameExt%>][<%MainImg.IPTC.City%>][<%MainImg.Width%>]\"\n",
                          KeyPoint("Time=0\n"))));
  TRef<TOrvSlide> slide = show.Slide();
  slide->Update(0, true);
  // A known macro with nothing to read gives an empty string, unlike an unknown one, which is left
  // in place.
  EXPECT_EQ(ChildAs<TOrvText>(slide.Get(), 0)->expandedLines->GetString(0), u"[][][]");
}

TEST(TextObject, EachMouseStateTintsWithItsColour) {
  TShow show(Project(Text("t", "Text=\"x\"\nTextColor=#102030\nTextColorHover=#405060\nTextColorClick=#708090\n",
                          KeyPoint("Time=0\n"))));
  TRef<TOrvSlide> slide = show.Slide();
  slide->Update(0, true);
  auto* text = ChildAs<TOrvText>(slide.Get(), 0);
  struct Case {
    uint8_t state;
    // The channels are listed blue, green, red, so #102030 becomes 0x30, 0x20, 0x10.
    TFColor colour;
  } cases[] = {{0, {0x30, 0x20, 0x10}}, {1, {0x60, 0x50, 0x40}}, {2, {0x90, 0x80, 0x70}}};
  for (const Case& c : cases) {
    // No Update follows the change of state: the colour is picked when the draw parameters are
    // asked for, and the picture is not made again.
    text->SetColorState(c.state);
    TPictureParams params{};
    text->GetDrawParams(params, nullptr);
    EXPECT_TRUE(params.tint);
    EXPECT_EQ(params.tintColor.R, c.colour.R) << int(c.state);
    EXPECT_EQ(params.tintColor.G, c.colour.G) << int(c.state);
    EXPECT_EQ(params.tintColor.B, c.colour.B) << int(c.state);
  }
  // Tinting multiplies, so only a white picture can show all three colours without being rendered
  // once for each.
  EXPECT_EQ(text->applied.Color, 0xFFFFFFFFu) << "three colours: a white picture tinted";
}

TEST(TextObject, ARasterizedTextTakesItsLineHeightFromThePicture) {
  if (!RunTool(kConvert + " -version >/dev/null")) GTEST_SKIP() << "ImageMagick missing";
  const std::string file = FixturePath("raster_text.png");
  ASSERT_TRUE(RunTool(kConvert + " -size 300x400 xc:white " + file));
  TShow show(Project(Text("t", "Rasterize=1\nImageName=r.png\nLineSpacing=100\n", KeyPoint("Time=0\n"))));
  show.AddFile("r.png", ReadFileBytes(file));
  TRef<TOrvSlide> slide = show.Slide();
  SetLines(ChildAs<TOrvText>(slide.Get(), 0), u"\"a\r\nb\r\nc\"");
  slide->Update(0, true);
  auto* text = ChildAs<TOrvText>(slide.Get(), 0);
  ASSERT_NE(text->picture, nullptr);
  // The picture comes from a file, so its 400 rows decide the line height, not the font. Plain
  // division by three lines would give about 133; the expected value is a quarter of the height.
  EXPECT_EQ(text->lineHeight, 100);
}

TEST(TextObject, ARequeuedPictureArrivesWithTheSlidesUpdate) {
  TShow show(Project(Text("t", "Text=\"queued\"\n", KeyPoint("Time=0\nScaleX=30\nScaleY=30\n"))));
  // The queue is emptied by hand further down, so the task counts checked on the way do not depend
  // on the timing of a thread.
  show.host->StartImageTasks(false);
  TRef<TOrvSlide> slide = show.Slide();
  slide->Update(0, true);
  auto* text = ChildAs<TOrvText>(slide.Get(), 0);
  TImage* first = text->picture;
  ASSERT_NE(first, nullptr) << "the first picture is made at once";
  // A change of style only queues a request at the next Update. Drawing can go on with the old
  // picture until the new one is handed over.
  text->SetStyle(kTextStyleUnderline);
  slide->Update(1, true);
  EXPECT_EQ(text->picture, first) << "the old picture stays meanwhile";
  ASSERT_EQ(show.host->imageTasks->Tasks->Count(), 1);
  text->SetStyle(kTextStyleBold);
  slide->Update(2, true);
  EXPECT_EQ(show.host->imageTasks->Tasks->Count(), 1) << "the newer request replaced the pending one";
  // Running the tasks makes the picture, but the text takes it over only in the Update that
  // follows.
  while (show.host->imageTasks->RunNextTask()) {
  }
  slide->Update(3, true);
  EXPECT_NE(text->picture, first);
  // The picture's name includes the style it was made with, so finding Bold shows that the later
  // of the two requests was carried out.
  EXPECT_NE(text->picture->Params.FileName.find(u"Bold"), std::u16string::npos);
  EXPECT_NE(text->shadow, nullptr);
  EXPECT_EQ(show.host->imageTasks->Tasks->Count(), 0);
}

TEST(TextObject, TheShadowIsCastByTheGlyphs) {
  // A box of shadow would be opaque all over inside; the glyphs of a
  // line leave most of their block clear, however soft the shadow.
  TShow show(Project(
      Text("t", "Text=\"Shadows of letters\"\nShadowSize=4\n", KeyPoint("Time=0\nScaleX=30\nScaleY=30\n"))));
  TRef<TOrvSlide> slide = show.Slide();
  slide->Update(0, true);
  auto* text = ChildAs<TOrvText>(slide.Get(), 0);
  ASSERT_NE(text->picture, nullptr);
  ASSERT_NE(text->shadow, nullptr);
  ASSERT_NE(text->shadow->Picture, nullptr);
  // Level 0 is fetched as 32-bit pixels because the shadow's opacity is in the alpha channel, the
  // top byte of each pixel.
  TBitmap* level = text->shadow->Picture->Store->GetBitmap(0, A8R8G8B8, &TSysBitmap::ClassInfo);
  auto* bitmap = dynamic_cast<TSysBitmap*>(level);
  ASSERT_NE(bitmap, nullptr);
  // Counts pixels with an alpha of 250 or more, so nearly opaque ones are included. They must
  // cover less than half of the picture, which a solid box would exceed.
  size_t opaque = 0;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x)
      opaque += (reinterpret_cast<const uint32_t*>(bitmap->ScanLines[size_t(y)])[x] >> 24) >= 250;
  EXPECT_LT(double(opaque), 0.5 * bitmap->Width * bitmap->Height);
}

}  // namespace
}  // namespace cv
