#include "engine/cvOrvStartup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/cvStrings.h"
#include "core/cvUTF8.h"
#include "core/cxCommandLine.h"
#include "media/FFMpegDll2.h"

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

// The threads that asked for an FFmpeg library; none loads.
struct TLoadRecord {
  std::mutex lock;
  std::condition_variable asked;
  std::vector<std::thread::id> threads;
};
TLoadRecord& Loads() {
  static TLoadRecord record;
  return record;
}
HMODULE RecordLoad(const std::u16string&) {
  {
    std::lock_guard<std::mutex> guard(Loads().lock);
    Loads().threads.push_back(std::this_thread::get_id());
  }
  Loads().asked.notify_all();
  return nullptr;
}

HMODULE ReportLoad(const std::u16string&) {
  std::fputs("an FFmpeg library was asked for\n", stderr);
  return nullptr;
}

// A process that ends before its first frame (a show that could not be
// shown) does not start loading FFmpeg on its way out.
TEST(Startup, AProcessEndingBeforeTheFirstFrameLoadsNoFFmpeg) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetFfmpegModuleFunctions(&ReportLoad, nullptr);
        ResetFfmpegLoadState();
        PrepareFFmpegFolder(nullptr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("an FFmpeg library was asked for")));
}

// The start's own load of the FFmpeg libraries waits for the first frame:
// until then a user of FFmpeg loads them on its own thread; the release
// lets the start's thread load them. In a child of its own, whose start
// has not prepared FFmpeg yet.
TEST(Startup, FFmpegLoadsOnceTheFirstFrameIsShown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetFfmpegModuleFunctions(&RecordLoad, nullptr);
        ResetFfmpegLoadState();
        PrepareFFmpegFolder(nullptr);
        const bool loadedByUser = !EnsureFFmpegLoaded();
        bool onlyTheUser;
        {
          std::lock_guard<std::mutex> guard(Loads().lock);
          onlyTheUser = !Loads().threads.empty();
          for (std::thread::id id : Loads().threads) onlyTheUser = onlyTheUser && id == std::this_thread::get_id();
          Loads().threads.clear();
        }
        // Forgets the user's attempt, so that the start's thread tries again.
        ResetFfmpegLoadState();
        ReleaseFFmpegLoad();
        bool byTheStart;
        {
          std::unique_lock<std::mutex> held(Loads().lock);
          // A bound against hanging, not a measure of speed.
          byTheStart = Loads().asked.wait_for(held, std::chrono::seconds(30), [] { return !Loads().threads.empty(); }) &&
                       Loads().threads.front() != std::this_thread::get_id();
        }
        std::_Exit(loadedByUser && onlyTheUser && byTheStart ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
