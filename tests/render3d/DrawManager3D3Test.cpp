// The scene drawing manager: how an item is drawn (plainly, blurred,
// sharpened), the views it restores, boxes in every fill mode, quads,
// frames, picture opacity, the fit helpers, read-back, and a scene of
// pictures, boxes, frames and letterbox compared with its golden.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <stdexcept>

#include "tests/render3d/DrawerTestUtils.h"

using namespace r3dtest;

namespace {

// The sign and size of the blur choose the way. Values from 1e-5 up are drawn in a pass, and -1 in
// a pass with a sharpen target. Zero, the smaller 5e-6 and NaN are drawn plainly; a NaN fails
// every comparison, so it has to end in the plain case.
TEST_F(DrawerTest, HowAnItemIsDrawnByItsBlur) {
  Open(64, 64);
  struct Case {
    float blur;
    bool inPass, sharpen;
  } cases[] = {{5e-6f, false, false}, {1e-5f, true, false}, {-1, true, true}, {0, false, false}, {NAN, false, false}};
  for (const Case& c : cases) {
    bool sawPass = false, sawSharpen = false;
    // The callback writes to locals of this round by reference. That works because Frame draws the
    // item before the round ends.
    TestItem* item = Item(
        [&](cv::T3DDrawer* d) {
          sawPass = d->inPass;
          sawSharpen = d->sharpenTarget != nullptr;
          Box(d, 10, 10, 20, 20, 0xFFFFFFFFu);
        },
        c.blur);
    Frame({item});
    EXPECT_EQ(sawPass, c.inPass) << c.blur;
    EXPECT_EQ(sawSharpen, c.sharpen) << c.blur;
    // The pass and the sharpen target last only for the item; left set, they would change how the
    // next item is drawn.
    EXPECT_EQ(drawer->inPass, 0) << c.blur;
    EXPECT_EQ(drawer->sharpenTarget, nullptr) << c.blur;
  }
  // A sharpened item met while a sharpen target is in use is drawn plainly.
  drawer->BeginScene();
  // Opens a sharpen target by hand, which puts the drawer in the state of an item nested in a
  // sharpened one. It needs the matching EndSharpen before EndScene.
  drawer->BeginSharpen();
  cv::TRenderTargetTexture* outer = drawer->sharpenTarget;
  // Starts at the value that must not come out, so the check below fails if the callback never
  // runs.
  bool sawPass = true;
  cv::TRenderTargetTexture* seen = nullptr;
  TestItem* sharp = Item(
      [&](cv::T3DDrawer* d) {
        sawPass = d->inPass;
        seen = d->sharpenTarget;
      },
      -1);
  drawer->DrawItem(sharp, ScreenView());
  EXPECT_FALSE(sawPass);
  // The nested item draws into the outer target and does not replace it with one of its own.
  EXPECT_EQ(seen, outer);
  drawer->EndSharpen(0);
  drawer->EndScene();
}

// An item may change the view or throw while drawing. In both cases the caller must find the views
// as they were, AfterDraw called once and the nesting counts back at zero, or later frames would
// be drawn wrongly or never presented.
TEST_F(DrawerTest, DrawItemRestoresTheViewsAndCallsAfterDrawOnceEvenOnErrors) {
  Open(64, 48);
  cv::TView3D before = ScreenView();
  // This item leaves a small view behind on purpose, so that only DrawItem can put the old one
  // back.
  TestItem* mover = Item([&](cv::T3DDrawer*) {
    cv::TView3D other = before;
    other.viewport = {0, 0, 20, 20};
    other.visible = {0, 0, 20, 20};
    screen->SetView(other);
  });
  Frame({mover});
  cv::TView3D after = ScreenView();
  EXPECT_EQ(after.viewport.right, before.viewport.right);
  EXPECT_EQ(after.viewport.bottom, before.viewport.bottom);
  EXPECT_EQ(mover->afterDraws, 1);
  TestItem* failing = Item([](cv::T3DDrawer*) { throw std::runtime_error("draw failed"); });
  // The item is drawn outside any scene, so DrawItem opens the scene itself and must also close it
  // while the exception passes through.
  EXPECT_THROW(drawer->DrawItem(failing, ScreenView()), std::runtime_error);
  EXPECT_EQ(failing->afterDraws, 1);
  EXPECT_EQ(drawer->drawNesting, 0);
  EXPECT_EQ(screen->sceneNesting, 0) << "the scene was closed";
}

// The corners are listed top left, top right, bottom left, bottom right. Modes 0 to 3 put the two
// colours in opposite corners, 4 and 5 run from top to bottom, 6 and 7 from left to right. Any
// other mode, negative and huge ones included, fills with the first colour.
TEST_F(DrawerTest, BoxesInEveryFillMode) {
  Open(64, 64);
  // The mix is halfway between the two colours, 255 / 2 cut to 0x7F in red and in blue.
  const uint32_t c1 = 0xFFFF0000u, c2 = 0xFF0000FFu, mix = 0xFF7F007Fu;
  struct Case {
    int32_t mode;
    uint32_t corners[4];
  } cases[] = {{0, {c1, mix, mix, c2}}, {1, {mix, c1, c2, mix}}, {2, {c2, mix, mix, c1}}, {3, {mix, c2, c1, mix}},
               {4, {c2, c2, c1, c1}},   {5, {c1, c1, c2, c2}},   {6, {c1, c2, c1, c2}},   {7, {c2, c1, c2, c1}},
               {8, {c1, c1, c1, c1}},   {9, {c1, c1, c1, c1}},   {-1, {c1, c1, c1, c1}}, {INT_MAX, {c1, c1, c1, c1}}};
  for (const Case& c : cases) {
    TestItem* item = Item([&](cv::T3DDrawer* d) {
      cv::TBoxParams box = cv::DefaultBoxParams();
      box.fillMode = c.mode;
      box.color1 = c1;
      box.color2 = c2;
      box.sizeX = box.sizeY = 64;
      d->DrawBox({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, box);
    });
    Pixels p = Frame({item});
    // The corner pixels are sampled half a pixel inside the box. On a ramp of 255 over 64 pixels
    // that is off by about 2, which the tolerance of 8 covers.
    const uint32_t at[4] = {p.At(0, 0), p.At(63, 0), p.At(0, 63), p.At(63, 63)};
    for (int k = 0; k < 4; ++k)
      for (int s : {0, 8, 16})
        EXPECT_NEAR(Channel(at[k], s), Channel(c.corners[k], s), 8) << "mode " << c.mode << " corner " << k;
  }
}

// An opaque one-colour box over the whole view, or upright on it, is cleared
// instead of drawn: the pixels must be those of the drawn quad; a box that
// leaves a pixel in doubt, lets the background through or lies behind the
// camera is drawn.
TEST_F(DrawerTest, AClearedBoxGivesThePixelsOfTheDrawnQuad) {
  // Draws each case twice, once as a box that may be cleared and once as a plain quad, and asks
  // for equal pixels. The two checks that decide about clearing are also compared with the table.
  Open(48, 32);
  const float turn = 10 * 3.14159265f / 180, cs = std::cos(turn), sn = std::sin(turn);
  // For covers, every edge must lie beyond the view: -2 to 50 passes for a width of 48, but 0 to
  // 48 does not. For upright, no edge may run through pixel centres: 4.3 to 30.2 takes in columns
  // 4 to 29 without doubt, while an edge at 4.5 hits the centre of column 4.
  struct Case {
    const char* name;
    cv::T3DPoint origin, u, v;
    uint32_t color;
    bool covers, upright;
  } cases[] = {
      {"with a margin", {-2, -2, 0}, {52, 0, 0}, {0, 36, 0}, 0xFF3366CCu, true, true},
      {"turned and large", {-4, -20, 0}, {70 * cs, 70 * sn, 0}, {-60 * sn, 60 * cs, 0}, 0xFFC08040u, true, false},
      {"edge on the view's edge", {0, 0, 0}, {48, 0, 0}, {0, 32, 0}, 0xFF3366CCu, false, true},
      {"upright inside", {4.3f, 5.7f, 0}, {25.9f, 0, 0}, {0, 14.9f, 0}, 0xFF20A020u, false, true},
      {"upright, given the other way round", {30.2f, 20.6f, 0}, {0, -14.9f, 0}, {-25.9f, 0, 0}, 0xFF20A020u, false,
       true},
      {"an edge on a pixel centre", {4.5f, 6, 0}, {26, 0, 0}, {0, 15, 0}, 0xFF20A020u, false, false},
      {"turned, a corner out", {0, -8, 0}, {48 * cs, 48 * sn, 0}, {-32 * sn, 32 * cs, 0}, 0xFF20A020u, false, false},
      {"translucent", {-2, -2, 0}, {52, 0, 0}, {0, 36, 0}, 0x803366CCu, true, true},
      {"behind the camera", {-2000, -2000, -100000}, {5000, 0, 0}, {0, 5000, 0}, 0xFF3366CCu, false, false},
  };
  // A background that is not black makes a translucent box that was cleared instead of blended
  // show up as a difference.
  const uint32_t background = 0xFF102030u;
  for (const Case& c : cases) {
    // The corners follow from the origin and the edge vectors: p1 is origin + u, p2 is origin + v
    // and p3 is both together.
    const cv::T3DPoint p1{c.origin.X + c.u.X, c.origin.Y + c.u.Y, c.origin.Z + c.u.Z};
    const cv::T3DPoint p2{c.origin.X + c.v.X, c.origin.Y + c.v.Y, c.origin.Z + c.v.Z};
    const cv::T3DPoint p3{p1.X + c.v.X, p1.Y + c.v.Y, p1.Z + c.v.Z};
    // Both start as the opposite of what is expected, so a callback that never ran cannot pass.
    bool covers = !c.covers, upright = !c.upright;
    TestItem* boxed = Item([&](cv::T3DDrawer* d) {
      // The two checks are asked inside the item's drawing, because their answers depend on the
      // view and camera set at that moment.
      covers = d->screen->QuadCoversViewport(c.origin, p1, p2);
      RECT pixels;
      upright = d->screen->QuadPixelRect(c.origin, p1, p2, pixels);
      cv::TBoxParams box = cv::DefaultBoxParams();
      box.color1 = c.color;
      d->DrawBox(c.origin, {0, 0}, c.u, c.v, box);
    });
    // The box with a single colour is free to take the clearing way; the quad below is always
    // drawn and serves as the measure.
    const Pixels viaBox = Frame({boxed}, background);
    TestItem* drawn =
        Item([&](cv::T3DDrawer* d) { d->screen->FillColorQuad(c.origin, p1, p2, p3, c.color, c.color, c.color, c.color); });
    const Pixels viaQuad = Frame({drawn}, background);
    EXPECT_EQ(covers, c.covers) << c.name;
    EXPECT_EQ(upright, c.upright) << c.name;
    ASSERT_EQ(viaBox.data.size(), viaQuad.data.size());
    for (size_t i = 0; i < viaBox.data.size(); ++i)
      ASSERT_EQ(viaBox.data[i], viaQuad.data[i]) << c.name << " at pixel " << i;
  }
  // The outermost scene sets the target again, which gives the device the
  // target's whole viewport: a box drawn first in a smaller view reaches
  // past that view, and a clear of the view would not.
  cv::TView3D small = ScreenView();
  // The small view covers 8 to 40 by 8 to 24 of the 48 x 32 target, so there is a border all round
  // in which a wrongly limited clear would show.
  small.viewport = {8, 8, 40, 24};
  // The background is cleared in a scene of its own that is closed again, so that the scene
  // DrawItem opens is the outermost one, as this case needs.
  const auto outermost = [&](const std::function<void(cv::T3DDrawer*)>& draw) {
    drawer->BeginScene();
    screen->Clear(background, true);
    drawer->EndScene();
    drawer->DrawItem(Item(draw), small);
    return ReadBack(screen);
  };
  const Pixels viaBox = outermost([](cv::T3DDrawer* d) {
    cv::TBoxParams box = cv::DefaultBoxParams();
    box.color1 = 0xFF3366CCu;
    // The box runs from -2 to 50 and from -2 to 34, past the whole target and not just past the
    // small view.
    d->DrawBox({-2, -2, 0}, {0, 0}, {52, 0, 0}, {0, 36, 0}, box);
  });
  const Pixels viaQuad = outermost([](cv::T3DDrawer* d) {
    d->screen->FillColorQuad({-2, -2, 0}, {50, -2, 0}, {-2, 34, 0}, {50, 34, 0}, 0xFF3366CCu, 0xFF3366CCu,
                             0xFF3366CCu, 0xFF3366CCu);
  });
  for (size_t i = 0; i < viaBox.data.size(); ++i) ASSERT_EQ(viaBox.data[i], viaQuad.data[i]) << "pixel " << i;
}

// In FillQuad the alpha counts twice, once in the colour and once as opacity. For white with alpha
// 0x80 over black this gives 128 * 128 / 255, about 64, and not 128; an alpha of 0xFF changes
// nothing.
TEST_F(DrawerTest, QuadAlphaEntersColourAndOpacityAndFramesNeedBorders) {
  Open(32, 32);
  struct Case {
    uint32_t color;
    int want;
  } cases[] = {{0x80FFFFFFu, 64}, {0xFFFFFFFFu, 255}};
  for (const Case& c : cases) {
    TestItem* item = Item([&](cv::T3DDrawer* d) { d->FillQuad({0, 0, 0}, {32, 0, 0}, {0, 32, 0}, c.color); });
    Pixels p = Frame({item});
    EXPECT_NEAR(Channel(p.At(16, 16), 16), c.want, 1) << std::hex << c.color;
  }
  // A frame needs a positive width in both directions: zero in either one, or negative widths,
  // must leave each pixel black.
  for (cv::TFloatPoint widths : {cv::TFloatPoint{0, 4}, cv::TFloatPoint{4, 0}, cv::TFloatPoint{-1, -1}}) {
    TestItem* frame = Item([&](cv::T3DDrawer* d) {
      cv::TBasis3F basis;
      basis.Init({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
      d->DrawFrame(basis, {-2, -2}, widths, {28, 28}, 0xFFFFFFFFu, 8, false);
    });
    Pixels p = Frame({frame});
    for (uint32_t pixel : p.data) ASSERT_EQ(pixel & 0xFFFFFF, 0u) << widths.X << "," << widths.Y;
  }
}

// Opacity is a percentage and is limited to 100. The value 1e30 is far beyond what an int can
// hold, so it must be limited before any conversion to one.
TEST_F(DrawerTest, PictureOpacityAboveAHundredPercentIsOpaque) {
  Open(32, 32);
  cv::TImage* picture = PictureOf(32, 32, [](int32_t, int32_t) { return 0xFF40C080u; });
  for (float opacity : {100.0f, 120.0f, 1e30f}) {
    TestItem* item = Item([&](cv::T3DDrawer* d) {
      cv::TPictureParams params = OpaqueParams();
      params.opacity = opacity;
      d->DrawPicture(picture, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
    });
    Pixels p = Frame({item});
    EXPECT_EQ(p.At(16, 16) & 0xFFFFFF, 0x40C080u) << opacity;
  }
  picture->Free();
}

// Both helpers keep the proportions, but only the second may enlarge: 100 x 50 in 400 x 400 stays
// as it is or becomes 400 x 200. Results are rounded to the nearest: 300 * 400 / 900 = 133.3 gives
// 133, and 2 * 4 / 5 = 1.6 gives 2.
TEST(FitSize, NoEnlargeAndKeepAspect) {
  struct Case {
    cv::TSize size, box, noEnlarge, keepAspect;
  } cases[] = {{{100, 50}, {400, 400}, {100, 50}, {400, 200}},
               {{800, 600}, {400, 400}, {400, 300}, {400, 300}},
               {{300, 900}, {400, 400}, {133, 400}, {133, 400}},
               {{5, 2}, {4, 4}, {4, 2}, {4, 2}}};
  for (const Case& c : cases) {
    cv::TSize a = cv::FitSizeNoEnlarge(c.size, c.box), b = cv::FitSizeKeepAspect(c.size, c.box);
    EXPECT_EQ(a.cx, c.noEnlarge.cx);
    EXPECT_EQ(a.cy, c.noEnlarge.cy);
    EXPECT_EQ(b.cx, c.keepAspect.cx);
    EXPECT_EQ(b.cy, c.keepAspect.cy);
  }
}

// Turns an image into the form that read-back uses, so both can be compared. The rows have three
// bytes a pixel and no alpha, so 0xFF is put in the top byte. The image stays with the caller, who
// frees it.
Pixels PixelsOf(cv::TImage* image) {
  Pixels p;
  cv::TSysBitmap* bitmap = image->GetTextureBitmap(false, false, false);
  p.width = uint32_t(bitmap->Width);
  p.height = uint32_t(bitmap->Height);
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      const cv::TFColor& c = bitmap->Lines24(y)[x];
      p.data.push_back(0xFF000000u | (uint32_t(c.R) << 16) | (uint32_t(c.G) << 8) | c.B);
    }
  return p;
}

// The flag has to be set before the frame is drawn. Without it the capture is still an image of
// the full size, but black, so a caller cannot tell from a null pointer that nothing was kept.
TEST_F(DrawerTest, CaptureOnlyUnderTheCaptureFlag) {
  Open(40, 30);
  TestItem* item = Item([&](cv::T3DDrawer* d) { Box(d, 0, 0, 40, 30, 0xFF804020u); });
  drawer->captureFlag = 0;
  Frame({item});
  cv::TImage* blank = drawer->CaptureToBitmap();
  ASSERT_NE(blank, nullptr);
  Pixels b = PixelsOf(blank);
  EXPECT_EQ(b.width, 40u);
  EXPECT_EQ(b.height, 30u);
  EXPECT_EQ(b.At(20, 15), 0xFF000000u);
  blank->Free();
  // A new frame must follow the change of the flag, since the frame already drawn was not kept.
  drawer->captureFlag = 1;
  Frame({item});
  cv::TImage* shot = drawer->CaptureToBitmap();
  EXPECT_EQ(PixelsOf(shot).At(20, 15), 0xFF804020u);
  shot->Free();
}

// A blur of 5 sends the item through a pass with a target of its own. If that target started out
// with anything but full transparency, putting it over the frame would change the background.
TEST_F(DrawerTest, ABlurredItemThatDrawsNothingLeavesTheFrameAsItWas) {
  Open(48, 48);
  TestItem* nothing = Item([](cv::T3DDrawer*) {}, 5);
  Pixels p = Frame({nothing}, 0xFF123456u);
  for (uint32_t pixel : p.data) ASSERT_EQ(pixel & 0xFFFFFF, 0x123456u);
  // One free target shows that the pass really took one from the pool and gave it back, so the
  // unchanged frame does not come from skipping the pass.
  EXPECT_EQ(drawer->fullPool->freeTargets->Count(), 1) << "the target went back";
}

// Puts many ways of drawing into one picture, so that a change in how they work together shows
// against the stored golden. Any change of position, colour or order here needs a new golden.
TEST_F(DrawerTest, ASceneOfPicturesBoxesFramesAndLetterbox) {
  Open(160, 120);
  // Red and green grow with x and y and stay within a byte, 39 * 6 = 234 and 29 * 8 = 232. Blue
  // alternates in squares of 5 pixels, so a shifted, mirrored or turned picture is easy to see.
  cv::TImage* picture = PictureOf(40, 30, [](int32_t x, int32_t y) {
    return 0xFF000000u | (uint32_t(x * 6) << 16) | (uint32_t(y * 8) << 8) | (((x / 5 + y / 5) & 1) ? 0xE0u : 0x30u);
  });
  cv::TImage* translucent = PictureOf(24, 24, [](int32_t x, int32_t y) {
    // Alpha climbs from 40 at the left to 40 + 23 * 8 = 224 at the right, so blending is tested
    // over a wide range in one picture.
    return (uint32_t(40 + x * 8) << 24) | 0x00FFC040u | uint32_t(y * 4);
  });
  TestItem* scene = Item([&](cv::T3DDrawer* d) {
    cv::TPictureParams params = OpaqueParams();
    d->DrawPicture(picture, {12, 10, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
    params.softEdges = 1;
    // Turned by 0.3 radians and enlarged by 1.2: the two axes passed below stay at right angles
    // and of equal length. The soft edges switched on above matter here, since the slanted sides
    // cut through pixels.
    float c = std::cos(0.3f), s = std::sin(0.3f);
    d->DrawPicture(picture, {70, 8, 0}, {0, 0}, {1.2f * c, 1.2f * s, 0}, {-1.2f * s, 1.2f * c, 0}, params);
    cv::TPictureParams over = OpaqueParams();
    over.opacity = 60;
    over.tint = 1;
    over.tintColor = {255, 128, 64};
    d->DrawPicture(translucent, {40, 30, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, over);
    // The boxes are 14 wide and stand 16 apart, so nine of them reach from 8 to 8 + 8 * 16 + 14 =
    // 150, within the width of 160. Mode 4 is drawn at half opacity and the odd modes have soft
    // left and right sides, which brings these options in without further boxes.
    for (int32_t mode = 0; mode <= 8; ++mode) {
      cv::TBoxParams box = cv::DefaultBoxParams();
      box.fillMode = mode;
      box.color1 = 0xFFFF4020u;
      box.color2 = 0xFF2040FFu;
      box.sizeX = box.sizeY = 14;
      box.opacity = mode == 4 ? 50 : 100;
      box.softLeft = box.softRight = mode % 2;
      d->DrawBox({float(8 + mode * 16), 72, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, box);
    }
    cv::TBasis3F basis;
    basis.Init({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    d->DrawFrame(basis, {-10, -92}, {3, 3}, {60, 20}, 0xFFFFFFFFu, 8, false);
    d->DrawFrame(basis, {-84, -92}, {4, 2}, {60, 20}, 0xFF40FF40u, 5, true);
  });
  // A separate item, because it has to be drawn with another view than the scene.
  TestItem* letterbox = Item([](cv::T3DDrawer* d) { d->FillLetterbox({80, 40, 20}); });
  drawer->BeginScene();
  screen->Clear(0xFF202020u, true);
  drawer->DrawItem(scene, ScreenView());
  cv::TView3D boxed = ScreenView();
  // The visible part leaves 6 pixels free at the left and right and 4 at the top and bottom of the
  // 160 x 120 view, and the letterbox has these margins to fill. It comes after the scene so that
  // it lies on top.
  boxed.visible = {6, 4, 154, 116};
  drawer->DrawItem(letterbox, boxed);
  drawer->EndScene();
  // Both items share one scene, and the picture is read only after the outermost EndScene has
  // finished the frame.
  cv::TImage* shot = drawer->CaptureToBitmap();
  ASSERT_NE(shot, nullptr);
  CompareWithGolden(PixelsOf(shot), "drawer_scene");
  shot->Free();
  picture->Free();
  translucent->Free();
}

}  // namespace
