#include "engine/cvOrvStartup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/cvStrings.h"
#include "core/cvUTF8.h"
#include "core/cxCommandLine.h"

namespace {

using namespace cv;
namespace fs = std::filesystem;

TEST(Startup, StartPositionFromSlideOrTime) {
  struct Case {
    const char16_t* line;
    int32_t start;
    bool isTime;
  };
  const Case cases[] = {
      {u"show", 0, false},
      {u"show -slide 3", 2, false},
      {u"show -slide 0", 0, false},
      {u"show -slide x", 0, false},
      {u"show -time 2500", 2499, true},
      {u"show -time 0", 0, true},
      {u"show -slide 2 -time 900", 1, false},
      // "slide" without a value lets "time" decide.
      {u"show -time 900 -slide", 899, true},
  };
  for (const Case& c : cases) {
    TStringList* tokens = New<TStringList>();
    TCommandsStorage* storage = New<TCommandsStorage>();
    ParseCommandLine(c.line, tokens, storage);
    int32_t start = -5;
    bool isTime = !c.isTime;
    GetStartPositionOf(storage, start, isTime);
    EXPECT_EQ(start, c.start) << Utf16ToUtf8(c.line);
    EXPECT_EQ(isTime, c.isTime) << Utf16ToUtf8(c.line);
    storage->Free();
    tokens->Free();
  }
}

TEST(Startup, BundlesNameTheirShowFile) {
  fs::path dir = fs::temp_directory_path() / ("bundle-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "Full.app" / "Contents" / "Resources");
  std::ofstream(dir / "Full.app" / "Contents" / "Resources" / "slideshow.dat") << "x";
  fs::create_directories(dir / "Empty.app");
  const std::u16string base = Utf8ToUtf16(dir.string());
  EXPECT_EQ(LocateShowFile(base + u"/Full.app"), base + u"/Full.app\\Contents\\Resources\\slideshow.dat");
  EXPECT_EQ(LocateShowFile(base + u"/Empty.app"), base + u"/Empty.ovshow");
  EXPECT_EQ(LocateShowFile(base + u"/Show.APP"), base + u"/Show.APP");
  EXPECT_EQ(LocateShowFile(u"show.exe"), u"show.exe");
  EXPECT_EQ(NormalizeSlashes(u"a/b\\c/d"), u"a\\b\\c\\d");
  fs::remove_all(dir);
}

}  // namespace
