/*
 * Reports the adapters and their abilities to an application and creates devices on them.
 * Direct3DCreate9Ex checks the SDK version and hands out a Direct3D object, which declares no
 * fields: its answers come from the constants here, the adapter functions and the format
 * predicates. Adapters are numbered from 0 throughout. CreateDeviceEx validates and normalises the
 * presentation parameters before it passes them to CreateDevice.
 */
#include <cstdio>
#include <cstring>

#include "winport/d3d9/objects.h"

namespace winport::d3d9 {

namespace {

// Drops the top bit before the version is compared, so 0x80000020 is accepted just as 0x20 is.
constexpr UINT kSdkVersionMask = 0x7FFFFFFF;
constexpr DWORD kMaxTextureSide = 8192;
constexpr DWORD kMaxVolumeSide = 512;
// Not the vendor whose parts the 3D layer ranks lower: the software device
// runs every shader of the system at full quality.
constexpr DWORD kVendorId = 0x1AF4;
constexpr char kDriverName[] = "winport_d3d9";
constexpr char kDescription[] = "Software Direct3D 9Ex device";
// The display's name before the adapter's number from 1, as the window
// system names its monitors.
constexpr char kDeviceNamePrefix[] = "\\\\.\\DISPLAY";

class Direct3D final : public ComObject<IDirect3D9Ex> {
 public:
  UINT GetAdapterCount() override { return AdapterCount(); }

  HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* identifier) override {
    if (adapter >= AdapterCount() || !identifier) return D3DERR_INVALIDCALL;
    std::memset(identifier, 0, sizeof(*identifier));
    std::memcpy(identifier->Driver, kDriverName, sizeof(kDriverName));
    std::memcpy(identifier->Description, kDescription, sizeof(kDescription));
    // Adapter 0 becomes \\.\DISPLAY1, since the names count from 1 and the indices from 0.
    std::snprintf(identifier->DeviceName, sizeof(identifier->DeviceName), "%s%u", kDeviceNamePrefix, adapter + 1);
    identifier->VendorId = kVendorId;
    return D3D_OK;
  }

  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    if (!mode || !AdapterDisplayMode(adapter, mode)) return D3DERR_INVALIDCALL;
    return D3D_OK;
  }

  // The device type and the display format play no part in the answer. Resource types without a
  // case, cube textures among them, end as D3DERR_NOTAVAILABLE, while a bad adapter is
  // D3DERR_INVALIDCALL.
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE resourceType,
                            D3DFORMAT checkFormat) override {
    if (adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
    bool ok = false;
    switch (resourceType) {
      case D3DRTYPE_TEXTURE:
      case D3DRTYPE_SURFACE:
        ok = (usage & D3DUSAGE_RENDERTARGET) ? IsRenderTargetFormat(checkFormat) : IsTextureFormat(checkFormat);
        break;
      case D3DRTYPE_VOLUMETEXTURE:
        ok = !(usage & D3DUSAGE_RENDERTARGET) &&
             (checkFormat == D3DFMT_A8R8G8B8 || checkFormat == D3DFMT_X8R8G8B8 || checkFormat == D3DFMT_L8);
        break;
      default:
        break;
    }
    return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
  }

  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) override {
    if (adapter >= AdapterCount() || !caps) return D3DERR_INVALIDCALL;
    // Abilities not set below are reported as zero, that is, as absent.
    std::memset(caps, 0, sizeof(*caps));
    caps->DeviceType = deviceType;
    caps->AdapterOrdinal = adapter;
    caps->DevCaps = D3DDEVCAPS_HWRASTERIZATION;
    caps->RasterCaps = D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_ANISOTROPY;
    caps->MaxTextureWidth = kMaxTextureSide;
    caps->MaxTextureHeight = kMaxTextureSide;
    caps->MaxVolumeExtent = kMaxVolumeSide;
    caps->MaxAnisotropy = kMaxAnisotropy;
    // kMaxTextureStages also sizes DrawState::stages, so the reported limit and the array change
    // together.
    caps->MaxTextureBlendStages = kMaxTextureStages;
    caps->MaxSimultaneousTextures = kMaxTextureStages;
    caps->VertexShaderVersion = 0;
    caps->PixelShaderVersion = D3DPS_VERSION(2, 0);
    return D3D_OK;
  }

  HMONITOR GetAdapterMonitor(UINT adapter) override {
    // The handle is the index plus one, not a pointer to anything: adapter 0 gives 1, which keeps
    // it distinct from the null of an invalid adapter.
    return adapter < AdapterCount() ? reinterpret_cast<HMONITOR>(uintptr_t(adapter) + 1) : nullptr;
  }

  HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD, D3DPRESENT_PARAMETERS* parameters,
                         D3DDISPLAYMODEEX* fullscreenMode, IDirect3DDevice9Ex** device) override {
    // Checked apart from the other arguments so that the output can be cleared before any of them
    // is rejected.
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    // A full-screen device may come without a display mode: the 3D layer
    // makes its exclusive devices so, and the parameters then give the mode.
    if (adapter >= AdapterCount() || !parameters || deviceType < D3DDEVTYPE_HAL || deviceType > D3DDEVTYPE_SW ||
        (parameters->Windowed && fullscreenMode))
      return D3DERR_INVALIDCALL;
    // Normalising works on a copy, so a failed call leaves the caller's parameters as they were;
    // only success writes the adjusted values back.
    D3DPRESENT_PARAMETERS p = *parameters;
    if (!NormalisePresentParameters(p)) return D3DERR_INVALIDCALL;
    HRESULT hr = CreateDevice(p, focusWindow, device);
    if (SUCCEEDED(hr)) *parameters = p;
    return hr;
  }
};

}  // namespace

}  // namespace winport::d3d9

HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** direct3D) {
  if (!direct3D) return D3DERR_INVALIDCALL;
  *direct3D = nullptr;
  if ((sdkVersion & winport::d3d9::kSdkVersionMask) != D3D_SDK_VERSION) return D3DERR_NOTAVAILABLE;
  *direct3D = new winport::d3d9::Direct3D;
  return D3D_OK;
}
