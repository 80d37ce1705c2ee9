// What controls that paint themselves through a theme object share: the
// theme base with its one instance per class and style section, found in
// the section's cache; the abstract page of the tab control; and two
// drawing helpers built of one-pixel rectangles (an arrow glyph and a
// two-level bevel frame).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/SysObj.h"
#include "ui/toolkit/cvFrameControls.h"

namespace cv {

class TControlStyles;
class TDirectBitmap;
class TFrameCaption;
class TFrameControlTheme;
class TStyleItem;

// A class reference of a theme: its virtual constructor and the test for
// an instance of the class or a descendant.
struct TFrameControlThemeClass {
  TFrameControlTheme* (*Create)();
  bool (*IsInstance)(TRefObject* object);
};

template <class T>
const TFrameControlThemeClass* ThemeClassOf() {
  static const TFrameControlThemeClass info{
      []() -> TFrameControlTheme* { return New<T>(); },
      [](TRefObject* object) { return dynamic_cast<T*>(object) != nullptr; }};
  return &info;
}

class TFrameControlTheme : public TRefObject {
 public:
  // The theme of that class for the section of that name: the first one in
  // the section's cache, else a new one that the cache then owns. One per
  // class, section and store, whatever the display scale.
  static TFrameControlTheme* GetTheme(TControlStyles* styles, std::u16string_view sectionName,
                                      const TFrameControlThemeClass* themeClass);

  virtual void SetStyleSection(TControlStyles* styles, TStyleItem* section);

  // Holds one reference: the theme lives as long as its store, which may
  // outlast the controls whose styles made it.
  TControlStyles* Styles;
  TStyleItem* Section;

 protected:
  void Dispose() override;
};

// The page of a tab control. The page never takes the mouse itself; its
// child controls do.
class TFramePage : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;

  virtual TFrameControl* GetTabButton() = 0;
  virtual TFrameCaption* GetCaption() = 0;
  virtual bool GetTabVisible() = 0;
  virtual void SetTabVisible(bool on) = 0;

  bool HitTest(int32_t x, int32_t y) override;
};

// A filled triangle of height size and depth size div 2 at (x, y), in one
// colour (0xAARRGGBB, written as it is); the tip right or left.
void DrawArrowGlyph(TDirectBitmap* bitmap, int32_t x, int32_t y, int32_t size, uint32_t color, bool pointsRight);
// Two frame levels around the bitmap's edge and the inside filled; light
// at the top and left, dark at the bottom and right. Swapping light and
// dark gives the pressed look.
void DrawBevelFrame(TDirectBitmap* bitmap, uint32_t outerLight, uint32_t innerLight, uint32_t outerDark,
                    uint32_t innerDark, uint32_t fill);

}  // namespace cv
