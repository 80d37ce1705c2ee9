// Slides drawn headless through the scene drawer: backgrounds of a colour,
// a gradient and a tiled picture with boxes of every fill mode on them,
// against golden pictures; the box object's keys and fill record; the
// object factory chain and the main-image hook; the colour-grading wrapper
// and its device lookup textures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/cvIni.h"
#include "imaging/CustomNavBar.h"
#include "show/ColorGradeGenerator.h"
#include "slides/cvOrvObjectFilters.h"
#include "slides/cvOrvObjects4.h"
#include "slides/cvOrvObjects4Image.h"
#include "tests/core/IniTestUtils.h"
#include "tests/render3d/DrawerTestUtils.h"

namespace cv {
namespace {

constexpr int32_t kW = 192, kH = 108;

// Answers the host's questions for the slide size and for a named section; there are no extra
// sections, so the second answer is null.
struct TSizes {
  TSize Get() { return {kW, kH}; }
  TIniList* Section(std::u16string_view) { return nullptr; }
};

std::string Box(const std::string& name, const std::string& keys, const std::string& children = "") {
  return "object " + name + ":Box\nGUID={" + name + "}\n" + keys + children + "end\n";
}

// The slide keys land in [Slide1] ahead of the root object and must end with a newline unless
// empty. Empty keys leave the background to the slide's defaults.
std::string Project(const std::string& slideKeys, const std::string& objects) {
  return "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\n" + slideKeys +
         "object Container:Root\nGUID={R}\n" + objects + "end\n";
}

// Holds one loaded slide, already updated to time 0. The host's callbacks point at the sizes
// member, so the struct must not be moved or copied; sizes is declared first and therefore
// outlives the host and the slide.
struct TSlideOf {
  TSizes sizes;
  TRef<TIniFile> tree;
  TRef<TOrvSlideHost> host;
  TRef<TOrvSlide> slide;
  explicit TSlideOf(const std::string& text) : tree(LoadIni(text)) {
    host = TRef<TOrvSlideHost>::Adopt(New<TOrvSlideHost>(
        nullptr, false, u"", TOrvSlideHost::TSlideSizeProc::Of<&TSizes::Get>(&sizes),
        TOrvSlideHost::TSectionProc::Of<&TSizes::Section>(&sizes), TOrvSlideHost::TEffectResourceProc{}));
    slide = TRef<TOrvSlide>::Adopt(New<TOrvSlide>(host.Get(), 1, nullptr));
    slide->Load(FindSection(tree.Get(), u"Main"), FindSection(tree.Get(), u"Slide1"),
                FindSection(tree.Get(), u"Times"), false, 0, 0, 0, false);
    slide->Update(0, true);
  }
  // The cast is unchecked: use it only for children that are boxes or splitters, and Child with a
  // dynamic_cast for others.
  TOrvBox* At(int32_t i) const { return static_cast<TOrvBox*>(slide->Child(i)); }
};

// With CV_UPDATE_GOLDEN set to any value the picture is written as the new golden and nothing is
// compared. Otherwise sizes must match first, since one index runs over both pictures; all
// differing pixels are counted, but only five are listed.
void CompareWithSlideGolden(const r3dtest::Pixels& picture, const std::string& name) {
  std::string path = std::string(CV_SOURCE_DIR) + "/tests/slides/golden/" + name + ".png";
  if (std::getenv("CV_UPDATE_GOLDEN")) {
    ASSERT_TRUE(r3dtest::WritePng(path, picture)) << path;
    return;
  }
  r3dtest::Pixels golden;
  ASSERT_TRUE(r3dtest::ReadPng(path, golden)) << path;
  ASSERT_EQ(golden.width, picture.width);
  ASSERT_EQ(golden.height, picture.height);
  int different = 0;
  for (size_t i = 0; i < golden.data.size(); ++i)
    if (golden.data[i] != picture.data[i] && different++ < 5)
      ADD_FAILURE() << name << " pixel " << i % golden.width << "," << i / golden.width << ": " << std::hex
                    << picture.data[i] << " instead of " << golden.data[i];
  EXPECT_EQ(different, 0) << name;
}

// Boxes at their own sizes: solid, both diagonals, a half-transparent
// vertical gradient, soft edges, a splitter that is never filled.
const std::string kBoxes =
    Box("solid", "Size=40,30\nFitMode=None\nColor1=#FF0000\n" + std::string("object k:KeyPoint\nTime=0\nPosition=-60,-50\nend\n")) +
    Box("tlbr", "Size=40,30\nFitMode=None\nFillMode=TLBRGradient\nColor1=#FF0000\nColor2=#0000FF\n"
                "object k:KeyPoint\nTime=0\nPosition=0,-50\nend\n") +
    Box("vgrad", "Size=40,30\nFitMode=None\nFillMode=vgradient\nColor1=#FFFFFF\nColor2=#00FF00\nAlpha1=0\n"
                 "object k:KeyPoint\nTime=0\nPosition=60,-50\nend\n") +
    Box("soft", "Size=40,30\nFitMode=None\nColor1=#FFFF00\nAntialiased=1\n"
                "object k:KeyPoint\nTime=0\nPosition=-60,50\nAngle=30\nend\n") +
    Box("half", "Size=40,30\nFitMode=None\nColor1=#00FFFF\n"
                "object k:KeyPoint\nTime=0\nPosition=0,50\nOpacity=50\nend\n") +
    "object split:Splitter\nGUID={S}\nSize=40,30\nColor1=#FFFFFF\nFitMode=None\n"
    "object k:KeyPoint\nTime=0\nPosition=60,50\nend\nend\n";

class SlideDrawing : public r3dtest::DrawerTest {
 protected:
  // Draws the slide as its last Update left it, so a test that changes the slide's state must
  // update it before calling this. The opaque black clear shows wherever the slide draws nothing.
  r3dtest::Pixels Draw(TOrvSlide* slide) {
    drawer->BeginScene();
    screen->Clear(0xFF000000u, true);
    drawer->DrawItem(slide, ScreenView());
    drawer->EndScene();
    return r3dtest::ReadBack(screen);
  }
};

TEST_F(SlideDrawing, BackgroundsAndBoxesMatchTheirGoldens) {
  Open(kW, kH);
  struct Case {
    const char* golden;
    std::string slideKeys;
  } cases[] = {
      {"slide_colour", "bstyle=1\nbcolor=3355545\n"},
      {"slide_gradient", "bstyle=3\nbcolorstyle=2\nbcolor1=16711680\nbcolor2=255\n"},
      {"slide_picture", "bstyle=2\nbfn=tile.png\nbsize=25\n"},
  };
  // The same boxes are drawn on each background, so a difference in all three goldens points to
  // the boxes and in one alone to its background.
  for (const Case& c : cases) {
    TSlideOf s(Project(c.slideKeys, kBoxes));
    if (s.slide->background.style == kBackPicture) {
      // The slide keeps its reduced pictures by key, so a picture put there
      // stands for the file the accessor would open.
      TImage* tile = r3dtest::PictureOf(8, 6, [](int32_t x, int32_t y) {
        return (x + y) % 2 ? 0xFF2040C0u : 0xFFE0C020u;
      });
      // The key is made of bsize and bfn from the slide keys above. If either changes there, the
      // key must change too, or the picture is not found and the host has no accessor to open a
      // file with.
      s.slide->AddBackgroundPicture(tile, u"SlideBg: 25:tile.png");
    }
    CompareWithSlideGolden(Draw(s.slide.Get()), c.golden);
    // Drawing commits the state that was shown, so right after it the slide has nothing new to
    // draw.
    EXPECT_FALSE(s.slide->NeedsRedraw()) << c.golden;
  }
}

TEST_F(SlideDrawing, ATinyBackgroundPictureDrawsABoundedNumberOfTiles) {
  Open(kW, kH);
  TSlideOf s(Project("bstyle=2\nbfn=dot.png\nbsize=0.0001\n", ""));
  TImage* dot = r3dtest::PictureOf(2, 2, [](int32_t, int32_t) { return 0xFFFFFFFFu; });
  s.slide->AddBackgroundPicture(dot, u"SlideBg: 0.0001:dot.png");
  // Unbounded this would be ceil(192 / 0.0192 / 2) = 5000 tiles a side, 10^8
  // pictures; bounded it is 129 x 129 and the frame finishes at once.
  r3dtest::Pixels p = Draw(s.slide.Get());
  // The width says little by itself; the test is really that Draw comes back in reasonable time.
  EXPECT_EQ(p.width, kW);
}

// The project asks for a white background and a red box as large as the slide. A centre that is
// black at fade 0 and red at fade 100 shows that the dialog leaves out the background and that the
// fade reaches its objects.
TEST_F(SlideDrawing, DialogsDrawOnlyTheirObjectsFadedWithThem) {
  Open(kW, kH);
  TSizes sizes;
  TRef<TIniFile> tree = LoadIni(Project("bstyle=1\nbcolor=16777215\n", cv::Box("b", "Size=192,108\nColor1=#FF0000\n")));
  TRef<TOrvSlideHost> host = TRef<TOrvSlideHost>::Adopt(New<TOrvSlideHost>(
      nullptr, false, u"", TOrvSlideHost::TSlideSizeProc::Of<&TSizes::Get>(&sizes),
      TOrvSlideHost::TSectionProc::Of<&TSizes::Section>(&sizes), TOrvSlideHost::TEffectResourceProc{}));
  TRef<TOrvDialog> dialog = TRef<TOrvDialog>::Adopt(New<TOrvDialog>(host.Get(), 2, nullptr));
  dialog->Load(FindSection(tree.Get(), u"Main"), FindSection(tree.Get(), u"Slide1"), FindSection(tree.Get(), u"Times"),
               false, 0, 0, 0, false);
  struct Case {
    float fade;
    uint32_t centre;
  } cases[] = {{0, 0xFF000000u}, {100, 0xFFFF0000u}};
  for (const Case& c : cases) {
    // The fade is set before Update, which carries it to the objects for the Draw that follows.
    dialog->fadePercent = c.fade;
    dialog->Update(0, true);
    r3dtest::Pixels p = Draw(dialog.Get());
    // The centre pixel is row 54, column 96, so index 54 * 192 + 96 = 10464.
    EXPECT_EQ(p.data[size_t(kH / 2 * kW + kW / 2)], c.centre) << c.fade << ": no white background, box at the fade";
  }
}

// Checks keys as they are read, without a device. Mode names are matched without regard to case
// ("hgradient"), and an unknown one such as "Diagonal" falls back to solid.
TEST(BoxObject, KeysAndFillRecord) {
  TSlideOf s(Project("", Box("a", "Size=10,20\nFillMode=hgradient\nColor1=#FF0000\nColor2=#0000FF\nAlpha1=300\n") +
                             Box("b", "FillMode=Diagonal\nAlpha1=0\n") +
                             Box("c", "FillMode=VGradient\nAlpha1=0\nAlpha2=255\n") +
                             Box("d", "FillMode=VGradient\nAlpha1=0\nAlpha2=0\n") +
                             Box("e", "FillMode=TRBLGradient\n")));
  TOrvBox* a = s.At(0);
  EXPECT_EQ(a->boxFill, bfm_HGradient);
  // Only the low byte of the alpha is kept: 300 & 0xFF = 44, which is the 0x2C on top of
  // displayColor1 in the next check.
  EXPECT_EQ(a->alpha1, 300 & 0xFF);
  EXPECT_EQ(a->displayColor1, 0x2CFF0000u) << "colour management is off: the colour as read";
  EXPECT_EQ(a->displayColor2, 0xFF0000FFu);
  EXPECT_EQ(a->GetContentSize().Y, 20);
  // Nothing is drawn in this test, so the fill record is built by an explicit call before it is
  // read.
  a->BuildFill();
  EXPECT_EQ(a->fill.fillMode, 6);
  EXPECT_EQ(s.At(1)->boxFill, bfm_Solid);
  // A solid box is invisible when its first alpha is 0. A gradient needs both ends at 0, as boxes
  // c and d show.
  EXPECT_TRUE(s.At(1)->IsInvisible());
  EXPECT_FALSE(s.At(2)->IsInvisible()) << "fades in from transparent";
  EXPECT_TRUE(s.At(3)->IsInvisible());
  // The drawer numbers its fill modes differently from the box's own enumeration, so the expected
  // numbers are spelled out here.
  EXPECT_EQ(TOrvBox::DrawerFillMode(s.At(4)->boxFill), 1);
  EXPECT_EQ(TOrvBox::DrawerFillMode(bfm_Solid), 8);
  EXPECT_EQ(TOrvBox::DrawerFillMode(bfm_VGradient), 5);
  EXPECT_EQ(TOrvBox::DrawerFillMode(bfm_TLBRGradient), 0);
}

// SetObjectFactory takes a plain function, which can't carry state, so the factory it replaced and
// the call counter are kept in globals.
TOrvObject* (*previousFactory)(TOrvObjectType, TOrvObject*, TOrvObjectProps*) = nullptr;
int frontAsked = 0;
// Counts the request and passes it on unchanged; without the hand-over no object would be made
// while this factory is in front.
TOrvObject* FrontFactory(TOrvObjectType type, TOrvObject* parent, TOrvObjectProps* props) {
  ++frontAsked;
  return previousFactory(type, parent, props);
}

TEST(ObjectFactory, TypesAndChain) {
  TSlideOf s(Project("", Box("b", "") + "object f:Frame\nGUID={F}\nend\nobject p:Splitter\nGUID={P}\nend\n" +
                             "object u:Nothing\nGUID={U}\nend\nobject i:Image\nGUID={I}\nend\n"));
  // Five objects are written, but the one of kind "Nothing" gets no place in the child list, so
  // the image after it has index 3, not 4.
  ASSERT_EQ(s.slide->ChildCount(), 4) << "unknown kinds are left out";
  EXPECT_NE(dynamic_cast<cvOrvObjects4::TOrvImage*>(s.slide->Child(3)), nullptr) << "the image unit makes images";
  EXPECT_FALSE(s.At(0)->isSplitter);
  EXPECT_TRUE(s.At(2)->isSplitter);
  EXPECT_NE(dynamic_cast<TOrvBox*>(s.slide->Child(1)), nullptr);

  // The front factory must be stored before a slide is loaded, because FrontFactory calls through
  // previousFactory.
  previousFactory = SetObjectFactory(&FrontFactory);
  frontAsked = 0;
  {
    TSlideOf t(Project("", Box("b", "")));
    EXPECT_EQ(t.slide->ChildCount(), 1) << "the base still makes boxes behind the new factory";
  }
  // One request for one box: the root container in the same text doesn't go through the factory.
  EXPECT_EQ(frontAsked, 1);
  // The factory is global to the process, so it is put back for the tests that run after this one.
  SetObjectFactory(previousFactory);
}

TMainImageFinder previousFinder = nullptr;
// Claims an object called "main" and fills in name and size; other objects are left to the finder
// that was installed before.
TOrvObject* FinderByName(TOrvObject* object, std::u16string& name, TSize& size) {
  if (object->name == u"main") {
    name = u"found";
    size = {1, 2};
    return object;
  }
  return previousFinder(object, name, size);
}

// One "main" lies two levels below the first box, another is that box's later sibling. A search
// level by level would meet the sibling first; depth first gives the nested one.
TEST(ObjectFactory, MainImageIsFoundDepthFirst) {
  TSlideOf s(Project("", Box("first", "", Box("inner", "", Box("main", ""))) + Box("main", "")));
  previousFinder = SetMainImageFinder(&FinderByName);
  std::u16string name;
  TSize size{};
  TOrvObject* found = FindMainImage(s.slide.Get(), name, size);
  // Put back right after the search, since the finder is global and other tests rely on the
  // earlier one.
  SetMainImageFinder(previousFinder);
  EXPECT_EQ(found, s.At(0)->Child(0)->Child(0));
  EXPECT_EQ(name, u"found");
}

class ColorGrading : public r3dtest::DrawerTest {};

// Follows one wrapper through its states: built, given the same chain, given a changed chain, and
// asked for another kind. The dirty flag tells whether the next GetTexture has to fill the texture
// again.
TEST_F(ColorGrading, WrapperRebuildsOnlyForANewChainKeyOrKind) {
  Open(64, 64);
  TRef<TIniFile> tree = LoadIni("object Invert:Filter\n$rev=2\nend\n");
  TObjectFilter* chain = CreateObjectFilter(tree->FirstObject());
  ASSERT_NE(chain, nullptr);
  TRef<TColorGradeWrapper> wrapper = TRef<TColorGradeWrapper>::Adopt(New<TColorGradeWrapper>(chain));
  TCustomColorGradeTexture* flat = wrapper->GetTexture(screen, kFilterKindChannel, nullptr);
  ASSERT_NE(flat, nullptr);
  EXPECT_FALSE(flat->volume);
  TBaseTexture* device = flat->GetTexture();
  ASSERT_NE(device, nullptr);
  wrapper->SetChain(chain);
  EXPECT_FALSE(wrapper->dirty) << "same chain, same key";
  // The same device texture pointer as before shows that nothing was made anew.
  EXPECT_EQ(wrapper->GetTexture(screen, kFilterKindChannel, nullptr)->GetTexture(), device);
  // The chain object stays the same, so only its revision can tell the wrapper that the parameters
  // changed.
  chain->IncRevision();
  wrapper->SetChain(chain);
  EXPECT_TRUE(wrapper->dirty) << "the filter's parameters changed";
  wrapper->GetTexture(screen, kFilterKindChannel, nullptr);
  EXPECT_FALSE(wrapper->dirty);
  // The channel kind uses a flat ramp and the cross kind a volume, so a change of kind needs a
  // texture of the other shape even though the chain is unchanged.
  TCustomColorGradeTexture* cube = wrapper->GetTexture(screen, kFilterKindCross, nullptr);
  EXPECT_TRUE(cube->volume) << "kind 3 replaces the 2-D texture";
  chain->Free();
}

TEST_F(ColorGrading, DeviceTablesHoldTheFilteredTable) {
  Open(64, 64);
  TRef<TIniFile> tree = LoadIni("object Invert:Filter\nend\n");
  TObjectFilter* chain = CreateObjectFilter(tree->FirstObject());
  // false asks for the flat ramp, true further down for the cube.
  auto* ramp = New<TCustomColorGradeTexture>(screen, false);
  auto* texture = static_cast<T3DTexture*>(ramp->SetSource(chain));
  ASSERT_NE(texture, nullptr);
  T3DSurface* surface = texture->GetSurface(0);
  TBitmap* view = surface->LockRect({0, 0, kColorRampWidth, kColorRampHeight}, true);
  auto* rows = dynamic_cast<TSysBitmap*>(view);
  ASSERT_NE(rows, nullptr);
  // The filter inverts, so column x must hold 255 - x: 100 gives 155. Each row of the ramp is
  // checked, because all of them carry the same table.
  for (int32_t y = 0; y < kColorRampHeight; ++y)
    for (int32_t x : {0, 100, 255}) EXPECT_EQ(rows->Lines32(y)[x].G, 255 - x) << x << "," << y;
  surface->Unlock(view);

  auto* cube = New<TCustomColorGradeTexture>(screen, true);
  auto* volume = static_cast<TVolumeTexture*>(cube->GetTexture());
  ASSERT_NE(volume, nullptr);
  TBitmap* box = volume->LockBox(0, 0, 0, 0, 32, 32, 32);
  auto* slices = dynamic_cast<TSysBitmap*>(box);
  ASSERT_NE(slices, nullptr);
  EXPECT_EQ(slices->Lines32(32 * 31 + 31)[31].R, 255);
  // Red grows along the columns in 31 steps: 16 * 255 / 31 = 131.6, rounded to 132.
  EXPECT_EQ(slices->Lines32(32 * 16)[16].R, 132) << "identity without a chain";
  volume->UnlockBox(0, box);
  // A lost device drops the texture; the next request makes it again.
  ramp->ReleaseDeviceTexture();
  EXPECT_NE(ramp->GetTexture(), nullptr);
  ramp->Free();
  cube->Free();
  chain->Free();
}

// A colour-management table whose entries all have the given red.
TSysBitmap* RedTable(uint8_t red) {
  // Starts from the identity table and then overwrites red alone, so green and blue stay as in the
  // identity. The caller frees the table.
  TSysBitmap* table = CreateSysBitmap(kColorCubeWidth, kColorCubeHeight, R8G8B8);
  FillIdentityColorLUT(table);
  for (int32_t y = 0; y < table->Height; ++y)
    for (int32_t x = 0; x < table->Width; ++x) table->Lines24(y)[x].R = red;
  return table;
}

// Reads red at slice 16, row 5, column 9. An identity cube would give 9 * 255 / 31 = 74 there, so
// the tests' 10, 20 and 30 can't be mistaken for it. A texture or view that can't be had gives 0,
// which no test expects. GetTexture also makes a dropped device texture again, so a call here
// doubles as the rebuild after a loss.
uint8_t RedOfCube(TCustomColorGradeTexture* cube) {
  auto* volume = static_cast<TVolumeTexture*>(cube->GetTexture());
  if (!volume) return 0;
  TBitmap* box = volume->LockBox(0, 0, 0, 0, 32, 32, 32);
  auto* slices = dynamic_cast<TSysBitmap*>(box);
  const uint8_t red = slices ? slices->Lines32(32 * 16 + 5)[9].R : 0;
  volume->UnlockBox(0, box);
  return red;
}

TEST_F(ColorGrading, TexturesHoldTheTableTheyReadAndTakeANewOne) {
  Open(64, 64);
  // The texture is filled again after a device loss, when the caller may
  // have let its table go long before.
  TRef<TCustomColorGradeTexture> cube = TRef<TCustomColorGradeTexture>::Adopt(New<TCustomColorGradeTexture>(screen, true));
  TSysBitmap* table = RedTable(10);
  cube->SetBaseBitmap(table, false);
  EXPECT_EQ(RedOfCube(cube.Get()), 10);
  // Gives up the test's own reference before the device texture is dropped, so the refill can only
  // succeed if the cube kept one.
  table->Free();
  cube->ReleaseDeviceTexture();
  EXPECT_EQ(RedOfCube(cube.Get()), 10) << "made again from the table it holds";

  // A wrapper given another table (a picture of another profile) starts its
  // texture from that one, also after the old table went and the device
  // was lost.
  TRef<TColorGradeWrapper> wrapper = TRef<TColorGradeWrapper>::Adopt(New<TColorGradeWrapper>(nullptr));
  TSysBitmap* first = RedTable(20);
  // The wrapper has no filter chain, so the table's red comes through unchanged and shows which
  // table was used.
  TCustomColorGradeTexture* texture = wrapper->GetTexture(screen, kFilterKindCross, first);
  EXPECT_EQ(RedOfCube(texture), 20);
  first->Free();
  // The old texture is dropped with its table already released by the test; the next request
  // brings the second table, and 30 instead of 20 shows that it took over.
  texture->ReleaseDeviceTexture();
  TSysBitmap* second = RedTable(30);
  EXPECT_EQ(RedOfCube(wrapper->GetTexture(screen, kFilterKindCross, second)), 30);
  EXPECT_FALSE(wrapper->dirty);
  EXPECT_EQ(RedOfCube(wrapper->GetTexture(screen, kFilterKindCross, second)), 30) << "the same table again";
  second->Free();
}

}  // namespace
}  // namespace cv
