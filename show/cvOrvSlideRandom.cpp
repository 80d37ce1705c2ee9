#include "show/cvOrvSlideRandom.h"

#include <algorithm>
#include <string>

#include "core/SysLock.h"
#include "core/cvHashLists.h"
#include "core/cvIni.h"
#include "core/cvSharedRandom.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32_ticks.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvOrvSlideRandom";
constexpr int kNoTreeLine = 48;
constexpr int kNoMainLine = 62;
constexpr int32_t kBuckets = 251;
constexpr int32_t kKeyRange = 1000000;
// Orders are kept up to this many slides. Nothing reorders them, so a slide
// beyond (only a damaged count or index gets there) maps to its own
// section, as the identity order would map it, without growing the order
// without bound.
constexpr int32_t kMaxKeptOrder = 1 << 20;

// Slide index i lives in "Slide" + (i + 1), counted wide so the last index
// has a name too.
std::u16string SlideSectionName(int64_t number) { return u"Slide" + Int64ToDecStr(number); }

struct SlideRandomUnit {
  SlideRandomUnit() : Lists(New<THashList>(kBuckets)), Lock(New<TSafeCriticalSection>()) {}
  ~SlideRandomUnit() {
    Lists->ClearBuckets(true);
    Free(Lists);
    Free(Lock);
  }
  THashList* Lists;
  TSafeCriticalSection* Lock;
};

SlideRandomUnit& Unit() {
  static SlideRandomUnit unit;
  return unit;
}

// Caller holds the lock.
TSlideRandomList* GetSlideRandomList(TIniFile* project, const std::u16string& path) {
  SlideRandomUnit& unit = Unit();
  bool added = false;
  TKeyItem* item = unit.Lists->FindOrAddEx(path, added);
  if (!added && item->Count() > 0) return static_cast<TSlideRandomList*>(static_cast<TRefObject*>(item->First()));
  if (!FindSection(project, u"Main")) AssertFailure(u"", kUnit, kNoMainLine);
  auto* list = New<TSlideRandomList>();
  const int32_t count = std::clamp(IniReadInteger(project, u"Times", u"opt_slidescount", 0), 0, kMaxKeptOrder);
  list->Order.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) list->Order.push_back({i, 0});
  item->Add(list);
  return list;
}

}  // namespace

TIniSection* GetSlideNode(TIniFile* project, int32_t index) {
  if (!project) AssertFailure(u"", kUnit, kNoTreeLine);
  if (index < 0) return nullptr;
  std::u16string path;
  IniReadString(project, path, u"Main", u"ProjectFilePath", u"");
  if (path.empty() || index >= kMaxKeptOrder) return FindSection(project, SlideSectionName(int64_t{index} + 1));
  int32_t number = 0;
  {
    // Orders grow while other threads read them, so entries are read under
    // the lock too.
    SlideRandomUnit& unit = Unit();
    TLockScope<TSafeCriticalSection> scope(unit.Lock);
    TSlideRandomList* list = GetSlideRandomList(project, path);
    for (int32_t j = static_cast<int32_t>(list->Order.size()); j <= index; ++j) list->Order.push_back({j, 0});
    number = list->Order[static_cast<size_t>(index)].Value + 1;
  }
  return FindSection(project, SlideSectionName(number));
}

int32_t FindMaxPairKey(const TPair* pairs, int32_t count) {
  int32_t best = 0;
  for (int32_t i = count - 1; i >= 1; --i)
    if (pairs[i].Key > pairs[best].Key) best = i;
  return best;
}

void ShuffleSlideOrder(TPair* pairs, int32_t count) {
  RandomSeed(GetTickCount());
  for (int32_t i = 0; i < count; ++i) pairs[i].Key = RandomInt(kKeyRange);
  for (int32_t m = count; m >= 2; --m) {
    const int32_t largest = FindMaxPairKey(pairs, m);
    if (largest != m - 1) std::swap(pairs[largest], pairs[m - 1]);
  }
}

}  // namespace cv
