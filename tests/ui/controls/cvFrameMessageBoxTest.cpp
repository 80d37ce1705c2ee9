/*
 * Builds message boxes without running them and checks line wrapping, button roles, the unattended
 * answer mode and the painted result. Most tests install a text service with fixed character
 * widths, so that line breaks and sizes can be worked out by hand, while the golden test uses the
 * regular one. The fixture creates the application first, holds the services of the boxes it
 * builds, and releases them before it shuts the application down. The maximum text width, the
 * environment variable and the cached button metrics are shared by the whole process, so the tests
 * put them back or clear them.
 */
#include "ui/controls/cvFrameMessageBox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/cvLists.h"
#include "platform/win/winApplication.h"
#include "tests/ui/controls/PlayerBoxFixture.h"
#include "tests/ui/toolkit/ControlTestUtils.h"
#include "ui/toolkit/SysDevDrawer.h"
#include "ui/toolkit/cvDrawFormServices.h"
#include "ui/toolkit/cvFrameCaption.h"
#include "ui/toolkit/cvFramePanels.h"
#include "ui/toolkit/cvStdFrameControls.h"
#include "ui/toolkit/cvStyledControls.h"

namespace cv {
namespace {

using controltest::TFixedFontUtils;
using controltest::TFontUtilsScope;

constexpr int32_t kChar = TFixedFontUtils::kCharWidth;

// Counts the measurements the wrapping makes.
class TCountingFontUtils : public TFixedFontUtils {
 public:
  int32_t MeasureTextEx(const TFontParams& font, const std::u16string& text, int32_t start, int32_t count,
                        int32_t& leftOverhang, int32_t& rightOverhang) override {
    ++calls;
    measured += count;
    return TFixedFontUtils::MeasureTextEx(font, text, start, count, leftOverhang, rightOverhang);
  }
  int64_t calls = 0;
  int64_t measured = 0;
};

// The button style measures its font once per styles store; tests that
// change the text service measure again.
void ForgetButtonMetrics() {
  // Both themes have a store with a cache of its own. A height of 0 makes the style measure again,
  // and a store whose cache holds no button style yet is left alone.
  for (int32_t theme : {kLightTheme, kDarkTheme}) {
    TList* cache = GetStylesStore(theme)->GetItem(u"btn")->GetCache();
    int32_t index;
    if (cache->FindByClass<TButtonStyle>(index))
      static_cast<TButtonStyle*>(static_cast<TRefObject*>(cache->GetItem(index)))->ContentHeight = 0;
  }
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this, a button height measured with the fixed widths of one test would carry over
    // into the golden picture of another.
    ForgetButtonMetrics();
    // The factory has to run before GetApplication is asked for the object it creates.
    ApplicationFactory();
    app = static_cast<TWinApplication*>(GetApplication());
    ASSERT_NE(app, nullptr);
  }
  void TearDown() override {
    // Done for every test, so that the answer mode cannot leak from the one test that turns it on,
    // even when that test stops early.
    unsetenv("CV_ANSWER_BOXES");
    // The forms go before the application that runs them.
    services.clear();
    // Terminate comes first, so that Run already finds the request to end when it starts. The
    // application is freed only after that.
    if (!app->Finalized()) {
      app->Terminate();
      app->Run();
    }
    app->Free();
  }
  // The built box; its services are released at the end of the test.
  TFrameMessageBox* Build(const std::u16string& text, const std::vector<std::u16string>& buttons,
                          int32_t defaultIndex = 0, int32_t cancelIndex = 1, const std::u16string& check = u"") {
    TFrameMessageBox* box =
        BuildFrameMessageBox(nullptr, text, u"Slideshow Error", check, buttons, true, {}, defaultIndex, cancelIndex);
    // The fixture takes over the reference to the services here. The returned pointer is a plain
    // one and is good only until the teardown clears this list.
    services.push_back(Own(box->Services));
    return box;
  }
  std::vector<std::string> LineTexts(TFrameMessageBox* box) {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < box->LineCount(); ++i) {
      const std::u16string& t = box->GetLine(i)->Text;
      // Each character is narrowed to one byte, so the comparison works for ASCII texts only.
      texts.emplace_back(t.begin(), t.end());
    }
    return texts;
  }
  void Key(TFrameMessageBox* box, uint16_t code) {
    TRef<TKeyboardData> key = Own(New<TKeyboardData>());
    key->Kind = kKeyDown;
    key->Code = code;
    // The key goes in at the box's owner, as for a real form, so that the default and cancel
    // buttons get their chance at it whichever control has the focus.
    box->Owner->DispatchKey(key.Get());
  }
  TWinApplication* app = nullptr;
  std::vector<TRef<TFormServices>> services;
};

TEST_F(MessageBoxTest, TextWrapsAtBlanksWithinTheWidthAndLongWordsKeepTheirLine) {
  TFontUtilsScope fonts(New<TFixedFontUtils>());
  // The blank at a break stays on the upper line and counts for its width: "aaa bbb " is 56 pixels
  // and fits into 60, "aaa " is 28 and fits into 30. "abcdefghijkl " is 91 pixels, far over 50,
  // but has no earlier blank to break at. Single and doubled ampersands both vanish from the text.
  struct Case {
    std::u16string text;
    int32_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {u"aaa bbb ccc", 100, {"aaa bbb ccc"}},
      // 11 characters are 77 pixels: "aaa bbb " is 56, "aaa bbb ccc" 77.
      {u"aaa bbb ccc", 60, {"aaa bbb ", "ccc"}},
      {u"aaa bbb ccc", 30, {"aaa ", "bbb ", "ccc"}},
      {u"abcdefghijkl xy", 50, {"abcdefghijkl ", "xy"}},
      {u"a&b c&&d", 100, {"ab cd"}},
      {u"", 100, {""}},
  };
  for (const Case& c : cases) {
    // This limit is a global that is read while the box is built. It goes back to 420 right after
    // the build, before anything is checked, so that later boxes are not affected.
    MessageBoxMaxTextWidth = c.width;
    TFrameMessageBox* box = Build(c.text, {});
    MessageBoxMaxTextWidth = 420;
    EXPECT_EQ(LineTexts(box), c.lines) << std::string(c.text.begin(), c.text.end()) << " in " << c.width;
  }
  TFrameMessageBox* box = Build(u"abcdefghijkl", {});
  EXPECT_EQ(box->GetLine(0)->Width, 12 * kChar) << "a single word keeps its full width";
}

TEST_F(MessageBoxTest, CarriageReturnsSplitLinesAndTheFormIsAtLeast250Wide) {
  TFontUtilsScope fonts(New<TFixedFontUtils>());
  // A return at the very end still opens a new line, so two returns give three lines, the last one
  // empty.
  TFrameMessageBox* box = Build(u"one\rtwo\r", {});
  EXPECT_EQ(LineTexts(box), (std::vector<std::string>{"one", "two", ""}));
  EXPECT_EQ(box->Content->Width, 250);
  TFrameMessageBox* empty = Build(u"", {});
  EXPECT_EQ(empty->LineCount(), 1) << "an empty text still makes one line";
  EXPECT_EQ(empty->Owner->Width, 250);
  // The form ends where the button row ends, with no extra space below it.
  EXPECT_EQ(empty->Owner->Height, empty->ButtonRow->GetBoundsRect().Bottom);
  TFrameMessageBox* lf = Build(u"a\nb", {});
  EXPECT_EQ(lf->LineCount(), 1) << "line feeds are not line breaks";
}

TEST_F(MessageBoxTest, ButtonsTakeTheirRolesAndAmpersandsDisappear) {
  TFontUtilsScope fonts(New<TFixedFontUtils>());
  // With no captions given, the box makes one button of its own, although the default cancel index
  // of 1 points past it.
  TFrameMessageBox* none = Build(u"x", {});
  ASSERT_EQ(none->Buttons->Count(), 1);
  TFrameButton* ok = none->GetButton(0);
  EXPECT_EQ(ok->GetCaption()->Text, u"Ok");
  EXPECT_TRUE(ok->IsDefault());
  EXPECT_EQ(ok->ButtonHelper->CancelButton, ok) << "a single button is also the cancel button";

  TFrameMessageBox* two = Build(u"x", {u"&Yes", u"&No"}, 0, 1);
  EXPECT_EQ(two->GetButton(0)->GetCaption()->Text, u"Yes");
  EXPECT_TRUE(two->GetButton(0)->IsDefault());
  EXPECT_TRUE(two->GetButton(0)->Focused);
  EXPECT_EQ(two->GetButton(0)->ButtonHelper->CancelButton, two->GetButton(1));
  // Right-aligned, 8 pixels apart, 10 from the edge.
  const TRect yes = two->GetButton(0)->GetBoundsRect(), no = two->GetButton(1)->GetBoundsRect();
  // The row is laid out from the right edge: the last button ends 10 pixels before it, and the one
  // before ends 8 pixels to the left of that button.
  EXPECT_EQ(no.Right, two->Content->Width - 10);
  EXPECT_EQ(yes.Right, no.Left - 8);
  // Enter and Escape reach the buttons through their roles. ClickedIndex keeps the latest click,
  // so the second key replaces the 0 with 1.
  Key(two, kEnterCode);
  EXPECT_EQ(two->ClickedIndex, 0);
  Key(two, kEscapeCode);
  EXPECT_EQ(two->ClickedIndex, 1);

  // A default index outside the buttons is no error: the box then has no default button and
  // focuses neither of the two.
  TFrameMessageBox* outside = Build(u"x", {u"A", u"B"}, 5, 1);
  EXPECT_EQ(outside->GetButton(0)->ButtonHelper->DefaultButton, nullptr);
  EXPECT_FALSE(outside->GetButton(0)->Focused || outside->GetButton(1)->Focused);
}

TEST_F(MessageBoxTest, ALongTextWrapsWithABoundedNumberOfMeasurements) {
  // The scope takes the service over, and the plain pointer is kept only to read its counters
  // while the scope lasts.
  auto* counting = New<TCountingFontUtils>();
  TFontUtilsScope fonts(counting);
  std::u16string text;
  for (int i = 0; i < 3000; ++i) text += u"word ";
  TFrameMessageBox* box = Build(u"", {});
  // The counters start again after the build, so only the work of AddLine is counted. The build
  // has already made one empty line, which is why 1 is taken off the line count below.
  counting->calls = counting->measured = 0;
  box->AddLine(text, 420);
  // 420 pixels hold twelve "word " of 35 pixels.
  EXPECT_EQ(box->LineCount() - 1, 250);
  EXPECT_EQ(box->GetLine(1)->Text, u"word word word word word word word word word word word word ");
  // Dropping one word at a time re-measures the whole rest thousands of
  // times per line; the bounded search measures short prefixes only.
  EXPECT_LT(counting->measured, 250 * 2000) << counting->calls << " measurements";
}

TEST_F(MessageBoxTest, AnsweredBoxesPrintOneLineAndGiveTheDefault) {
  TFontUtilsScope fonts(New<TFixedFontUtils>());
  // With this variable set, the box is answered at once instead of waiting for a click that would
  // not come in a test.
  setenv("CV_ANSWER_BOXES", "1", 1);
  bool checked = true;
  ::testing::internal::CaptureStderr();
  // Default and cancel are swapped here, so the result of 1 can only be the default. The line
  // break in the text is printed as the visible characters \r\n, which keeps the output to one
  // line.
  const int32_t result = FrameMessageBoxEx(nullptr, u"Cannot open\r\nthe show", u"Slideshow Error", u"&Remember",
                                           {u"Ok", u"Cancel"}, checked, {}, 1, 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err, "box: Slideshow Error: Cannot open\\r\\nthe show\n");
  EXPECT_TRUE(checked) << "the check state is written back";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(FrameMessageBox(nullptr, u"x", u"c", {}, GetDialogIconPicture(kDialogIconError), 0, 1), 0);
  ::testing::internal::GetCapturedStderr();
}

// The player's own box at 96 dpi through the bitmap drawer.
TEST_F(MessageBoxTest, ThePlayersBoxMatchesItsGolden) {
  // This box does not go through Build, since it needs its own caption, icon and button indices.
  TFrameMessageBox* box =
      BuildFrameMessageBox(nullptr, playerbox::kText, playerbox::kCaption, u"", playerbox::kButtons, false,
                           GetDialogIconPicture(kDialogIconError), playerbox::kDefaultIndex, playerbox::kCancelIndex);
  // Being local, this reference is gone before the teardown starts, so the form still goes before
  // the application.
  TRef<TFormServices> owned = Own(box->Services);
  auto* services = static_cast<TDrawFormServices*>(box->Services);
  // The surface and its back buffer are read only after the form has been shown and updated,
  // because the pixels come from that painting.
  services->Show();
  services->Update();
  ASSERT_NE(services->Form->Surface(), nullptr);
  auto* drawer = dynamic_cast<TSysDevDrawer*>(services->Form->Surface()->Drawer);
  ASSERT_NE(drawer, nullptr) << "a message box paints through the bitmap drawer";
  ASSERT_NE(drawer->BackBuffer, nullptr);
  EXPECT_EQ(box->Owner->Width, drawer->BackBuffer->Width);
  for (int32_t i = 0; i < box->LineCount(); ++i)
    EXPECT_LE(box->GetLine(i)->Width, 420) << "wrapped at 420 pixels";
  EXPECT_GT(box->LineCount(), 1);
  std::vector<drawertest::Rgb> pixels;
  // Pixels are collected row by row from the top, in the order in which the width and height
  // passed on describe them.
  for (int32_t y = 0; y < drawer->BackBuffer->Height; ++y)
    for (int32_t x = 0; x < drawer->BackBuffer->Width; ++x) pixels.push_back(drawertest::PixelOf(drawer->BackBuffer, x, y));
  controltest::ExpectGolden("../../controls/golden/player_box", drawer->BackBuffer->Width,
                            drawer->BackBuffer->Height, pixels);
  // The form is hidden again before its services are released at the end of the test.
  services->SetFormOption(kFormVisible, false);
}

}  // namespace
}  // namespace cv
