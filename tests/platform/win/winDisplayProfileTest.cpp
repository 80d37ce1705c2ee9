/*
 * Checks the order in which a display profile is chosen: the explicit setting, then the
 * environment variable, then the standard sRGB.icc of the colour folder. A name whose file is
 * missing falls through to the next source. The colour folder is looked up once per process, so
 * XDG_DATA_HOME must point at the test's data before the first lookup.
 */
#include "platform/win/winDisplayProfile.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "core/cvUTF8.h"

namespace cv {
namespace {

std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

// A real sRGB profile, written by Little CMS.
void WriteProfile(const std::filesystem::path& path) {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  ASSERT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
  cmsCloseProfile(profile);
}

// The colour folder is found once per process, so one test walks the order.
TEST(DisplayProfile, TheSettingTheVariableAndTheStandardProfileOfTheColourFolder) {
  auto data = std::filesystem::temp_directory_path() / ("profiles-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data / "icc");
  WriteProfile(data / "icc" / "sRGB.icc");
  WriteProfile(data / "icc" / "mine.icc");
  // This one lies outside the colour folder, so it can only be reached by its full path.
  WriteProfile(data / "chosen.icc");
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::unsetenv(kDisplayProfileVariable);

  std::string folder = (data / "icc").string() + "/";
  EXPECT_EQ(Narrow(GetColorDirectory()), folder);
  // Without video the display tells no profile: the standard one answers.
  std::u16string name = GetDisplayProfileName(0);
  EXPECT_EQ(Narrow(name), folder + "sRGB.icc");
  cmsHPROFILE opened = cmsOpenProfileFromFile(Narrow(name).c_str(), "r");
  ASSERT_NE(opened, nullptr) << "Little CMS opens the profile found";
  EXPECT_EQ(cmsGetColorSpace(opened), cmsSigRgbData);
  cmsCloseProfile(opened);

  // A bare name is looked for in the colour folder.
  ::setenv(kDisplayProfileVariable, "mine.icc", 1);
  EXPECT_EQ(Narrow(GetDisplayProfileName(0)), folder + "mine.icc");
  // The variable still names mine.icc, which shows that the setting overrides it.
  SetDisplayProfileSetting((data / "chosen.icc").u16string());
  EXPECT_EQ(Narrow(GetDisplayProfileName(0)), (data / "chosen.icc").string()) << "the setting comes first";
  // An empty setting hands the choice back to the variable.
  SetDisplayProfileSetting(u"");
  ::setenv(kDisplayProfileVariable, "missing.icc", 1);
  EXPECT_EQ(Narrow(GetDisplayProfileName(0)), folder + "sRGB.icc") << "a missing file is passed over";
  ::unsetenv(kDisplayProfileVariable);
  constexpr uint32_t kAdobeSpace = 0x41444245;
  // For this colour space the answer is an empty name, with no fall back to sRGB.icc.
  EXPECT_TRUE(GetDisplayProfileName(kAdobeSpace).empty());

  // FindProfileFile replaces the name it is given with the full path, so it needs a variable.
  std::u16string bare = u"mine.icc";
  EXPECT_TRUE(FindProfileFile(bare));
  EXPECT_EQ(Narrow(bare), folder + "mine.icc");
  std::u16string none = u"none.icc";
  EXPECT_FALSE(FindProfileFile(none));
  EXPECT_EQ(GetDisplayProfileLookup()(0), GetDisplayProfileName(0));

  std::filesystem::remove_all(data);
  EXPECT_EQ(Narrow(GetColorDirectory()), folder) << "found once, then kept";
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace cv
