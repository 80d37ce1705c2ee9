// The image object of a slide: one picture of the show, the frames of an
// animated picture laid out as a grid, the mask form of a picture or an
// effect buffer that a transition fills; cropped to an aspect with a solid
// border, colour-corrected from the picture's profile, graded between
// keyframes, with a drop shadow made from the picture. The text and button
// objects derive from it.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/ImageAnimation.h"
#include "slides/cvOrvObjects4.h"

namespace cv {

class TImageTask;

// The picture of the file accessor shares the class name.
namespace cvOrvObjects4 {

class TOrvText;

inline constexpr int32_t kNoImageIndex = int32_t(0x80000001u);
inline constexpr char16_t kGifExtension[] = u".gif";
inline constexpr char16_t kGifAtlasExtension[] = u".gif|framesatlas";
inline constexpr char16_t kMaskNamePrefix[] = u"Mask: ";
inline constexpr char16_t kSlideEffectBufferPrefix[] = u"SlideEffectBuffer:";
inline constexpr char16_t kEffectResourceNamePrefix[] = u"EffectResource:";
inline constexpr float kDefaultMipLodBias = -0.5f;
// An atlas has at most this many columns and rows; a project's count
// outside 1..kMaxAnimationGrid is taken as 1.
inline constexpr int32_t kMaxAnimationGrid = 1024;

// Which of the picture kinds an object is, where the image treats them
// differently (tint, shadow source and size).
enum TImageKind : uint8_t { ik_Image, ik_Text, ik_Button };

class TOrvImage : public TOrvObject {
 public:
  TOrvImage(TOrvObject* parent, TOrvObjectProps* props);

  effects::TShadow* shadow;
  bool pictureChanged;
  uint8_t effectBuffer;
  bool maskMode;
  bool antialiased;
  TFilteringMode filtering;
  int32_t mipLevel;
  float mipLodBias;
  int32_t drawnFrame;
  int32_t imageIndex;
  TFloatRect shadowSourceRect;
  int32_t preparedMipLevel;
  // 32 x 1024 cube from the picture's profile to the output profile; owned.
  TSysBitmap* colorLookup;
  std::u16string imageName;
  TImage* picture;
  TImage* previousPicture;
  TImageAnimationParams animation;
  // The border as drawn: its display colour, offset and the content size
  // with it.
  uint32_t borderDisplayColor;
  TFloatPoint borderOffset;
  TFloatPoint contentSize;
  // The shadow task handed to the image-task worker, while it runs.
  bool shadowQueued;
  // The size placed and fitted by the geometry (the content with its
  // border, or one cell of an animation).
  TFloatPoint ownSize;
  // The task key and the host, kept from the last time the object reached
  // its slide: a disposed object has left its tree already.
  std::u16string taskKey;
  TOrvSlideHost* taskHost;

  virtual void GetDrawParams(TPictureParams& params, T3DDrawer* drawer);
  virtual void EnsurePicture();
  virtual double GetDrawOpacity();
  virtual TImageKind ImageKind() const { return ik_Image; }
  // A button takes its first child text as its caption: it registers the
  // caption and answers the caption's colour. False for other kinds.
  virtual bool AcceptCaption(TOrvText* caption, TFColor& color) { return false; }

  void SetAntialiased(bool value);
  void SetFiltering(TFilteringMode value);
  void SetMipLodBias(float value);
  void SetImageName(const std::u16string& value);
  void SetMaskMode(bool value);
  void SetBorderParams(const TBorderParams& value);
  void SetAnimationParams(const TImageAnimationParams& value);

  // The name under which the picture is asked from the accessor.
  std::u16string PictureRequestName();
  // The cell of the animation at the props' last evaluated time.
  int32_t CurrentFrame();
  void ComputeBorderGeometry();
  void UpdateShadow();
  // The completion of a queued shadow: the new shadow replaces the old.
  void TakeShadow(effects::TShadow* made);

  bool NeedsRedraw() override;
  void UpdateGeometry(bool recurse) override;
  void DrawContent(T3DDrawer* drawer) override;
  TSysBitmap* GetImage() override;
  void LoadFromNode(TOrvObjectProps* props, bool reload) override;
  void InitDefaults() override;
  TFloatPoint GetContentSize() override;
  TFloatPoint GetOwnSize() override { return ownSize; }
  void PrepareTextures(T3DScreen* screen) override;
  void CommitDrawnState(bool recurse) override;

  // The key of the object's tasks on the image-task worker: the GUID text
  // and the slide's instance, so that one slide alive twice keeps its
  // tasks apart.
  std::u16string TaskKey();

 protected:
  void Dispose() override;
  // Moves the picture to the previous-picture slot.
  void RetirePicture();
  // The picture's own size, 0 x 0 without.
  TSize PictureSize();
  void ReleaseColorLookup();
  void BuildColorLookup();
  void SetSize(float w, float h);
  // The host of the object's slide; nil while the object has no slide.
  TOrvSlideHost* GetHostOrNil();
  // The text's line height at its raster scale for the shadow's size.
  virtual double ShadowLineHeight();
  // The name the held picture was opened by, which a picture shadow reads
  // its alpha from.
  virtual std::u16string ShadowPictureName() const { return imageName; }
  // The mip level for the required display size.
  void ChooseMipLevelForSize();
};

// The cell of an animation at t ms after its start: cells walked by their
// delays, count of them used, cycling for ever or repeatCount times and
// then holding the last. Delays that sum to 0 or less show cell 0.
int32_t AnimationFrameAt(const TImageAnimationParams& animation, double t);

}  // namespace cvOrvObjects4
}  // namespace cv
