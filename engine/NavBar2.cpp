/*
 * Draws a skinned button bar into its own bitmap and turns mouse events into action calls.
 * LoadSkin reads the cell grid and the action names and has to come before SetActions, which
 * builds the buttons from the skin, lays out the grid around them and paints. Later changes go one
 * way: SetState or InvalidateRect widens DirtyRect, and Redraw repaints that area, clears it and
 * reports it through OnChanged. Pictures come from a cache owned by the bar; cells and buttons
 * just point into it.
 */
#include "engine/NavBar2.h"

#include <algorithm>
#include <limits>

#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxLoadCallBack.h"
#include "core/cxStringUtils.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/cvPixelFormat.h"

namespace cv {

namespace {

constexpr const char16_t* kUnitName = u"NavBar2";

// Skins are outside input: the grid and every size they give are kept to
// what a bar on a screen can use, so a damaged skin cannot ask for
// gigabytes or loop for long.
constexpr int32_t kMaxGridSide = 64;
constexpr int32_t kMaxSide = 16384;
// About 67 million pixels, or 256 MB at 4 bytes each. The side limit alone would let a 16384 by
// 16384 bar take 1 GB.
constexpr int64_t kMaxBarPixels = int64_t{1} << 26;

constexpr int32_t kLeftButton = 1;
constexpr int32_t kLeftButtonHeld = 16;

constexpr const char16_t* kActionWords[] = {u"backward", u"exit", u"forward", u"help", u"home", u"pause", u"print"};
constexpr std::u16string_view kActionSectionPrefix = u"ACTION-";

constexpr const char16_t* kStateNames[kNavStateCount] = {u"Normal", u"Hover", u"Pressed", u"Disabled"};

bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

bool Meets(const TRect& a, const TRect& b) {
  TRect overlap;
  return IntersectRect(overlap, a, b);
}

bool Hits(const TRect& r, int32_t x, int32_t y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

int32_t ClampSide(int32_t value) { return std::clamp(value, 0, kMaxSide); }

int32_t SaturatedSum(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// x, y, width, height as a rectangle; sizes kept to 0 .. kMaxSide.
TRect BoundsRect(const std::vector<std::u16string>& items) {
  // Callers check for four items first. A field that is no number counts as 0, and "10,5,20,-3"
  // gives left 10, top 5, right 30 and bottom 5, an empty rectangle.
  int32_t x = UStrToIntDef(items[0], 0);
  int32_t y = UStrToIntDef(items[1], 0);
  int32_t w = ClampSide(UStrToIntDef(items[2], 0));
  int32_t h = ClampSide(UStrToIntDef(items[3], 0));
  return {x, y, SaturatedSum(int64_t{x} + w), SaturatedSum(int64_t{y} + h)};
}

// Loaded skin pictures are drawn with the bitmap utilities, which work on
// 32-bit system bitmaps.
TSysBitmap* AsSysBitmap32(TBitmap* picture) {
  // Takes over the picture: it is returned as it is when it already fits, otherwise copied and
  // freed. A copy of another class is freed too and the result is null.
  if (!picture) return nullptr;
  if (picture->IsInstanceOf(&TSysBitmap::ClassInfo) && picture->PixelFormat == A8R8G8B8)
    return static_cast<TSysBitmap*>(picture);
  TBitmap* copy = CreateBitmapFrom(picture, A8R8G8B8, &TSysBitmap::ClassInfo, {});
  cv::Free(picture);
  if (copy && !copy->IsInstanceOf(&TSysBitmap::ClassInfo)) {
    cv::Free(copy);
    return nullptr;
  }
  return static_cast<TSysBitmap*>(copy);
}

std::u16string RectKey(const TRect& r, char16_t variant) {
  return IntToDecStr(r.Left) + u"," + IntToDecStr(r.Top) + u"," + IntToDecStr(r.Right) + u"," +
         IntToDecStr(r.Bottom) + variant;
}

}  // namespace

// Commas inside quotes do not split, and the quotes stay in the item: 1,"a,b" gives 1 and "a,b".
// The loop runs one step past the text so that the last item is stored. Empty text gives no items,
// while a closing comma adds an empty one; the callers' count checks depend on that.
void ParseQuotedCommaList(std::u16string_view text, std::vector<std::u16string>& items) {
  items.clear();
  if (text.empty()) return;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == u'"') quoted = !quoted;
    if (i == text.size() || (text[i] == u',' && !quoted)) {
      items.push_back(TrimSpaces(text.substr(start, i - start)));
      start = i + 1;
    }
  }
}

// ---- cells -------------------------------------------------------------

void TNavCells::Reset(int32_t cols, int32_t rows) {
  for (TNavCell* cell : cells_) cv::Free(cell);
  ColsCount = std::clamp(cols, 0, kMaxGridSide);
  RowsCount = std::clamp(rows, 0, kMaxGridSide);
  cells_.assign(static_cast<size_t>(ColsCount) * static_cast<size_t>(RowsCount), nullptr);
}

// Columns and rows count from 1 and are stored row by row: in a grid 4 wide, column 2 of row 3 is
// entry 2 * 4 + 1 = 9. A cell is made at its first use. A place outside the grid gives null, which
// Layout relies on for a skin whose button cell lies elsewhere.
TNavCell* TNavCells::GetCell(int32_t col, int32_t row) {
  if (col < 1 || col > ColsCount || row < 1 || row > RowsCount) return nullptr;
  TNavCell*& cell = cells_[static_cast<size_t>(row - 1) * static_cast<size_t>(ColsCount) + static_cast<size_t>(col - 1)];
  if (!cell) cell = New<TNavCell>();
  return cell;
}

void TNavCells::Dispose() {
  for (TNavCell* cell : cells_) cv::Free(cell);
  cells_.clear();
  TRefObject::Dispose();
}

// ---- buttons -----------------------------------------------------------

void TNavObject::SetState(uint8_t state) {
  // The method just marks the area; callers finish with Redraw, so a mouse move that changes
  // several buttons repaints once.
  if (state == State) return;
  TRect r = GetRect();
  // The pressed face is drawn ShiftPressed lower and further right and may stick out of the
  // button, so the area grows by that much on both entering and leaving the state. A 20 by 20
  // button with a shift of 2 marks 22 by 22.
  if (State == kNavStatePressed || state == kNavStatePressed) {
    r.Right = SaturatedSum(int64_t{r.Right} + ShiftPressed);
    r.Bottom = SaturatedSum(int64_t{r.Bottom} + ShiftPressed);
  }
  if (Owner && Owner->Bar) Owner->Bar->InvalidateRect(r);
  State = state;
}

TNavObject* TNavObjects::Get(int32_t index) {
  if (index < 0) return nullptr;
  while (static_cast<int32_t>(objects_.size()) <= index) {
    TNavObject* object = New<TNavObject>();
    object->Owner = this;
    objects_.push_back(object);
  }
  return objects_[static_cast<size_t>(index)];
}

void TNavObjects::Clear() {
  for (TNavObject* object : objects_) cv::Free(object);
  objects_.clear();
}

void TNavObjects::Dispose() {
  Clear();
  TRefObject::Dispose();
}

// ---- picture cache -----------------------------------------------------

TBmpCacheItem::TBmpCacheItem() {
  Parts = New<TStringList>();
  Parts->SetSorted(true);
}

// Gives a borrowed bitmap and may rewrite the rectangle. Variant 0 returns the whole picture and
// leaves the rectangle pointing into it. Other variants return a recoloured cutting, made once and
// kept in Parts, with the rectangle moved to its corner: 40,0,60,20 becomes 0,0,20,20. Callers
// must therefore store the rectangle after the call.
TSysBitmap* TBmpCacheItem::GetPart(TRect& rect, char16_t variant) {
  if (variant == 0) return Picture;
  std::u16string key = RectKey(rect, variant);
  int32_t index;
  if (Parts->FindString(key, index)) {
    rect = {0, 0, rect.Right - rect.Left, rect.Bottom - rect.Top};
    return static_cast<TSysBitmap*>(Parts->GetObject(index));
  }
  int64_t w = int64_t{rect.Right} - rect.Left;
  int64_t h = int64_t{rect.Bottom} - rect.Top;
  if (!Picture || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
  TSysBitmap* part = CreateSysBitmap(static_cast<int32_t>(w), static_cast<int32_t>(h), A8R8G8B8);
  for (int32_t y = 0; y < part->Height; ++y) {
    TFColorA* out = part->Lines32(y);
    // Starts transparent, because places of the rectangle that lie outside the picture are skipped
    // below and keep this value.
    std::fill(out, out + part->Width, TFColorA{});
    int64_t sy = int64_t{rect.Top} + y;
    if (sy < 0 || sy >= Picture->Height) continue;
    const TFColorA* in = Picture->Lines32(static_cast<int32_t>(sy));
    for (int32_t x = 0; x < part->Width; ++x) {
      int64_t sx = int64_t{rect.Left} + x;
      if (sx >= 0 && sx < Picture->Width) out[x] = in[sx];
    }
  }
  if (variant == kNavVariantGray)
    GrayscaleBitmap32(part);
  else
    DisabledLookBitmap32(part);
  Parts->AddObject(key, part);
  rect = {0, 0, part->Width, part->Height};
  return part;
}

void TBmpCacheItem::Dispose() {
  if (Parts) {
    for (int32_t i = 0; i < Parts->GetCount(); ++i) cv::Free(static_cast<TRefObject*>(Parts->GetObject(i)));
    cv::Free(Parts);
    Parts = nullptr;
  }
  cv::Free(Picture);
  Picture = nullptr;
  TRefObject::Dispose();
}

TBmpCache::TBmpCache() {
  Items = New<TStringList>();
  Items->SetSorted(true);
}

TBmpCacheItem* TBmpCache::GetItem(const std::u16string& name) {
  std::u16string key = LowerCaseW(name);
  int32_t index;
  if (Items->FindString(key, index)) return static_cast<TBmpCacheItem*>(Items->GetObject(index));
  CV_ASSERT(Bar && Bar->OnLoadPicture.Assigned(), u"", kUnitName);
  TBmpCacheItem* item = New<TBmpCacheItem>();
  // Entered before loading, so a picture that the handler leaves null is remembered as missing and
  // not asked for again on later calls.
  Items->AddObject(key, item);
  TBitmap* picture = nullptr;
  Bar->OnLoadPicture(Bar, Bar->SkinFolder + name, picture);
  item->Picture = AsSysBitmap32(picture);
  return item;
}

void TBmpCache::Dispose() {
  if (Items) {
    for (int32_t i = 0; i < Items->GetCount(); ++i) cv::Free(static_cast<TRefObject*>(Items->GetObject(i)));
    cv::Free(Items);
    Items = nullptr;
  }
  TRefObject::Dispose();
}

// ---- the bar -----------------------------------------------------------

TNavBar::TNavBar() {
  ActionNames = New<TStringList>();
  ActionWords = New<TStringList>();
  // The words are matched by case, unlike the section prefix in LoadSkin: ACTION-home and
  // Action-home are both found, but Action-Home is not.
  ActionWords->SetIgnoreCase(false);
  ActionWords->SetSorted(true);
  for (const char16_t* word : kActionWords) ActionWords->Add(word);
  Cells = New<TNavCells>();
  Buttons = New<TNavObjects>();
  Buttons->Bar = this;
  PictureCache = New<TBmpCache>();
  PictureCache->Bar = this;
  PlayState = true;
  ForcePlayUpdate = true;
  PressedIndex = -1;
}

void TNavBar::Dispose() {
  cv::Free(Picture);
  Picture = nullptr;
  // Cells and buttons hold borrowed pictures, so they go before the cache that owns them.
  cv::Free(Cells);
  Cells = nullptr;
  cv::Free(Buttons);
  Buttons = nullptr;
  cv::Free(PictureCache);
  PictureCache = nullptr;
  cv::Free(ActionNames);
  ActionNames = nullptr;
  cv::Free(ActionWords);
  ActionWords = nullptr;
  cv::Free(SkinIni);
  SkinIni = nullptr;
  TCustomNavBar::Dispose();
}

void TNavBar::LoadSkin(TIniFile* skin, const std::u16string& folder) {
  // The bar takes over the skin and frees it at the next skin or in Dispose. Loading the same
  // object again must not free it.
  if (SkinIni != skin) cv::Free(SkinIni);
  SkinIni = skin;
  SkinFolder = folder;
  LoadCallback(this);

  ActionNames->Clear();
  if (SkinIni) {
    TSectionList* sections = SkinIni->Sections();
    for (int32_t s = 0; s < sections->GetCount(); ++s) {
      std::u16string name = TrimSpaces(sections->GetSection(s)->GetName());
      if (name.size() < kActionSectionPrefix.size() ||
          UpperCaseW(std::u16string_view(name).substr(0, kActionSectionPrefix.size())) != kActionSectionPrefix)
        continue;
      std::u16string word = name.substr(kActionSectionPrefix.size());
      int32_t index;
      // Just known words are kept, in the order of the skin's sections. SetActions uses an action
      // number as an index into this list, so the order of the sections decides which number means
      // which button.
      if (ActionWords->FindString(word, index)) ActionNames->Add(word);
    }
  }

  ColsCount = std::clamp(IniReadInteger(SkinIni, u"Common", u"ColsCount", 0), 0, kMaxGridSide);
  RowsCount = std::clamp(IniReadInteger(SkinIni, u"Common", u"RowsCount", 0), 0, kMaxGridSide);
  LeftOffset = ClampSide(IniReadInteger(SkinIni, u"CellWithObjects", u"LeftOffset", 0));
  TopOffset = ClampSide(IniReadInteger(SkinIni, u"CellWithObjects", u"TopOffset", 0));
  RightOffset = ClampSide(IniReadInteger(SkinIni, u"CellWithObjects", u"RightOffset", 0));
  BottomOffset = ClampSide(IniReadInteger(SkinIni, u"CellWithObjects", u"BottomOffset", 0));
  std::u16string text;
  std::vector<std::u16string> items;
  IniReadString(SkinIni, text, u"CellWithObjects", u"Cell", u"");
  ParseQuotedCommaList(text, items);
  CV_ASSERT(items.size() == 2, u"Incorrect number of parameters in field \"Cell\"", kUnitName);
  ObjectsCol = UStrToIntDef(items[0], 1);
  ObjectsRow = UStrToIntDef(items[1], 1);

  Cells->Reset(ColsCount, RowsCount);
  for (int32_t col = 1; col <= ColsCount; ++col) {
    for (int32_t row = 1; row <= RowsCount; ++row) {
      std::u16string section = u"Cell(" + IntToDecStr(col) + u":" + IntToDecStr(row) + u")";
      IniReadString(SkinIni, text, section, u"Bounds", u"");
      ParseQuotedCommaList(text, items);
      CV_ASSERT(items.size() == 4, u"Incorrect number of parameters in field \"Bounds\" in [" + section + u"]",
                kUnitName);
      TNavCell* cell = Cells->GetCell(col, row);
      cell->SourceRect = BoundsRect(items);
      // These are the sizes from the skin; Layout later replaces the width of the button column
      // and the height of the button row to fit the buttons.
      cell->Width = cell->SourceRect.Right - cell->SourceRect.Left;
      cell->Height = cell->SourceRect.Bottom - cell->SourceRect.Top;
      IniReadString(SkinIni, text, section, u"flnm_Texture", u"");
      cell->Picture = text.empty() ? nullptr : PictureCache->GetItem(text)->Picture;
    }
  }
  SkinLoaded = true;
}

TSysBitmap* TNavBar::ItemPart(const std::u16string& file, TRect& rect, char16_t variant) {
  if (file.empty()) return nullptr;
  return PictureCache->GetItem(file)->GetPart(rect, variant);
}

void TNavBar::ReadButton(TNavObject* button, int32_t index, const std::u16string& word) {
  // Two sections describe a button: ObjectN goes by its place in the bar, counted from 1, and the
  // Action section by what it does.
  std::u16string objectSection = u"Object" + IntToDecStr(index + 1);
  button->ShiftPressed = ClampSide(IniReadInteger(SkinIni, objectSection, u"ShiftPressed", 0));
  button->GrayNormal = IniReadBool(SkinIni, objectSection, u"GrayNormal", false);
  button->GrayDisabled = IniReadBool(SkinIni, objectSection, u"GrayDisabled", false);
  button->Space = ClampSide(IniReadInteger(SkinIni, objectSection, u"Space", 0));

  std::u16string section = u"Action-" + word;
  auto readBounds = [&](const std::u16string& key, const std::u16string& defaultText) {
    std::u16string text;
    std::vector<std::u16string> items;
    IniReadString(SkinIni, text, section, key, defaultText);
    ParseQuotedCommaList(text, items);
    CV_ASSERT(items.size() == 4,
              u"Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But ORV found only " +
                  IntToDecStr(static_cast<int32_t>(items.size())) + u" values.",
              kUnitName);
    return BoundsRect(items);
  };
  auto readText = [&](const std::u16string& key, const std::u16string& defaultText) {
    std::u16string text;
    IniReadString(SkinIni, text, section, key, defaultText);
    return text;
  };
  auto variantOf = [&](int32_t state) -> char16_t {
    if (state == kNavStateNormal && button->GrayNormal) return kNavVariantGray;
    if (state == kNavStateDisabled && button->GrayDisabled) return kNavVariantDisabled;
    return 0;
  };

  // The other states fall back on these two texts, so a skin may give the normal picture alone;
  // with GrayDisabled set the disabled look is then made from it.
  std::u16string normalBounds = readText(u"BtnTextureNormalBounds", u"");
  std::u16string normalFile = readText(u"flnm_BtnTextureNormal", u"");
  for (int32_t state = 0; state < kNavStateCount; ++state) {
    std::u16string name = kStateNames[state];
    TRect rect = state == kNavStateNormal ? readBounds(u"BtnTextureNormalBounds", u"")
                                          : readBounds(u"BtnTexture" + name + u"Bounds", normalBounds);
    std::u16string file = state == kNavStateNormal ? normalFile : readText(u"flnm_BtnTexture" + name, normalFile);
    // The rectangle is stored after the call because a recoloured part moves it to 0,0.
    button->ButtonPictures[state] = ItemPart(file, rect, variantOf(state));
    button->ButtonRects[state] = rect;
  }

  std::u16string playFile = readText(u"flnm_BtnTextureNormalPlay", u"");
  button->HasPlay = !playFile.empty();
  if (button->HasPlay) {
    for (int32_t state = 0; state < kNavStateCount; ++state) {
      std::u16string file =
          state == kNavStateNormal ? playFile : readText(u"flnm_BtnTexture" + std::u16string(kStateNames[state]) + u"Play", playFile);
      TRect rect = button->ButtonRects[state];
      button->PlayPictures[state] = ItemPart(file, rect, variantOf(state));
    }
  }

  std::u16string bgBounds = readText(u"BgTextureNormalBounds", u"");
  std::u16string bgFile = readText(u"flnm_BgTextureNormal", u"");
  for (int32_t state = 0; state < kNavStateCount; ++state) {
    std::u16string name = kStateNames[state];
    TRect rect = state == kNavStateNormal ? readBounds(u"BgTextureNormalBounds", u"")
                                          : readBounds(u"BgTexture" + name + u"Bounds", bgBounds);
    std::u16string file = state == kNavStateNormal ? bgFile : readText(u"flnm_BgTexture" + name, bgFile);
    button->BackgroundPictures[state] = ItemPart(file, rect, 0);
    button->BackgroundRects[state] = rect;
  }
  const TRect& bg = button->BackgroundRects[kNavStateNormal];
  button->Width = bg.Right - bg.Left;
  button->Height = bg.Bottom - bg.Top;
}

void TNavBar::SetActions(const int32_t* actions, int32_t count) {
  TCustomNavBar::SetActions(actions, count);
  if (!SkinLoaded) return;
  int32_t wanted = std::max(IniReadInteger(SkinIni, u"Objects", u"Count", 0), 0);
  // The skin's count and the list of actions both limit the bar: a count of 7 with 5 actions makes
  // 5 buttons. An action number outside ActionNames gives an empty word.
  int32_t n = std::min(wanted, static_cast<int32_t>(Actions.size()));
  Buttons->Clear();
  for (int32_t i = 0; i < n; ++i) {
    int32_t action = Actions[static_cast<size_t>(i)];
    std::u16string word = action >= 0 && action < ActionNames->GetCount() ? ActionNames->GetString(action) : u"";
    ReadButton(Buttons->Get(i), i, word);
  }
  Layout();
  DirtyRect = {0, 0, BarWidth, BarHeight};
  Redraw();
}

void TNavBar::Layout() {
  // The button cell has to hold the offsets and the buttons in a row. With offsets of 4 and 4 and
  // three buttons 20 wide with a Space of 2 it becomes 8 + 66 = 74 wide. The last button's Space
  // counts too, and the height follows the first button.
  int64_t cellWidth = int64_t{LeftOffset} + RightOffset;
  int64_t cellHeight = int64_t{TopOffset} + BottomOffset;
  if (Buttons->Count() > 0) {
    for (int32_t i = 0; i < Buttons->Count(); ++i) {
      TNavObject* button = Buttons->Get(i);
      cellWidth += int64_t{button->Width} + button->Space;
    }
    cellHeight += Buttons->Get(0)->Height;
  }
  for (int32_t row = 1; row <= RowsCount; ++row)
    if (TNavCell* cell = Cells->GetCell(ObjectsCol, row)) cell->Width = SaturatedSum(cellWidth);
  for (int32_t col = 1; col <= ColsCount; ++col)
    if (TNavCell* cell = Cells->GetCell(col, ObjectsRow)) cell->Height = SaturatedSum(cellHeight);

  int64_t barWidth = 0;
  int64_t barHeight = 0;
  if (ColsCount > 0 && RowsCount > 0) {
    // Columns are placed by the widths of row 1 and rows by the heights of column 1. Widths of 10,
    // 74 and 10 put the columns at 0, 10 and 84 and make the bar 94 wide.
    int64_t x = 0;
    for (int32_t col = 1; col <= ColsCount; ++col) {
      for (int32_t row = 1; row <= RowsCount; ++row) Cells->GetCell(col, row)->X = SaturatedSum(x);
      x += Cells->GetCell(col, 1)->Width;
    }
    int64_t y = 0;
    for (int32_t row = 1; row <= RowsCount; ++row) {
      for (int32_t col = 1; col <= ColsCount; ++col) Cells->GetCell(col, row)->Y = SaturatedSum(y);
      y += Cells->GetCell(1, row)->Height;
    }
    barWidth = x;
    barHeight = y;
  }

  // A cell outside the grid holds the buttons at the bar's corner.
  TNavCell* objects = Cells->GetCell(ObjectsCol, ObjectsRow);
  int64_t left = int64_t{objects ? objects->X : 0} + LeftOffset;
  int32_t top = SaturatedSum(int64_t{objects ? objects->Y : 0} + TopOffset);
  for (int32_t i = 0; i < Buttons->Count(); ++i) {
    TNavObject* button = Buttons->Get(i);
    button->Top = top;
    button->Left = SaturatedSum(left);
    left += int64_t{button->Width} + button->Space;
  }
  BarWidth = SaturatedSum(barWidth);
  BarHeight = SaturatedSum(barHeight);
}

// DirtyRect is one box around what was marked, so two small areas at opposite ends make Redraw
// repaint what lies between them as well. Empty areas are dropped, as they would otherwise stretch
// the box.
void TNavBar::InvalidateRect(const TRect& rect) {
  if (IsEmpty(rect)) return;
  if (IsEmpty(DirtyRect)) {
    DirtyRect = rect;
    return;
  }
  DirtyRect = {std::min(DirtyRect.Left, rect.Left), std::min(DirtyRect.Top, rect.Top),
               std::max(DirtyRect.Right, rect.Right), std::max(DirtyRect.Bottom, rect.Bottom)};
}

void TNavBar::DrawButton(TNavObject* button) {
  auto* picture = static_cast<TSysBitmap*>(Picture);
  uint8_t state = std::min<uint8_t>(button->State, kNavStateDisabled);
  if (TSysBitmap* background = button->BackgroundPictures[state]) {
    const TRect& src = button->BackgroundRects[state];
    BlendBitmap32(picture, button->Left, button->Top, button->Width, button->Height, background, src.Left, src.Top);
  }
  TSysBitmap* face = button->ButtonPictures[state];
  // The second face shows while nothing plays. Without a handler the ordinary face is used.
  if (button->HasPlay && OnIsPlaying.Assigned() && !OnIsPlaying(this)) face = button->PlayPictures[state];
  if (!face) return;
  const TRect& normal = button->ButtonRects[kNavStateNormal];
  int32_t w = normal.Right - normal.Left;
  int32_t h = normal.Bottom - normal.Top;
  // The face is centred by its normal size: 20 wide in a button 40 wide starts 10 in. States with
  // other bounds are still drawn at that size, so the face does not jump between states.
  int32_t x = button->Left + (button->Width - w) / 2;
  int32_t y = button->Top + (button->Height - h) / 2;
  if (state == kNavStatePressed) {
    x += button->ShiftPressed;
    y += button->ShiftPressed;
  }
  const TRect& src = button->ButtonRects[state];
  BlendBitmap32(picture, x, y, w, h, face, src.Left, src.Top);
}

void TNavBar::Redraw() {
  if (!SkinLoaded || IsEmpty(DirtyRect) || ColsCount == 0 || RowsCount == 0) return;
  if (!Picture || Picture->Width != BarWidth || Picture->Height != BarHeight) {
    cv::Free(Picture);
    Picture = nullptr;
    if (BarWidth <= 0 || BarHeight <= 0 || BarWidth > kMaxSide || BarHeight > kMaxSide ||
        int64_t{BarWidth} * BarHeight > kMaxBarPixels) {
      DirtyRect = {};
      return;
    }
    Picture = CreateSysBitmap(BarWidth, BarHeight, A8R8G8B8);
    DirtyRect = {0, 0, BarWidth, BarHeight};
  }
  // OnChanged or a callback may drop the last outside reference; this one keeps the bar alive to
  // the end of the method.
  TRef<TNavBar> hold(this);
  auto* picture = static_cast<TSysBitmap*>(Picture);
  // Buttons are blended over what is there, so the old pixels must be wiped first or the layers
  // would add up.
  SetAlphaRect(picture, DirtyRect, 0);
  LoadCallback(this);
  if (ShowBackground) {
    for (int32_t col = 1; col <= ColsCount; ++col) {
      for (int32_t row = 1; row <= RowsCount; ++row) {
        TNavCell* cell = Cells->GetCell(col, row);
        if (cell->Picture) TileBitmapRect(picture, cell->Picture, cell->GetRect(), cell->SourceRect, DirtyRect);
      }
    }
  }
  LoadCallback(this);
  for (int32_t i = 0; i < Buttons->Count(); ++i) {
    TNavObject* button = Buttons->Get(i);
    if (Meets(button->GetRect(), DirtyRect)) DrawButton(button);
  }
  LoadCallback(this);
  // Limited to DirtyRect, as the rest of the picture has had its colour shift and would get it
  // twice.
  ColorizeBitmapRect(picture, DirtyRect, this, Hue, 0, 0);
  // Cleared before the handler runs, so that areas it marks are kept for the next Redraw.
  TRect changed = DirtyRect;
  DirtyRect = {};
  if (OnChanged.Assigned()) OnChanged(this, changed);
}

bool TNavBar::Inside(int32_t x, int32_t y) const {
  return Picture && x >= 0 && x < Picture->Width && y >= 0 && y < Picture->Height;
}

void TNavBar::MouseEvent(int32_t button, int32_t shift, int32_t x, int32_t y, int32_t kind) {
  switch (kind) {
    case kNavMouseMove:
      MouseMove(shift, x, y);
      break;
    case kNavMouseDown:
      MouseDown(button, x, y);
      break;
    case kNavMouseUp:
      MouseUp(button, shift, x, y);
      break;
    default:
      AssertFailure(u"", kUnitName, __LINE__);
  }
}

void TNavBar::MouseDown(int32_t button, int32_t x, int32_t y) {
  if (button != kLeftButton || !Inside(x, y)) return;
  // A press between the buttons counts as well, with PressedIndex at -1: until it is released,
  // moving over a button neither lights nor presses it.
  Pressing = true;
  PressedIndex = -1;
  for (int32_t i = 0; i < Buttons->Count(); ++i) {
    TNavObject* object = Buttons->Get(i);
    if (object->State == kNavStateDisabled) continue;
    if (Hits(object->GetRect(), x, y)) {
      object->SetState(kNavStatePressed);
      PressedIndex = i;
    } else {
      object->SetState(kNavStateNormal);
    }
  }
  Redraw();
}

void TNavBar::MouseMove(int32_t shift, int32_t x, int32_t y) {
  if (!Pressing && !Inside(x, y)) {
    if (!MouseInside) return;
    for (int32_t i = 0; i < Buttons->Count(); ++i) {
      TNavObject* object = Buttons->Get(i);
      if (object->State != kNavStateDisabled) object->SetState(kNavStateNormal);
    }
    Redraw();
    return;
  }
  // The button went down elsewhere and the mouse was dragged in, so the bar does not react.
  if ((shift & kLeftButtonHeld) && !Pressing) return;
  MouseInside = true;
  for (int32_t i = 0; i < Buttons->Count(); ++i) {
    TNavObject* object = Buttons->Get(i);
    if (object->State == kNavStateDisabled) continue;
    uint8_t state = kNavStateNormal;
    if (Hits(object->GetRect(), x, y)) {
      // While pressing, just the button that took the press changes: it shows pressed under the
      // mouse and normal away from it.
      if (!Pressing)
        state = kNavStateHover;
      else if (i == PressedIndex)
        state = kNavStatePressed;
    }
    object->SetState(state);
  }
  Redraw();
}

void TNavBar::MouseUp(int32_t button, int32_t shift, int32_t x, int32_t y) {
  // A release outside still ends the press if the mouse had been inside; otherwise it does not
  // concern the bar.
  if (!Inside(x, y)) {
    if (!MouseInside) return;
    MouseInside = false;
  }
  if (button != kLeftButton) return;
  TRef<TNavBar> hold(this);
  // The action runs on release and needs the mouse to be over the button that was pressed, so
  // dragging away cancels it. The index is tested again because SetActions may have rebuilt the
  // buttons meanwhile.
  if (Pressing && PressedIndex >= 0 && PressedIndex < Buttons->Count() && OnAction.Assigned() &&
      Hits(Buttons->Get(PressedIndex)->GetRect(), x, y))
    OnAction(this, PressedIndex);
  Pressing = false;
  PressedIndex = -1;
  MouseMove(shift, x, y);
}

void TNavBar::SetTime(double) {
  if (!OnIsPlaying.Assigned()) return;
  bool playing = OnIsPlaying(this);
  if (playing != PlayState || ForcePlayUpdate) {
    for (int32_t i = 0; i < Buttons->Count(); ++i) {
      TNavObject* object = Buttons->Get(i);
      if (object->HasPlay) {
        InvalidateRect(object->GetRect());
        break;
      }
    }
    Redraw();
  }
  ForcePlayUpdate = false;
  PlayState = playing;
}

namespace {

TCustomNavBar* CreateNavBarDefault(const std::u16string&) { return New<TNavBar>(); }

// The slide-show bar starts before the video bar, which goes in front of it
// and hands it every style but "video".
struct TNavBarUnit {
  TNavBarFactoryLink link{&CreateNavBarDefault};
};
// Static objects with lower numbers are built earlier across the program, and those without a
// number come after; the order of the links rests on this value.
__attribute__((init_priority(600))) TNavBarUnit navBarUnit;

}  // namespace

}  // namespace cv
