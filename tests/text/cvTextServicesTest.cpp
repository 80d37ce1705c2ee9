/*
 * Checks the replaceable font service: what the base class answers by itself, and how the
 * installed service is swapped and released. A recording service returns figures computed from its
 * arguments, so a test can tell that they arrived unchanged, and raises a flag when it is
 * disposed.
 */
#include "text/cvTextServices.h"

#include <gtest/gtest.h>

#include "text/winFontUtils.h"

namespace {

using namespace cv;

// Answers MeasureTextEx with figures made from its arguments and tells when
// it is disposed.
class TRecordingFontUtils : public TFontUtils {
 public:
  // The flag must outlive the service, because Dispose writes through this pointer.
  explicit TRecordingFontUtils(bool* disposed) : disposed_(disposed) {}
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams&) override { metrics = {1, 2, 3}; }
  void GetUnderlineMetrics(const TFontParams&, int32_t& position, int32_t& size) override { position = size = 0; }
  int32_t MeasureTextEx(const TFontParams&, const std::u16string& text, int32_t start, int32_t count,
                        int32_t& leftOverhang, int32_t& rightOverhang) override {
    // The overhangs are nonzero for these arguments, so adding them to the width by mistake would
    // change the result.
    leftOverhang = -start;
    rightOverhang = -count;
    return static_cast<int32_t>(text.size()) * 100 + start * 10 + count;
  }
  TImage* RenderText(const TFontParams&, const std::u16string&, int32_t, int32_t, TPoint& offset) override {
    offset = {0, 0};
    return nullptr;
  }

 protected:
  void Dispose() override {
    *disposed_ = true;
    TFontUtils::Dispose();
  }

 private:
  bool* disposed_;
};

TEST(TextServices, TheBaseAnswersTheDefaultFontAndMeasureText) {
  bool disposed = false;
  TRef<TRecordingFontUtils> service = TRef<TRecordingFontUtils>::Adopt(New<TRecordingFontUtils>(&disposed));
  // Every field differs from the expected default, so one that GetDefaultFont left alone would be
  // noticed.
  TFontParams font{u"Other", 20, fsBold, MakeFColor(1, 2, 3), MakeFColor(4, 5, 6), false};
  service->GetDefaultFont(font);
  EXPECT_EQ(font.Name, u"Arial");
  EXPECT_EQ(font.Size, 9.0f);
  EXPECT_EQ(font.Style, 0);
  EXPECT_TRUE(SameFColor(font.Color, MakeFColor(0, 0, 0)));
  EXPECT_TRUE(SameFColor(font.BkColor, MakeFColor(255, 255, 255)));
  EXPECT_TRUE(font.Transparent);
  // Four characters, start 2 and count 3 give 400 + 20 + 3.
  EXPECT_EQ(service->MeasureText(font, u"abcd", 2, 3), 423);
}

TEST(TextServices, TheGdiServiceIsInstalledAndCanBeReplaced) {
  TFontUtils* installed = GetFontUtils();
  ASSERT_NE(dynamic_cast<TWinFontUtils*>(installed), nullptr);
  // This reference keeps the installed service alive while it is replaced; the count of 1 below is
  // this one.
  AddRef(installed);
  bool disposed = false;
  SetFontUtils(New<TRecordingFontUtils>(&disposed));
  EXPECT_NE(GetFontUtils(), installed);
  EXPECT_EQ(installed->RefCount(), 1);
  // Hands that reference back with the service, so no release follows. The recorder loses its last
  // reference here and is disposed at once.
  SetFontUtils(installed);
  EXPECT_TRUE(disposed);
  EXPECT_EQ(GetFontUtils(), installed);
}

}  // namespace
