// A small table from names to numbers through which a property cell takes
// its value by name; looked up linearly while short and through a hash
// index once it holds a few names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cvByteString.h"

namespace cv {

struct TParamInfo {
  // UTF-8.
  TByteString Name;
  int32_t Value;
};

struct TParamInfoList {
  // From this many items on, lookups go through the hash index.
  static constexpr int32_t kHashFrom = 6;
  static constexpr size_t kFirstCapacity = 4;

  std::vector<TParamInfo> Items;
  int32_t ItemCount = 0;
  // (first, next) pairs of 1-based item numbers, one per bucket and item.
  std::vector<std::pair<int32_t, int32_t>> Index;

  int32_t Count() const { return ItemCount; }
  void Add(const std::u16string& name, int32_t value);
  // The 0-based item whose name equals count characters of name from the
  // 1-based first, ignoring case; -1 when none does.
  int32_t IndexOf(std::u16string_view name, int32_t first, int32_t count);
  // The value of the whole name, -1 when absent.
  int32_t ValueOf(std::u16string_view name);

 private:
  void BuildIndex();
};

}  // namespace cv
