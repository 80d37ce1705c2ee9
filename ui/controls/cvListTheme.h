// How list items look, decided in one place for every list: the item
// margins, the font, the highlight background and border of an item for
// each combination of the list's activity and the item's state; and the
// bevel, a control that wraps its first child and keeps the two in step.
// Both are made through hooks that the unit fills at start-up.
#pragma once

#include <cstdint>

#include "imaging/cvColorUtils.h"
#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvFrameControls.h"

namespace cv {

class TDrawSurfaceEx;

// State bits of a list item.
constexpr uint32_t kItemFocused = 1;
constexpr uint32_t kItemSelected = 2;

class TListTheme : public TRefObject {
 public:
  // At 96 dpi; the items scale them.
  static constexpr int32_t kMarginLeft = 6;
  static constexpr int32_t kMarginTop = 3;
  static constexpr int32_t kMarginRight = 6;
  static constexpr int32_t kMarginBottom = 3;

  explicit TListTheme(TColorStyles* styles);

  // Whether the item's background is painted; font and border are set in
  // every case.
  virtual bool GetItemLook(bool active, bool enabled, uint32_t state, TFontParams& font, uint32_t& border);
  virtual void DrawItem(bool active, bool enabled, uint32_t state, uint32_t above, uint32_t below,
                        TDrawSurfaceEx* surface, const TRect& rect);
  // 0 without a frame.
  int32_t ItemHeight(TDrawFrame* frame);

  TColorStyles* Styles;
  int32_t MarginLeft, MarginTop, MarginRight, MarginBottom;
  uint32_t TextColor;

 protected:
  void Dispose() override;
};

using TListThemeFactory = TListTheme* (*)(TColorStyles* styles);
extern TListThemeFactory ListThemeFactory;

// The theme cached in the style section "list", made on first request.
// Borrowed: the section's cache owns it.
TListTheme* GetListTheme(TControlStyles* styles);

class TFrameBevel : public TFrameControl {
 public:
  explicit TFrameBevel(TDrawFrame* frame);

  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void Resized() override;
  void ChildAdded(TFrameControl* child) override;
  bool HitTest(int32_t x, int32_t y) override;

  virtual int32_t GetBorder() = 0;
  virtual void SetBorder(int32_t border) = 0;
  virtual TRect GetContentRect(TSize size) = 0;
  // The bevel's size for a content of that size, and where the content
  // sits in it.
  virtual TSize GetSizeForContent(TSize content, TPoint& offset) = 0;
  virtual void SetOption1(uint8_t value) { Options[1] = value; }
  virtual void SetOption2(uint8_t value) { Options[0] = value; }
  virtual TRect GetFrameRect() = 0;

  void SetAutoSize(bool on);
  void SetFollowMoves(bool on) { FollowMoves = on; }

  TFrameControl* Framed;
  uint8_t AutoSize;
  uint8_t FollowMoves;
  int32_t Nesting;
  uint8_t MouseTransparent;
  uint8_t Busy;
  uint8_t Options[2];
  uint8_t Updating;

 private:
  void PlaceFramed();
};

class TDefFrameBevel : public TFrameBevel {
 public:
  using TFrameBevel::TFrameBevel;

  int32_t GetBorder() override { return Border; }
  void SetBorder(int32_t border) override { Border = border; }
  TRect GetContentRect(TSize size) override { return {0, 0, size.cx, size.cy}; }
  TSize GetSizeForContent(TSize content, TPoint& offset) override {
    offset = {0, 0};
    return content;
  }
  TRect GetFrameRect() override { return {0, 0, Width, Height}; }

  int32_t Border;
};

using TBevelFactory = TFrameBevel* (*)(TDrawFrame* frame);
extern TBevelFactory BevelFactory;

}  // namespace cv
