/*
 * Checks the texts, class names and error codes that the exception types carry, and the helpers
 * that throw, inspect and show them. EMyError adds nothing of its own, so its name in a message
 * must come from the object's real class.
 */
#include "core/cxExceptions.h"

#include <gtest/gtest.h>

#include "core/cvUTF8.h"
#include "winport/kernel32/kernel32.h"

namespace cv {
namespace {

class EMyError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

TEST(CommonException, MessageNamesTheClassOrCarriesTheText) {
  EXPECT_EQ(std::string(EMyError().what()), "Corvane Exception: \"EMyError\"");
  EXPECT_EQ(EMyError().Message(), u"Corvane Exception: \"EMyError\"");
  EXPECT_EQ(TCommonException().Message(), u"Corvane Exception: \"TCommonException\"");
  EXPECT_EQ(EMyError(u"bad value").Message(), u"bad value");
  try {
    throw EMyError();
  } catch (const TCommonException& e) {
    // Caught by its base type, the exception still reports the derived class.
    EXPECT_EQ(e.ClassName(), u"EMyError");
  }
}

TEST(CommonException, AssertionAndSystemErrors) {
  try {
    AssertFailure(u"Something", u"cvLists", 307);
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"Something (cvLists, line 307)");
    EXPECT_EQ(e.Line(), 307);
  }
  // Plants the error code that RaiseLastSystemError picks up, so nothing that could change it may
  // come in between.
  SetLastError(ERROR_FILE_NOT_FOUND);
  try {
    RaiseLastSystemError();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(e.Message().find(u"The system cannot find the file specified"), std::u16string::npos);
  }
  // The system text comes back without a closing full stop or line break; an unknown code gives an
  // empty text.
  EXPECT_EQ(SysErrorText(ERROR_ACCESS_DENIED), u"Access is denied");
  EXPECT_EQ(SysErrorText(0xDEADBEEF), u"");
}

TEST(CommonException, CurrentExceptionOnlyInsideAHandler) {
  EXPECT_FALSE(CurrentExceptionObject());
  EXPECT_EQ(CurrentExceptionAddress(), nullptr);
  try {
    throw EMyError();
  } catch (...) {
    EXPECT_TRUE(CurrentExceptionObject());
    EXPECT_NE(CurrentExceptionAddress(), nullptr);
  }
}

TEST(CommonException, ShowGoesThroughTheInstalledDisplay) {
  std::u16string shownClass, shownMessage;
  SetExceptionDisplay([&](const std::u16string& c, const std::u16string& m) {
    shownClass = c;
    shownMessage = m;
  });
  ShowExceptionMessage(EMyError(u"visible"), nullptr);
  EXPECT_EQ(shownClass, u"EMyError");
  EXPECT_EQ(shownMessage, u"visible");
  // The display refers to locals of this test, so it must be removed before they go out of scope.
  SetExceptionDisplay(nullptr);
}

}  // namespace
}  // namespace cv
