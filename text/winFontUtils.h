// The text service on GDI, and the routines that every GDI-facing part of
// the text subsystem shares: the screen's DPI, LOGFONTs from and to font
// parameters, font handles, metrics of fonts and character ranges, and the
// colours of a font on a DC. Each routine that needs a DC takes the
// screen's for itself, so all of them may run on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "text/cvTextServices.h"
#include "winport/gdi32/gdi32_text.h"

namespace cv {

void GetScreenDpi(int32_t& x, int32_t& y);
// False, leaving logFont untouched, when the face has 32 or more characters.
bool FontParamsToLogFont(LOGFONTW& logFont, int32_t dpi, const std::u16string& face, float size, TFontStyles style);
// A face of 32 or more characters is an assertion.
HFONT CreateFontHandle(const std::u16string& face, int32_t dpi, float size, TFontStyles style);
// At the screen's vertical DPI. The caller selects it into a DC, selects
// the previous font back when done and deletes it.
HFONT CreateFontFromParams(const TFontParams& params);
// A font selected on a DC for one scope: selected back and deleted when the
// scope ends, also when it unwinds. Without a DC the scope takes a screen
// DC of its own and releases it. The font is made before a DC is taken, so
// a face that CreateFontFromParams refuses leaves nothing behind.
class TSelectedFont {
 public:
  TSelectedFont(HDC dc, HFONT font);
  TSelectedFont(HDC dc, const TFontParams& params) : TSelectedFont(dc, CreateFontFromParams(params)) {}
  explicit TSelectedFont(HFONT font) : TSelectedFont(nullptr, font) {}
  explicit TSelectedFont(const TFontParams& params) : TSelectedFont(nullptr, CreateFontFromParams(params)) {}
  ~TSelectedFont();
  TSelectedFont(const TSelectedFont&) = delete;
  TSelectedFont& operator=(const TSelectedFont&) = delete;

  HDC DC() const { return dc_; }

 private:
  bool ownsDc_;
  HDC dc_;
  HFONT font_;
  HGDIOBJ previous_;
};

// Sets Name, Size and Style only.
void LogFontToFontParams(const LOGFONTA& logFont, int32_t dpi, TFontParams& params);
// The system's message font and button colours, not transparent.
void GetDefaultGuiFont(TFontParams& params);
// All zero when the DC cannot tell.
ABC GetCharAbc(HDC dc, char16_t c);
void GetDcFontMetrics(TFontMetrics& metrics, HDC dc);
void GetFontParamsMetrics(TFontMetrics& metrics, const TFontParams& params);
// The width of count characters from the 1-based start, grown by the
// overhangs of the first and last character, which are returned (0 or
// negative). Start < 1 or count < 1 give 0.
int32_t MeasureTextRange(HDC dc, const std::u16string& text, int32_t start, int32_t count, int32_t& leftOverhang,
                         int32_t& rightOverhang);
void GetTextRangeMetrics(TTextRangeMetrics& metrics, HDC dc, const std::u16string& text, int32_t start,
                         int32_t count);
void GetParamsRangeMetrics(TTextRangeMetrics& metrics, const TFontParams& params, const std::u16string& text,
                           int32_t start, int32_t count);
void ApplyFontColors(HDC dc, const TFontParams& params);

class TWinFontUtils : public TFontUtils {
 public:
  void GetDefaultFont(TFontParams& params) override;
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& params) override;
  void GetUnderlineMetrics(const TFontParams& params, int32_t& position, int32_t& size) override;
  int32_t MeasureTextEx(const TFontParams& params, const std::u16string& text, int32_t start, int32_t count,
                        int32_t& leftOverhang, int32_t& rightOverhang) override;
  // The characters drawn on a bitmap that covers their paint bounds: 24
  // bits on the background colour, or, when transparent, 32 bits whose
  // alpha is recovered from the drawing on the background.
  TImage* RenderText(const TFontParams& params, const std::u16string& text, int32_t start, int32_t count,
                     TPoint& offset) override;
};

}  // namespace cv
