/*
 * Keeps the state of a software Direct3D device and turns its draws and clears into queued work
 * for the rasteriser. Setters mostly store values and references; DrawPrimitive gathers them into
 * a DrawState, which waits in queue_ while held_ keeps the objects it uses alive. Calls that read
 * or change what waiting work touches run Flush first, and other holders of the core can do so
 * through flushDraws. Install and Unbind begin and end the use of a swap chain at construction,
 * reset and destruction. The functions after the class create devices, arm faults for tests and
 * report memory use and the presented picture.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "winport/d3d9/draw_state.h"
#include "winport/d3d9/objects.h"
#include "winport/d3d9/pixel.h"
#include "winport/d3d9/raster.h"

namespace winport::d3d9 {

namespace {

// The upper half of a vertex format holds two bits per texture coordinate set for its number of
// floats. Zero stands for two floats, the one size that fits kTexCoordBytes.
constexpr DWORD kTexCoordSizeBits = 0xFFFF0000;
// A field outside these bits, such as a point size, would shift the offsets that LayoutOf counts,
// so a format containing one is refused.
constexpr DWORD kSupportedFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK;
constexpr uint32_t kPositionBytes = 12;
constexpr uint32_t kNormalBytes = 12;
constexpr uint32_t kColorBytes = 4;
constexpr uint32_t kTexCoordBytes = 8;
// More draws than a frame of a show makes wait no longer, so that a
// caller that never ends its scene keeps a bounded queue.
constexpr size_t kMaxQueuedDraws = 64;

// Walks the fields in the order they have in memory. For a position, a diffuse colour and one
// texture coordinate set, the colour lies at 12, the set at 16 and the stride is 24; a normal adds
// 12 to each. On false the layout may be partly filled and must not be used.
bool LayoutOf(DWORD fvf, VertexLayout& layout) {
  if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || (fvf & ~kSupportedFvf) || (fvf & kTexCoordSizeBits))
    return false;
  uint32_t offset = kPositionBytes;
  if (fvf & D3DFVF_NORMAL) offset += kNormalBytes;
  // A negative offset marks a colour that the vertices do not carry.
  layout.diffuseOffset = -1;
  layout.specularOffset = -1;
  if (fvf & D3DFVF_DIFFUSE) {
    layout.diffuseOffset = int(offset);
    offset += kColorBytes;
  }
  if (fvf & D3DFVF_SPECULAR) {
    layout.specularOffset = int(offset);
    offset += kColorBytes;
  }
  layout.texCoordSets = int((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  // Has to come before the loop, which writes one offset for each set.
  if (layout.texCoordSets > kMaxTexCoordSets) return false;
  for (int t = 0; t < layout.texCoordSets; ++t) {
    layout.texCoordOffset[t] = int(offset);
    offset += kTexCoordBytes;
  }
  layout.stride = offset;
  return true;
}

D3DMATRIX Identity() {
  D3DMATRIX m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Float states travel as the bits of a DWORD. Copying keeps the pattern, so 0x3F800000 gives 1.0,
// where a conversion would give 1065353216.
float AsFloat(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

bool TopLevelSizesMatch(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.depth == b.depth;
}

// Each bound object carries one reference, taken when it is bound and given back when it is
// replaced or in Unbind. Waiting work has further references of its own in held_, so unbinding
// does not pull an object from under a queued draw.
class Device final : public ComObject<IDirect3DDevice9Ex> {
 public:
  // Takes over the caller's reference to chain instead of adding one. The hook captures a bare
  // this, which is why the destructor has to clear it: the core is shared and can outlive the
  // device.
  Device(std::shared_ptr<DeviceCore> core, SwapChain* chain) : core_(std::move(core)) {
    Install(chain);
    Lock guard(core_->lock);
    core_->flushDraws = [this] { Flush(); };
  }

  ~Device() override {
    {
      Lock guard(core_->lock);
      // Runs the waiting work while its objects are still held, then removes the hook under the
      // same lock.
      Flush();
      core_->flushDraws = nullptr;
    }
    Unbind();
  }

  const std::shared_ptr<DeviceCore>& Core() const { return core_; }

  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override { return ResetEx(parameters, nullptr); }

  HRESULT ResetEx(D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* mode) override {
    Lock guard(core_->lock);
    // Draws made before the reset belong to the old target, so they run before anything is
    // replaced.
    Flush();
    if (!parameters || inScene_ || (parameters->Windowed && mode)) return D3DERR_INVALIDCALL;
    // Stands after the argument checks, so that a call they refuse does not use up an injected
    // fault.
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    SwapChain* chain = nullptr;
    // The new chain is made before the old one is let go. A failure here leaves the bindings and
    // states as they were, and a lost device stays lost.
    if (HRESULT hr = SwapChain::Make(core_, *parameters, &chain); FAILED(hr)) return hr;
    chain->GetPresentParameters(parameters);
    // Unbind must come first, because Install overwrites implicit_ and target_ without releasing
    // them.
    Unbind();
    Install(chain);
    // InjectFault changes these flags without the core's lock, so they have a lock of their own.
    // Storing the current loss generation brings the device level with the process-wide losses up
    // to now.
    std::lock_guard<std::mutex> faults(core_->faultLock);
    core_->lost = false;
    core_->notReset = false;
    core_->lossGeneration = CurrentLossGeneration();
    return D3D_OK;
  }

  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swapChain) override {
    Lock guard(core_->lock);
    Flush();
    if (!parameters || !swapChain) return D3DERR_INVALIDCALL;
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    SwapChain* chain = nullptr;
    HRESULT hr = SwapChain::Make(core_, *parameters, &chain);
    // Without a chain there are no final parameters to report, so after a failure the caller's
    // stay as they were passed.
    if (SUCCEEDED(hr)) chain->GetPresentParameters(parameters);
    *swapChain = chain;
    return hr;
  }

  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override {
    Lock guard(core_->lock);
    Flush();
    if (!swapChain || index != 0) return D3DERR_INVALIDCALL;
    *swapChain = implicit_;
    implicit_->AddRef();
    return D3D_OK;
  }

  HRESULT GetBackBuffer(UINT swapChain, UINT backBuffer, D3DBACKBUFFER_TYPE type,
                        IDirect3DSurface9** surface) override {
    Lock guard(core_->lock);
    Flush();
    if (swapChain != 0) return D3DERR_INVALIDCALL;
    return implicit_->GetBackBuffer(backBuffer, type, surface);
  }

  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* sharedHandle) override {
    Lock guard(core_->lock);
    Flush();
    if (!texture || sharedHandle) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // The result is already null at this point, so a failure from here on leaves no stale pointer
    // with the caller.
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    Texture* t = nullptr;
    HRESULT hr = Texture::Make(core_, width, height, levels, usage, format, pool, &t);
    *texture = t;
    return hr;
  }

  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* sharedHandle) override {
    Lock guard(core_->lock);
    Flush();
    if (!texture || sharedHandle) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    VolumeTexture* t = nullptr;
    HRESULT hr = VolumeTexture::Make(core_, width, height, depth, levels, usage, format, pool, &t);
    *texture = t;
    return hr;
  }

  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* sharedHandle) override {
    Lock guard(core_->lock);
    // The managed pool is refused, as Direct3D 9Ex does not offer it, and so is an empty buffer.
    if (!buffer || sharedHandle || length == 0 || (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM))
      return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    // Only the default pool counts against the video memory limit; a system-memory buffer has 0
    // bytes here and skips the reservation.
    uint64_t bytes = pool == D3DPOOL_DEFAULT ? length : 0;
    if (bytes)
      if (HRESULT hr = core_->ReserveVideoMemory(bytes); FAILED(hr)) return hr;
    D3DVERTEXBUFFER_DESC desc = {D3DFMT_UNKNOWN, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf};
    *buffer = new VertexBuffer(core_, desc, bytes);
    return D3D_OK;
  }

  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* sharedHandle) override {
    Lock guard(core_->lock);
    Flush();
    if (!surface || sharedHandle || pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    // The image comes before the reservation because its ByteSize is the amount to reserve.
    auto image = MakeImage(format, width, height);
    if (!image) return D3DERR_INVALIDCALL;
    uint64_t bytes = pool == D3DPOOL_DEFAULT ? image->ByteSize() : 0;
    if (bytes)
      if (HRESULT hr = core_->ReserveVideoMemory(bytes); FAILED(hr)) return hr;
    D3DSURFACE_DESC desc = {format, D3DRTYPE_SURFACE, 0, pool, D3DMULTISAMPLE_NONE, 0, width, height};
    *surface = new Surface(core_, std::move(image), desc, true, bytes);
    return D3D_OK;
  }

  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) override {
    Lock guard(core_->lock);
    Flush();
    if (!source || !destination || source == destination) return D3DERR_INVALIDCALL;
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    auto* s2 = dynamic_cast<Texture*>(source);
    auto* d2 = dynamic_cast<Texture*>(destination);
    // Both ends must be of one kind. A flat texture paired with a volume passes neither this test
    // nor the next and is refused.
    if (s2 && d2) return Upload(*s2, *d2);
    auto* s3 = dynamic_cast<VolumeTexture*>(source);
    auto* d3 = dynamic_cast<VolumeTexture*>(destination);
    if (s3 && d3) return Upload(*s3, *d3);
    return D3DERR_INVALIDCALL;
  }

  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) override {
    Lock guard(core_->lock);
    // Lets waiting draws reach the render target before its pixels are copied out.
    Flush();
    auto* src = dynamic_cast<Surface*>(renderTarget);
    auto* dst = dynamic_cast<Surface*>(destination);
    if (!src || !dst || !(src->Desc().Usage & D3DUSAGE_RENDERTARGET) || dst->Desc().Pool != D3DPOOL_SYSTEMMEM ||
        src->Desc().Format != dst->Desc().Format || !TopLevelSizesMatch(src->Pixels(), dst->Pixels()))
      return D3DERR_INVALIDCALL;
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    CopyRect(src->Pixels(), 0, 0, dst->Pixels(), 0, 0, src->Pixels().width, src->Pixels().height);
    return D3D_OK;
  }

  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                      const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override {
    Lock guard(core_->lock);
    Flush();
    auto* src = dynamic_cast<Surface*>(source);
    auto* dst = dynamic_cast<Surface*>(destination);
    if (!src || !dst || src == dst || src->Desc().Pool != D3DPOOL_DEFAULT || dst->Desc().Pool != D3DPOOL_DEFAULT ||
        filter > D3DTEXF_LINEAR)
      return D3DERR_INVALIDCALL;
    // A texture level can only receive when it is a render target.
    if (dst->OwnerTexture() && !(dst->Desc().Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
    // A null rectangle stands for the whole surface.
    RECT s = sourceRect ? *sourceRect : RECT{0, 0, LONG(src->Desc().Width), LONG(src->Desc().Height)};
    RECT d = destRect ? *destRect : RECT{0, 0, LONG(dst->Desc().Width), LONG(dst->Desc().Height)};
    auto inside = [](const RECT& r, const D3DSURFACE_DESC& desc) {
      // Empty and mirrored rectangles fail too: left 4 with right 4 or right 2 breaks left <
      // right. Since left >= 0 is tested as well, right is known to be positive when it is
      // converted to UINT.
      return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && UINT(r.right) <= desc.Width &&
             UINT(r.bottom) <= desc.Height;
    };
    if (!inside(s, src->Desc()) || !inside(d, dst->Desc())) return D3DERR_INVALIDCALL;
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    StretchImage(src->Pixels(), s, dst->Pixels(), d, filter == D3DTEXF_LINEAR);
    return D3D_OK;
  }

  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* renderTarget) override {
    Lock guard(core_->lock);
    Flush();
    // There is just one target slot. Clearing another succeeds because it is empty anyway, while
    // null for slot 0 fails at the cast below.
    if (index != 0) return renderTarget ? D3DERR_INVALIDCALL : D3D_OK;
    auto* surface = dynamic_cast<Surface*>(renderTarget);
    if (!surface || !(surface->Desc().Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    // The new reference is taken before the old one is dropped, so setting the same surface again
    // cannot destroy it in between.
    surface->AddRef();
    if (target_) target_->Release();
    target_ = surface;
    // The old viewport could reach beyond a smaller target. Starting from the full surface keeps
    // the rule that the viewport lies inside the target.
    viewport_ = {0, 0, surface->Desc().Width, surface->Desc().Height, 0.0f, 1.0f};
    return D3D_OK;
  }

  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** renderTarget) override {
    Lock guard(core_->lock);
    if (!renderTarget || index != 0 || !target_) return D3DERR_INVALIDCALL;
    *renderTarget = target_;
    target_->AddRef();
    return D3D_OK;
  }

  HRESULT BeginScene() override {
    Lock guard(core_->lock);
    Flush();
    if (inScene_) return D3DERR_INVALIDCALL;
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    inScene_ = true;
    return D3D_OK;
  }

  HRESULT EndScene() override {
    Lock guard(core_->lock);
    // Work that waits is run here at the latest, even if the call is then refused for want of an
    // open scene.
    Flush();
    if (!inScene_) return D3DERR_INVALIDCALL;
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    inScene_ = false;
    return D3D_OK;
  }

  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float, DWORD) override {
    Lock guard(core_->lock);
    // There is never a depth or stencil buffer to clear.
    if ((count > 0 && !rects) || (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) || !target_)
      return D3DERR_INVALIDCALL;
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    // Without the target bit there is nothing to fill, and the call still succeeds.
    if (!(flags & D3DCLEAR_TARGET)) return D3D_OK;
    float rgba[4];
    ColorToFloat(color, rgba);
    RECT view = ViewportRect();
    // Cuts a rectangle to the viewport: with a viewport from 0 to 100, a rectangle from 80 to 120
    // fills 80 to 100. The target is held once per fill, because a long list can trigger Flush
    // midway, and that drops the references held so far.
    auto clear = [&](RECT r) {
      r.left = std::max(r.left, view.left);
      r.top = std::max(r.top, view.top);
      r.right = std::min(r.right, view.right);
      r.bottom = std::min(r.bottom, view.bottom);
      Hold(target_);
      queue_.Fill(target_->Pixels(), r, rgba);
      if (queue_.Size() >= kMaxQueuedDraws) Flush();
    };
    if (count == 0) {
      clear(view);
    } else {
      for (DWORD i = 0; i < count; ++i) clear({rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2});
    }
    return D3D_OK;
  }

  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
    Lock guard(core_->lock);
    // No flush is needed for a new matrix: Prepare multiplies the matrices into each draw's own
    // record, so draws already waiting keep theirs.
    D3DMATRIX* slot = TransformSlot(state);
    if (!slot || !matrix) return D3DERR_INVALIDCALL;
    *slot = *matrix;
    return D3D_OK;
  }

  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override {
    Lock guard(core_->lock);
    D3DMATRIX* slot = TransformSlot(state);
    if (!slot || !matrix) return D3DERR_INVALIDCALL;
    *matrix = *slot;
    return D3D_OK;
  }

  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override {
    Lock guard(core_->lock);
    if (!viewport || !target_) return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& desc = target_->Desc();
    // The sums use 64 bits because X 0xFFFFFFFF with Width 2 would wrap to 1 in 32 bits and pass.
    // The depth range is tested as a negated whole, so a NaN, which fails each comparison, is
    // refused.
    if (uint64_t(viewport->X) + viewport->Width > desc.Width || uint64_t(viewport->Y) + viewport->Height > desc.Height ||
        !(viewport->MinZ >= 0.0f && viewport->MaxZ <= 1.0f && viewport->MinZ <= viewport->MaxZ))
      return D3DERR_INVALIDCALL;
    viewport_ = *viewport;
    return D3D_OK;
  }

  HRESULT GetViewport(D3DVIEWPORT9* viewport) override {
    Lock guard(core_->lock);
    if (!viewport) return D3DERR_INVALIDCALL;
    *viewport = viewport_;
    return D3D_OK;
  }

  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    Lock guard(core_->lock);
    // Only the index is checked, as it addresses the table; the value is stored as given and read
    // when a draw is prepared.
    if (state >= D3D_RENDERSTATE_COUNT) return D3DERR_INVALIDCALL;
    renderStates_[state] = value;
    return D3D_OK;
  }

  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
    Lock guard(core_->lock);
    if (state >= D3D_RENDERSTATE_COUNT || !value) return D3DERR_INVALIDCALL;
    *value = renderStates_[state];
    return D3D_OK;
  }

  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
    Lock guard(core_->lock);
    if (stage >= DWORD(kMaxSamplers)) return D3DERR_INVALIDCALL;
    // BindSampler handles these two classes alone, so an object of another class is turned away
    // here. Null passes and empties the stage.
    if (texture && !dynamic_cast<Texture*>(texture) && !dynamic_cast<VolumeTexture*>(texture))
      return D3DERR_INVALIDCALL;
    if (texture) texture->AddRef();
    // This may be the application's last reference although a waiting draw still reads the
    // texture; that draw has its own.
    if (textures_[stage]) textures_[stage]->Release();
    textures_[stage] = texture;
    return D3D_OK;
  }

  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override {
    Lock guard(core_->lock);
    if (stage >= DWORD(kMaxSamplers) || !texture) return D3DERR_INVALIDCALL;
    *texture = textures_[stage];
    // An empty stage is a valid answer: the caller gets null and D3D_OK.
    if (*texture) (*texture)->AddRef();
    return D3D_OK;
  }

  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    Lock guard(core_->lock);
    return StoreState(stageStates_, stage, type, value);
  }

  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override {
    Lock guard(core_->lock);
    return ReadState(stageStates_, stage, type, value);
  }

  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
    Lock guard(core_->lock);
    return StoreState(samplerStates_, sampler, type, value);
  }

  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override {
    Lock guard(core_->lock);
    return ReadState(samplerStates_, sampler, type, value);
  }

  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override {
    Lock guard(core_->lock);
    uint64_t needed = VerticesFor(type, primitiveCount);
    if (!inScene_ || !target_ || !stream_ || (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN))
      return D3DERR_INVALIDCALL;
    DrawState state;
    // LayoutOf runs again to fill this draw's own record, and fails while no vertex format has
    // been set. A stride smaller than the format would make neighbouring vertices overlap.
    if (!LayoutOf(fvf_, state.layout) || streamStride_ < state.layout.stride) return D3DERR_INVALIDCALL;
    // The first byte after the last vertex read. With offset 0, start vertex 4, 6 vertices and a
    // stride of 24 it is (4 + 6) * 24 = 240, so the buffer must hold at least 240 bytes.
    uint64_t end = uint64_t(streamOffset_) + (uint64_t(startVertex) + needed) * streamStride_;
    if (needed > 0 && end > stream_->Size()) return D3DERR_INVALIDCALL;
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    // A draw of no primitives succeeds without being queued, once its arguments have passed.
    if (needed == 0) return D3D_OK;
    // From here on the layout steps by the caller's stride: a 24-byte format inside 32-byte
    // vertices advances by 32, and the 8 extra bytes are skipped.
    state.layout.stride = streamStride_;
    // Refuses the draw when a bound texture is not in the default pool. Nothing has been held or
    // queued yet, so there is nothing to undo.
    if (!Prepare(state)) return D3DERR_INVALIDCALL;
    // The draw waits for the next call that reads or changes what draws
    // read or write; what it reads and writes stays alive until then.
    Hold(target_);
    for (int u = 0; u < kMaxSamplers; ++u)
      if (state.samplers[u].Bound()) Hold(textures_[u]);
    if (state.shader) Hold(pixelShader_);
    queue_.Draw(state, type, stream_->Data() + streamOffset_, startVertex, primitiveCount);
    if (queue_.Size() >= kMaxQueuedDraws) Flush();
    return D3D_OK;
  }

  HRESULT SetFVF(DWORD fvf) override {
    Lock guard(core_->lock);
    // The format is tried on a throwaway layout, so an unsupported one leaves the previous format
    // in place.
    VertexLayout layout;
    if (!LayoutOf(fvf, layout)) return D3DERR_INVALIDCALL;
    fvf_ = fvf;
    return D3D_OK;
  }

  HRESULT SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* data, UINT offsetInBytes, UINT stride) override {
    Lock guard(core_->lock);
    auto* buffer = dynamic_cast<VertexBuffer*>(data);
    if (streamNumber != 0 || (data && !buffer)) return D3DERR_INVALIDCALL;
    if (buffer) buffer->AddRef();
    if (stream_) stream_->Release();
    stream_ = buffer;
    // Offset and stride are stored without a check, since the format may be set later;
    // DrawPrimitive tests them against both the format and the buffer's size.
    streamOffset_ = offsetInBytes;
    streamStride_ = stride;
    return D3D_OK;
  }

  // Vertex processing is fixed-function only: no vertex shader program is
  // ever made, and the answer says so in the way the system expects.
  HRESULT CreateVertexShader(const DWORD*, IDirect3DVertexShader9** shader) override {
    if (shader) *shader = nullptr;
    return E_NOTIMPL;
  }

  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override { return shader ? D3DERR_INVALIDCALL : D3D_OK; }

  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override {
    Lock guard(core_->lock);
    return StoreConstants(vertexConstants_, start, data, count);
  }

  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override {
    Lock guard(core_->lock);
    if (!function || !shader) return D3DERR_INVALIDCALL;
    *shader = nullptr;
    if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
    std::string error;
    // The caller gives no length, so the decoder is passed a token limit. The error text goes no
    // further than this function; the caller sees the result code alone.
    auto program = ShaderProgram::Decode(function, kMaxShaderTokens, &error);
    if (!program) return D3DERR_INVALIDCALL;
    *shader = new PixelShader(std::move(program));
    return D3D_OK;
  }

  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override {
    Lock guard(core_->lock);
    auto* ps = dynamic_cast<PixelShader*>(shader);
    if (shader && !ps) return D3DERR_INVALIDCALL;
    if (ps) ps->AddRef();
    if (pixelShader_) pixelShader_->Release();
    // Null returns to the texture stages, which Prepare reads when no shader is bound.
    pixelShader_ = ps;
    return D3D_OK;
  }

  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override {
    Lock guard(core_->lock);
    return StoreConstants(pixelConstants_, start, data, count);
  }

  HRESULT PresentEx(const RECT* sourceRect, const RECT* destRect, HWND window, const RGNDATA* dirty,
                    DWORD flags) override {
    SwapChain* chain;
    {
      Lock guard(core_->lock);
      Flush();
      chain = implicit_;
      // The extra reference keeps the chain alive once the lock is released, as a reset on another
      // thread may drop implicit_ meanwhile. This function itself does not keep the core's lock
      // while Present runs.
      chain->AddRef();
    }
    HRESULT hr = chain->Present(sourceRect, destRect, window, dirty, flags);
    chain->Release();
    return hr;
  }

  HRESULT CheckDeviceState(HWND) override { return core_->PresentStatus(true); }

 private:
  using Lock = std::lock_guard<std::recursive_mutex>;

  // Rasterises the draws and fills that wait, and lets go of what they
  // held; called under the core's lock.
  void Flush() {
    // Must run before the releases, because the queue works on pixels and shader programs that
    // belong to the held objects.
    queue_.Run();
    for (IUnknown* object : held_) object->Release();
    held_.clear();
  }

  // One entry stands for one reference that Flush gives back. An object used by several waiting
  // draws is listed several times.
  void Hold(IUnknown* object) {
    object->AddRef();
    held_.push_back(object);
  }

  // Takes over the reference to chain and adds one for its back buffer. Both pointers must be null
  // or already released on entry. Textures, stream and pixel shader are left alone, so a reset
  // relies on Unbind to clear them.
  void Install(SwapChain* chain) {
    implicit_ = chain;
    target_ = chain->BackBuffer();
    target_->AddRef();
    viewport_ = {0, 0, target_->Desc().Width, target_->Desc().Height, 0.0f, 1.0f};
    world_ = view_ = projection_ = Identity();
    // States that are not named below start at zero, which leaves alpha blending and separate
    // alpha blending off.
    std::memset(renderStates_, 0, sizeof(renderStates_));
    renderStates_[D3DRS_ZENABLE] = FALSE;
    renderStates_[D3DRS_FILLMODE] = D3DFILL_SOLID;
    renderStates_[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    renderStates_[D3DRS_ZWRITEENABLE] = TRUE;
    renderStates_[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    renderStates_[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    renderStates_[D3DRS_CULLMODE] = D3DCULL_CCW;
    renderStates_[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    renderStates_[D3DRS_LIGHTING] = TRUE;
    renderStates_[D3DRS_COLORWRITEENABLE] = 0xF;
    renderStates_[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    renderStates_[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    renderStates_[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    renderStates_[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    renderStates_[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
    std::memset(stageStates_, 0, sizeof(stageStates_));
    for (int s = 0; s < kMaxTextureStages; ++s) {
      // Only stage 0 is active at the start. Prepare stops at the first stage whose colour
      // operation is disabled, so with these defaults it ends at stage 1.
      stageStates_[s][D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
      stageStates_[s][D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
      stageStates_[s][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
      stageStates_[s][D3DTSS_COLORARG2] = D3DTA_CURRENT;
      stageStates_[s][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
      stageStates_[s][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
      stageStates_[s][D3DTSS_TEXCOORDINDEX] = DWORD(s);
    }
    std::memset(samplerStates_, 0, sizeof(samplerStates_));
    for (auto& sampler : samplerStates_) {
      sampler[D3DSAMP_ADDRESSU] = sampler[D3DSAMP_ADDRESSV] = sampler[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
      sampler[D3DSAMP_MAGFILTER] = sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
      sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
      sampler[D3DSAMP_MAXANISOTROPY] = 1;
    }
    std::memset(pixelConstants_, 0, sizeof(pixelConstants_));
    std::memset(vertexConstants_, 0, sizeof(vertexConstants_));
    // Zero has no position field, so LayoutOf rejects it and draws fail until SetFVF is called.
    fvf_ = 0;
  }

  // Gives back the device's own references and leaves each pointer null, the state Install
  // expects. An open scene ends here too.
  void Unbind() {
    for (auto& t : textures_) {
      if (t) t->Release();
      t = nullptr;
    }
    if (stream_) stream_->Release();
    stream_ = nullptr;
    if (pixelShader_) pixelShader_->Release();
    pixelShader_ = nullptr;
    if (target_) target_->Release();
    target_ = nullptr;
    if (implicit_) implicit_->Release();
    implicit_ = nullptr;
    inScene_ = false;
  }

  D3DMATRIX* TransformSlot(D3DTRANSFORMSTATETYPE state) {
    switch (state) {
      case D3DTS_WORLD:
        return &world_;
      case D3DTS_VIEW:
        return &view_;
      case D3DTS_PROJECTION:
        return &projection_;
      default:
        return nullptr;
    }
  }

  // A state of a stage or a sampler: the unit and the state type index the
  // table, anything beyond it is refused.
  template <size_t Units, size_t States>
  static HRESULT StoreState(DWORD (&table)[Units][States], DWORD unit, DWORD type, DWORD value) {
    if (unit >= Units || type >= States) return D3DERR_INVALIDCALL;
    table[unit][type] = value;
    return D3D_OK;
  }

  template <size_t Units, size_t States>
  static HRESULT ReadState(const DWORD (&table)[Units][States], DWORD unit, DWORD type, DWORD* value) {
    if (unit >= Units || type >= States || !value) return D3DERR_INVALIDCALL;
    *value = table[unit][type];
    return D3D_OK;
  }

  static HRESULT StoreConstants(float (*bank)[4], UINT start, const float* data, UINT count) {
    // Comparing count with the room that is left avoids a wrap: start 1 with count 0xFFFFFFFF
    // would add up to 0 and pass. A start equal to the bank's size is accepted only with a count
    // of 0.
    if (!data || start > UINT(kShaderConstantCount) || count > UINT(kShaderConstantCount) - start)
      return D3DERR_INVALIDCALL;
    std::memcpy(bank[start], data, sizeof(float) * 4 * count);
    return D3D_OK;
  }

  // Right and bottom are exclusive. Both setters of the viewport keep it inside the target, so X +
  // Width is at most the target's width.
  RECT ViewportRect() const {
    return {LONG(viewport_.X), LONG(viewport_.Y), LONG(viewport_.X + viewport_.Width),
            LONG(viewport_.Y + viewport_.Height)};
  }

  template <class T>
  HRESULT Upload(T& source, T& destination) {
    // Levels are paired by their index from the top, which is why the top sizes must be equal and
    // the source needs at least as many levels as the destination.
    if (source.Pool() != D3DPOOL_SYSTEMMEM || destination.Pool() != D3DPOOL_DEFAULT ||
        source.Format() != destination.Format() || destination.GetLevelCount() > source.GetLevelCount() ||
        !TopLevelSizesMatch(source.Level(0), destination.Level(0)))
      return D3DERR_INVALIDCALL;
    CopyDirty(source, destination);
    return D3D_OK;
  }

  static void CopyDirty(Texture& source, Texture& destination) {
    RECT r;
    // Nothing changed in the source, so there is nothing to copy, and Upload still reports
    // success.
    if (!source.TakeDirty(&r)) return;
    for (DWORD l = 0; l < destination.GetLevelCount(); ++l) {
      Image& d = destination.Level(l);
      // Left and top round down and right and bottom round up, so a smaller level covers each
      // texel that the change touches. A change from 3 to 5 becomes 1 to 3 at level 1 and 0 to 2
      // at level 2.
      auto left = uint32_t(r.left) >> l, top = uint32_t(r.top) >> l;
      uint32_t right = std::min(d.width, (uint32_t(r.right) + (1u << l) - 1) >> l);
      uint32_t bottom = std::min(d.height, (uint32_t(r.bottom) + (1u << l) - 1) >> l);
      // Cutting to the level can leave nothing: in a texture 3 wide, a change from 2 to 3 gives
      // left 1 at level 1, while right is cut to that level's width of 1.
      if (left < right && top < bottom) CopyRect(source.Level(l), left, top, d, left, top, right - left, bottom - top);
    }
  }

  static void CopyDirty(VolumeTexture& source, VolumeTexture& destination) {
    D3DBOX b;
    if (!source.TakeDirty(&b)) return;
    for (DWORD l = 0; l < destination.GetLevelCount(); ++l) {
      Image& d = destination.Level(l);
      const Image& s = source.Level(l);
      // Added before the shift to round the far edges up. At level 2 it is 3, so an edge at 9
      // becomes (9 + 3) >> 2 = 3, where a plain shift would give 2.
      uint32_t round = (1u << l) - 1;
      uint32_t left = b.Left >> l, top = b.Top >> l, front = b.Front >> l;
      uint32_t right = std::min(d.width, (b.Right + round) >> l), bottom = std::min(d.height, (b.Bottom + round) >> l);
      uint32_t back = std::min(d.depth, (b.Back + round) >> l);
      // Turns the box's horizontal range into bytes. Rows are copied singly because the box may
      // cover just part of each row and slice.
      uint32_t bpp = BytesPerTexel(d.format);
      for (uint32_t z = front; z < back; ++z)
        for (uint32_t y = top; y < bottom; ++y)
          std::memcpy(d.Row(y, z) + size_t(left) * bpp, s.Row(y, z) + size_t(left) * bpp,
                      size_t(right - left) * bpp);
    }
  }

  // Copies the device's states into the draw's own record.
  bool Prepare(DrawState& s) {
    static std::atomic<uint64_t> serials{0};
    // The counter is shared by all devices of the process and the first serial is 1, so 0 does not
    // occur for a prepared draw unless the counter wraps.
    s.serial = serials.fetch_add(1) + 1;
    s.target = &target_->Pixels();
    RECT view = ViewportRect();
    s.clipLeft = int(view.left);
    s.clipTop = int(view.top);
    // Limits the clip rectangle to the image itself, whatever the viewport says.
    s.clipRight = int(std::min<LONG>(view.right, LONG(s.target->width)));
    s.clipBottom = int(std::min<LONG>(view.bottom, LONG(s.target->height)));
    s.viewportX = float(viewport_.X);
    s.viewportY = float(viewport_.Y);
    s.viewportWidth = float(viewport_.Width);
    s.viewportHeight = float(viewport_.Height);
    // Builds world * view * projection in that order, for row vectors. The sums are kept in double
    // so that the float matrices lose little precision on the way.
    double wv[4][4];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += double(world_.m[r][k]) * double(view_.m[k][c]);
        wv[r][c] = sum;
      }
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += wv[r][k] * double(projection_.m[k][c]);
        s.transform[r][c] = sum;
      }
    s.lighting = renderStates_[D3DRS_LIGHTING] != FALSE;
    s.flatShading = renderStates_[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    s.cullMode = renderStates_[D3DRS_CULLMODE];
    ColorToFloat(renderStates_[D3DRS_TEXTUREFACTOR], s.textureFactor);
    BlendState& b = s.blend;
    b.enable = renderStates_[D3DRS_ALPHABLENDENABLE] != FALSE;
    b.separateAlpha = renderStates_[D3DRS_SEPARATEALPHABLENDENABLE] != FALSE;
    b.srcBlend = renderStates_[D3DRS_SRCBLEND];
    b.destBlend = renderStates_[D3DRS_DESTBLEND];
    b.op = renderStates_[D3DRS_BLENDOP];
    b.srcBlendAlpha = renderStates_[D3DRS_SRCBLENDALPHA];
    b.destBlendAlpha = renderStates_[D3DRS_DESTBLENDALPHA];
    b.opAlpha = renderStates_[D3DRS_BLENDOPALPHA];
    b.writeMask = renderStates_[D3DRS_COLORWRITEENABLE] & 0xF;
    ColorToFloat(renderStates_[D3DRS_BLENDFACTOR], b.factor);
    for (int u = 0; u < kMaxSamplers; ++u)
      if (!BindSampler(u, s.samplers[u])) return false;
    // Collects one bit for each vertex attribute component that the draw needs: two for a texture
    // coordinate set, four for a colour.
    uint32_t mask = 0;
    if (pixelShader_) {
      const ShaderProgram& program = pixelShader_->Program();
      s.shader = &program;
      s.shaderConstants = pixelConstants_;
      // A shader's inputs decide the mask here. Set 1, for example, takes the two bits starting at
      // kAttrTexCoord + 2.
      for (int t = 0; t < kMaxTexCoordSets; ++t)
        if ((program.TexCoordMask() >> t) & 1) mask |= 3u << (kAttrTexCoord + 2 * t);
      if (program.ColorInputMask() & 1) mask |= 0xFu << kAttrDiffuse;
      if (program.ColorInputMask() & 2) mask |= 0xFu << kAttrSpecular;
    } else {
      // The stages get the diffuse colour in each case, while specular and texture coordinates are
      // added only when an active stage uses them.
      mask |= 0xFu << kAttrDiffuse;
      for (int st = 0; st < kMaxTextureStages; ++st) {
        StageState& stage = s.stages[st];
        const DWORD* src = stageStates_[st];
        stage.colorOp = src[D3DTSS_COLOROP];
        stage.colorArg1 = src[D3DTSS_COLORARG1];
        stage.colorArg2 = src[D3DTSS_COLORARG2];
        stage.alphaOp = src[D3DTSS_ALPHAOP];
        stage.alphaArg1 = src[D3DTSS_ALPHAARG1];
        stage.alphaArg2 = src[D3DTSS_ALPHAARG2];
        // The upper half of the state holds flags for generated coordinates and is dropped. The
        // remainder keeps the set within the range that the mask has bits for.
        stage.texCoordSet = int(src[D3DTSS_TEXCOORDINDEX] & 0xFFFF) % kMaxTexCoordSets;
        // Stands after the copies so that the draw's record also holds the disabled operation; the
        // stages behind it stay as DrawState set them up.
        if (stage.colorOp == D3DTOP_DISABLE) break;
        for (DWORD arg : {stage.colorArg1, stage.colorArg2, stage.alphaArg1, stage.alphaArg2})
          if ((arg & D3DTA_SELECTMASK) == D3DTA_SPECULAR) mask |= 0xFu << kAttrSpecular;
        // Coordinates matter only where a texture can be read, so a stage without a usable one
        // asks for none.
        if (s.samplers[st].Bound()) mask |= 3u << (kAttrTexCoord + 2 * stage.texCoordSet);
      }
    }
    s.attrMask = mask;
    // Comes last, when the states, samplers, stages and attribute mask it may look at are filled
    // in.
    ChooseIntegerPath(s);
    return true;
  }

  bool BindSampler(int u, SamplerUnit& unit) {
    IDirect3DBaseTexture9* bound = textures_[u];
    // An empty slot is no error: the unit stays unbound and the draw goes on. False is kept for a
    // texture in the wrong pool.
    if (!bound) return true;
    const DWORD* st = samplerStates_[u];
    if (auto* t = dynamic_cast<Texture*>(bound)) {
      if (t->Pool() != D3DPOOL_DEFAULT) return false;
      // A texture cannot be read while it is being drawn into.
      if (target_->OwnerTexture() == t) return true;
      // Levels beyond kMaxLevels are left out, since the unit stores one pointer per level. The
      // pointers stay good because DrawPrimitive holds the texture.
      unit.levelCount = int(std::min<DWORD>(t->GetLevelCount(), kMaxLevels));
      for (int l = 0; l < unit.levelCount; ++l) unit.levels[l] = &t->Level(UINT(l));
      unit.format = t->Format();
    } else if (auto* v = dynamic_cast<VolumeTexture*>(bound)) {
      if (v->Pool() != D3DPOOL_DEFAULT) return false;
      unit.levelCount = int(std::min<DWORD>(v->GetLevelCount(), kMaxLevels));
      for (int l = 0; l < unit.levelCount; ++l) unit.levels[l] = &v->Level(UINT(l));
      unit.format = v->Format();
      unit.volume = true;
    }
    unit.addressU = st[D3DSAMP_ADDRESSU];
    unit.addressV = st[D3DSAMP_ADDRESSV];
    unit.addressW = st[D3DSAMP_ADDRESSW];
    unit.magFilter = st[D3DSAMP_MAGFILTER];
    unit.minFilter = st[D3DSAMP_MINFILTER];
    unit.mipFilter = st[D3DSAMP_MIPFILTER];
    unit.lodBias = AsFloat(st[D3DSAMP_MIPMAPLODBIAS]);
    // Limits the state to the last level there is: a texture with 3 levels and a state of 5 uses
    // level 2.
    unit.maxMipLevel = int(std::min<DWORD>(st[D3DSAMP_MAXMIPLEVEL], DWORD(unit.levelCount - 1)));
    // An application may set 0, which becomes 1, no anisotropy; larger values stop at
    // kMaxAnisotropy.
    unit.maxAnisotropy = int(std::clamp<DWORD>(st[D3DSAMP_MAXANISOTROPY], 1, kMaxAnisotropy));
    return true;
  }

  std::shared_ptr<DeviceCore> core_;
  DrawQueue queue_;
  // The references taken by Hold since the last Flush. It is emptied together with the queue, and
  // the two must stay in step.
  std::vector<IUnknown*> held_;
  // The device's own chain, with one reference; it is the source of PresentEx and GetBackBuffer
  // and is replaced by a reset.
  SwapChain* implicit_ = nullptr;
  Surface* target_ = nullptr;
  IDirect3DBaseTexture9* textures_[kMaxSamplers] = {};
  VertexBuffer* stream_ = nullptr;
  UINT streamOffset_ = 0;
  UINT streamStride_ = 0;
  PixelShader* pixelShader_ = nullptr;
  DWORD fvf_ = 0;
  bool inScene_ = false;
  // Lies inside target_ while a target is bound. Draws are clipped to it and clears are cut to it.
  D3DVIEWPORT9 viewport_ = {};
  D3DMATRIX world_, view_, projection_;
  DWORD renderStates_[D3D_RENDERSTATE_COUNT];
  DWORD stageStates_[kMaxTextureStages][D3D_TEXTURESTAGESTATE_COUNT];
  DWORD samplerStates_[kMaxSamplers][D3D_SAMPLERSTATE_COUNT];
  float pixelConstants_[kShaderConstantCount][4];
  float vertexConstants_[kShaderConstantCount][4];
};

// Gives null for a null pointer or a device of another class, so the functions below do nothing or
// return 0 for those. The result is borrowed and lasts as long as something owns the core.
DeviceCore* CoreOf(IDirect3DDevice9Ex* device) {
  auto* d = dynamic_cast<Device*>(device);
  return d ? d->Core().get() : nullptr;
}

}  // namespace

HRESULT CreateDevice(const D3DPRESENT_PARAMETERS& parameters, HWND focusWindow, IDirect3DDevice9Ex** device) {
  auto core = std::make_shared<DeviceCore>();
  core->focusWindow = focusWindow;
  SwapChain* chain = nullptr;
  // On failure the caller's device pointer is left untouched. On success the chain's reference
  // passes to the new Device, so it is not released here.
  if (HRESULT hr = SwapChain::Make(core, parameters, &chain); FAILED(hr)) return hr;
  *device = new Device(core, chain);
  return D3D_OK;
}

void InjectFault(IDirect3DDevice9Ex* device, Fault fault, int count) {
  DeviceCore* core = CoreOf(device);
  if (!core) return;
  // The same lock that ResetEx takes to clear the loss flags, so a fault cannot be armed in the
  // middle of that.
  std::lock_guard<std::mutex> guard(core->faultLock);
  switch (fault) {
    case Fault::DeviceLost:
      core->lost = true;
      break;
    case Fault::DeviceNotReset:
      core->notReset = true;
      break;
    case Fault::Occluded:
      core->occluded = true;
      break;
    case Fault::ModeChanged:
      core->modeChanged = true;
      break;
    case Fault::OutOfVideoMemory:
      // Counts add up: arming 2 and then 3 leaves 5, unless some were used up in between.
      core->outOfMemoryCount += count;
      break;
    case Fault::InvalidCall:
      core->invalidCallCount += count;
      break;
  }
}

void ClearFaults(IDirect3DDevice9Ex* device) {
  DeviceCore* core = CoreOf(device);
  if (!core) return;
  std::lock_guard<std::mutex> guard(core->faultLock);
  // Unlike a reset this leaves the loss generation as it is, so it clears the device's own faults
  // but does not acknowledge a process-wide loss.
  core->lost = core->notReset = core->occluded = core->modeChanged = false;
  core->outOfMemoryCount = core->invalidCallCount = 0;
}

void SetVideoMemoryLimit(IDirect3DDevice9Ex* device, uint64_t bytes) {
  // Sets the limit alone; resources that already exist are not touched, even when they take more
  // than the new limit.
  if (DeviceCore* core = CoreOf(device)) core->videoMemoryLimit.store(bytes);
}

uint64_t VideoMemoryUsed(IDirect3DDevice9Ex* device) {
  DeviceCore* core = CoreOf(device);
  return core ? core->videoMemoryUsed.load() : 0;
}

bool GetPresentedPicture(IDirect3DSwapChain9* swapChain, PresentedPicture* picture) {
  // A null chain or one of another class gives false, and the picture is then left unchanged.
  auto* chain = dynamic_cast<SwapChain*>(swapChain);
  return chain && chain->Picture(picture);
}

}  // namespace winport::d3d9
