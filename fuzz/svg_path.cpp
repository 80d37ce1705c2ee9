// Path data of the styles text from arbitrary bytes (after a first byte of
// options): the reader must succeed or stop at a position inside the text or
// just past it, a path it accepts must be one the rasterizer draws, and an
// icon made of it is loaded and filled into a small image, turned as the
// options say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "imaging/cvImage.h"
#include "imaging/cvRasterizerTypes.h"
#include "imaging/cvRasterizer.h"
#include "ui/toolkit/cvVectorIcons.h"

using namespace cv;

namespace {

constexpr int32_t kSide = 24;

// Every curve carries its further points, and the path begins with a move.
bool WellFormed(const TPath& path) {
  for (int32_t i = 0; i < path.Count; ++i) {
    int32_t kind = path.Points[static_cast<size_t>(i)].Kind;
    if (i == 0 && kind != kPathMove) return false;
    if (kind == kPathCubic) {
      if (i + 2 >= path.Count || path.Points[static_cast<size_t>(i + 1)].Kind != kPathQuadratic ||
          path.Points[static_cast<size_t>(i + 2)].Kind != kPathLine)
        return false;
      i += 2;
    } else if (kind == kPathQuadratic) {
      if (i + 1 >= path.Count || path.Points[static_cast<size_t>(i + 1)].Kind != kPathLine) return false;
      i += 1;
    } else if (kind != kPathMove && kind != kPathLine) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  std::u16string text;
  for (size_t i = 1; i < size; ++i) text += static_cast<char16_t>(data[i]);

  TPath path;
  int32_t stop = ParseSvgPath(text, path, (options & 1) != 0);
  if (stop < 0 || static_cast<size_t>(stop) > text.size() + 1) std::abort();
  if (stop == 0 && !WellFormed(path)) std::abort();

  TRef<TRasterHelper> helper = TRef<TRasterHelper>::Adopt(New<TRasterHelper>());
  helper->BeginPaint(kSide, kSide);
  if (!helper->DrawPath(path, (options & 2) != 0) && stop == 0) std::abort();
  Free(helper->EndPaint());

  TRef<TIniObject> object = TRef<TIniObject>::Adopt(New<TIniObject>(TByteString("icon"), TByteString("vi")));
  SetValue(FindOrAddItem(object.Get(), u"size"), u"5,9");
  auto* layer = New<TIniObject>(object.Get(), u"layer1", u"vl");
  SetValue(FindOrAddItem(layer, u"path"), text);
  TRef<TVectorIcon> icon = TRef<TVectorIcon>::Adopt(New<TVectorIcon>());
  bool loaded = icon->Load(object.Get());
  if (loaded != (!text.empty() && ParseSvgPath(text, path, true) == 0)) std::abort();
  int32_t width = 1 + ((options >> 4) & 15), height = 2 * width;
  TRef<TImage> image = TRef<TImage>::Adopt(icon->Render(width, height, 0xFF000000u, ((options >> 2) & 3) * 90));
  if (!image) std::abort();
  return 0;
}
