// What the text tests share: a screen DC with the font of some parameters
// selected, given back and deleted at the end of the scope.
#pragma once

#include "text/winFontUtils.h"
#include "winport/user32/user32_dc.h"

namespace cv::testing {

class SelectedScreenFont {
 public:
  explicit SelectedScreenFont(const TFontParams& params) : dc(GetDC(nullptr)), font(CreateFontFromParams(params)) {
    previous = SelectObject(dc, font);
  }
  ~SelectedScreenFont() {
    SelectObject(dc, previous);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
  }
  SelectedScreenFont(const SelectedScreenFont&) = delete;
  SelectedScreenFont& operator=(const SelectedScreenFont&) = delete;

  HDC dc;
  HFONT font;
  HGDIOBJ previous;
};

}  // namespace cv::testing
