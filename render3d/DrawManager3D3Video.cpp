#include "render3d/DrawManager3D3Video.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/cvLog.h"
#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "render3d/DXDev3D.h"

namespace cv {

namespace {

// The drawer's unit: its assertions keep the drawer's unit name and lines.
constexpr char16_t kUnit[] = u"DrawManager3D3";
constexpr int kLockPlaneLine = 591;
constexpr int kUnlockWithoutLockLine = 620;
constexpr int kUnlockPlaneLine = 628;
constexpr int kNotYuvFrameLine = 1415;
constexpr int kDeinterlaceLine = 1449;
constexpr int kChromaDeinterlaceLine = 1469;

constexpr int32_t kPadding = 8;
constexpr int32_t kPlaneCount = 5;
constexpr uint32_t kWhite = 0x00FFFFFFu;
constexpr uint32_t kAllEdges = kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom;
constexpr double kFullAlpha = 255;
constexpr double kFullOpacity = 100;

// The stages the grading volumes sit on: after the three planes, or after
// the one picture.
constexpr int32_t kPlaneTableStage1 = 3;
constexpr int32_t kPlaneTableStage2 = 4;
constexpr int32_t kPictureTableStage1 = 1;
constexpr int32_t kPictureTableStage2 = 2;

// Pixel constant registers of the grading shaders.
constexpr int32_t kRegisterT = 0;
constexpr int32_t kRegisterSrcSizeY = 1;
constexpr int32_t kRegisterOffsY = 2;
constexpr int32_t kRegisterDeltas = 3;
constexpr int32_t kRegisterChromaKey = 4;

// The field offsets of deinterlacing by mode.
constexpr float kFieldOffsets[3][2] = {{0, 0}, {0, 0}, {1, -1}};

bool IsChroma(int32_t index) { return index == TYUVImage::kPlaneU || index == TYUVImage::kPlaneV; }

// trunc(opacity * 2.55), computed so that 100 % is 255 (2.55 has no exact
// binary form), and kept within 0..255 so that more than 100 % does not wrap.
uint32_t AlphaOf(float opacity) {
  double a = std::trunc(double(opacity) * kFullAlpha / kFullOpacity);
  if (!(a > 0)) return 0;
  return a >= 255 ? 255u : uint32_t(a);
}

T3DPoint PlanePoint(T3DPoint origin, T3DPoint u, T3DPoint v, float a, float b) {
  return {origin.X + u.X * a + v.X * b, origin.Y + u.Y * a + v.Y * b, origin.Z + u.Z * a + v.Z * b};
}

void SetConstant(T3DRenderer* renderer, int32_t reg, float x, float y) {
  const float values[4] = {x, y, 0, 0};
  renderer->SetShaderConstants(reg, values, 1, false);
}

// Locked texture memory comes as rows over the surface.
uint8_t* RowOf(TBitmap* bitmap, int32_t y) {
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) return sys->ScanLines[size_t(y)];
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) return direct->RowAddress(y);
  return nullptr;
}

// Rows 0..h-1 are extended right from texel w-1, then every row below h-1
// becomes a copy of that whole row, so the corner beyond (w, h) holds the
// picture's corner texel too.
void ReplicateEdges(TBitmap* bitmap, int32_t w, int32_t h) {
  const int32_t bpp = bitmap->GetBytesPerPixel();
  const int32_t W = bitmap->Width, H = bitmap->Height;
  w = std::min(w, W);
  h = std::min(h, H);
  if (w <= 0 || h <= 0) return;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = RowOf(bitmap, y);
    if (!row) return;
    const uint8_t* last = row + size_t(w - 1) * size_t(bpp);
    for (int32_t x = w; x < W; ++x) std::memcpy(row + size_t(x) * size_t(bpp), last, size_t(bpp));
  }
  const uint8_t* source = RowOf(bitmap, h - 1);
  for (int32_t y = h; y < H; ++y) std::memcpy(RowOf(bitmap, y), source, size_t(W) * size_t(bpp));
}

}  // namespace

// ---------------------------------------------------------------------------
// Plane textures

TYUVPlaneTexture::TYUVPlaneTexture(T3DScreen* screen, T3DYUV* image, TTextureKind kind)
    : TCustomTexture(screen), owner(image) {
  format = kind;
  filled = 1;
}

void TYUVPlaneTexture::Fill(TBitmap*) {}

void TYUVPlaneTexture::FillLevels() { filled = 1; }

void TYUVPlaneTexture::ReleaseTexture() {
  // Under the device lock, which a lock on the source's thread holds while
  // it takes its reference: the texture cannot go between the two.
  TDeviceLockScope lock;
  bool had = deviceTexture != nullptr;
  TCustomTexture::ReleaseTexture();
  if (had && owner) owner->TextureLost();
}

// ---------------------------------------------------------------------------
// The frame target

T3DYUV::T3DYUV(int32_t width, int32_t height, TLayout layout, bool alpha) : TYUVImage(width, height, layout) {
  alphaVideo = alpha;
  paddedWidth = PaddedSide(width);
  paddedHeight = PaddedSide(height);
}

int32_t T3DYUV::PaddedSide(int32_t n) {
  if (n <= 0) return 0;
  int64_t power = 1;
  while (power < n) power *= 2;
  return int32_t(std::min<int64_t>(int64_t(n) + kPadding, power));
}

TCustomTexture* T3DYUV::PlaneTexture(int32_t index) const {
  switch (index) {
    case kPlaneY:
      return planeY;
    case kPlaneU:
      return planeU;
    case kPlaneV:
      return planeV;
    case kPlaneGrey:
      return picture16Texture;
    case kPlaneRgba:
      return pictureRGBA;
    default:
      return nullptr;
  }
}

TBitmap* T3DYUV::LockPlane(int32_t index) {
  Enter();
  struct Guard {
    T3DYUV* self;
    ~Guard() { self->Leave(); }
  } guard{this};
  if (disposing || releasing_) return nullptr;
  if (index < 0 || index >= kPlaneCount) AssertFailure(u"", kUnit, kLockPlaneLine);
  TLockedPlane& plane = locked_[index];
  // One writer per plane: a second lock before the unlock gets nothing.
  if (plane.bitmap) return nullptr;
  TCustomTexture* texture = PlaneTexture(index);
  if (!texture) return nullptr;
  // Counted before the device texture is fetched, so that the memory-pressure
  // retry of a render target leaves it alone from here on.
  ++texture->externalLocks;
  TDeviceLockScope deviceLock;
  T3DTexture* device = texture->GetTexture();
  T3DSurface* surface = device ? device->GetSurface(0) : nullptr;
  int32_t w = IsChroma(index) ? paddedWidth / 2 : paddedWidth;
  int32_t h = IsChroma(index) ? paddedHeight / 2 : paddedHeight;
  RECT area{0, 0, std::min(w, texture->textureWidth), std::min(h, texture->textureHeight)};
  TBitmap* bitmap = surface && area.right > 0 && area.bottom > 0 ? surface->LockRect(area, false) : nullptr;
  if (!bitmap) {
    --texture->externalLocks;
    return nullptr;
  }
  // The lock keeps the device texture alive: a device loss on the drawing
  // thread may drop the plane's texture while the source still writes.
  cv::AddRef(device);
  plane = {bitmap, surface, device, texture};
  ++lockCount;
  return bitmap;
}

void T3DYUV::ClosePlane(int32_t index, bool replicate) {
  TLockedPlane& plane = locked_[index];
  if (replicate && index <= kPlaneV) {
    int32_t w = IsChroma(index) ? (Width + 1) / 2 : Width;
    int32_t h = IsChroma(index) ? (Height + 1) / 2 : Height;
    ReplicateEdges(plane.bitmap, w, h);
  }
  plane.surface->Unlock(plane.bitmap);
  if (plane.texture) --plane.texture->externalLocks;
  cv::Free(std::exchange(written_[index], plane.device));
  plane = {};
  --lockCount;
}

void T3DYUV::DropWritten() {
  for (T3DTexture*& t : written_) cv::Free(std::exchange(t, nullptr));
}

void T3DYUV::UnlockPlane(int32_t index) {
  Enter();
  struct Guard {
    T3DYUV* self;
    ~Guard() { self->Leave(); }
  } guard{this};
  if (index < 0 || index >= kPlaneCount) AssertFailure(u"", kUnit, kUnlockPlaneLine);
  if (lockCount <= 0) AssertFailure(u"", kUnit, kUnlockWithoutLockLine);
  if (!locked_[index].bitmap) return;
  ClosePlane(index, true);
}

void T3DYUV::UnlockAll() {
  Enter();
  struct Guard {
    T3DYUV* self;
    ~Guard() { self->Leave(); }
  } guard{this};
  // A source may end its frame here without unlocking its planes one by one.
  for (int32_t i = 0; i < kPlaneCount; ++i)
    if (locked_[i].bitmap) ClosePlane(i, true);
  // The device textures that were written, as they were locked: the plane
  // objects belong to the drawing thread, which may be making them again.
  bool any = false;
  for (T3DTexture*& t : written_)
    if (t) {
      t->Update();
      cv::Free(std::exchange(t, nullptr));
      any = true;
    }
  if (any) lost.store(0);
}

void T3DYUV::TextureLost() {
  lost.store(1);
  reported_.store(false);
}

void T3DYUV::ReportLoss() {
  if (!lost.load() || reported_.exchange(true)) return;
  ContentLost = true;
  if (OnContentLost.Assigned()) OnContentLost(this);
}

void T3DYUV::ReleaseTextures() {
  Enter();
  struct Guard {
    T3DYUV* self;
    ~Guard() { self->Leave(); }
  } guard{this};
  releasing_ = true;
  for (int32_t step = 0; lockCount > 0 && step < kLockWaitSteps; ++step) SleepUnlocked(1);
  if (lockCount > 0) GetCurrentLog()->AddInt(u"Video planes still locked at release: ", lockCount);
  // A plane still locked keeps its device texture until its unlock (or the
  // image's end); only the texture objects go now.
  for (TLockedPlane& plane : locked_)
    if (plane.texture) {
      --plane.texture->externalLocks;
      plane.texture = nullptr;
    }
  DropWritten();
  TYUVPlaneTexture* textures[] = {planeY, planeU, planeV, pictureRGBA, picture16Texture};
  for (TYUVPlaneTexture* t : textures)
    if (t) t->owner = nullptr;
  for (TYUVPlaneTexture* t : textures) cv::Free(t);
  planeY = planeU = planeV = nullptr;
  pictureRGBA = nullptr;
  picture16Texture = nullptr;
  drawer = nullptr;
  releasing_ = false;
}

void T3DYUV::Dispose() {
  {
    Enter();
    struct Guard {
      T3DYUV* self;
      ~Guard() { self->Leave(); }
    } guard{this};
    disposing = 1;
    // Nothing can hold a plane of an image whose last reference went, unless
    // its source failed between a lock and the unlock: the bounded wait of
    // the release covers that case, so this is a report, not a hang.
    if (lockCount > 0) GetCurrentLog()->AddInt(u"Video image disposed with locked planes: ", lockCount);
  }
  if (T3DVideoImages* list = std::exchange(images, nullptr)) {
    list->Remove(this);
    cv::Free(list);
  }
  ReleaseTextures();
  Enter();
  for (int32_t i = 0; i < kPlaneCount; ++i)
    if (locked_[i].bitmap) ClosePlane(i, false);
  DropWritten();
  Leave();
  TYUVImage::Dispose();
}

// ---------------------------------------------------------------------------
// The drawer's images

T3DVideoImages::T3DVideoImages(TVideoDrawingHost* host) : host_(host) {
  CV_ASSERT(host, u"Drawer=nil", kUnit);
  lock_ = New<TCriticalSection>();
}

void T3DVideoImages::Dispose() {
  ReleaseAll();
  cv::Free(std::exchange(lock_, nullptr));
  TRefObject::Dispose();
}

int32_t T3DVideoImages::Count() {
  lock_->Enter();
  auto n = int32_t(images_.size());
  lock_->Leave();
  return n;
}

void T3DVideoImages::Remove(T3DYUV* image) {
  lock_->Enter();
  images_.erase(std::remove(images_.begin(), images_.end(), image), images_.end());
  lock_->Leave();
}

void T3DVideoImages::ReleaseAll() {
  if (!lock_) return;
  lock_->Enter();
  // An image being disposed on another thread waits in Remove, so every
  // image listed here is alive until the loop is done.
  std::vector<T3DYUV*> released = std::move(images_);
  images_.clear();
  for (T3DYUV* image : released) image->ReleaseTextures();
  lock_->Leave();
}

T3DYUV* T3DVideoImages::CreateYUVImage(int32_t width, int32_t height, bool alpha) {
  T3DScreen* screen = host_->VideoScreen();
  CV_ASSERT(screen, u"Screen=nil", kUnit);
  bool planes = !alpha && host_->SupportsYUVShader() && screen->renderer && screen->renderer->luminanceTextures;
  TYUVImage::TLayout layout = planes ? TYUVImage::kLayoutYuv : alpha ? TYUVImage::kLayoutRgba : TYUVImage::kLayoutGrey;
  auto* image = New<T3DYUV>(width, height, layout, alpha);
  if (planes) {
    image->planeY = New<TVideoTexture>(screen, image);
    image->planeY->SetSize(width, height);
    // The program samples all three planes at the luma's coordinates, so the
    // chroma textures cover exactly half of the luma texture; odd sizes keep
    // their last chroma column and row.
    const int32_t sideW = std::max(1, image->planeY->textureWidth / 2);
    const int32_t sideH = std::max(1, image->planeY->textureHeight / 2);
    for (TVideoTexture** chroma : {&image->planeU, &image->planeV}) {
      *chroma = New<TVideoTexture>(screen, image);
      TVideoTexture* t = *chroma;
      t->SetSize((width + 1) / 2, (height + 1) / 2);
      t->textureWidth = sideW;
      t->textureHeight = sideH;
      t->invTextureWidth = 1.0 / sideW;
      t->invTextureHeight = 1.0 / sideH;
    }
    image->planeY->GetTexture();
    image->planeU->GetTexture();
    image->planeV->GetTexture();
  } else if (alpha) {
    image->pictureRGBA = New<TRGBATexture>(screen, image);
    image->pictureRGBA->SetSize(width, height);
    image->pictureRGBA->GetTexture();
  } else {
    image->picture16Texture = New<TGrayScaleTexture>(screen, image);
    image->picture16Texture->SetSize(width, height);
    image->picture16Texture->GetTexture();
    image->picture16 = 1;
  }
  image->drawer = host_;
  cv::AddRef(this);
  image->images = this;
  lock_->Enter();
  images_.push_back(image);
  lock_->Leave();
  return image;
}

void T3DVideoImages::DrawQuad(const std::vector<TCustomTexture*>& textures, const std::vector<TFloatRect>& rects,
                              T3DPoint origin, TFloatPoint position, T3DPoint axisU, T3DPoint axisV, bool soft,
                              uint32_t colour) {
  T3DScreen* screen = host_->VideoScreen();
  if (!soft) {
    screen->DrawTexturedQuad(textures, origin, position, axisU, axisV, rects, colour, colour, colour, colour);
    return;
  }
  TBasis3F basis;
  basis.Init(origin, axisU, axisV, CrossVector3F(axisU, axisV));
  TSoftEdgeGrid grid;
  screen->BuildSoftEdgeGrid(grid, basis, position, host_->VideoCamera(), rects[0], kAllEdges);
  screen->DrawSoftQuad(textures, grid, colour, colour, colour, colour, kAllEdges);
}

void T3DVideoImages::DrawPlanes(T3DYUV* image, T3DPoint origin, TFloatPoint position, T3DPoint axisU,
                                T3DPoint axisV, const TVideoParams3D& params, uint32_t colour) {
  if (params.deinterlace > 2) AssertFailure(u"", kUnit, params.chromaKey ? kChromaDeinterlaceLine : kDeinterlaceLine);
  // The volumes hold the conversion to RGB as well as any grading: without
  // both there is no picture to make.
  if (!params.gradingTable1 || !params.gradingTable2) return;
  TBaseTexture* table1 = params.gradingTable1->GetTexture();
  TBaseTexture* table2 = params.gradingTable2->GetTexture();
  if (!table1 || !table2) return;
  static constexpr std::string_view kNames[2][3] = {
      {"color_grade_video", "color_grade_deinter", "color_grade_deinter"},
      {"color_grade_chromakey", "color_grade_chroma_deinter", "color_grade_chroma_deinter"}};
  TShader* shader = host_->NamedShader(kNames[params.chromaKey ? 1 : 0][params.deinterlace]);
  if (!shader) return;
  T3DRenderer* renderer = host_->VideoScreen()->renderer;
  host_->SetShader(shader);
  if (params.chromaKey) {
    float t = params.threshold;
    SetConstant(renderer, kRegisterDeltas, t > 0 ? t : 0, t > 0 ? 1 / t : 0);
    SetConstant(renderer, kRegisterChromaKey, params.key[0], params.key[1]);
  }
  if (params.deinterlace)
    SetConstant(renderer, kRegisterOffsY, kFieldOffsets[params.deinterlace][0], kFieldOffsets[params.deinterlace][1]);
  SetConstant(renderer, kRegisterT, params.gradingAmount, 0);
  auto lumaHeight = float(image->planeY->textureHeight);
  SetConstant(renderer, kRegisterSrcSizeY, lumaHeight, lumaHeight > 0 ? 1 / lumaHeight : 0);
  renderer->SetTexture(kPlaneTableStage1, table1);
  renderer->SetTexture(kPlaneTableStage2, table2);
  const TFloatRect& s = params.sourceRect;
  TFloatRect chroma{s.Left / 2, s.Top / 2, s.Right / 2, s.Bottom / 2};
  DrawQuad({image->planeY, image->planeU, image->planeV}, {s, chroma, chroma}, origin, position, axisU, axisV,
           params.softEdges != 0, colour);
  host_->SetShader(nullptr);
  renderer->SetTexture(kPlaneTableStage1, nullptr);
  renderer->SetTexture(kPlaneTableStage2, nullptr);
}

void T3DVideoImages::DrawPicture(TCustomTexture* texture, uint8_t gradingMode, T3DPoint origin,
                                 TFloatPoint position, T3DPoint axisU, T3DPoint axisV, const TVideoParams3D& params,
                                 uint32_t colour) {
  bool soft = params.softEdges != 0;
  TBaseTexture* table1 = nullptr;
  TBaseTexture* table2 = nullptr;
  TShader* shader = nullptr;
  if (gradingMode != 0 && host_->SupportsYUVShader() && params.gradingTable1 && params.gradingTable2) {
    table1 = params.gradingTable1->GetTexture();
    table2 = params.gradingTable2->GetTexture();
    if (table1 && table2) shader = host_->NamedShader(gradingMode == 1 ? "color_grading" : "color_grade_linear");
  }
  if (!shader) {
    DrawQuad({texture}, {params.sourceRect}, origin, position, axisU, axisV, soft, colour);
    return;
  }
  T3DRenderer* renderer = host_->VideoScreen()->renderer;
  host_->SetShader(shader);
  renderer->SetTexture(kPictureTableStage1, table1);
  renderer->SetTexture(kPictureTableStage2, table2);
  SetConstant(renderer, kRegisterT, params.gradingAmount, 0);
  DrawQuad({texture}, {params.sourceRect}, origin, position, axisU, axisV, soft, colour);
  host_->SetShader(nullptr);
  renderer->SetTexture(kPictureTableStage1, nullptr);
  renderer->SetTexture(kPictureTableStage2, nullptr);
}

void T3DVideoImages::DrawVideo(TYUVImage* frame, T3DPoint origin, TFloatPoint position, T3DPoint axisU,
                               T3DPoint axisV, const TVideoParams3D& params) {
  auto* image = dynamic_cast<T3DYUV*>(frame);
  if (!image) AssertFailure(u"", kUnit, kNotYuvFrameLine);
  const TFloatRect& s = params.sourceRect;
  // An empty (or not finite) part of the frame is nothing to draw.
  if (!(s.Right > s.Left) || !(s.Bottom > s.Top)) return;
  T3DScreen* screen = host_->VideoScreen();
  if (!screen || !screen->IsDeviceReady()) return;
  const uint32_t colour = kWhite | (AlphaOf(params.opacity) << 24);
  const T3DPoint corners[4] = {PlanePoint(origin, axisU, axisV, s.Left - position.X, s.Top - position.Y),
                               PlanePoint(origin, axisU, axisV, s.Right - position.X, s.Top - position.Y),
                               PlanePoint(origin, axisU, axisV, s.Left - position.X, s.Bottom - position.Y),
                               PlanePoint(origin, axisU, axisV, s.Right - position.X, s.Bottom - position.Y)};
  host_->IncludeQuad(corners);
  image->ReportLoss();
  // The source's thread may be fetching the same textures: the image's
  // monitor keeps them while they are drawn.
  image->Enter();
  struct Guard {
    T3DYUV* image;
    ~Guard() { image->Leave(); }
  } guard{image};
  if (image->planeY && image->planeU && image->planeV) {
    if (host_->SupportsYUVShader()) DrawPlanes(image, origin, position, axisU, axisV, params, colour);
  } else if (image->pictureRGBA) {
    DrawPicture(image->pictureRGBA, params.gradingMode, origin, position, axisU, axisV, params, colour);
  } else if (image->picture16Texture) {
    TVideoParams3D plain = params;
    plain.softEdges = 0;
    DrawPicture(image->picture16Texture, 0, origin, position, axisU, axisV, plain, colour);
  }
}

}  // namespace cv
