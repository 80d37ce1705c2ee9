/*
 * Tests the video navigation bar by giving it an in-memory skin, sending mouse events and times,
 * and checking the pixels, layout numbers and callbacks that result. The host stands in for the
 * application: it supplies pictures of known colours, answers the bar's questions about playing,
 * duration and popup, and records what the bar reports. The fixture wires the two together before
 * each test, and a test then loads the skin and sets size, scale and actions. Because each skin
 * picture has known colours, one pixel tells which element is drawn and in which state.
 */
#include "engine/VideoNavBar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "engine/NavBar2.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvPixelFormat.h"

namespace cv {
namespace {

// Passed as the first argument of every MouseEvent call the fixture makes.
constexpr int32_t kLeft = 1;

// 400 x 20 at scale 1: play 4..20, backward 20..36, forward 36..52, track
// 58..236 (12 digits of 8 before 332), sound 336..352, volume 356..396.
constexpr const char* kSkin = R"([Common]
VideoStyle=1
BgLeft=2
BgRight=2
TrackLineLeft=1
TrackLineRight=1
flnm_back=back.png
[Pixel positions]
BarSize=400,20
TrackHeight=4
BtnSize=16,16
DigitSize=8,12
VolumeControlLength=40
LeftSpace=4
ButtonsTrackSpace=6
TrackDigitsSpace=4
DigitsSoundBtnSpace=4
SoundBtnTrackSpace=4
RightSpace=4
[Trackbar]
flnm_Line=line.png
flnm_Polzun=thumb.png
[Buttons]
flnm_Normal=normal.png
flnm_Hover=hover.png
flnm_Click=click.png
)";

constexpr uint32_t kBack = 0xFF202020;
constexpr uint32_t kLine = 0xFFC0C0C0;
constexpr uint32_t kThumb = 0xFFFF0000;

// Strip cell j of state s has its own colour.
uint32_t StripColour(int32_t state, int32_t cell) {
  // Red carries the state plus one, green the cell times 30: state 1, cell 2 gives 0xFF023C40.
  // Green stays inside its byte up to cell 8. The blue of 0x40 keeps strip pixels distinct from
  // the back, line and thumb colours and from the white of the time text.
  return 0xFF000000u | (static_cast<uint32_t>(state + 1) << 16) | (static_cast<uint32_t>(cell * 30) << 8) | 0x40u;
}

TBitmap* Filled(int32_t w, int32_t h, int32_t state) {
  TSysBitmap* bitmap = CreateSysBitmap(w, h, A8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Cells are 16 wide to match BtnSize in the skin, so a strip 112 wide holds cells 0 to 6. A
      // different button size in the skin needs a different divisor here.
      uint32_t c = state >= 0 ? StripColour(state, x / 16) : static_cast<uint32_t>(-state);
      bitmap->Lines32(y)[x] = Color32ToFColorA(c);
    }
  return bitmap;
}

// Each handler only records its call or returns a field, so nothing a test sees here changes by
// itself. In particular a play action does not flip the playing field.
class Host : public TRefObject {
 public:
  // The names arrive with the directory given to LoadSkin already in front. A name not listed
  // leaves the reference as it was. The host keeps no pointer to the bitmaps it makes.
  void LoadPicture(TCustomNavBar*, const std::u16string& name, TBitmap*& picture) {
    if (name == u"skin/back.png") picture = Filled(10, 20, 0);
    if (name == u"skin/line.png") picture = Filled(10, 4, 0);
    if (name == u"skin/thumb.png") picture = Filled(6, 10, 0);
    // The state numbers 0, 1 and 2 have to agree with bs_Normal, bs_Hover and bs_Click, because
    // the tests pass those constants to StripColour to predict a pixel.
    if (name == u"skin/normal.png") picture = Filled(112, 16, 0);
    if (name == u"skin/hover.png") picture = Filled(112, 16, 1);
    if (name == u"skin/click.png") picture = Filled(112, 16, 2);
    // Paints over the strip pattern from Filled, so that background, line and thumb are each one
    // solid colour wherever they are probed.
    if (picture && name == u"skin/back.png") Fill(picture, kBack);
    if (picture && name == u"skin/line.png") Fill(picture, kLine);
    if (picture && name == u"skin/thumb.png") Fill(picture, kThumb);
  }
  static void Fill(TBitmap* bitmap, uint32_t colour) {
    auto* sys = static_cast<TSysBitmap*>(bitmap);
    for (int32_t y = 0; y < sys->Height; ++y)
      for (int32_t x = 0; x < sys->Width; ++x) sys->Lines32(y)[x] = Color32ToFColorA(colour);
  }
  void Changed(TCustomNavBar*, const TRect&) { ++changes; }
  void PopupChanged(TCustomNavBar*, const TRect&) { ++popupChanges; }
  void Action(TCustomNavBar*, int32_t index) { actions.push_back(index); }
  bool IsPlaying(TCustomNavBar*) { return playing; }
  double GetDuration(TCustomNavBar*) { return duration; }
  void Seek(TCustomNavBar*, double time) { seeks.push_back(time); }
  void SetVolume(TCustomNavBar*, double volume) { volumes.push_back(volume); }
  bool PopupActive() { return popup; }

  int changes = 0;
  int popupChanges = 0;
  std::vector<int32_t> actions;
  std::vector<double> seeks;
  std::vector<double> volumes;
  bool playing = true;
  bool popup = false;
  // In milliseconds. With the thumb's travel of 172 pixels at width 400, one pixel is about 58 ms.
  double duration = 10000;
};

class VideoNavBarTest : public ::testing::Test {
 protected:
  // Some tests call this again to start over within one test: both objects are replaced, so the
  // recorded calls and the host's settings return to their defaults. OnPopupActive is left unset,
  // and the popup test sets it itself.
  void SetUp() override {
    host = TRef<Host>::Adopt(New<Host>());
    bar = TRef<TVideoNavBar>::Adopt(New<TVideoNavBar>());
    bar->OnLoadPicture = TNavBarLoadPictureEvent::Of<&Host::LoadPicture>(host.Get());
    bar->OnChanged = TNavBarChangedEvent::Of<&Host::Changed>(host.Get());
    bar->OnPopupChanged = TNavBarChangedEvent::Of<&Host::PopupChanged>(host.Get());
    bar->OnAction = TNavBarActionEvent::Of<&Host::Action>(host.Get());
    bar->OnIsPlaying = TNavBarIsPlayingEvent::Of<&Host::IsPlaying>(host.Get());
    bar->OnGetDuration = TNavBarGetDurationEvent::Of<&Host::GetDuration>(host.Get());
    bar->OnSeek = TNavBarSeekEvent::Of<&Host::Seek>(host.Get());
    bar->OnSetVolume = TNavBarSetVolumeEvent::Of<&Host::SetVolume>(host.Get());
  }

  void LoadSkin(const std::string& text = kSkin) {
    TRef<TStringStream> stream = TRef<TStringStream>::Adopt(New<TStringStream>(text));
    TIniFile* ini = New<TIniFile>();
    ini->LoadFromStream(stream.Get());
    bar->LoadSkin(ini, u"skin/");
  }

  // Gives the bar the state most tests start from. Whatever the bar should find at its first
  // layout, such as another duration or a paused clip, is set on the host before this call.
  void Open(int32_t width = 400) {
    LoadSkin();
    bar->SetBarWidth(width);
    bar->SetScale(1.0);
    int32_t actions[] = {0, 1};
    bar->SetActions(actions, 2);
  }

  uint32_t Pixel(int32_t x, int32_t y) {
    return FColorAToColor32(static_cast<TSysBitmap*>(bar->Picture)->Lines32(y)[x]);
  }
  void Mouse(int32_t kind, int32_t x, int32_t y) { bar->MouseEvent(kLeft, 0, x, y, kind); }

  // Declared before the bar so that it is destroyed after it: the bar's handlers are made from the
  // plain host pointer.
  TRef<Host> host;
  TRef<TVideoNavBar> bar;
};

TEST_F(VideoNavBarTest, LaysOutTheRow) {
  Open();
  EXPECT_EQ(bar->TrackStart(), 58);
  EXPECT_EQ(bar->DigitsEnd(), 332);
  EXPECT_EQ(bar->TrackEnd(), 236);
  EXPECT_EQ(bar->SoundStart(), 336);
  EXPECT_EQ(bar->VolumeStart(), 356);
  EXPECT_EQ(bar->VolumeEnd(), 396);
  ASSERT_NE(bar->Picture, nullptr);
  struct Probe {
    int32_t x, y;
    uint32_t colour;
  } probes[] = {
      {0, 10, kBack},                             // background
      {10, 10, StripColour(0, kStripPause)},      // playing: the pause picture
      {25, 10, StripColour(0, kStripFirstAction)},  // backward
      {40, 10, StripColour(0, kStripFirstAction + 1)},
      {120, 9, kLine},                            // the track line
      {60, 10, kThumb},                           // the thumb at time 0
      {340, 10, StripColour(0, kStripSoundOn)},
      {380, 9, kLine},
  };
  for (const Probe& p : probes) EXPECT_EQ(Pixel(p.x, p.y), p.colour) << p.x;
  // The time text is drawn in white between the track and the sound button.
  bool white = false;
  // The range runs from the end of the track to the start of the sound button. One white pixel is
  // enough, so the test does not depend on the shape of the digits.
  for (int32_t x = 236; x < 336; ++x)
    for (int32_t y = 0; y < 20; ++y) white = white || Pixel(x, y) == 0xFFFFFFFF;
  EXPECT_TRUE(white);
}

TEST_F(VideoNavBarTest, HoursWidenTheDigitsAndTheThumbWraps) {
  struct Case {
    double duration;
    bool hours;
    // With hours the text takes 18 digit cells instead of 12: 332 - 18 x 8 = 188. The switch comes
    // at exactly 3600000 ms.
    int32_t trackEnd;
  } cases[] = {{3599000, false, 236}, {3600000, true, 188}};
  for (const Case& c : cases) {
    SetUp();
    host->duration = c.duration;
    Open();
    EXPECT_EQ(bar->ShowHours, c.hours);
    EXPECT_EQ(bar->TrackEnd(), c.trackEnd);
  }
  SetUp();
  Open();
  // 15000 is past the duration of 10000 and wraps to 5000, which is half of the travel of 172
  // pixels.
  bar->SetTime(15000);
  // Half way along 58 .. 236 - 6, plus half the thumb.
  EXPECT_EQ(bar->ThumbCentre(), 58 + 86 + 3);
  EXPECT_EQ(Pixel(147, 10), kThumb);
  EXPECT_NE(Pixel(61, 10), kThumb);
}

TEST_F(VideoNavBarTest, ATickThatChangesNothingDrawsNothing) {
  Open();
  // Settles the time first, so the count taken next holds no drawing left over from opening. After
  // that, 10 ms is about 0.17 of a pixel, while 1000 ms moves the thumb about 17 pixels and must
  // give exactly one notice.
  bar->SetTime(0);
  int before = host->changes;
  bar->SetTime(10);
  EXPECT_EQ(host->changes, before);
  bar->SetTime(1000);
  EXPECT_EQ(host->changes, before + 1);
}

TEST_F(VideoNavBarTest, TheSoundButtonMutesAndRestores) {
  Open();
  bar->SetVolume(0.6);
  Mouse(kNavMouseDown, 340, 10);
  EXPECT_EQ(Pixel(340, 10), StripColour(bs_Click, kStripSoundOff));
  Mouse(kNavMouseUp, 340, 10);
  EXPECT_EQ(Pixel(340, 10), StripColour(bs_Normal, kStripSoundOff));
  Mouse(kNavMouseDown, 340, 10);
  Mouse(kNavMouseUp, 340, 10);
  // The button acts on the press, and the second click brings back the volume from before the
  // mute. The 0.6 set by the test itself is not reported, or the list would hold three entries.
  EXPECT_EQ(host->volumes, (std::vector<double>{0, 0.6}));
  EXPECT_EQ(Pixel(340, 10), StripColour(bs_Normal, kStripSoundOn));
}

TEST_F(VideoNavBarTest, DraggingTheThumbPausesSeeksAndResumes) {
  Open();
  bar->SetTime(0);
  // The thumb is 6 wide and starts at 58, so 61 is its centre. The press on it reports a play
  // toggle but no seek; the two seeks checked below come from the two moves.
  Mouse(kNavMouseDown, 61, 9);
  EXPECT_TRUE(bar->DraggingThumb);
  EXPECT_EQ(host->actions, std::vector<int32_t>{kNavActionPlayToggled});
  Mouse(kNavMouseMove, 100, 9);
  Mouse(kNavMouseMove, 130, 9);
  ASSERT_EQ(host->seeks.size(), 2u);
  // 39 pixels of the 172 pixel travel, about 2267 ms.
  EXPECT_DOUBLE_EQ(host->seeks[0], (100.0 - 61) / (236 - 58 - 6) * 10000);
  // A time from the clip while dragging does not move the thumb.
  bar->SetTime(9000);
  EXPECT_EQ(bar->ThumbCentre(), 130);
  Mouse(kNavMouseUp, 150, 9);
  // The release toggles play a second time, to resume, and adds the third seek.
  EXPECT_EQ(host->actions, (std::vector<int32_t>{kNavActionPlayToggled, kNavActionPlayToggled}));
  ASSERT_EQ(host->seeks.size(), 3u);
  EXPECT_FALSE(bar->DraggingThumb);
  EXPECT_FALSE(bar->Paused);
}

TEST_F(VideoNavBarTest, AClickOffTheThumbMovesItToTheClick) {
  Open();
  bar->SetTime(0);
  Mouse(kNavMouseDown, 200, 9);
  Mouse(kNavMouseUp, 200, 9);
  ASSERT_FALSE(host->seeks.empty());
  // The click becomes the thumb's centre, so the time is measured from 61, the centre at time 0:
  // 139 / 172 of 10000 is about 8081 ms.
  EXPECT_DOUBLE_EQ(host->seeks.back(), (200.0 - 61) / (236 - 58 - 6) * 10000);
  EXPECT_EQ(bar->ThumbCentre(), 200);
}

TEST_F(VideoNavBarTest, ButtonsReportTheirActionsAndPausedShowsPlay) {
  host->playing = false;
  Open();
  bar->SetTime(0);
  EXPECT_EQ(Pixel(10, 10), StripColour(0, kStripPlay));
  Mouse(kNavMouseDown, 40, 10);
  EXPECT_EQ(Pixel(40, 10), StripColour(bs_Click, kStripFirstAction + 1));
  Mouse(kNavMouseUp, 40, 10);
  Mouse(kNavMouseMove, 25, 10);
  EXPECT_EQ(Pixel(25, 10), StripColour(bs_Hover, kStripFirstAction));
  // No release follows, so the toggle expected below shows that the play button acts on the press.
  Mouse(kNavMouseDown, 10, 10);
  EXPECT_EQ(host->actions, (std::vector<int32_t>{1, kNavActionPlayToggled}));
}

TEST_F(VideoNavBarTest, ScalingKeepsTheSpaces) {
  LoadSkin();
  bar->SetBarWidth(800);
  bar->SetBarHeight(40);
  EXPECT_DOUBLE_EQ(bar->WorkingScale, 2.0);
  int32_t actions[] = {0, 1};
  bar->SetActions(actions, 2);
  EXPECT_EQ(bar->Scaled(bar->ButtonWidth), 32);
  // Only the three buttons double, to 32 each; the spaces of 4 and 6 stay as the skin gives them,
  // so the track starts at 106.
  EXPECT_EQ(bar->TrackStart(), 4 + 3 * 32 + 6);
  EXPECT_EQ(bar->Picture->Height, 40);
}

TEST_F(VideoNavBarTest, FitCheckHalvesOrGivesUp) {
  struct Case {
    int32_t width;
    double scale;
    bool tooSmall;
    // A bar of 290 does not fit at scale 1 and drops to half; one of 100 fits at neither and keeps
    // the scale it was given. The too small case has to stay last, since the checks after the loop
    // use the bar it leaves behind.
    double expected;
  } cases[] = {{300, 1, false, 1}, {290, 1, false, 0.5}, {100, 1, true, 1}};
  for (const Case& c : cases) {
    SetUp();
    LoadSkin();
    bar->SetBarWidth(c.width);
    bar->SetScale(c.scale);
    EXPECT_EQ(bar->TooSmall, c.tooSmall) << c.width;
    EXPECT_DOUBLE_EQ(bar->WorkingScale, c.expected) << c.width;
  }
  // A bar that does not fit draws nothing and takes no input.
  int32_t actions[] = {0};
  bar->SetActions(actions, 1);
  Mouse(kNavMouseDown, 10, 10);
  EXPECT_EQ(bar->Picture, nullptr);
  EXPECT_TRUE(host->actions.empty());
  // A skin without a bar height cannot be scaled to one.
  SetUp();
  // 14 is the length of the replaced text, BarSize=400,20.
  LoadSkin(std::string(kSkin).replace(std::string(kSkin).find("BarSize=400,20"), 14, "BarSize=400,0"));
  bar->SetBarHeight(20);
  EXPECT_TRUE(bar->TooSmall);
  bar->SetScale(std::nan(""));
  EXPECT_TRUE(bar->TooSmall);
}

TEST_F(VideoNavBarTest, TheCentreButtonTakesInputWhileThePopupIsActive) {
  bar->OnPopupActive = TNavBarPopupActiveEvent::Of<&Host::PopupActive>(host.Get());
  Open();
  ASSERT_NE(bar->PopupPicture, nullptr);
  EXPECT_EQ(bar->PopupPicture->Width, 20);
  EXPECT_EQ(host->popupChanges, 1);
  host->popup = true;
  // On the bar itself this point lies on the play button. With the popup active the press goes to
  // the centre button instead, and no play toggle is reported.
  Mouse(kNavMouseDown, 10, 10);
  EXPECT_EQ(host->actions, std::vector<int32_t>{kNavActionPopupClicked});
  EXPECT_EQ(bar->States[kElementCentre], bs_Click);
  EXPECT_EQ(FColorAToColor32(static_cast<TSysBitmap*>(bar->PopupPicture)->Lines32(10)[10]),
            StripColour(bs_Click, kStripCentre));
}

TEST_F(VideoNavBarTest, SkinFailures) {
  TIniFile* ini = New<TIniFile>();
  try {
    bar->LoadSkin(ini, u"skin");
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    // The text is compared letter for letter, so a change to the message has to be made here too.
    EXPECT_EQ(e.Text(), u"Path delimiter nof found!");
  }
  bar->OnLoadPicture = {};
  EXPECT_THROW(bar->LoadSkin(New<TIniFile>(), u"skin\\"), EAssertionFailed);
}

TEST(VideoNavBarFactoryTest, VideoExactlyGivesTheVideoBar) {
  struct Case {
    std::u16string style;
    bool video;
  } cases[] = {{u"video", true}, {u"Video", false}, {u"", false}};
  // The style is matched by exact case, and any other text, even an empty one, gives the plain bar
  // rather than null. The caller owns the result and frees it.
  for (const Case& c : cases) {
    TCustomNavBar* bar = NavBarFactory(c.style);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(dynamic_cast<TVideoNavBar*>(bar) != nullptr, c.video);
    EXPECT_EQ(dynamic_cast<TNavBar*>(bar) != nullptr, !c.video);
    Free(bar);
  }
}

}  // namespace
}  // namespace cv
