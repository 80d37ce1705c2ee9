/*
 * Provides rectangle arithmetic and a name-to-object hash map kept in a single array. In the map,
 * item 0's Head counts the entries, while every later item serves twice: its Head starts the chain
 * of one bucket, and its Key, Object and Next belong to the entry of that index. Index 0 is never
 * an entry, so it ends a chain.
 */
#include "ui/toolkit/cvDrawFrameUtils.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/cvByteStringUtils.h"

namespace cv {

namespace {

// 32 buckets when the first name comes.
constexpr size_t kFirstMapLength = 33;

uint32_t HashOfKey(const TByteString& key) { return key.HashText(); }

uint32_t HashOfName(std::u16string_view name) {
  return HashTextUnicode(name, 1, static_cast<int32_t>(name.size()));
}

bool KeyMatches(const TByteString& key, std::u16string_view name, bool ignoreCase) {
  const int32_t count = static_cast<int32_t>(name.size());
  return (ignoreCase ? key.CompareText(name, 1, count) : key.CompareStr(name, 1, count)) == 0;
}

void LinkEntry(TObjMapItemArray& map, int32_t entry) {
  // The length is a power of two plus one, so size - 2 is a bit mask: 33 items give mask 31 and
  // buckets 1 to 32.
  const size_t bucket = (HashOfKey(map[static_cast<size_t>(entry)].Key) & (map.size() - 2)) + 1;
  map[static_cast<size_t>(entry)].Next = map[bucket].Head;
  map[bucket].Head = entry;
}

}  // namespace

bool IsRectEmpty(const TRect& r) { return !(r.Left < r.Right && r.Top < r.Bottom); }

// Rectangles that only touch do not intersect: right edge 10 against left edge 10 leaves no width,
// so a becomes the inverted empty rectangle.
bool IntersectRectVar(TRect& a, const TRect& b) {
  a.Left = std::max(a.Left, b.Left);
  a.Top = std::max(a.Top, b.Top);
  a.Right = std::min(a.Right, b.Right);
  a.Bottom = std::min(a.Bottom, b.Bottom);
  if (!IsRectEmpty(a)) return true;
  a = kInvertedEmptyRect;
  return false;
}

// Empty rectangles are skipped, or their coordinates would stretch the result.
void RectUnion(TRect& a, const TRect& b) {
  if (IsRectEmpty(b)) return;
  if (IsRectEmpty(a)) {
    a = b;
    return;
  }
  a.Left = std::min(a.Left, b.Left);
  a.Top = std::min(a.Top, b.Top);
  a.Right = std::max(a.Right, b.Right);
  a.Bottom = std::max(a.Bottom, b.Bottom);
}

// Window coordinates stay far inside the 32-bit range; the sums wrap rather
// than overflow should a caller pass the inverted empty rectangle.
TRect OffsetRectBy(const TRect& r, TPoint p) {
  auto add = [](int32_t v, int32_t d) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(d));
  };
  return {add(r.Left, p.X), add(r.Top, p.Y), add(r.Right, p.X), add(r.Bottom, p.Y)};
}

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

TRect ZeroRect() { return kZeroRect; }

void SetRectValues(TRect& r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  r = {left, top, right, bottom};
}

int32_t PCharLength(const char* text) { return text ? static_cast<int32_t>(std::strlen(text)) : 0; }

bool SameClipRect(const TClipRef* clipRef, const TRect& r) {
  if (!clipRef) return false;
  // Two empty rectangles count as the same clip wherever they lie.
  return SameRect(clipRef->Rect, r) || (IsRectEmpty(clipRef->Rect) && IsRectEmpty(r));
}

TRefObject* ObjMapFind(const TObjMapItemArray& map, std::u16string_view name, bool ignoreCase) {
  if (map.size() < kFirstMapLength) return nullptr;
  const size_t bucket = (HashOfName(name) & (map.size() - 2)) + 1;
  for (int32_t entry = map[bucket].Head; entry != 0; entry = map[static_cast<size_t>(entry)].Next) {
    const TObjMapItem& item = map[static_cast<size_t>(entry)];
    if (KeyMatches(item.Key, name, ignoreCase)) return item.Object;
  }
  return nullptr;
}

int32_t ObjMapAddSlot(TObjMapItemArray& map) {
  if (map.empty()) {
    map.resize(kFirstMapLength);
  } else if (static_cast<size_t>(map[0].Head) + 1 == map.size()) {
    const int32_t used = map[0].Head;
    // Grows 33 to 65 to 129, keeping the power of two plus one. The mask changes with it, so all
    // chains are cleared and relinked in entry order, which keeps the newest entry first.
    map.resize(2 * map.size() - 1);
    for (TObjMapItem& item : map) item.Head = 0, item.Next = 0;
    map[0].Head = used;
    for (int32_t entry = 1; entry <= used; ++entry) LinkEntry(map, entry);
  }
  return map[0].Head + 1;
}

// The map takes over the caller's reference, which FreeObjMap releases. A duplicate name is added
// again, and lookups find the newer one. The key must be set before LinkEntry, which hashes it.
void ObjMapAdd(TObjMapItemArray& map, std::u16string_view name, TRefObject* object) {
  const int32_t entry = ObjMapAddSlot(map);
  TObjMapItem& item = map[static_cast<size_t>(entry)];
  item.Key.SetUnicode(name);
  item.Object = object;
  map[0].Head = entry;
  LinkEntry(map, entry);
}

int32_t ObjMapCount(const TObjMapItemArray& map) { return map.empty() ? 0 : map[0].Head; }

void FreeObjMap(TObjMapItemArray& map) {
  for (size_t i = 1; i < map.size(); ++i) cv::Free(std::exchange(map[i].Object, nullptr));
  map.clear();
}

}  // namespace cv
