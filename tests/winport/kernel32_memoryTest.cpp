#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <vector>

#include "winport/internal/large_blocks.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_memory.h"

namespace {

constexpr SIZE_T kBig = SIZE_T(24) << 20;

bool AllZero(const void* p, SIZE_T n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (SIZE_T i = 0; i < n; i += 4093)
    if (b[i] != 0) return false;
  return b[n - 1] == 0;
}

// A released region comes back for the next request of about its size;
// its old content must not show through, since committed memory is zero.
TEST(VirtualMemory, RegionsAreZeroFilledAlsoWhenTheirMemoryIsReused) {
  struct Case {
    SIZE_T first, second;
  };
  const Case cases[] = {{kBig, kBig}, {kBig, kBig - 12345}, {SIZE_T(3) << 20, SIZE_T(1) << 20}, {4096, 100}};
  for (const Case& c : cases) {
    void* a = VirtualAlloc(nullptr, c.first, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(AllZero(a, c.first));
    std::memset(a, 0xA5, c.first);
    ASSERT_TRUE(VirtualFree(a, 0, MEM_RELEASE));
    void* b = VirtualAlloc(nullptr, c.second, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(AllZero(b, c.second)) << c.first << " then " << c.second;
    std::memset(b, 0x5A, c.second);
    EXPECT_TRUE(VirtualFree(b, 0, MEM_RELEASE));
  }
}

// Released regions are kept for the next picture, but never more than 8
// nor more than the process had in use at its most: a new region that no
// kept one fits makes room by releasing kept ones. The steps are rounds of
// allocations (positive, in MB) and releases of the round before.
TEST(VirtualMemory, KeptRegionsNeverRaiseThePeak) {
  struct Step {
    std::vector<SIZE_T> megabytes;
    bool toFill;
  };
  const Step steps[] = {
      {{3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, false},  // ten kept, at most 8 of them
      {{20}, true},                             // fits none: the kept ones make room
      {{2, 2, 2}, false},
      {{40, 1}, true},
      {{6, 6, 6, 6, 6, 6}, false},
      {{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, true},
  };
  auto check = [](const char* when, size_t step) {
    const winport::LargeBlockBytes n = winport::CountLargeBlocks();
    EXPECT_LE(n.used + n.kept, n.peak) << when << " step " << step;
    EXPECT_LE(n.keptBlocks, 8u) << when << " step " << step;
  };
  std::vector<void*> held;
  for (size_t i = 0; i < std::size(steps); ++i) {
    std::vector<void*> next;
    for (SIZE_T mb : steps[i].megabytes) {
      void* p = steps[i].toFill ? winport::VirtualAllocToFill(mb << 20)
                                : VirtualAlloc(nullptr, mb << 20, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
      ASSERT_NE(p, nullptr);
      next.push_back(p);
      check("allocated", i);
    }
    for (void* p : held) ASSERT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    check("released", i);
    held = next;
  }
  for (void* p : held) ASSERT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  check("at the end", std::size(steps));
}

TEST(VirtualMemory, RefusesWhatItDoesNotServe) {
  int local = 0;
  struct Case {
    void* address;
    SIZE_T size;
    DWORD type, protect;
  };
  const Case allocs[] = {{&local, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE},
                         {nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE},
                         {nullptr, 4096, MEM_RESERVE, PAGE_READWRITE},
                         {nullptr, 4096, MEM_COMMIT | MEM_RESERVE, 0x02}};
  for (const Case& c : allocs) {
    SetLastError(0);
    EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  void* a = VirtualAlloc(nullptr, kBig, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(VirtualFree(&local, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(a, kBig, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(static_cast<uint8_t*>(a) + 4096, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(VirtualFree(a, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(a, 0, MEM_RELEASE)) << "a region is released once";
}

}  // namespace
