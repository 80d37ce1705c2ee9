/*
 * Checks that a lookup returns its default text while no hook is set, and the hook's answer while
 * there is one.
 */
#include "core/cvTranslate.h"

#include <gtest/gtest.h>

namespace {

using namespace cv;

TEST(TranslateText, DefaultWithoutHookAndHookAnswerWithOne) {
  EXPECT_EQ(TranslateText(u"Objects", u"filter_Blur", u"Blur"), u"Blur");
  SetTranslateHook([](const std::u16string& section, const std::u16string& key, const std::u16string& def) {
    return section + u"/" + key + u"=" + def;
  });
  EXPECT_EQ(TranslateText(u"Objects", u"filter_Blur", u"Blur"), u"Objects/filter_Blur=Blur");
  // The hook is global, so it must not stay set for later tests.
  SetTranslateHook(nullptr);
  EXPECT_EQ(TranslateText(u"Objects", u"filter_Blur", u"Blur"), u"Blur");
}

}  // namespace
