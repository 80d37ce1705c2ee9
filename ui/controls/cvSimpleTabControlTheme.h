// The theme every tab control uses: sizes from the styles' default font
// and a few fixed pixel sizes, and the band, tabs and arrows drawn as small
// bitmaps in the 3D colours of the control styles. Its class goes into the
// tab control's theme hook at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "ui/controls/cvThemedTabControl.h"

namespace cv {

class TSimpleTabControlTheme : public TFrameTabControlTheme {
 public:
  static constexpr int32_t kCaptionInsetX = 7;
  static constexpr int32_t kCaptionInsetY = 2;
  static constexpr int32_t kBandExtra = 2;
  static constexpr int32_t kPageInsetSide = 6;
  static constexpr int32_t kPageInsetBand = 4;
  static constexpr int32_t kBandAllowance = 22;
  static constexpr int32_t kDefaultTabHeight = 22;
  static constexpr int32_t kSelectedRaise = 2;
  static constexpr int32_t kTextHeightExtra = 4;

  int32_t GetDefaultAlignment(TFrameTabControl* control) override;
  int32_t GetSecondOption() override;
  void GetFont(TFontParams& font) override;
  int32_t GetRepeatInterval() override;
  int32_t GetTabHeight(TDrawFrame* frame) override;
  TRect GetCaptionRect(int32_t w, int32_t h) override;
  void GetCaptionOffset(int32_t flags, int32_t& dx, int32_t& dy) override;
  void GetPageRect(TRect& rect, int32_t w, int32_t h, int32_t position) override;
  void GetArrowRect(TRect& rect, TDrawFrame* frame, int32_t w, int32_t h, int32_t index, int32_t position) override;
  int32_t GetBandRect(TRect& rect, TDrawFrame* frame, int32_t w, int32_t h, bool withArrows,
                      int32_t position) override;
  int32_t GetTabWidth(int32_t textWidth) override;
  std::u16string GetStateName(int32_t flags, int32_t position) override;
  TImage* MakeBandPicture(const std::u16string& state, int32_t top, int32_t w, int32_t h) override;
  TImage* MakeArrowPicture(const std::u16string& state, int32_t index, int32_t w, int32_t h) override;
  TImage* MakeTabPicture(const std::u16string& state, uint8_t shape, uint8_t edgeFlags, int32_t w, int32_t h,
                         TPoint& position) override;
  TRefObject* GetEighteenthObject() override;
};

}  // namespace cv
