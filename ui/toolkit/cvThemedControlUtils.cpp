/*
 * Finds or creates the theme objects of style sections and paints small shapes onto a bitmap. A
 * new theme goes through Create, the section's cache and then SetStyleSection, so callers receive
 * it already bound to its store and section.
 */
#include "ui/toolkit/cvThemedControlUtils.h"

#include <utility>

#include "core/cvLists.h"
#include "imaging/cvBitmap.h"
#include "ui/toolkit/cvControlStyles.h"

namespace cv {

TFrameControlTheme* TFrameControlTheme::GetTheme(TControlStyles* styles, std::u16string_view sectionName,
                                                 const TFrameControlThemeClass* themeClass) {
  TStyleItem* section = styles->GetSection(sectionName);
  TList* cache = section->GetCache();
  for (int32_t i = 0; i < cache->Count(); ++i) {
    // Entries may be null or of another class, so the test comes before the downcast. A cached
    // descendant also matches.
    auto* object = static_cast<TRefObject*>(cache->GetItem(i));
    if (object && themeClass->IsInstance(object)) return static_cast<TFrameControlTheme*>(object);
  }
  TFrameControlTheme* theme = themeClass->Create();
  cache->Add(static_cast<TRefObject*>(theme));
  theme->SetStyleSection(styles, section);
  return theme;
}

void TFrameControlTheme::SetStyleSection(TControlStyles* styles, TStyleItem* section) {
  // Referencing the new store before releasing the old one keeps it alive when both are the same.
  // Section is stored without a reference.
  if (styles) cv::AddRef(styles);
  cv::Free(std::exchange(Styles, styles));
  Section = section;
}

void TFrameControlTheme::Dispose() {
  cv::Free(std::exchange(Styles, nullptr));
  TRefObject::Dispose();
}

bool TFramePage::HitTest(int32_t, int32_t) { return false; }

void DrawArrowGlyph(TDirectBitmap* bitmap, int32_t x, int32_t y, int32_t size, uint32_t color, bool pointsRight) {
  const int32_t h = size / 2;
  if (pointsRight) {
    // With size 7, h is 3: rows 0 and 6 are one pixel wide, 1 and 5 two, 2 and 4 three; the final
    // FillRect adds row 3.
    for (int32_t j = 0; j < h; ++j) {
      bitmap->FillRect({x, y + j, x + j + 1, y + j + 1}, color);
      bitmap->FillRect({x, y + size - j - 1, x + j + 1, y + size - j}, color);
    }
  } else {
    for (int32_t i = 0; i < h; ++i) {
      bitmap->FillRect({x + h - i - 1, y + i, x + h, y + i + 1}, color);
      bitmap->FillRect({x + h - i - 1, y + size - i - 1, x + h, y + size - i}, color);
    }
  }
  bitmap->FillRect({x, y + h, x + h, y + h + 1}, color);
}

void DrawBevelFrame(TDirectBitmap* bitmap, uint32_t outerLight, uint32_t innerLight, uint32_t outerDark,
                    uint32_t innerDark, uint32_t fill) {
  const int32_t w = bitmap->Width, h = bitmap->Height;
  bitmap->FillRect({0, 0, w, 1}, outerLight);
  bitmap->FillRect({0, 1, 1, h}, outerLight);
  bitmap->FillRect({1, 1, w - 1, 2}, innerLight);
  bitmap->FillRect({1, 2, 2, h - 1}, innerLight);
  // Painted after the light edges, so dark covers the shared bottom left and top right corners.
  bitmap->FillRect({0, h - 1, w, h}, outerDark);
  bitmap->FillRect({w - 1, 0, w, h}, outerDark);
  bitmap->FillRect({w - 2, 1, w - 1, h - 2}, innerDark);
  bitmap->FillRect({1, h - 2, w - 1, h - 1}, innerDark);
  bitmap->FillRect({2, 2, w - 2, h - 2}, fill);
}

}  // namespace cv
