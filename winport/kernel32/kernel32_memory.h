// Memory the system asks of the kernel for big pictures: committed pages,
// zero-filled as Windows hands them out, and their release. Declared with
// the Windows names, constants and results.
#pragma once

#include "winport/wintypes.h"

constexpr DWORD MEM_COMMIT = 0x00001000;
constexpr DWORD MEM_RESERVE = 0x00002000;
constexpr DWORD MEM_RELEASE = 0x00008000;
constexpr DWORD PAGE_READWRITE = 0x04;

// Only a new region (address nil), reserved and committed at once, read
// and write: zero-filled memory of at least size bytes, or nil with the
// last error ERROR_INVALID_PARAMETER or ERROR_NOT_ENOUGH_MEMORY.
void* VirtualAlloc(void* address, SIZE_T size, DWORD allocationType, DWORD protect);
// Releases a whole region that VirtualAlloc gave (size 0, MEM_RELEASE);
// FALSE with ERROR_INVALID_PARAMETER for anything else.
BOOL VirtualFree(void* address, SIZE_T size, DWORD freeType);
namespace winport {
// VirtualAlloc's new read-write region for a caller that writes every byte
// before it reads one: it may start with what an earlier region held.
void* VirtualAllocToFill(SIZE_T size);
}  // namespace winport
