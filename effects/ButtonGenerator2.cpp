/*
 * Composes a themed button picture from nine rectangles and tints it. LoadTheme parses the INI
 * into parts and has to come before RenderButton, which relies on the picture size found there.
 * RenderButton gets the picture of each part through a process-wide cache, asks pictureLoader on a
 * miss, and copies the parts into a bitmap of the requested width; a picture that is missing or
 * has another size turns the whole result into an error picture. TButtonProducerHost looks
 * producers up by theme name and gives its own loader and progress handler to those it makes.
 */
#include "effects/ButtonGenerator2.h"

#include <algorithm>
#include <mutex>

#include "core/cvCaseFolding.h"
#include "core/cvHashLists.h"
#include "core/cvIni.h"
#include "core/cvStrings.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxStringUtils.h"
#include "imaging/CustomNavBar.h"
#include "imaging/cvColorUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "text/cvTextProducer2.h"

namespace cv::effects {

// ReadTheme indexes both tables by number, so their order must follow TButtonState and TBtnPart.
const char16_t* const kBtnStateSections[kButtonStateCount] = {u"NormalState", u"HoverState", u"ClickState"};
const char16_t* const kBtnPartKeys[kBtnPartCount] = {u"LeftTop",     u"Top",    u"RightTop",
                                                     u"Right",       u"RightBottom", u"Bottom",
                                                     u"LeftBottom",  u"Left",   u"Center"};

namespace {

constexpr char16_t kUnit[] = u"ButtonGenerator2";
constexpr char16_t kTextSection[] = u"TextParams";
constexpr uint32_t kErrorTextColor = 0xFFFFFF00u;
constexpr uint32_t kErrorBackground = 0xFF0000FFu;
constexpr char16_t kThemeDelimiter = u'\\';
// The position of a name is the value stored in filtering.
const std::u16string_view kFilteringNames[] = {u"Nearest", u"Bilinear", u"Default"};
constexpr uint8_t kDefaultFiltering = 2;

// The fields of text split at separator, with a separator appended first.
std::vector<std::u16string> SplitFields(const std::u16string& text, char16_t separator, size_t from) {
  std::vector<std::u16string> fields;
  // With the added separator the search in the loop cannot fail, and text that ends in a separator
  // yields a last empty field: "a," gives "a" and "". If from lies past the end of the text there
  // are no fields.
  std::u16string work = text + separator;
  size_t start = from;
  while (start < work.size()) {
    size_t at = work.find(separator, start);
    fields.push_back(work.substr(start, at - start));
    start = at + 1;
  }
  return fields;
}

int32_t FieldInteger(const std::vector<std::u16string>& fields, size_t index) {
  return index < fields.size() ? UStrToIntDef(fields[index], 0) : 0;
}

// The process-wide theme pictures: file name, then a list whose first entry
// is the picture (nil when it did not load). Producers of every show render
// on the image-task worker and on the loader, so it has a lock of its own;
// pictures load outside it.
class THashBitmaps : public THashList {
 public:
  THashBitmaps() : THashList(kButtonCacheBuckets) {}
  std::mutex lock;
};

struct TPictureCache {
  THashBitmaps* cache = New<THashBitmaps>();
  ~TPictureCache() {
    THashBitmaps* old = cache;
    {
      // The cache is detached and emptied under its lock but freed after the guard has gone,
      // because the mutex is a member of the object being freed.
      std::lock_guard<std::mutex> guard(old->lock);
      cache = nullptr;
      old->ClearBuckets(true);
    }
    cv::Free(old);
  }
} pictureCache;

// The cached picture of a name (one more reference for the caller), or nil;
// loaded is false on a miss.
TImage* CachedPicture(THashBitmaps* cache, const std::u16string& name, bool& known) {
  std::lock_guard<std::mutex> guard(cache->lock);
  TKeyItem* item = nullptr;
  // A known name with a nil result means that an earlier load failed, so RenderButton does not try
  // again. The caller's reference is taken while the lock is still held, before another thread can
  // get at the entry.
  known = cache->FindItem(name, item) && item;
  if (!known) return nullptr;
  auto* picture = static_cast<TImage*>(item->First());
  if (picture) picture->AddRef();
  return picture;
}

// Keeps the first picture stored under a name, nil included; returns it
// with one more reference for the caller and releases the offered one when
// another thread was first.
TImage* StorePicture(THashBitmaps* cache, const std::u16string& name, TImage* picture) {
  std::lock_guard<std::mutex> guard(cache->lock);
  bool added = false;
  TKeyItem* item = cache->FindOrAddEx(name, added);
  // Loading runs without the lock, so two threads can miss the same name and both load it. For the
  // first to get here, the loader's reference stays with the list and AddRef makes the caller's.
  if (added) {
    item->Add(picture);
    if (picture) picture->AddRef();
    return picture;
  }
  if (picture) picture->Release();
  auto* kept = static_cast<TImage*>(item->First());
  if (kept) kept->AddRef();
  return kept;
}

// Level 0 of a picture as straight-alpha pixels; an opaque picture gets
// alpha 255.
TSysBitmap* PictureBitmap(TImage* picture) { return picture->GetTextureBitmap(true, false, false); }

TFColorA PixelAt(TSysBitmap* bitmap, int32_t x, int32_t y) {
  // Whatever does not have four bytes per pixel is read as 24-bit.
  if (bitmap->GetBytesPerPixel() == 4) return bitmap->Lines32(y)[x];
  const TFColor c = bitmap->Lines24(y)[x];
  return {c.B, c.G, c.R, 255};
}

}  // namespace

void ParseBtnIniString(const std::u16string& value, TBtnIniString& part) {
  // For "a.png,0,5,20,30" the rectangle covers columns 0 to 19 and rows 5 to 29. Fields after the
  // fifth are ignored.
  std::vector<std::u16string> fields = SplitFields(value, u',', 0);
  part.FileName = fields.empty() ? std::u16string() : fields[0];
  part.Left = FieldInteger(fields, 1);
  part.Top = FieldInteger(fields, 2);
  part.Right = FieldInteger(fields, 3);
  part.Bottom = FieldInteger(fields, 4);
}

std::u16string MakeButtonName(const std::u16string& theme, uint8_t state, int32_t width, int32_t hue,
                              int32_t saturation, int32_t lightness) {
  // Theme aqua, state 1, width 120 and three zeros give "Button: aqua:1:120:0:0:0". The theme must
  // not contain a colon, or ParseButtonName would read the later fields from the wrong places.
  std::u16string name = kButtonPrefix;
  name += theme;
  for (int32_t value : {int32_t(state), width, hue, saturation, lightness}) {
    name += u':';
    name += IntToDecStr(value);
  }
  return name;
}

void ParseButtonName(const std::u16string& name, std::u16string& theme, uint8_t& state, int32_t& width, int32_t& hue,
                     int32_t& saturation, int32_t& lightness) {
  theme.clear();
  // Starts at index 8, just past the prefix, whose own colon would otherwise split off a field.
  // The prefix is not compared; a name shorter than it gives an empty theme and zeros.
  std::vector<std::u16string> fields = SplitFields(name, u':', size_t(kButtonFieldStart - 1));
  if (!fields.empty()) theme = fields[0];
  // The cast keeps the low eight bits, so 257 becomes 1. RenderButton handles values beyond the
  // last state.
  state = static_cast<uint8_t>(FieldInteger(fields, 1));
  width = FieldInteger(fields, 2);
  hue = FieldInteger(fields, 3);
  saturation = FieldInteger(fields, 4);
  lightness = FieldInteger(fields, 5);
}

// Goes through the name component by component, with both kinds of slash as separators.
// "skin/../x" is refused at "..", while a single dot, an empty component and an empty name pass.
bool IsSafeThemePath(const std::u16string& name) {
  if (name.empty()) return true;
  if (name[0] == u'\\' || name[0] == u'/' || name.find(u':') != std::u16string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t at = name.find_first_of(u"\\/", start);
    if (at == std::u16string::npos) at = name.size();
    std::u16string_view component(name.data() + start, at - start);
    // Windows drops trailing dots and blanks, so "..." and ".. " climb too.
    if (component.size() >= 2 && component.find_first_not_of(u". ") == std::u16string_view::npos) return false;
    start = at + 1;
  }
  return true;
}

// ---------------------------------------------------------------------------
// TButtonProducer

TButtonProducer::TButtonProducer() {
  // Has to be set, since 0 stands for nearest.
  filtering = kDefaultFiltering;
  textProducer = New<TTextProducer>();
}

void TButtonProducer::Dispose() {
  cv::Free(textProducer);
  textProducer = nullptr;
  TRefObject::Dispose();
}

// GetProducer finds a producer by themeName, which is set only here. A new producer should be
// loaded before the host is asked for the same theme again, or the host makes another one.
void TButtonProducer::LoadTheme(TStream* stream, const std::u16string& theme) {
  TRef<TIniFile> ini = TRef<TIniFile>::Adopt(New<TIniFile>());
  ini->LoadFromStream(stream);
  themeName = theme;
  ReadTheme(ini.Get());
}

void TButtonProducer::ReadTheme(TIniFile* ini) {
  CV_ASSERT(ini, u"", kUnit);
  for (int32_t s = 0; s < kButtonStateCount; ++s)
    for (int32_t p = 0; p < kBtnPartCount; ++p) {
      // A key absent from the INI reads as empty text, which becomes an empty file name and an
      // all-zero rectangle, so no part of an earlier theme survives.
      std::u16string value;
      IniReadString(ini, value, kBtnStateSections[s], kBtnPartKeys[p], u"");
      ParseBtnIniString(value, parts.States[s].Parts[p]);
    }
  TIniSection* text = ini->FindSection(kTextSection);
  textColor = IniValueToRGB(text ? text->FindItem(u"Color") : nullptr, MakeFColor(0, 0, 0));
  buttonOffset = float(IniReadFloat(ini, kTextSection, u"BtnOffset", 0));
  minWidth = float(IniReadFloat(ini, kTextSection, u"BtnMinWidth", 0));
  std::u16string mode;
  IniReadString(ini, mode, kTextSection, u"Filtering", u"Default");
  filtering = kDefaultFiltering;
  // A name that matches none of the three leaves the default in place.
  for (uint8_t i = 0; i < std::size(kFilteringNames); ++i)
    if (SameTextFolded(mode, kFilteringNames[i])) filtering = i;
  // The size comes from the normal state alone: its right part has to reach the right edge of the
  // theme pictures and its bottom part their lower edge. RenderButton holds the pictures of the
  // other states to the same size.
  pictureWidth = parts.States[bs_Normal].Parts[bp_Right].Right;
  pictureHeight = parts.States[bs_Normal].Parts[bp_Bottom].Bottom;
  // Says only that an INI was read; the sizes in it are checked when a button is rendered.
  loaded = true;
}

// Without a handler the answer stays false and the work goes on.
bool TButtonProducer::AskToStop() {
  bool abort = false;
  if (progress.Assigned()) progress(this, abort);
  return abort;
}

TImage* TButtonProducer::RenderText(const std::u16string& text) {
  TRef<TStringList> lines = TRef<TStringList>::Adopt(New<TStringList>());
  lines->Add(text);
  textProducer->SetVectorText(CreateSimpleVectorText(DefaultVectorFont(), lines.Get()), true);
  return textProducer->RenderText(kErrorTextColor, kErrorBackground, 1.0);
}

// The button is as high as the theme pictures, so rows are never scaled. Across, the corners and
// the left and right parts keep their size, while centre, top and bottom repeat a single source
// column.
TImage* TButtonProducer::RenderButton(uint8_t state, int32_t width, int32_t hue, int32_t saturation,
                                      int32_t lightness) {
  THashBitmaps* cache = pictureCache.cache;
  if (!cache) return RenderText(kFileOpenErrorText);
  // A state past the last one gets empty parts instead of an index beyond the array.
  static const TBtnIniSection kNoParts{};
  const TBtnIniSection& s = state < kButtonStateCount ? parts.States[state] : kNoParts;
  const int32_t W0 = pictureWidth, H0 = pictureHeight;
  // No theme picture can have a size outside these bounds, so such a theme
  // fails on its first part, before a bitmap of that height is made.
  if (W0 < 1 || H0 < 1 || W0 > kMaxButtonSide || H0 > kMaxButtonSide)
    return RenderText(kIncorrectImageText + s.Parts[bp_Center].FileName);
  width = std::clamp(width, 1, kMaxButtonSide);

  TSysBitmap* bitmap = CreateSysBitmap(width, H0, A8R8G8B8);
  // Wide enough that no theme rectangle overflows before it is clipped.
  const int64_t xl = s.Parts[bp_Left].Right;
  // The left part ends at xl and the right part begins at xr. With a left part of 0 to 20, a right
  // part of 80 to 100 and a width of 200, xl is 20 and xr is 180, so the stretched parts fill
  // columns 20 to 179.
  const int64_t xr = int64_t(width) - (int64_t(s.Parts[bp_Right].Right) - s.Parts[bp_Right].Left);
  const int64_t yt = s.Parts[bp_Top].Bottom;
  const int64_t yb = int64_t(H0) - (int64_t(s.Parts[bp_Bottom].Bottom) - s.Parts[bp_Bottom].Top);

  // Later parts overwrite earlier ones, so the corners win wherever a narrow button makes parts
  // overlap.
  static constexpr TBtnPart kOrder[] = {bp_Center, bp_Top,      bp_Bottom,      bp_Left,      bp_Right,
                                        bp_LeftTop, bp_RightTop, bp_RightBottom, bp_LeftBottom};
  for (TBtnPart which : kOrder) {
    const TBtnIniString& part = s.Parts[which];
    const std::u16string key = themeName + kThemeDelimiter + part.FileName;
    bool known = false;
    TImage* found = CachedPicture(cache, key, known);
    if (!known) {
      // A refused path or an unset loader counts as a failed load: nil is stored, and the name is
      // not tried again.
      TImage* loaded =
          pictureLoader.Assigned() && IsSafeThemePath(part.FileName) ? pictureLoader(key) : nullptr;
      found = StorePicture(cache, key, loaded);
    }
    TRef<TImage> picture = TRef<TImage>::Adopt(found);
    TSysBitmap* src = picture ? PictureBitmap(picture.Get()) : nullptr;
    // Comes before the clipping, so even a part with an empty rectangle needs a picture of the
    // full size.
    if (!src || src->Width != W0 || src->Height != H0) {
      cv::Free(bitmap);
      return RenderText(kIncorrectImageText + part.FileName);
    }
    const bool stretched = which == bp_Center || which == bp_Top || which == bp_Bottom;
    // Columns x of the part, written to x + shiftX from source column x
    // (stretched parts: from their left column); rows likewise.
    int64_t firstColumn, endColumn, shiftX;
    if (stretched) {
      firstColumn = xl;
      endColumn = xr;
      shiftX = 0;
    } else {
      firstColumn = part.Left;
      endColumn = part.Right;
      // Puts the left edge of a right-hand part on xr: with xr = 180 and Left = 80 the shift is
      // 100, and columns 80 to 99 land on 180 to 199.
      shiftX = (which == bp_Right || which == bp_RightTop || which == bp_RightBottom) ? xr - part.Left : 0;
    }
    int64_t firstRow, endRow, shiftY;
    if (which == bp_Center || which == bp_Left || which == bp_Right) {
      firstRow = yt;
      endRow = yb;
      shiftY = 0;
    } else {
      firstRow = part.Top;
      endRow = part.Bottom;
      shiftY = (which == bp_Bottom || which == bp_RightBottom || which == bp_LeftBottom) ? yb - part.Top : 0;
    }
    // A rectangle from the theme may reach outside the theme picture, and a
    // narrow button places parts outside itself: both are clipped, so the
    // loops stay within the two bitmaps whatever the theme says.
    if (stretched) {
      // This one column is all that is read across a stretched part, so the part's Right plays no
      // role here.
      if (part.Left < 0 || part.Left >= W0) continue;
    } else {
      firstColumn = std::max<int64_t>(firstColumn, 0);
      endColumn = std::min<int64_t>(endColumn, W0);
    }
    // Keeps x + shiftX from going below 0. For a width of 10 and a right part of 80 to 100, shiftX
    // is -90 and columns 90 to 99 land on 0 to 9, so the outer end of the part remains.
    firstColumn = std::max(firstColumn, -shiftX);
    endColumn = std::min(endColumn, int64_t(width) - shiftX);
    firstRow = std::max({firstRow, int64_t(0), -shiftY});
    endRow = std::min({endRow, int64_t(H0), int64_t(H0) - shiftY});
    for (int64_t x = firstColumn; x < endColumn; ++x) {
      const int32_t sx = int32_t(stretched ? part.Left : x);
      for (int64_t y = firstRow; y < endRow; ++y)
        bitmap->Lines32(int32_t(y + shiftY))[x + shiftX] = PixelAt(src, sx, int32_t(y));
      if (AskToStop()) break;
    }
  }
  ColorizeBitmapRect(bitmap, Rect(0, 0, width, H0), this, hue, saturation, lightness);
  // The bitmap is handed on here instead of being freed, and the name carries the width after
  // clamping.
  return WrapBitmapAsImage(bitmap, true, MakeButtonName(themeName, state, width, hue, saturation, lightness));
}

// ---------------------------------------------------------------------------
// TButtonProducerHost

TButtonProducerHost::TButtonProducerHost() { producers = New<TList>(); }

// The producers go together with the list, so pointers obtained from GetProducer must not be used
// afterwards.
void TButtonProducerHost::Dispose() {
  if (producers) producers->FreeItems();
  cv::Free(producers);
  producers = nullptr;
  TRefObject::Dispose();
}

TButtonProducer* TButtonProducerHost::GetProducer(const std::u16string& theme) {
  // Names must match exactly, including upper and lower case. The search runs backwards because
  // new producers are added at the end.
  for (int32_t i = producers->Count() - 1; i >= 0; --i) {
    auto* producer = static_cast<TButtonProducer*>(producers->GetItem(i));
    if (producer->themeName == theme) return producer;
  }
  auto* producer = New<TButtonProducer>();
  // Assigned once, at creation: a loader or handler set on the host later does not reach producers
  // that already exist.
  producer->pictureLoader = pictureLoader;
  producer->progress = progress;
  producers->Add(producer);
  return producer;
}

}  // namespace cv::effects
