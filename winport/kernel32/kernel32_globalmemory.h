// Movable global memory, the blocks that clipboard data travels in.
#pragma once

#include "winport/wintypes.h"

using HGLOBAL = HANDLE;

constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_DDESHARE = 0x2000;
// A request above this fails with ERROR_NOT_ENOUGH_MEMORY, as an
// allocation the system cannot serve.
constexpr SIZE_T kGlobalAllocLimit = SIZE_T(1) << 30;

// The block is zero-filled whatever the flags ask.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Each lock counts; nil for an unknown handle or a block of 0 bytes.
LPVOID GlobalLock(HGLOBAL memory);
// FALSE once the last lock is undone (with NO_ERROR as the last error), as
// on Windows; TRUE while locks remain.
BOOL GlobalUnlock(HGLOBAL memory);
SIZE_T GlobalSize(HGLOBAL memory);
// nil on success, the handle when it names no block.
HGLOBAL GlobalFree(HGLOBAL memory);

namespace winport {
// For tests: how many global blocks exist now.
size_t LiveGlobalBlocks();
}  // namespace winport
