// Inside the platform layer only: the memory of big pictures. A fresh
// region asks for huge pages, so that filling it costs a few faults instead
// of one per 4 KB page, and a thread of the pool's own has the kernel fill
// in its pages while the picture is written; a released region is kept for
// the next picture of about its size, whose memory then needs no faults at
// all. Kept regions never make the process hold more than the regions in
// use took at their most.
#pragma once

#include <cstddef>

namespace winport {

// What a block holds when it is handed out.
enum class BlockStart {
  // Zero bytes, as fresh pages hold.
  kZeroed,
  // Anything: the caller writes every byte before it reads one, so a kept
  // block is not cleared again.
  kToFill,
};

// At least bytes of memory, or nil.
void* AllocateLargeBlock(size_t bytes, BlockStart start = BlockStart::kZeroed);
// Hands back a block of AllocateLargeBlock; false for an address it did
// not give.
bool FreeLargeBlock(void* block);

// What the blocks take now: those in use, those kept for reuse (and how
// many), and the most that were ever in use at once. In use and kept
// together never exceed that most.
struct LargeBlockBytes {
  size_t used;
  size_t kept;
  size_t peak;
  size_t keptBlocks;
};
LargeBlockBytes CountLargeBlocks();

// Blocks this big and more come from here; smaller ones are left to the
// C++ heap, whose pages a process keeps anyway.
constexpr size_t kLargeBlockBytes = size_t(1) << 20;

}  // namespace winport
