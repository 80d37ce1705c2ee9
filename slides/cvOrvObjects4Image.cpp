/*
 * Loads, sizes, shadows and draws a slide's picture, still or animated from a grid of cells.
 * LoadFromNode feeds the setters, which raise change flags and retire the picture when its request
 * name may differ. UpdateGeometry then opens the picture, chooses a mip level and brings the
 * shadow up to date, in that order, before the base class does its part. A replacement shadow can
 * be rendered by the host's worker and comes back through TakeShadow, so Dispose cancels tasks
 * under the object's key. DrawContent puts down shadow, frame and picture; NeedsRedraw compares
 * the current cell with the one last committed.
 */
#include "slides/cvOrvObjects4Image.h"

#include <algorithm>
#include <cmath>

#include "core/cvIni.h"
#include "core/cvUtils.h"
#include "imaging/CustomNavBar.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvColorProfile.h"
#include "imaging/cvImage.h"
#include "render3d/Dev3DApp2.h"
#include "show/ColorGradeGenerator.h"
#include "show/cvOrvFileAccessor2.h"
#include "show/cvOrvLoader2.h"
#include "imaging/SysImage.h"
#include "text/cvCompoundBitmap.h"
#include "text/cvOrvTextThread.h"

namespace cv::cvOrvObjects4 {

namespace {

constexpr float kDefaultBorderWidth = 1.5f;
constexpr uint32_t kDefaultBorderColor = 0xFFFFFFFFu;
constexpr double kShadowFactorDivisor = 400.0;
constexpr double kTextShadowFactor = 1.1;
constexpr int32_t kMaxMipLevel = 16;

// Ignores case for the letters A to Z alone, so "bilinear" matches "Bilinear"; other characters
// must be identical.
bool SameWord(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

TFilteringMode ParseFiltering(const std::u16string& text) {
  if (SameWord(text, u"Nearest")) return fm_Nearest;
  if (SameWord(text, u"Bilinear")) return fm_Bilinear;
  // An empty or unknown word counts as the default.
  return fm_Default;
}

// A count of cells from a project, kept where a grid can hold it.
int32_t BoundGrid(int32_t value) { return value >= 1 && value <= kMaxAnimationGrid ? value : 1; }

// The shadow an image asks of the worker: what the render needs, held by
// the task.
class TShadowRequest : public TRefObject {
 public:
  TImage* picture;
  effects::TShadowParams params;
  float factor;
  TFileAccessor* accessor;

 protected:
  void Dispose() override {
    // Gives back the references UpdateShadow took for the request.
    cv::Free(picture);
    cv::Free(accessor);
    TRefObject::Dispose();
  }
};

// Uses the task and its request, not the TOrvImage, so the object's fields may change while the
// shadow is rendered. A task without a request ends with no result.
void RenderShadowTask(void*, TImageTask* task) {
  auto* request = static_cast<TShadowRequest*>(task->Result2);
  if (!request) return;
  task->Result1 = effects::CreatePictureShadow(request->picture, task->Text, request->params, request->factor,
                                              request->accessor);
}

void CompleteShadowTask(void* data, TImageTask* task) {
  auto* image = static_cast<TOrvImage*>(data);
  // The exchange takes the shadow out of the task, so the image becomes its owner and the task
  // cannot release it too.
  auto* made = static_cast<effects::TShadow*>(std::exchange(task->Result1, nullptr));
  image->TakeShadow(made);
}

}  // namespace

// Finds the cell shown at time t by adding up delays. With delays 100 and 50, three frames and a 2
// by 2 grid, the cells last 100, 50 and 50, a cycle of 200. At 450 the third cycle is running,
// within is 50 and the result is cell 0; at 400 the second cycle is just ending and the result is
// cell 2. With RepeatCount 2, time 450 stays on cell 2.
int32_t AnimationFrameAt(const TImageAnimationParams& animation, double t) {
  // Multiplied in 64 bits, so a large grid cannot overflow before the count is limited to its
  // cells.
  const int64_t cells = int64_t(animation.Columns) * animation.Rows;
  const int32_t count = int32_t(std::min<int64_t>(animation.FrameCount, cells));
  if (count <= 0 || animation.Delays.empty()) return 0;
  // Written so that NaN, like a time before the start, becomes 0.
  if (!(t > 0)) t = 0;
  // The delay of a cell the list does not reach is the list's last.
  auto delay = [&](int32_t cell) {
    const size_t i = std::min<size_t>(size_t(cell), animation.Delays.size() - 1);
    return double(animation.Delays[i]);
  };
  double cycle = 0;
  for (int32_t i = 0; i < count; ++i) cycle += delay(i);
  // Without a positive length there is nothing to divide by below, so the first cell stays.
  if (!(cycle > 0)) return 0;
  double within = t;
  if (t > cycle) {
    // Cycles ended at t, counted from 1; a time exactly at a cycle's end
    // still belongs to that cycle.
    const double full = std::ceil(t / cycle);
    // A RepeatCount of 0 or less repeats without end; otherwise the last cell stays once the
    // repeats are used up.
    if (animation.RepeatCount > 0 && full > animation.RepeatCount) return count - 1;
    within = t - (full - 1) * cycle;
  }
  double end = 0;
  for (int32_t i = 0; i < count; ++i) {
    end += delay(i);
    if (within <= end) return i;
  }
  // Reached if rounding puts within slightly past the last sum.
  return count - 1;
}

TOrvImage::TOrvImage(TOrvObject* parentObject, TOrvObjectProps* objectProps) : TOrvObject(parentObject, objectProps) {
  TOrvImage::InitDefaults();
}

void TOrvImage::InitDefaults() {
  TOrvObject::InitDefaults();
  antialiased = true;
  filtering = fm_Default;
  border = DefaultBorderParams;
  animation = TImageAnimationParams{};
  mipLodBias = kDefaultMipLodBias;
  imageIndex = kNoImageIndex;
  // No level has been prepared yet; PrepareTextures stores one of 0 or more.
  preparedMipLevel = -1;
}

void TOrvImage::Dispose() {
  // Called for its side effect: it refreshes taskKey and taskHost if the object still hangs under
  // a slide, and otherwise leaves the last known values for the cancel below.
  TaskKey();
  if (taskHost && taskHost->imageTasks) CancelImageTask(taskHost->imageTasks, taskKey);
  ReleaseAndNil(picture);
  ReleaseAndNil(previousPicture);
  ReleaseAndNil(shadow);
  ReleaseColorLookup();
  TOrvObject::Dispose();
}

// Walks up to the root. The result is null if the root is not a slide or the slide has no host, so
// callers have to test it.
TOrvSlideHost* TOrvImage::GetHostOrNil() {
  TOrvObject* root = this;
  while (root->parent) root = root->parent;
  auto* slide = dynamic_cast<TOrvSlide*>(root);
  return slide ? slide->host : nullptr;
}

std::u16string TOrvImage::TaskKey() {
  TOrvObject* root = this;
  while (root->parent) root = root->parent;
  if (auto* slide = dynamic_cast<TOrvSlide*>(root); slide && props) {
    // The slide's instance number keeps tasks of the same object in two instances of a slide
    // apart.
    taskKey = GetGUIDText() + u"#" + IntToDecStr(slide->instance);
    taskHost = slide->host;
  }
  return taskKey;
}

void TOrvImage::SetSize(float w, float h) {
  // Width and height are reset just when the own size changes, so a repeated call leaves them as
  // they are.
  if (ownSize.X == w && ownSize.Y == h) return;
  ownSize = {w, h};
  width = w;
  height = h;
  changedB = 1;
}

TSize TOrvImage::PictureSize() { return picture ? picture->Params.Size : TSize{0, 0}; }

// Holds the old picture until EnsurePicture has tried to open the next one. A second change before
// that finds no picture and leaves the one already held.
void TOrvImage::RetirePicture() {
  if (!picture) return;
  ReleaseAndNil(previousPicture);
  previousPicture = std::exchange(picture, nullptr);
}

void TOrvImage::SetAntialiased(bool value) {
  if (antialiased == value) return;
  antialiased = value;
  changedA = 1;
}

void TOrvImage::SetFiltering(TFilteringMode value) {
  if (filtering == value) return;
  filtering = value;
  changedA = 1;
}

void TOrvImage::SetMipLodBias(float value) {
  if (mipLodBias == value) return;
  mipLodBias = value;
  changedA = 1;
}

void TOrvImage::SetImageName(const std::u16string& value) {
  if (imageName == value) return;
  imageName = value;
  // The name goes into the request, so the present picture no longer fits; EnsurePicture opens
  // another since picture is now null.
  RetirePicture();
  changedA = 1;
}

void TOrvImage::SetMaskMode(bool value) {
  if (maskMode == value) return;
  maskMode = value;
  RetirePicture();
  changedA = 1;
}

void TOrvImage::SetBorderParams(const TBorderParams& value) {
  if (TBorderParams::Equals(border, value)) return;
  border = value;
  ComputeBorderGeometry();
  changedA = 1;
}

void TOrvImage::SetAnimationParams(const TImageAnimationParams& value) {
  if (SameImageAnimationParams(animation, value)) return;
  // Switching animation can change the requested file, see PictureRequestName, while other
  // animation values are applied to the same picture.
  const bool switched = animation.Enabled != value.Enabled;
  animation = value;
  if (switched && picture) RetirePicture();
  ComputeBorderGeometry();
  changedA = 1;
}

void TOrvImage::LoadFromNode(TOrvObjectProps* p, bool reload) {
  SetAntialiased(GetBool(p->FindNodeItem(u"Antialiased"), true));
  SetFiltering(ParseFiltering(GetValue(p->FindNodeItem(u"Filtering"))));
  SetImageName(GetValue(p->FindNodeItem(u"ImageName")));
  SetMipLodBias(float(GetFloat(p->FindNodeItem(u"MipLodBias"), 0)));
  // Keeps the low eight bits, so 256 counts as 0. A value other than 0 makes the object show an
  // effect buffer in place of an image file.
  effectBuffer = uint8_t(GetInteger(p->FindNodeItem(u"ReplaceWithEffectBuffer"), 0) & 0xFF);

  TBorderParams b = DefaultBorderParams;
  b.BorderEnabled = GetBool(p->FindNodeItem(u"EnableBorder"), false);
  b.CropEnabled = GetBool(p->FindNodeItem(u"EnableCrop"), false);
  b.AspectEnabled = GetBool(p->FindNodeItem(u"EnableAspect"), false);
  b.BorderWidth = float(GetFloat(p->FindNodeItem(u"BorderWidth"), kDefaultBorderWidth));
  b.BorderColor = IniValueToColor(p->FindNodeItem(u"BorderColor"), kDefaultBorderColor);
  TFloatRect crop = IniValueToRectF(p->FindNodeItem(u"CropRect"), TFloatRect{0, 0, 0, 0});
  b.CropLeft = crop.Left;
  b.CropTop = crop.Top;
  b.CropRight = crop.Right;
  b.CropBottom = crop.Bottom;
  b.Aspect = float(GetFloat(p->FindNodeItem(u"Aspect"), 0));
  b.Zoom = kFullBorderZoom;
  b.OffsetX = b.OffsetY = 0;
  SetBorderParams(b);
  drawBorder = b;
  borderDisplayColor = b.BorderColor;
  // The frame is drawn in a bare colour, so that colour is converted to the output profile here.
  // Alpha passes unchanged, and border keeps the unconverted colour.
  if (b.BorderEnabled && ShowColorManagementActive()) {
    TOrvSlideHost* host = GetHostOrNil();
    const TFColorA c = Color32ToFColorA(b.BorderColor);
    TFColor shown{};
    TColorProfile::TransformColor(host ? host->outputProfile : nullptr, shown, TFColor{c.B, c.G, c.R});
    borderDisplayColor = FColorAToColor32(TFColorA{shown.B, shown.G, shown.R, c.A});
  }

  TImageAnimationParams a;
  a.Enabled = GetBool(p->FindNodeItem(u"AnimEnable"), false);
  a.Columns = BoundGrid(GetInteger(p->FindNodeItem(u"AnimColumns"), 1));
  a.Rows = BoundGrid(GetInteger(p->FindNodeItem(u"AnimRows"), 1));
  a.RepeatCount = GetInteger(p->FindNodeItem(u"AnimRepCount"), 0);
  a.Offset = GetFloat(p->FindNodeItem(u"AnimOffset"), 0);
  // The grid was bounded to at least 1 by 1 above, so the upper end is not below the lower one, as
  // clamp requires. A 4 by 3 grid with a count of 20 gets 12.
  a.FrameCount = std::clamp(GetInteger(p->FindNodeItem(u"AnimCount"), 0), 0, a.Columns * a.Rows);
  TIniItem* delays = p->FindNodeItem(u"AnimInterval");
  ParseAnimationDelays(delays ? delays->ValueBytes() : TByteString(), a);
  SetAnimationParams(a);
  imageIndex = GetInteger(p->FindNodeItem(u"ImageIndex"), kNoImageIndex);
  SetMaskMode(GetBool(p->FindNodeItem(u"RestoreAlpha"), false));

  TOrvObject::LoadFromNode(p, reload);
  // A picture that survived the setters makes EnsurePicture return early, so its aspect has to be
  // applied to the loaded properties here.
  if (picture) {
    const TSize size = PictureSize();
    p->ApplyAspect(size.cx, size.cy);
  }
}

// An image file is asked for by name, with a prefix in mask mode and the atlas extension in place
// of the GIF one when animated. An effect buffer is asked for by number and screen size: buffer 2
// on a 1920 by 1080 screen gives the prefix and "2, 1920, 1080".
std::u16string TOrvImage::PictureRequestName() {
  if (effectBuffer == 0) {
    std::u16string name = maskMode ? kMaskNamePrefix + imageName : imageName;
    const size_t dot = name.rfind(u'.');
    if (animation.Enabled && dot != std::u16string::npos && name.compare(dot, std::u16string::npos, kGifExtension) == 0)
      name = name.substr(0, dot) + kGifAtlasExtension;
    return name;
  }
  TOrvSlideHost* host = GetHostOrNil();
  const TSize screen = host ? host->screenSize : TSize{0, 0};
  // Overwrites the name from the node, which a later load compares against.
  imageName = IntToDecStr(screen.cx) + u", " + IntToDecStr(screen.cy);
  TOrvObject* root = this;
  while (root->parent) root = root->parent;
  auto* slide = dynamic_cast<TOrvSlide*>(root);
  const bool slideMade = slide && slide->transitionLayer && !slide->alwaysUpdate;
  return (slideMade ? kSlideEffectBufferPrefix : kEffectResourceNamePrefix) + IntToDecStr(effectBuffer) + u", " +
         imageName;
}

void TOrvImage::ReleaseColorLookup() { ReleaseAndNil(colorLookup); }

// Sends a bitmap of identity colours through the transform, so each cell ends up holding the
// output colour for its input. Without a transform colorLookup stays null. The caller must release
// the old table first, because the assignment at the end does not.
void TOrvImage::BuildColorLookup() {
  if (!picture || effectBuffer != 0 || IsColorManagementOff()) return;
  TOrvSlideHost* host = GetHostOrNil();
  TColorProfile* source = picture->Store ? picture->Store->ColorProfile : nullptr;
  TColorTransform* transform = CreateColorTransform(source, host ? host->outputProfile : nullptr);
  if (!transform) return;
  TSysBitmap* lut = CreateSysBitmap(kColorCubeWidth, kColorCubeHeight, R8G8B8);
  FillIdentityColorLUT(lut);
  transform->TransformBitmap(lut);
  cv::Free(transform);
  colorLookup = lut;
}

void TOrvImage::EnsurePicture() {
  if (picture) return;
  TOrvSlideHost* host = GetHostOrNil();
  const std::u16string name = PictureRequestName();
  TImage* opened = host && host->accessor ? host->accessor->OpenImage(name) : nullptr;
  if (opened) {
    const TSize size = opened->Params.Size;
    props->ApplyAspect(size.cx, size.cy);
  }
  // Released after the opening, so the old picture stays referenced while the new one is fetched.
  ReleaseAndNil(previousPicture);
  ReleaseColorLookup();
  // May be null after a failed opening; the next call then tries again.
  picture = opened;
  if (picture) {
    const TSize size = PictureSize();
    SetSize(float(size.cx), float(size.cy));
    BuildColorLookup();
    // Only a picture made around a compound bitmap places its parts.
    if (auto* wrapper = dynamic_cast<TWrapperBitmapStore*>(picture->Store))
      if (auto* compound = dynamic_cast<TCompoundBitmap*>(wrapper->Bitmap)) compound->PlaceParts();
  }
  ComputeBorderGeometry();
  pictureChanged = true;
}

// Derives own size, content size and border offset from the picture, and does nothing without one.
// If the visible part comes out as 400 by 300 and the border as 6, the still picture measures 412
// by 312.
void TOrvImage::ComputeBorderGeometry() {
  if (!picture) return;
  const TSize size = PictureSize();
  if (!animation.Enabled) {
    border.Zoom = kFullBorderZoom;
    border.OffsetX = border.OffsetY = 0;
    TFloatRect visible{};
    float bw = 0;
    int32_t w = size.cx, h = size.cy;
    if (effectBuffer != 0) {
      // An effect buffer takes its measures from the object's width and height instead of the
      // picture's.
      w = int32_t(std::lround(width));
      h = int32_t(std::lround(height));
    }
    ComputeBorderCropRect(border, w, h, 1.0f, visible, bw);
    contentSize = {RectFWidth(visible) + 2 * bw, RectFHeight(visible) + 2 * bw};
    SetSize(contentSize.X, contentSize.Y);
    borderOffset = {bw, bw};
    shadowSourceRect = visible;
  } else {
    // One cell is the object's size. Whole-number division drops the rest: 1000 pixels in 3
    // columns give 333.
    SetSize(float(size.cx / animation.Columns), float(size.cy / animation.Rows));
    contentSize = ownSize;
    borderOffset = {0, 0};
    visibleRect = {0, 0, float(size.cx), float(size.cy)};
  }
}

int32_t TOrvImage::CurrentFrame() {
  if (!animation.Enabled || (animation.Columns == 1 && animation.Rows == 1) || animation.Delays.empty()) return 0;
  // Offset delays the start: at LastTime 1500 with Offset 500 the animation is at 1000. Times
  // before the start show the first cell.
  return AnimationFrameAt(animation, props->LastTime - animation.Offset);
}

TFloatPoint TOrvImage::GetContentSize() {
  if (effectBuffer != 0) {
    TOrvObject* root = this;
    while (root->parent) root = root->parent;
    TFloatPoint slide = root->GetContainerSize();
    return {std::round(slide.X), std::round(slide.Y)};
  }
  const TSize size = PictureSize();
  return {float(size.cx), float(size.cy)};
}

TSysBitmap* TOrvImage::GetImage() { return colorLookup; }

double TOrvImage::GetDrawOpacity() { return GetOpacity(); }

// The drawer may be null, as it is when PrepareTextures calls; it is just passed on to
// GetColorGrading.
void TOrvImage::GetDrawParams(TPictureParams& params, T3DDrawer* drawer) {
  params = TPictureParams{};
  params.opacity = 100;
  params.tintColor = {255, 255, 255};
  params.softEdges = antialiased && !animation.Enabled;
  params.opacity = float(GetDrawOpacity());
  params.smooth = filtering != fm_Nearest;
  params.premultiplied = 0;
  params.mipLevel = mipLevel;
  params.mipLodBias = mipLodBias;
  params.grid = animation.Enabled;
  params.gridColumns = animation.Enabled ? animation.Columns : 1;
  params.gridRows = animation.Enabled ? animation.Rows : 1;
  params.tint = 1;
  params.tintColor = {255, 255, 255};
  TColorGrading grading{};
  GetColorGrading(grading, drawer);
  params.gradingAmount = grading.fraction;
  params.gradingTable1 = grading.table1;
  params.gradingTable2 = grading.table2;
  params.gradingMode = grading.mode;
}

void TOrvImage::ChooseMipLevelForSize() {
  mipLevel = 0;
  if (animation.Enabled || !picture || !(requiredSize.X > 0) || !(requiredSize.Y > 0)) return;
  TOrvSlideHost* host = GetHostOrNil();
  const double scale = host ? host->pictureScale : kHostPictureScale;
  // The target is in pixels and at least 1: a required width of 300 at scale 1.5 asks for 450. A
  // target too large for an int is not cast and leaves level 0.
  const double tw = std::fmax(1.0, std::nearbyint(requiredSize.X * scale));
  const double th = std::fmax(1.0, std::nearbyint(requiredSize.Y * scale));
  if (tw < 2147483647.0 && th < 2147483647.0)
    mipLevel = std::clamp(ChooseMipLevel(PictureSize(), int32_t(tw), int32_t(th)), 0, kMaxMipLevel);
}

void TOrvImage::UpdateShadow() {
  if (!shadowEnabled || !picture || !(width > 0) || !(height > 0)) return;
  const TImageKind kind = ImageKind();
  const TSize size = PictureSize();
  // Each level halves the sides, so level 2 gives 0.25; the shadow is measured on the reduced
  // picture.
  const double levelScale = std::pow(0.5, mipLevel);
  if (kind == ik_Image && !animation.Enabled) {
    const TFloatRect& r = shadowSourceRect;
    shadowParams.Rect = {float(r.Left * levelScale), float(r.Top * levelScale), float(r.Right * levelScale),
                         float(r.Bottom * levelScale)};
    shadowParams.Margin = {float(borderOffset.X * levelScale), float(borderOffset.Y * levelScale)};
    shadowParams.BackAlpha = uint8_t(border.BorderColor >> 24);
  } else {
    const int32_t columns = animation.Enabled ? animation.Columns : 1, rows = animation.Enabled ? animation.Rows : 1;
    // At level 1 a picture 1000 wide in 4 columns gives a cell of 500 / 4 = 125.
    shadowParams.Rect = {0, 0, float((size.cx >> mipLevel) / columns), float((size.cy >> mipLevel) / rows)};
    shadowParams.Margin = {0, 0};
    shadowParams.BackAlpha = 255;
  }
  shadowParams.FillAlphaFrom = 255;
  shadowParams.FillAlphaTo = 255;
  shadowParams.FillMode = effects::kPlainFillMode;
  shadowParams.MipLevel = mipLevel;
  shadowParams.Animated = animation.Enabled;
  shadowParams.InPlane = !shadow3D ? 0 : 1;
  // An equal shadow is kept unless the picture itself was replaced; the parameters cannot show
  // that, hence pictureChanged.
  if (shadow && shadow->SameParams(shadowParams) && !pictureChanged) {
    shadow->Params.InPlane = shadowParams.InPlane;
    return;
  }
  double factor;
  if (kind == ik_Image) {
    // An image of 800 by 200 at level 1 gives the root of 160000 * 0.25, which is 200, and so a
    // factor of 0.5.
    factor = std::sqrt(double(width) * height * std::pow(0.5, 2.0 * mipLevel)) / kShadowFactorDivisor;
  } else if (kind == ik_Text) {
    factor = ShadowLineHeight() / kShadowFactorDivisor * kTextShadowFactor;
  } else {
    factor = height * levelScale / kShadowFactorDivisor * kTextShadowFactor;
  }
  TOrvSlideHost* host = GetHostOrNil();
  TFileAccessor* accessor = host ? host->accessor : nullptr;
  TImageTaskWorker* worker = host ? host->imageTasks : nullptr;
  // The first shadow is made at once, so there is one to draw. Later ones for an image go to the
  // worker while the old one stays in use; texts and buttons do not wait.
  if (!shadow || !worker || kind != ik_Image) {
    // A shadow made at once replaces a queued shadow of an image; a text
    // queues its picture under the same key, and that request must stay.
    if (worker && kind == ik_Image) CancelImageTask(worker, TaskKey());
    effects::TShadow* made = effects::CreatePictureShadow(picture, ShadowPictureName(), shadowParams, float(factor), accessor);
    ReleaseAndNil(shadow);
    shadow = made;
  } else {
    auto* request = New<TShadowRequest>();
    request->picture = picture;
    // The request needs its own references, because the image may drop the picture before the
    // worker gets to it.
    picture->AddRef();
    request->params = shadowParams;
    request->factor = float(factor);
    request->accessor = accessor;
    if (accessor) accessor->AddRef();
    TOrvSlide* slide = GetSlide();
    QueueImageTask(worker, RenderShadowTask, nullptr, TaskKey(), imageName, effects::TShadowParams::ToKey(shadowParams),
                   0, [&](TImageTask* task) {
                     task->Result2 = request;
                     task->Owner = slide;
                     task->Complete = CompleteShadowTask;
                     task->CompleteData = this;
                   });
  }
  pictureChanged = false;
}

// Read for ik_Text alone; a plain image has no lines to measure.
double TOrvImage::ShadowLineHeight() { return 0; }

// Takes over the reference; null simply removes the old shadow. The flag gets the object redrawn,
// since this can come long after the geometry pass.
void TOrvImage::TakeShadow(effects::TShadow* made) {
  ReleaseAndNil(shadow);
  shadow = made;
  changedA = 1;
}

// The level needs the picture's size and the shadow needs the level, so these steps cannot change
// places.
void TOrvImage::UpdateGeometry(bool recurse) {
  EnsurePicture();
  ChooseMipLevelForSize();
  UpdateShadow();
  TOrvObject::UpdateGeometry(recurse);
}

bool TOrvImage::NeedsRedraw() {
  if (changedA || changedB || CurrentFrame() != drawnFrame) return true;
  return TOrvObject::NeedsRedraw();
}

void TOrvImage::CommitDrawnState(bool recurse) {
  // Has to follow the drawing of this cell: until then NeedsRedraw reports a difference.
  drawnFrame = CurrentFrame();
  TOrvObject::CommitDrawnState(recurse);
}

void TOrvImage::PrepareTextures(T3DScreen* screen) {
  if (!screen || !screen->IsDeviceReady()) return;
  EnsurePicture();
  TRef<T3DDrawer> drawer = TRef<T3DDrawer>::Adopt(New<T3DDrawer>(screen));
  if (picture && width > 0 && height > 0) {
    preparedMipLevel = mipLevel;
    TPictureParams params;
    GetDrawParams(params, nullptr);
    drawer->InvalidateTexture(picture, params);
  }
  UpdateShadow();
  if (shadow) shadow->ReleaseTexture(drawer.Get());
  TOrvObject::PrepareTextures(screen);
}

void TOrvImage::DrawContent(T3DDrawer* drawer) {
  if (!(GetOpacity() > 0) || !picture) return;
  float fx = 1, fy = 1;
  if (!animation.Enabled) {
    // If width is 400 and outerSize.X is 800, fx is 0.5: the axis shrinks by it, and the still
    // picture's shift below is divided by it to match.
    fx = outerSize.X > 0 ? width / outerSize.X : 1;
    fy = outerSize.Y > 0 ? height / outerSize.Y : 1;
  }
  const T3DPoint axisX = ScaleVector3F(plane.AxisX, fx), axisY = ScaleVector3F(plane.AxisY, fy);
  if (shadowEnabled && shadow) {
    // A button's shadow follows its height alone, so a longer caption does not enlarge it.
    shadow->SizeRef = ImageKind() == ik_Button ? 3 * height : std::sqrt(width * height);
    shadow->Draw(drawer, plane.Origin, {-contentX, -contentY}, plane.AxisX, plane.AxisY, shadowDistance,
                 float(shadowAngle), float(shadowOpacity * GetDrawOpacity() / 100), drawShadowColor);
  }
  TPictureParams params;
  GetDrawParams(params, drawer);
  TFloatPoint shift;
  if (!animation.Enabled) {
    params.sourceRect = visibleRect;
    shift = {visibleRect.Left - (contentX + borderOffset.X) / fx, visibleRect.Top - (contentY + borderOffset.Y) / fy};
  } else {
    const int32_t cell = CurrentFrame();
    // Cells count along the rows: cell 5 in 4 columns is column 1, row 1.
    const int32_t column = cell % animation.Columns, row = cell / animation.Columns;
    const TSize size = PictureSize();
    TFloatRect r = AnimationCellRect(size.cx, size.cy, animation.Columns, animation.Rows, column, row);
    // Shifts the cell as if each one had an extra pixel on either side: column 2 gets 5 and row 1
    // gets 3.
    const float dx = float(2 * column + 1), dy = float(2 * row + 1);
    r = {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
    params.sourceRect = r;
    shift = {r.Left - contentX, r.Top - contentY};
  }
  // Comes before the picture, which is drawn over it. An animation has no frame.
  if (border.BorderEnabled && !animation.Enabled)
    drawer->DrawFrame(plane, {-contentX, -contentY}, borderOffset, {width, height}, borderDisplayColor, 8,
                      antialiased);
  drawer->DrawPicture(picture, plane.Origin, shift, axisX, axisY, params);
}

}  // namespace cv::cvOrvObjects4
