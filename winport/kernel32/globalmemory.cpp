/*
 * Serves movable memory as zero-filled byte vectors kept alive through the shared handle table.
 * GlobalAlloc registers a block, and the other calls reach it through its handle. Each block's
 * mutex guards its lock count, while an atomic counter tracks live blocks across threads.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "winport/internal/handles.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_globalmemory.h"

namespace {

class GlobalBlock : public winport::KernelObject {
 public:
  std::mutex lock;
  std::vector<uint8_t> bytes;
  int locks = 0;
};

std::atomic<size_t> liveBlocks{0};

}  // namespace

HGLOBAL GlobalAlloc(UINT, SIZE_T bytes) {
  if (bytes > kGlobalAllocLimit) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto block = std::make_shared<GlobalBlock>();
  block->bytes.assign(bytes, 0);
  ++liveBlocks;
  return winport::RegisterHandle(block);
}

LPVOID GlobalLock(HGLOBAL memory) {
  return winport::WithHandle<GlobalBlock, LPVOID>(memory, nullptr, [](GlobalBlock& block) -> LPVOID {
    std::lock_guard<std::mutex> guard(block.lock);
    if (block.bytes.empty()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    ++block.locks;
    // The pointer outlives the guard: the vector is never resized after GlobalAlloc, so it stays
    // valid while the block exists.
    return block.bytes.data();
  });
}

BOOL GlobalUnlock(HGLOBAL memory) {
  return winport::WithHandle<GlobalBlock, BOOL>(memory, FALSE, [](GlobalBlock& block) -> BOOL {
    std::lock_guard<std::mutex> guard(block.lock);
    // After two locks, the first unlock leaves 1 and answers TRUE, the second leaves 0 and answers
    // FALSE; a surplus one stays at 0.
    if (block.locks > 0) --block.locks;
    if (block.locks > 0) return TRUE;
    SetLastError(ERROR_SUCCESS);
    return FALSE;
  });
}

SIZE_T GlobalSize(HGLOBAL memory) {
  return winport::WithHandle<GlobalBlock, SIZE_T>(memory, 0, [](GlobalBlock& block) -> SIZE_T {
    std::lock_guard<std::mutex> guard(block.lock);
    return block.bytes.size();
  });
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (!winport::LookupHandleAs<GlobalBlock>(memory)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  winport::UnregisterHandle(memory);
  --liveBlocks;
  return nullptr;
}

size_t winport::LiveGlobalBlocks() { return liveBlocks.load(); }
