// The text object of a slide: lines of text with macros for facts of the
// show and of the slide's main picture, shown from a "Text: " picture that
// the slide host renders at a scale fitting the largest size the text
// reaches on screen; tinted by the colour of the mouse state, with a drop
// shadow by default and hit only over its line rectangles.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvByteString.h"
#include "show/cvOrvTextParams.h"
#include "slides/cvOrvObjects4Image.h"
#include "text/cvTextImage.h"

namespace cv {

class TExif;
class TIPTCData;
class TMTParser;
class TStringList;
class TTextBitmapStore;

namespace cvOrvObjects4 {

using cv::BoundTextRasterScale;
// The 1-pixel raster margin on each side of a text picture.
inline constexpr float kTextRasterMargin = 1;

class TOrvText : public TOrvImage {
 public:
  TOrvText(TOrvObject* parent, TOrvObjectProps* props);

  TTextBitmapStore* measuringStore;
  TTextParams applied;
  TStringList* lines;
  TStringList* expandedLines;
  TMTParser* macros;
  TExif* exif;
  TIPTCData* iptc;
  bool textChanged;
  bool isComment;
  TFColor textColor, hoverColor, clickColor;
  TFColor displayColors[3];
  std::u16string fontName;
  uint8_t style;
  uint8_t alignment;
  int32_t lineSpacing;
  uint8_t colorState;
  bool rasterized;
  TFloatPoint naturalSize;
  TFloatRect textBounds;
  TFloatPoint rasterOffset;
  TFloatPoint pictureOrigin;
  float rasterScale;
  float lineHeight;
  TByteString textBytes;
  std::u16string rasterizedGUID;
  double objectTime;
  // The button whose caption this text is; nil for an ordinary text.
  TOrvImage* captionOf;
  // The "Text: " name of the held picture.
  std::u16string pictureName;
  // The name of the measuring store's text.
  std::u16string measuringName;
  // The main picture whose EXIF and IPTC fields the readers hold, so that
  // one file is read once per text.
  std::u16string metadataName;
  bool metadataRead;

  void RebuildTextPicture();
  // Takes a picture made for a "Text: " name; the text's reference.
  void SetTextPicture(TImage* newPicture, const std::u16string& name);
  void MarkTextChanged();
  void ResolveMacro(TMTParser* parser, const std::u16string& macro, std::u16string& value);

  void SetFontName(const std::u16string& value);
  void SetStyle(uint8_t value);
  void SetAlignment(uint8_t value);
  void SetLineSpacing(int32_t value);
  void SetRasterized(bool value);
  void SetColorState(uint8_t value);
  void SetTextColor(int32_t which, TFColor value);
  void SetIsComment(bool value);

  // The parameters from the object's settings, its colour and expanded
  // lines.
  void ApplyParameters();
  // Re-makes the measuring store when its name changed; the natural size.
  void ComputeNaturalSize();
  TFloatPoint MeasureNaturalSize();
  void ComputeRasterOffset();
  // The raster scale for the required size, halved while too large.
  double ComputeRasterScale();

  TImageKind ImageKind() const override { return ik_Text; }
  double ShadowLineHeight() override;
  std::u16string ShadowPictureName() const override { return rasterized ? imageName : pictureName; }
  void EnsurePicture() override;
  double GetDrawOpacity() override;
  void GetDrawParams(TPictureParams& params, T3DDrawer* drawer) override;
  void UpdateGeometry(bool recurse) override;
  void DrawContent(T3DDrawer* drawer) override;
  TSysBitmap* GetImage() override { return nullptr; }
  void LoadFromNode(TOrvObjectProps* props, bool reload) override;
  void Load(TOrvObjectProps* props, bool reload) override;
  void SetTime(double t, bool recurse) override;
  void InitDefaults() override;
  bool ScreenToLocal(TFloatPoint screen, float& x, float& y) override;
  void RequiredSizeChanged() override { MarkTextChanged(); }

 protected:
  void Dispose() override;

 private:
  void ReadMainPictureMetadata();
  void ExpandLines();
  void CancelTasks();
};

}  // namespace cvOrvObjects4
}  // namespace cv
