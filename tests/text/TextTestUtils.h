// What the text tests share: a screen DC with the font of some parameters
// selected, given back and deleted at the end of the scope; the check that
// an element without characters reports no extents.
#pragma once

#include <gtest/gtest.h>

#include "text/cvTextElement.h"
#include "text/winFontUtils.h"
#include "winport/user32/user32_dc.h"

namespace cv::testing {

class SelectedScreenFont : public TSelectedFont {
 public:
  explicit SelectedScreenFont(const TFontParams& params) : TSelectedFont(params), dc(DC()) {}

  HDC dc;
};

// Four zeros, whatever the record held before.
inline void ExpectNoExtents(TTextElement& element) {
  TTextExtents extents{1, 2, 3, 4};
  element.GetExtents(extents);
  EXPECT_EQ(extents.InkLeft, 0);
  EXPECT_EQ(extents.InkWidth, 0);
  EXPECT_EQ(extents.RightGap, 0);
  EXPECT_EQ(extents.Width, 0);
}

}  // namespace cv::testing
