/*
 * Recycles off-screen render targets. Acquire takes the newest free target or makes one with the
 * pool's current sides, lists it as used and points it at its pool. ReturnTarget follows that
 * pointer back to Release, or frees the target when the pointer is nil. SetSize has to run before
 * Acquire, because a new target takes width and height as they stand, and a change of size while
 * targets are out is settled when they come back.
 */
#include "render3d/Dev3DRTPool.h"

#include <utility>

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr char16_t kUnit[] = u"Dev3DRTPool";
constexpr int32_t kPremultipliedMismatchLine = 111;

int32_t PowerOfTwoAtLeast(int32_t n) {
  if (n <= 1) return 1;
  // Doubling runs in 64 bits so that the loop also ends for an n near the top of the 32-bit range;
  // 1080 gives 2048, and 1024 stays 1024.
  int64_t side = 1;
  while (side < n) side *= 2;
  return int32_t(side);
}

// Precision wins over alpha: a precision pool gets the 16-bit format whatever its alpha flag says.
TTextureKind TargetKind(bool alpha, bool precision) {
  if (precision) return tf_A16B16G16R16Target;
  return alpha ? tf_A8R8G8B8Target : tf_X8R8G8B8Target;
}

}  // namespace

TRenderTargetTexture::TRenderTargetTexture(T3DScreen* owner, TSize size, bool alpha, bool precision)
    : TCustomTexture(owner) {
  format = TargetKind(alpha, precision);
  SetSize(size.cx, size.cy);
  premultiplied = alpha;
  filled = 1;
}

TRenderTargetManager::TRenderTargetManager(bool withAlpha, bool withPrecision)
    : alpha(withAlpha), precision(withPrecision) {
  freeTargets = New<TList>();
  usedTargets = New<TList>();
}

void TRenderTargetManager::Dispose() {
  if (freeTargets) Clear();
  // Targets still in use outlive the pool; without this pointer reset, ReturnTarget would call
  // into a pool that is gone.
  for (int32_t i = 0; i < usedTargets->Count(); ++i)
    static_cast<TRenderTargetTexture*>(usedTargets->GetItem(i))->pool = nullptr;
  cv::Free(std::exchange(usedTargets, nullptr));
  cv::Free(std::exchange(freeTargets, nullptr));
  TRefObject::Dispose();
}

void TRenderTargetManager::SetSize(int32_t newWidth, int32_t newHeight) {
  int32_t w = PowerOfTwoAtLeast(newWidth), h = PowerOfTwoAtLeast(newHeight);
  // The rounded sides are compared, so going from 1900 to 2000 pixels keeps the pooled targets:
  // both round to 2048.
  if (w != width || h != height) Clear();
  width = w;
  height = h;
}

TRenderTargetTexture* TRenderTargetManager::Acquire(T3DScreen* screen) {
  TRenderTargetTexture* target;
  if (freeTargets->Count() > 0) {
    target = static_cast<TRenderTargetTexture*>(freeTargets->Last());
    freeTargets->Delete(freeTargets->Count() - 1);
  } else {
    target = New<TRenderTargetTexture>(screen, TSize{width, height}, alpha != 0, precision != 0);
  }
  target->pool = this;
  usedTargets->Add(target);
  target->GetTexture();
  return target;
}

void TRenderTargetManager::Release(TRenderTargetTexture* target) {
  if (!target) return;
  // Leaves the used list on every path below, so Dispose does not write to a target that was freed
  // here.
  usedTargets->Remove(target);
  // A target taken before the pool was resized has the old size; it would
  // be the wrong size for every later pass, so it goes.
  if (target->width != width || target->height != height) {
    target->pool = nullptr;
    target->Free();
    return;
  }
  if (target->premultiplied != alpha)
    AssertFailure(u"Render target of another format given back", kUnit, kPremultipliedMismatchLine);
  target->pool = nullptr;
  freeTargets->Add(target);
}

void TRenderTargetManager::Clear() {
  for (int32_t i = 0; i < freeTargets->Count(); ++i) static_cast<TRefObject*>(freeTargets->GetItem(i))->Free();
  freeTargets->Clear();
}

void ReturnTarget(TRenderTargetTexture*& target) {
  // The holder's variable is cleared before the release, so it cannot return the same target
  // twice.
  TRenderTargetTexture* t = std::exchange(target, nullptr);
  if (!t) return;
  if (t->pool)
    t->pool->Release(t);
  else
    t->Free();
}

}  // namespace cv
