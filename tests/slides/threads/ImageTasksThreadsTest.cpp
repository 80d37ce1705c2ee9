// Text pictures and picture shadows rendered by the slide host's image-task
// worker thread while the slide's own thread keeps changing, updating and
// measuring its objects: every result arrives on the slide's thread, and a
// slide freed with requests in flight leaves none behind.

#include <gtest/gtest.h>

#include "core/SysLock.h"
#include "core/cvUTF8.h"
#include "text/cvOrvTextThread.h"
#include "tests/slides/ObjectTestUtils.h"

namespace cv {
namespace {

using namespace objtest;
using cvOrvObjects4::TOrvImage;
using cvOrvObjects4::TOrvText;

TEST(ImageTasksThreads, TextsAndShadowsArriveOnTheSlidesThread) {
  TShow show(Project(Object("Text", "t", "Text=\"Worker\"\n", KeyPoint("Time=0\nScaleX=30\nScaleY=30\n")) +
                     Object("Image", "i", "ImageName=p.png\nShadowEnable=1\n", KeyPoint("Time=0\n"))));
  show.AddFile("p.png", ReadFileBytes(std::string(CV_SOURCE_DIR) + "/tests/slides/golden/text_empty.png"));
  show.host->StartImageTasks(true);
  TRef<TOrvSlide> slide = show.Slide();
  slide->Update(0, true);
  auto* text = ChildAs<TOrvText>(slide.Get(), 0);
  auto* image = ChildAs<TOrvImage>(slide.Get(), 1);
  ASSERT_NE(text->picture, nullptr);
  ASSERT_NE(image->shadow, nullptr);
  const uint8_t styles[] = {kTextStyleBold, kTextStyleItalic, kTextStyleUnderline, 0};
  for (int round = 0; round < 12; ++round) {
    text->SetStyle(styles[round % 4]);
    image->shadowSize = float(10 + round);
    image->pictureChanged = true;
    slide->Update(1 + round, true);
  }
  // The last request (no style) is the one that must arrive; the worker
  // may still be running it when the list of waiting tasks is empty, so
  // the wait is for the picture itself.
  auto plain = [&] {
    const std::u16string& name = text->picture->Params.FileName;
    return name.find(u"Bold") == std::u16string::npos && name.find(u"Italic") == std::u16string::npos &&
           name.find(u"Underline") == std::u16string::npos;
  };
  for (int spins = 0; spins < 5000; ++spins) {
    slide->Update(200 + spins, true);
    show.host->imageTasks->Enter();
    const bool idle = show.host->imageTasks->Tasks->Count() == 0;
    show.host->imageTasks->Leave();
    if (idle && plain()) break;
    SleepMs(1);
  }
  EXPECT_TRUE(plain()) << Utf16ToUtf8(text->picture->Params.FileName);
  EXPECT_NE(image->shadow, nullptr);

  // More requests in flight when the slide goes.
  text->SetStyle(kTextStyleBold);
  slide->Update(10000, true);
  slide.Reset();
  // A task the worker is running is marked and dropped when it returns.
  int32_t left = -1;
  for (int spins = 0; spins < 5000 && left != 0; ++spins) {
    show.host->imageTasks->Enter();
    left = show.host->imageTasks->Tasks->Count();
    show.host->imageTasks->Leave();
    if (left) SleepMs(1);
  }
  EXPECT_EQ(left, 0) << "a freed slide's tasks are cancelled";
}

}  // namespace
}  // namespace cv
