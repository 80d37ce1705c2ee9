/*
 * Tests a navigation panel without a window: a skin text and generated bitmaps are served from
 * memory, and a recording object stands in for the overlay that would show the pictures. The
 * fixture builds the files and the recorder, then a test calls Make, Place and Load in that order,
 * since Place needs the panel and Load turns the placement into rectangles. Load hands the
 * finished pictures to the recorder's callbacks, which note the rectangles and write back item
 * indexes. Mouse calls are then aimed at points worked out from those rectangles, and the returned
 * actions are compared.
 */
#include "engine/OrvNavigationPanel3.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "engine/NavBar2.h"
#include "engine/VideoNavBar.h"
#include "imaging/cvImage.h"
#include "show/cvOrvFileAccessor2.h"

namespace cv {
namespace {

// A 24-bit bottom-up BMP of one colour.
std::string SolidBmp(int32_t w, int32_t h, uint32_t rgb) {
  // BMP rows are padded to a multiple of 4 bytes: 10 pixels take 30 bytes and become 32, while 40
  // pixels take 120 and stay so.
  int32_t stride = (w * 3 + 3) & ~3;
  int32_t size = 54 + stride * h;
  // The zero fill matters: header fields not written below, such as the compression, and the row
  // padding must read as 0.
  std::string out(static_cast<size_t>(size), '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<uint32_t>(size));
  // Pixels start at 54, after the 14-byte file header and the 40-byte info header.
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  // Planes and bit depth are 16-bit little-endian fields whose high bytes are already 0, so one
  // byte each is enough.
  out[26] = 1;
  out[28] = 24;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      size_t at = 54 + static_cast<size_t>(y * stride + x * 3);
      // BMP stores blue first, so 0x102030 is written as 30, 20, 10.
      out[at] = static_cast<char>(rgb);
      out[at + 1] = static_cast<char>(rgb >> 8);
      out[at + 2] = static_cast<char>(rgb >> 16);
    }
  return out;
}

// Files of a show kept in memory.
class MemorySource : public TFileSource {
 public:
  // Names must match the map key exactly, backslash included; an unknown name gives null. The map
  // is searched at each call, so a test can add files after SetUp as long as it does so before
  // Load.
  TStream* Open(const std::u16string& name) override {
    auto it = files.find(name);
    return it == files.end() ? nullptr : New<TStringStream>(it->second);
  }
  std::map<std::u16string, std::string> files;
};

// One cell holding three 40 x 20 buttons between margins of 5: a bar of
// 130 x 20. The skin offers no "print".
constexpr const char* kBarSkin = R"([Common]
ColsCount=1
RowsCount=1
[CellWithObjects]
LeftOffset=5
RightOffset=5
Cell=1,1
[Cell(1:1)]
Bounds=0,0,10,20
flnm_Texture=cell.bmp
[Objects]
Count=4
[Action-home]
BtnTextureNormalBounds=0,0,40,20
flnm_BtnTextureNormal=btn.bmp
BgTextureNormalBounds=0,0,40,20
flnm_BgTextureNormal=btn.bmp
[Action-exit]
BtnTextureNormalBounds=0,0,40,20
flnm_BtnTextureNormal=btn.bmp
BgTextureNormalBounds=0,0,40,20
flnm_BgTextureNormal=btn.bmp
[Action-forward]
BtnTextureNormalBounds=0,0,40,20
flnm_BtnTextureNormal=btn.bmp
BgTextureNormalBounds=0,0,40,20
flnm_BgTextureNormal=btn.bmp
)";

struct Overlay : TRefObject {
  void Bar(TImage* image, const TPictureParams& params, const TRect& rect, int32_t& itemIndex) {
    ++barCalls;
    barRect = rect;
    opacity = params.opacity;
    // The index is passed by reference. A first call that arrives with -1 leaves 7 behind, and a
    // later call carrying 7 keeps it, as an overlay would reuse its item.
    if (itemIndex == -1) itemIndex = 7;
    EXPECT_NE(image, nullptr);
    // EXPECT_NE records a failure but carries on, so the pointer is tested again before use.
    if (image) barWidth = image->GetBitmap()->Width;
  }
  void Popup(TImage*, const TPictureParams&, const TRect& rect, int32_t& itemIndex) {
    ++popupCalls;
    popupRect = rect;
    itemIndex = 8;
  }
  // Constantly playing, which is why the video bar's play button is expected to answer with a
  // pause.
  bool Playing() { return true; }
  void Seek(double) {}
  void Volume(float) {}

  int barCalls = 0, popupCalls = 0;
  TRect barRect{}, popupRect{};
  float opacity = 0;
  int32_t barWidth = 0;
};

class NavPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = TRef<MemorySource>::Adopt(New<MemorySource>());
    source->files[u"skins\\bar.ini"] = kBarSkin;
    source->files[u"skins\\cell.bmp"] = SolidBmp(10, 20, 0x102030);
    source->files[u"skins\\btn.bmp"] = SolidBmp(40, 20, 0x0000FF);
    accessor = TRef<TFileAccessor>::Adopt(New<TFileAccessor>(source.Get()));
    overlay = TRef<Overlay>::Adopt(New<Overlay>());
  }

  // The panel as the overlay makes it.
  void Make(std::vector<std::u16string> buttons, float viewScale = 10) {
    TNavPanelSetup setup{};
    setup.Buttons = std::move(buttons);
    setup.ViewScale = viewScale;
    setup.ShowBackground = true;
    setup.Accessor = accessor.Get();
    setup.PlayState = TPlayStateMethod::Of<&Overlay::Playing>(overlay.Get());
    setup.Seek = TSeekMethod::Of<&Overlay::Seek>(overlay.Get());
    setup.Volume = TVolumeMethod::Of<&Overlay::Volume>(overlay.Get());
    setup.BarPicture = TPanelPictureMethod::Of<&Overlay::Bar>(overlay.Get());
    setup.PopupPicture = TPanelPictureMethod::Of<&Overlay::Popup>(overlay.Get());
    // A failed ASSERT leaves only Make, not the test that called it, and panel then stays empty.
    ASSERT_NE(GetNavPanelMaker(), nullptr);
    panel = TRef<TNavPanel>::Adopt(static_cast<TNavPanel*>(GetNavPanelMaker()(setup)));
  }

  void Place(int32_t alignment, double offset, const TRect& area, float viewScale = 10) {
    TFloatPoint anchor, direction;
    ComputeAnchor(alignment, offset, anchor, direction);
    panel->SetPlacement(viewScale, anchor, direction, area);
  }

  // Members are destroyed in reverse order, so the panel's reference goes before those of the
  // overlay, accessor and source that it was set up with.
  TRef<MemorySource> source;
  TRef<TFileAccessor> accessor;
  TRef<Overlay> overlay;
  TRef<TNavPanel> panel;
};

TEST_F(NavPanelTest, PlacesTheBarByItsViewScaleAndAnchor) {
  Make({u"home", u"exit", u"forward"});
  Place(al_RightBottom, 10, {0, 0, 1920, 1080});
  panel->Load(u"skins\\bar.ini", 60000, 1, false, false);
  ASSERT_NE(panel->Bar, nullptr);
  // 5 + 3 x 40 + 5 = 130 x 20, shown 108 high.
  EXPECT_EQ(panel->Bar->Picture->Width, 130);
  EXPECT_EQ(overlay->barCalls, 1);
  // 10 % of 1080 is 108, and the width keeps the picture's proportions: 130 x 108 / 20 = 702.
  EXPECT_EQ(overlay->barRect.Bottom - overlay->barRect.Top, 108);
  EXPECT_EQ(overlay->barRect.Right - overlay->barRect.Left, 702);
  // The corner sits 5 % of the area inside the right-bottom corner.
  EXPECT_EQ(overlay->barRect.Right, 1920 - 96);
  EXPECT_EQ(overlay->barRect.Bottom, 1080 - 54);
  EXPECT_EQ(panel->BarItemIndex, 7);
  EXPECT_EQ(overlay->opacity, 100);
}

TEST_F(NavPanelTest, ClicksBecomeShowActions) {
  Make({u"home", u"exit", u"forward"});
  // The 200-pixel height is chosen so that 10 % gives 20, a scale of 1; offsets in the bar's
  // picture are then screen offsets too.
  Place(al_LeftTop, 0, {0, 0, 1300, 200});
  panel->Load(u"skins\\bar.ini", 60000, 1, false, false);
  // Shown at 20 pixels high, the bar's own size.
  const TRect r = panel->BarRect;
  ASSERT_EQ(r.Bottom - r.Top, 20);
  struct Case {
    int32_t barX;
    // After the margin of 5 the buttons cover 5 to 45, 45 to 85 and 85 to 125, so 10, 50 and 90
    // hit one each, while 2 lies in the margin and yields only the panel's own mouse action.
    int32_t kind;
  } cases[] = {{10, ak_GotoSlide}, {50, ak_Exit}, {90, ak_NextSlide}, {2, ak_PanelMouse}};
  for (const Case& c : cases) {
    panel->MouseMove(0, r.Left + c.barX, r.Top + 10);
    panel->MouseDown(1, 0, r.Left + c.barX, r.Top + 10);
    TOrvActionInfo action = panel->MouseUp(1, 0, r.Left + c.barX, r.Top + 10);
    EXPECT_EQ(action.Kind, c.kind) << c.barX;
    if (c.kind == ak_GotoSlide) {
      EXPECT_EQ(action.Number, 0);
    }
  }
  // The right button does nothing; outside the panel nothing either.
  EXPECT_EQ(panel->MouseDown(2, 0, r.Left + 10, r.Top + 10).Kind, ak_None);
  // This point is inside the placement area of 1300 x 200 but beyond the 130 x 20 bar.
  EXPECT_EQ(panel->MouseMove(0, 1000, 150).Kind, ak_None);
  EXPECT_EQ(panel->MouseDown(1, 0, 1000, 150).Kind, ak_None);
}

TEST_F(NavPanelTest, UnknownNamesAreDroppedInOrder) {
  Make({u"exit", u"print", u"home"});
  Place(al_Center, 0, {0, 0, 800, 600});
  panel->Load(u"skins\\bar.ini", 0, 1, false, false);
  ASSERT_NE(panel->Bar, nullptr);
  // The order expected is that of the setup list, exit before home, although the skin lists home
  // first.
  ASSERT_EQ(panel->Bar->Actions.size(), 2u);
  EXPECT_EQ(panel->Bar->ActionNames->GetString(panel->Bar->Actions[0]), u"exit");
  EXPECT_EQ(panel->Bar->ActionNames->GetString(panel->Bar->Actions[1]), u"home");
  // The name "print" does map to an action, so it is the skin's lack of a section that drops the
  // button.
  EXPECT_EQ(NavButtonAction(u"print").Kind, ak_Print);
  EXPECT_EQ(NavButtonAction(u"rewind").Kind, ak_None);
}

TEST_F(NavPanelTest, AMissingSkinLeavesNoBar) {
  Make({u"home"});
  Place(al_Center, 0, {0, 0, 800, 600});
  panel->Load(u"skins\\none.ini", 0, 1, false, false);
  EXPECT_EQ(panel->Bar, nullptr);
  // The middle of the area, where a centred bar would have been.
  EXPECT_FALSE(panel->HitTest(400, 300));
  EXPECT_EQ(panel->MouseDown(1, 0, 400, 300).Kind, ak_None);
  EXPECT_EQ(overlay->barCalls, 0);
}

TEST_F(NavPanelTest, VideoStyleSitsAtTheBottomAndHasTheCentreButton) {
  source->files[u"skins\\video.ini"] = R"([Common]
VideoStyle=1
flnm_back=cell.bmp
[Pixel positions]
BarSize=400,20
BtnSize=16,16
DigitSize=8,12
TrackHeight=4
VolumeControlLength=40
[Trackbar]
flnm_Line=cell.bmp
flnm_Polzun=cell.bmp
[Buttons]
flnm_Normal=btn.bmp
)";
  Make({u"backward", u"forward"});
  // Centre alignment is asked for, yet the video bar is expected along the bottom edge.
  Place(al_Center, 0, {0, 0, 800, 600});
  panel->Load(u"skins\\video.ini", 60000, 1, true, true);
  ASSERT_NE(dynamic_cast<TVideoNavBar*>(panel->Bar), nullptr);
  // The bar keeps its pixel size: 800 wide, 60 high at 10 % of 600.
  EXPECT_EQ(panel->BarRect.Left, 0);
  EXPECT_EQ(panel->BarRect.Bottom, 600);
  EXPECT_EQ(panel->BarRect.Bottom - panel->BarRect.Top, 60);
  // The centre button's picture goes to the top right corner.
  EXPECT_EQ(overlay->popupCalls, 1);
  EXPECT_EQ(panel->PopupRect.Right, 800);
  EXPECT_EQ(panel->PopupRect.Top, 0);
  // A press in the upper half goes to the centre button: exit.
  const TRect p = panel->PopupRect;
  TOrvActionInfo action = panel->MouseDown(1, 0, (p.Left + p.Right) / 2, (p.Top + p.Bottom) / 2);
  EXPECT_EQ(action.Kind, ak_Exit);
  // Ends the first press before the bar gets its own.
  panel->MouseUp(1, 0, (p.Left + p.Right) / 2, (p.Top + p.Bottom) / 2);
  // The play button in the lower half pauses.
  const TRect r = panel->BarRect;
  int32_t playX = r.Left + 1;
  action = panel->MouseDown(1, 0, playX, (r.Top + r.Bottom) / 2);
  EXPECT_EQ(action.Kind, ak_Pause);
}

TEST_F(NavPanelTest, WithoutAnAccessorLoadingAsserts) {
  // Built directly instead of through the maker, so no accessor is ever set. EXPECT_THROW catches
  // the exception, which lets Free run afterwards.
  TNavPanel* bare = New<TNavPanel>(std::vector<std::u16string>{}, 10.0f);
  EXPECT_THROW(bare->Load(u"skins\\bar.ini", 0, 1, false, false), EAssertionFailed);
  Free(bare);
}

}  // namespace
}  // namespace cv
