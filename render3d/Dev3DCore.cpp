/*
 * Ties windows and their renderers together by pointers in both directions. A renderer enters its
 * device's list when it is made and leaves it when it goes; whichever side is disposed of first
 * clears the link the other would follow.
 */
#include "render3d/Dev3DCore.h"

namespace cv {

namespace {

bool NoHardware() { return false; }

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

bool SameBounds(const RECT& a, const RECT& b) {
  // Empty rectangles are equal whatever their corners, so going from (0, 0, 0, 0) to (5, 5, 5, 9)
  // alone notifies no renderer.
  if (IsEmpty(a) && IsEmpty(b)) return true;
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

THardwareProbe HardwareProbe = NoHardware;
TEngineFactory EngineFactory = nullptr;

bool IsRenderTargetKind(TTextureKind kind) {
  return kind == tf_X8R8G8B8Target || kind == tf_A8R8G8B8Target || kind == tf_A16B16G16R16Target;
}

TDrawDevice::TDrawDevice(HWND handle) : handle(handle) {
  renderers = New<TList>();
  attachments = New<TList>();
}

void TDrawDevice::SetBounds(const RECT& newBounds, POINT newOrigin, bool newFullScreen) {
  if (SameBounds(bounds, newBounds) && origin.x == newOrigin.x && origin.y == newOrigin.y &&
      fullScreen == newFullScreen)
    return;
  bounds = newBounds;
  origin = newOrigin;
  fullScreen = newFullScreen;
  for (int32_t i = 0; i < renderers->Count(); ++i) static_cast<T3DRenderer*>(renderers->GetItem(i))->BoundsChanged();
}

void TDrawDevice::GetScreenRect(RECT& rect) const {
  rect = {origin.x, origin.y, origin.x + (bounds.right - bounds.left), origin.y + (bounds.bottom - bounds.top)};
}

void TDrawDevice::DetachAttachment(TRefObject* item) { attachments->Remove(item); }

void TDrawDevice::Dispose() {
  // Attachments may look at the device while they go, so the list stays
  // until the last of them is released.
  while (attachments->Count() > 0) {
    // Extracted before it is freed, so an attachment that searches the list or detaches itself
    // while it goes no longer finds its own entry.
    auto* item = static_cast<TRefObject*>(attachments->Extract(attachments->Count() - 1));
    cv::Free(item);
  }
  // The device does not free its renderers. With a null device, their later Dispose skips the list
  // freed below.
  for (int32_t i = 0; i < renderers->Count(); ++i) static_cast<T3DRenderer*>(renderers->GetItem(i))->device = nullptr;
  renderers->Clear();
  cv::Free(renderers);
  renderers = nullptr;
  cv::Free(attachments);
  attachments = nullptr;
  TRefObject::Dispose();
}

T3DRenderer::T3DRenderer(TDrawDevice* device) : device(device) {
  if (device) device->renderers->Add(this);
}

void T3DRenderer::Dispose() {
  if (device && device->renderers) device->renderers->Remove(this);
  device = nullptr;
  TRefObject::Dispose();
}

}  // namespace cv
