#include "text/cvTextServices.h"

#include <utility>

namespace cv {

namespace {

constexpr const char16_t* kDefaultFace = u"Arial";
constexpr float kDefaultSize = 9.0f;

TFontUtils* fontUtils = nullptr;

// Releases the service when the program's statics are torn down, before
// the leak report of the object root is written.
struct ServiceShutdown {
  ~ServiceShutdown() { SetFontUtils(nullptr); }
} serviceShutdown;

}  // namespace

void TFontUtils::GetDefaultFont(TFontParams& params) {
  InitFontParams(params, kDefaultFace, kDefaultSize, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
}

int32_t TFontUtils::MeasureText(const TFontParams& params, const std::u16string& text, int32_t start, int32_t count) {
  int32_t leftOverhang = 0, rightOverhang = 0;
  return MeasureTextEx(params, text, start, count, leftOverhang, rightOverhang);
}

TFontUtils* GetFontUtils() { return fontUtils; }

void SetFontUtils(TFontUtils* service) { cv::Free(std::exchange(fontUtils, service)); }

}  // namespace cv
