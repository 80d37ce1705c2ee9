#include "core/cvListUtils.h"

#include <limits>

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvListUtils";
constexpr int kBadCountLine = 45;

}  // namespace

size_t ListCapacityFor(size_t capacity, int32_t count, int32_t n, int32_t minimum) {
  if (n < 1 || count < 0) AssertFailure(u"", kUnit, kBadCountLine);
  const int64_t wanted = static_cast<int64_t>(count) + n;
  // The count is a 32-bit value: a reservation past its range cannot be
  // counted and is refused instead of wrapping.
  if (wanted > std::numeric_limits<int32_t>::max()) AssertFailure(u"", kUnit, kBadCountLine);
  const size_t need = static_cast<size_t>(wanted);
  const size_t floor = minimum > 0 ? static_cast<size_t>(minimum) : 1;
  while (capacity < need) capacity = capacity < floor ? floor : capacity * 2;
  return capacity;
}

}  // namespace cv
