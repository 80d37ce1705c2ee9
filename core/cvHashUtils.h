// The 28-bit ELF hash shared by the hash lists, and TIntHashList, a small
// open hash map from 8-bit strings to 32-bit integers kept in one flat,
// growable array, used for caches by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

uint32_t HashTextElf(std::string_view text);
// Only the low byte of each UTF-16 unit takes part.
uint32_t HashTextElfW(std::u16string_view text);

struct TIntHashItem {
  std::string key;
  uint32_t hash;
  int32_t value;
  // The next entry of the same chain, -1 at the end.
  int32_t next;
  // The first entry of the chain of the bucket numbered like this entry,
  // stored + 1 (0: empty bucket).
  int32_t head;
};

using TDynHashItemArray = std::vector<TIntHashItem>;

// The array's length is both the capacity and the bucket count: 0 or a
// power of two. Entries are never removed.
struct TIntHashList {
  static constexpr int32_t kFirstCapacity = 16;

  TDynHashItemArray entries;
  int32_t capacity = 0;
  int32_t used = 0;
};

void StrIntMapInit(TIntHashList& map);
void StrIntMapReset(TIntHashList& map);
int32_t StrIntMapIndexOf(const TIntHashList& map, std::string_view key);
int32_t StrIntMapGet(const TIntHashList& map, std::string_view key, int32_t defaultValue);
void StrIntMapSet(TIntHashList& map, std::string_view key, int32_t value);
// For a key known to be absent; returns the index of its entry.
int32_t StrIntMapAdd(TIntHashList& map, std::string_view key, uint32_t hash, int32_t value);
void StrIntMapRehash(TIntHashList& map, int32_t capacity);

}  // namespace cv
