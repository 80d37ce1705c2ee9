// The slide-show navigation bar: a skinned strip of buttons (home, backward,
// forward, pause, print, help, exit) over a background tiled from a grid of
// cells. It draws itself into its picture, redraws only what changed, tints
// by the host's hue and shows the play look on the pause button while the
// show is paused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "core/cvStrings.h"
#include "imaging/CustomNavBar.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

class TNavBar;
class TNavObjects;

// Button states.
constexpr uint8_t kNavStateNormal = 0;
constexpr uint8_t kNavStateHover = 1;
constexpr uint8_t kNavStatePressed = 2;
constexpr uint8_t kNavStateDisabled = 3;
constexpr int32_t kNavStateCount = 4;

// One cell of the background grid.
class TNavCell : public TRefObject {
 public:
  // A picture of the cache; not owned.
  TSysBitmap* Picture;
  // The cell's part of its picture (the skin's "Bounds").
  TRect SourceRect;
  int32_t X, Y;
  int32_t Width, Height;

  TRect GetRect() const { return {X, Y, X + Width, Y + Height}; }
};

// ColsCount x RowsCount cells addressed from (1, 1), made on first access.
class TNavCells : public TRefObject {
 public:
  int32_t ColsCount;
  int32_t RowsCount;

  // Drops every cell and takes the new grid size.
  void Reset(int32_t cols, int32_t rows);
  // nil outside the grid.
  TNavCell* GetCell(int32_t col, int32_t row);

 protected:
  void Dispose() override;

 private:
  std::vector<TNavCell*> cells_;
};

// One button of the bar. Pictures are references into the bar's picture
// cache; rectangles are the parts of them to draw.
class TNavObject : public TRefObject {
 public:
  TNavObjects* Owner;
  uint8_t State;
  TSysBitmap* ButtonPictures[kNavStateCount];
  TRect ButtonRects[kNavStateCount];
  TSysBitmap* BackgroundPictures[kNavStateCount];
  TRect BackgroundRects[kNavStateCount];
  TSysBitmap* PlayPictures[kNavStateCount];
  int32_t Left, Top;
  int32_t Width, Height;
  int32_t Space;
  int32_t ShiftPressed;
  bool GrayNormal;
  bool GrayDisabled;
  bool HasPlay;

  TRect GetRect() const { return {Left, Top, Left + Width, Top + Height}; }
  // Marks the area the change touches dirty on the bar; the caller redraws.
  void SetState(uint8_t state);
};

// The buttons, made on first access by index from 0.
class TNavObjects : public TRefObject {
 public:
  TNavBar* Bar;

  int32_t Count() const { return static_cast<int32_t>(objects_.size()); }
  TNavObject* Get(int32_t index);
  void Clear();

 protected:
  void Dispose() override;

 private:
  std::vector<TNavObject*> objects_;
};

// Variant letters of cut pictures.
constexpr char16_t kNavVariantGray = u'G';
constexpr char16_t kNavVariantDisabled = u'D';

// A loaded skin picture with its cut grey and disabled-look variants.
class TBmpCacheItem : public TRefObject {
 public:
  TBmpCacheItem();
  // Owned; nil when the file could not be had.
  TSysBitmap* Picture;
  // Sorted, from rectangle and variant to the cut picture (owned).
  TStringList* Parts;

  // Variant 0 is the whole picture and leaves rect alone; the grey and
  // disabled variants cut rect out, and rect becomes the cut's own extent.
  TSysBitmap* GetPart(TRect& rect, char16_t variant);

 protected:
  void Dispose() override;
};

// Skin pictures by lower-cased file name, loaded once through the bar's
// OnLoadPicture.
class TBmpCache : public TRefObject {
 public:
  TBmpCache();
  TNavBar* Bar;
  TStringList* Items;

  TBmpCacheItem* GetItem(const std::u16string& name);

 protected:
  void Dispose() override;
};

class TNavBar : public TCustomNavBar {
 public:
  TNavBar();

  TIniFile* SkinIni;
  std::u16string SkinFolder;
  int32_t BarWidth, BarHeight;
  int32_t ColsCount, RowsCount;
  TNavCells* Cells;
  TNavObjects* Buttons;
  int32_t LeftOffset, TopOffset, RightOffset, BottomOffset;
  int32_t ObjectsCol, ObjectsRow;
  TBmpCache* PictureCache;
  TRect DirtyRect;
  bool PlayState;
  bool ForcePlayUpdate;
  bool Pressing;
  int32_t PressedIndex;
  bool MouseInside;
  bool SkinLoaded;
  // "backward", "exit", "forward", "help", "home", "pause", "print".
  TStringList* ActionWords;

  void LoadSkin(TIniFile* skin, const std::u16string& folder) override;
  void SetActions(const int32_t* actions, int32_t count) override;
  void MouseEvent(int32_t button, int32_t shift, int32_t x, int32_t y, int32_t kind) override;
  void SetTime(double timeMs) override;
  void SetVolume(double) override {}
  void SetBarWidth(int32_t) override {}
  void SetBarHeight(int32_t) override {}
  void SetScale(double) override {}

  void Layout();
  void Redraw();
  void InvalidateRect(const TRect& rect);

 protected:
  void Dispose() override;

 private:
  void MouseDown(int32_t button, int32_t x, int32_t y);
  void MouseMove(int32_t shift, int32_t x, int32_t y);
  void MouseUp(int32_t button, int32_t shift, int32_t x, int32_t y);
  bool Inside(int32_t x, int32_t y) const;
  TSysBitmap* ItemPart(const std::u16string& file, TRect& rect, char16_t variant);
  void ReadButton(TNavObject* button, int32_t index, const std::u16string& word);
  void DrawButton(TNavObject* button);
};

// The text cut at commas outside double quotes; quotes stay in the items,
// each item trimmed of blanks.
void ParseQuotedCommaList(std::u16string_view text, std::vector<std::u16string>& items);

}  // namespace cv
