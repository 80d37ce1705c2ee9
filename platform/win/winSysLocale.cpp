/*
 * Fills the locale record from the thread's locale id, the system metrics and the ANSI code page,
 * keeping the record's defaults where the system gives no answer.
 */
#include "platform/win/winSysLocale.h"

#include "platform/win/winVersion.h"
#include "winport/kernel32/kernel32_codepages.h"
#include "winport/kernel32/kernel32_locale.h"
#include "winport/user32/user32_sysparams.h"

namespace cv {

namespace {

constexpr uint32_t kLanguageMask = 0xFFFF;
constexpr uint32_t kPrimaryLanguageMask = 0x3FF;
constexpr uint32_t kSubLanguageShift = 10;
constexpr uint32_t kSubLanguageMask = 0x3F;

}  // namespace

void GetSysLocaleInfo(TSysLocaleInfo& info) {
  info = TSysLocaleInfo{};
  if (LCID locale = GetThreadLocale()) info.localeId = locale;
  if (info.localeId & kLanguageMask) {
    // For 1033 (0x409) the low ten bits give primary language 9 and the six above them sublanguage
    // 1.
    info.primaryLanguage = info.localeId & kPrimaryLanguageMask;
    info.subLanguage = (info.localeId >> kSubLanguageShift) & kSubLanguageMask;
  }
  info.middleEast = IsWindowsNT5OrLater() || GetSystemMetrics(SM_MIDEASTENABLED) != 0;
  info.farEast = GetSystemMetrics(SM_DBCSENABLED) != 0;
  if (!info.farEast) return;
  CPINFO cpInfo{};
  if (!GetCPInfo(CP_ACP, &cpInfo)) return;
  for (size_t pair = 0; pair < kLeadByteRangeCount; ++pair) {
    BYTE first = cpInfo.LeadByte[2 * pair];
    BYTE last = cpInfo.LeadByte[2 * pair + 1];
    if (first == 0 && last == 0) break;
    // The counter is wider than a BYTE, so a range ending at 255 still ends the loop instead of
    // wrapping to 0.
    for (unsigned byte = first; byte <= last; ++byte) info.leadBytes.set(byte);
  }
}

}  // namespace cv
