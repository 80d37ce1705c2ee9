// The system locale: the thread's locale id and its languages, whether the
// system writes right to left (middle east) or in a double-byte code page
// (far east), and the lead bytes of that code page.
#pragma once

#include <bitset>
#include <cstdint>

namespace cv {

constexpr uint32_t kDefaultLocaleId = 1033;
constexpr uint32_t kDefaultPrimaryLanguage = 9;
constexpr uint32_t kDefaultSubLanguage = 1;
constexpr size_t kLeadByteRangeCount = 6;

struct TSysLocaleInfo {
  uint32_t localeId = kDefaultLocaleId;
  uint32_t primaryLanguage = kDefaultPrimaryLanguage;
  uint32_t subLanguage = kDefaultSubLanguage;
  bool farEast = false;
  bool middleEast = false;
  std::bitset<256> leadBytes;
};

void GetSysLocaleInfo(TSysLocaleInfo& info);

}  // namespace cv
