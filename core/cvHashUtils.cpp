/*
 * Computes a 28-bit text hash and keeps a string to integer map in a single array. Slot i plays
 * two independent parts: it stores the entry added as number i, and its head field starts the
 * chain of bucket i. Setting a key searches first and adds only on a miss; a full array is doubled
 * and its chains are linked anew from the stored hashes.
 */
#include "core/cvHashUtils.h"

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvHashUtils";
constexpr int kRehashPowerLine = 137;
constexpr int kAddRoomLine = 182;
constexpr uint32_t kElfHighNibble = 0xF0000000u;
constexpr uint32_t kElfMask = 0x0FFFFFFFu;

// Bits pushed into the top nibble are folded back into bits 4 to 7 and cleared. With h =
// 0x06100000 and b = 0x61 the sum is 0x61000061, g >> 24 is 0x60, and the result is 0x01000001.
uint32_t ElfStep(uint32_t h, uint8_t b) {
  h = (h << 4) + b;
  uint32_t g = h & kElfHighNibble;
  if (g != 0) h = (h ^ (g >> 24)) & kElfMask;
  return h;
}

bool IsPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// The mask equals a modulo because the capacity is a power of two: hash 0x672 at capacity 16 gives
// bucket 2. The capacity must not be 0.
int32_t BucketOf(const TIntHashList& map, uint32_t hash) {
  return static_cast<int32_t>(hash & static_cast<uint32_t>(map.capacity - 1));
}

void PushFront(TIntHashList& map, int32_t index) {
  TIntHashItem& entry = map.entries[static_cast<size_t>(index)];
  TIntHashItem& bucket = map.entries[static_cast<size_t>(BucketOf(map, entry.hash))];
  // head is stored + 1 and next is not, so an empty bucket's 0 becomes the end mark -1.
  entry.next = bucket.head - 1;
  bucket.head = index + 1;
}

}  // namespace

uint32_t HashTextElf(std::string_view text) {
  uint32_t h = 0;
  for (char c : text) h = ElfStep(h, static_cast<uint8_t>(c));
  return h;
}

uint32_t HashTextElfW(std::u16string_view text) {
  uint32_t h = 0;
  for (char16_t c : text) h = ElfStep(h, static_cast<uint8_t>(c & 0xFF));
  return h;
}

void StrIntMapInit(TIntHashList& map) {
  map.entries.clear();
  map.capacity = 0;
  map.used = 0;
}

void StrIntMapReset(TIntHashList& map) { StrIntMapInit(map); }

int32_t StrIntMapIndexOf(const TIntHashList& map, std::string_view key) {
  if (map.capacity <= 0) return -1;
  uint32_t h = HashTextElf(key);
  for (int32_t k = map.entries[static_cast<size_t>(BucketOf(map, h))].head - 1; k >= 0;
       k = map.entries[static_cast<size_t>(k)].next)
    if (map.entries[static_cast<size_t>(k)].key == key) return k;
  return -1;
}

int32_t StrIntMapGet(const TIntHashList& map, std::string_view key, int32_t defaultValue) {
  int32_t k = StrIntMapIndexOf(map, key);
  return k < 0 ? defaultValue : map.entries[static_cast<size_t>(k)].value;
}

void StrIntMapSet(TIntHashList& map, std::string_view key, int32_t value) {
  int32_t k = StrIntMapIndexOf(map, key);
  if (k >= 0)
    map.entries[static_cast<size_t>(k)].value = value;
  else
    StrIntMapAdd(map, key, HashTextElf(key), value);
}

int32_t StrIntMapAdd(TIntHashList& map, std::string_view key, uint32_t hash, int32_t value) {
  // Grows 0, 16, 32 and so on, before a reference to an entry is taken, since resizing may move
  // the array.
  if (map.used >= map.capacity) StrIntMapRehash(map, map.capacity == 0 ? TIntHashList::kFirstCapacity : map.capacity * 2);
  if (map.used >= map.capacity) AssertFailure(u"", kUnit, kAddRoomLine);
  int32_t index = map.used++;
  TIntHashItem& entry = map.entries[static_cast<size_t>(index)];
  entry.key = std::string(key);
  entry.hash = hash;
  entry.value = value;
  PushFront(map, index);
  return index;
}

void StrIntMapRehash(TIntHashList& map, int32_t capacity) {
  if (!IsPowerOfTwo(capacity)) AssertFailure(u"", kUnit, kRehashPowerLine);
  // Bucket numbers change with the mask, so the old heads are void; PushFront sets each next
  // again.
  for (TIntHashItem& entry : map.entries) entry.head = 0;
  map.entries.resize(static_cast<size_t>(capacity), TIntHashItem{std::string(), 0, 0, 0, 0});
  map.capacity = capacity;
  // A smaller capacity keeps the entries added first.
  if (map.used > capacity) map.used = capacity;
  for (int32_t k = 0; k < map.used; ++k) PushFront(map, k);
}

}  // namespace cv
