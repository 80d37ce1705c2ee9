// "Button: " names served by the slide host through the file accessor: the
// theme's producer draws them once its theme is loaded, widths are bounded,
// theme pictures are opened below the button path and never above it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/cvStream.h"
#include "slides/cvOrvObjects4.h"
#include "tests/effects/ButtonTestTools.h"

namespace cv {
namespace {

// Asks for generated button pictures by name and compares their size and pixels with the theme's
// own. An in-memory source holds the theme files and logs the names asked of it; an accessor and a
// slide host are built over it, and the theme's producer must be given its ini before a name
// resolves. Names go in either through the accessor, which answers a refused name with a picture,
// or straight to the host, which answers with null.
class TThemeSource : public TFileSource {
 public:
  std::map<std::u16string, std::string> files;
  std::vector<std::u16string> asked;
  TStream* Open(const std::u16string& name) override {
    // Logged before the lookup, so names that find no file are in the list as well.
    asked.push_back(name);
    auto it = files.find(name);
    return it == files.end() ? nullptr : New<TStringStream>(it->second);
  }
};

// The host's callbacks are bound to this object's address, so a THost has to stay where it was
// constructed and must not be copied.
struct THost {
  TRef<TThemeSource> source = TRef<TThemeSource>::Adopt(New<TThemeSource>());
  TRef<TFileAccessor> accessor;
  TRef<TOrvSlideHost> host;
  TSize Size() { return {64, 32}; }
  TIniList* Section(std::u16string_view) { return nullptr; }
  THost() {
    for (int32_t s = 0; s < 3; ++s) {
      TRef<TImage> picture = TRef<TImage>::Adopt(buttontest::ThemePicture(s));
      // The letter follows the state: 0 gives n.png, 1 gives h.png and 2 gives c.png.
      source->files[u"Buttons\\Silver\\" + std::u16string(1, u"nhc"[s]) + u".png"] =
          buttontest::PngBytes(buttontest::PixelsOf(picture.Get()));
    }
    source->files[u"Buttons\\Silver\\btn.ini"] = buttontest::ThemeIni();
    accessor = TRef<TFileAccessor>::Adopt(New<TFileAccessor>(source.Get()));
    host = TRef<TOrvSlideHost>::Adopt(New<TOrvSlideHost>(
        accessor.Get(), false, u"Buttons", TOrvSlideHost::TSlideSizeProc::Of<&THost::Size>(this),
        TOrvSlideHost::TSectionProc::Of<&THost::Section>(this), TOrvSlideHost::TEffectResourceProc{}));
  }
  void LoadTheme(const std::u16string& theme) {
    // The ini read here is Silver's whatever theme is passed, so a producer can be given a hostile
    // name together with a readable description.
    TRef<TStream> stream = TRef<TStream>::Adopt(accessor->OpenStream(u"Buttons\\Silver\\btn.ini"));
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(stream);
    host->GetButtonProducer(theme)->LoadTheme(stream.Get(), theme);
  }
  TRef<TImage> Open(const std::u16string& name) { return TRef<TImage>::Adopt(accessor->OpenImage(name)); }
  // The accessor shows its missing-file picture for names nobody serves.
  TRef<TImage> Resolve(const std::u16string& name) {
    return TRef<TImage>::Adopt(host->ResolveGeneratedResource(source.Get(), name));
  }
};

TEST(ButtonNames, ServedByTheThemesProducerOnceLoaded) {
  THost h;
  EXPECT_FALSE(h.Resolve(u"Button: Silver:2:120:0:0:0")) << "no theme loaded yet";
  h.LoadTheme(u"Silver");
  TRef<TImage> pressed = h.Open(u"Button: Silver:2:120:0:0:0");
  ASSERT_TRUE(pressed);
  TSysBitmap* b = pressed->GetTextureBitmap(true, false, false);
  EXPECT_EQ(b->Width, 120);
  EXPECT_EQ(b->Height, buttontest::kH0);
  EXPECT_EQ(buttontest::PixelOf(pressed.Get(), 0, 0), buttontest::ThemePixel(2, 0, 0));
  // The theme picture is 40 columns wide, so the last of the 120 columns has to show its column
  // 39.
  EXPECT_EQ(buttontest::PixelOf(pressed.Get(), 119, 23), buttontest::ThemePixel(2, 39, 23));
  // Only the theme gives state 0 and zeros: width 0 becomes one column.
  TRef<TImage> bare = h.Open(u"Button: Silver");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->GetTextureBitmap(true, false, false)->Width, 1);
  EXPECT_EQ(buttontest::PixelOf(bare.Get(), 0, 0), buttontest::ThemePixel(0, 39, 0));
  TRef<TImage> wide = h.Open(u"Button: Silver:0:2000000000:0:0:0");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->GetTextureBitmap(true, false, false)->Width, TOrvSlideHost::kMaxGeneratedSide);
  EXPECT_FALSE(h.Resolve(u"button: Silver:0:100:0:0:0")) << "the prefix is compared with case";
}

TEST(ButtonNames, ThemePicturesStayBelowTheButtonPath) {
  THost h;
  // A readable picture lies exactly where "..\secret" would lead from the button path, so the
  // refusal below cannot come from a missing file.
  h.source->files[u"secret\\n.png"] = h.source->files[u"Buttons\\Silver\\n.png"];
  h.LoadTheme(u"..\\secret");
  TRef<TImage> refused = h.Open(u"Button: ..\\secret:0:100:0:0:0");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(buttontest::IsErrorPicture(refused.Get()));
  // Looks for the folder anywhere in the name, which also catches an unresolved path such as
  // Buttons\..\secret\n.png.
  for (const std::u16string& name : h.source->asked) EXPECT_EQ(name.find(u"secret\\"), std::u16string::npos);
}

}  // namespace
}  // namespace cv
