// Controls of the software device that Windows does not have: faults on
// demand (lost device, device not reset, out of video memory, invalid call),
// the number of threads that rasterise, and the picture a headless swap
// chain last presented. For tests and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "winport/d3d9/d3d9_interfaces.h"

namespace winport::d3d9 {

enum class Fault {
  // The device reports D3DERR_DEVICELOST from CheckDeviceState and from
  // every present until it is reset.
  DeviceLost,
  // CheckDeviceState reports D3DERR_DEVICENOTRESET until the device is reset.
  DeviceNotReset,
  // Presents and CheckDeviceState report the occluded or mode-changed status.
  Occluded,
  ModeChanged,
  // The next default-pool resource creations fail with D3DERR_OUTOFVIDEOMEMORY.
  OutOfVideoMemory,
  // The next device calls fail with D3DERR_INVALIDCALL.
  InvalidCall,
};

// Arms a fault on a device. For the two counted faults, count is the number
// of calls that fail; the state faults ignore it.
void InjectFault(IDirect3DDevice9Ex* device, Fault fault, int count = 1);
// Clears every armed fault of the device.
void ClearFaults(IDirect3DDevice9Ex* device);
// The bytes that default-pool resources of the device may take together;
// creation beyond it fails with D3DERR_OUTOFVIDEOMEMORY. 0 means no limit.
void SetVideoMemoryLimit(IDirect3DDevice9Ex* device, uint64_t bytes);
uint64_t VideoMemoryUsed(IDirect3DDevice9Ex* device);

// Faults of the whole display rather than of one device.
enum class ProcessFault {
  // While set, every device's CheckDeviceState and every present report
  // S_PRESENT_OCCLUDED, as when another program holds the display.
  DisplayUnavailable,
  // Setting it loses every device made so far: D3DERR_DEVICELOST from
  // presents until the device is reset, and from CheckDeviceState while the
  // switch stays set (D3DERR_DEVICENOTRESET after). While it is set, devices
  // made or reset are lost as well.
  AllDevicesLost,
};
void SetProcessFault(ProcessFault fault, bool on);
// Clears both switches; devices lost meanwhile stay lost until reset.
void ClearProcessFaults();

// Threads that draw: 0 uses every core (the default).
void SetRasterThreadCount(unsigned count);
unsigned RasterThreadCount();

// What the swap chain showed at its last present: width x height pixels of
// 0xAARRGGBB, the size of its window (the back buffer's size headless).
// The pixels are kept while no screen shows the chain (no video back end,
// or a window it does not show); a chain on a screen only counts its
// presents, and its window's buffer holds the picture.
struct PresentedPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t presentCount = 0;
  std::vector<uint32_t> pixels;
};
bool GetPresentedPicture(IDirect3DSwapChain9* swapChain, PresentedPicture* picture);

}  // namespace winport::d3d9
