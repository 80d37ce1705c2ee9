// Message boxes without a person to answer them: the default button at
// once, and one line on standard error.
#include <gtest/gtest.h>

#include "winport/user32/user32_dialogs.h"

namespace {

TEST(MessageBox, AnsweredAtOnceWithTheDefaultButtonAndWrittenAsOneLine) {
  struct Case {
    UINT type;
    int answer;
  };
  const Case cases[] = {
      {MB_OK | MB_ICONERROR, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL, IDYES},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
      {MB_RETRYCANCEL | MB_DEFBUTTON3, IDRETRY},  // no third button: the first
      {7, 0},                                     // no such box
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxW(nullptr, u"Currently\rSet\nTrue", u"Slideshow Error", c.type), c.answer) << c.type;
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line, c.answer ? "box: Slideshow Error: Currently\\rSet\\nTrue\n" : "") << c.type;
  }
}

}  // namespace
