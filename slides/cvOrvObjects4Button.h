// The button object of a slide: a picture generated from a button theme at
// the width its caption needs, in the state of the mouse (normal, hover,
// pressed) and tinted; asked for as a "Button: " pseudo file. Its first
// child text is its caption, coloured by the theme. The unit puts its
// factory in front of the object factory hook while it starts.
#pragma once

#include <cstdint>
#include <string>

#include "effects/ButtonGenerator2.h"
#include "slides/cvOrvObjects4Image.h"

namespace cv::cvOrvObjects4 {

class TOrvButton : public TOrvImage {
 public:
  TOrvButton(TOrvObject* parent, TOrvObjectProps* props);

  bool pictureOutOfDate;
  std::u16string theme;
  // Of the generated picture, in pixels; buttonHeight is the theme's H0.
  int32_t buttonWidth;
  int32_t buttonHeight;
  // By state, kept after texture preparation; one reference each.
  TImage* statePictures[effects::kButtonStateCount];
  uint8_t state;
  float buttonOpacity;
  // Kept; the caption's opacity follows its own keyframes and the button's.
  float textOpacity;
  // Percent of the height: space added to the caption's width, and the
  // least width.
  float offsetX;
  float minWidth;
  int32_t hue, saturation, lightness;
  // Registered by the caption itself; not owned.
  TOrvText* caption;
  // A theme file was read, so its producer can draw the button.
  bool themeLoaded;
  TFColor themeTextColor;

  void SetTheme(const std::u16string& name);
  // Called by the slide's hit test.
  void SetState(uint8_t value);
  void SetButtonOpacity(float value);
  void SetTextOpacity(float value);
  void SetOffsetX(float value);
  void SetMinWidth(float value);
  void SetHue(int32_t value);
  void SetSaturation(int32_t value);
  void SetLightness(int32_t value);
  // 100 minus the percent becomes the scale of the caption's keyframe.
  void SetCaptionMargin(float percent);
  // The width from the caption's aspect (natural width / height).
  void UpdateWidth(double aspect);

  TImageKind ImageKind() const override { return ik_Button; }
  bool AcceptCaption(TOrvText* text, TFColor& color) override;
  void EnsurePicture() override;
  double GetDrawOpacity() override;
  void UpdateGeometry(bool recurse) override;
  void LoadFromNode(TOrvObjectProps* props, bool reload) override;
  void InitDefaults() override;
  void PrepareTextures(T3DScreen* screen) override;

 protected:
  void Dispose() override;

 private:
  void ApplyTheme();
  TStream* OpenTheme(TOrvSlideHost* host, const std::u16string& name);
  double CaptionAspect();
};

// Buttons; every other type goes to the factory this one replaced.
TOrvObject* CreateButtonByType(TOrvObjectType type, TOrvObject* parent, TOrvObjectProps* props);

}  // namespace cv::cvOrvObjects4
