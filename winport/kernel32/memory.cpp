/*
 * Gives out and takes back large memory blocks through the Windows calls, on top of the internal
 * block allocator. Only committed, reserved, read-write blocks at no chosen address are granted.
 */
#include "winport/kernel32/kernel32_memory.h"

#include "winport/internal/large_blocks.h"
#include "winport/kernel32/kernel32.h"

void* VirtualAlloc(void* address, SIZE_T size, DWORD allocationType, DWORD protect) {
  if (address || size == 0 || allocationType != (MEM_COMMIT | MEM_RESERVE) || protect != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* block = winport::AllocateLargeBlock(size);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

void* winport::VirtualAllocToFill(SIZE_T size) {
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* block = winport::AllocateLargeBlock(size, winport::BlockStart::kToFill);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

BOOL VirtualFree(void* address, SIZE_T size, DWORD freeType) {
  // FreeLargeBlock comes last so that it runs only for a valid request; its refusal is reported as
  // ERROR_INVALID_PARAMETER too.
  if (!address || size != 0 || freeType != MEM_RELEASE || !winport::FreeLargeBlock(address)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
