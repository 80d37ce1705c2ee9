// "Button: " names and button themes from arbitrary bytes: the first line is
// a name (one character per byte), the rest a theme INI. A name written from
// what was read reads back the same, and a button of the theme renders
// without fault from theme pictures of the theme's own size and of others.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/SysObj.h"
#include "core/cvStream.h"
#include "effects/ButtonGenerator2.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"

namespace {

using namespace cv;
using namespace cv::effects;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Renders stay small so that the fuzzer keeps its pace; the bound on the
// width has a test of its own.
constexpr int32_t kRenderWidth = 256;
constexpr int32_t kPictureSide = 8;

struct TPictures {
  TImage* Load(const std::u16string& name) {
    // Some files are missing, the others square or of a fixed odd size.
    const size_t h = std::hash<std::u16string>()(name);
    if (h % 4 == 0) return nullptr;
    const int32_t w = h % 4 == 1 ? kPictureSide : int32_t(h % 13 + 1), ht = h % 4 == 1 ? kPictureSide : 5;
    return WrapBitmapAsImage(CreateSysBitmap(w, ht, A8R8G8B8), true, name);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t eol = bytes.find('\n');
  const std::string first = bytes.substr(0, eol);
  const std::string ini = eol == std::string::npos ? std::string() : bytes.substr(eol + 1);

  std::u16string name = kButtonPrefix;
  for (unsigned char c : first) name += char16_t(c);
  std::u16string theme;
  uint8_t state = 0;
  int32_t width = 0, hue = 0, saturation = 0, lightness = 0;
  ParseButtonName(name, theme, state, width, hue, saturation, lightness);
  if (theme.find(u':') == std::u16string::npos) {
    std::u16string again;
    uint8_t s2 = 0;
    int32_t w2 = 0, h2 = 0, sa2 = 0, l2 = 0;
    ParseButtonName(MakeButtonName(theme, state, width, hue, saturation, lightness), again, s2, w2, h2, sa2, l2);
    Check(again == theme && s2 == state && w2 == width && h2 == hue && sa2 == saturation && l2 == lightness);
  }

  TPictures pictures;
  TRef<TButtonProducer> producer = TRef<TButtonProducer>::Adopt(New<TButtonProducer>());
  producer->pictureLoader = TButtonPictureLoader::Of<&TPictures::Load>(&pictures);
  TRef<TStringStream> stream = TRef<TStringStream>::Adopt(New<TStringStream>(ini));
  // One theme name, so the process-wide cache grows only with the file
  // names the inputs use.
  producer->LoadTheme(stream.Get(), u"fuzz");
  TRef<TImage> button = TRef<TImage>::Adopt(
      producer->RenderButton(state, width % kRenderWidth, hue, saturation, lightness));
  Check(button.Get() != nullptr);
  return 0;
}
