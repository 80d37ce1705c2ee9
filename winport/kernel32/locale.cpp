#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_codepages.h"
#include "winport/kernel32/kernel32_locale.h"

namespace {

// The locale of the user's environment for one call.
class UserTimeLocale {
 public:
  UserTimeLocale() : locale_(newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0))) {
    if (!locale_) locale_ = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }
  ~UserTimeLocale() {
    if (locale_) freelocale(locale_);
  }
  UserTimeLocale(const UserTimeLocale&) = delete;
  UserTimeLocale& operator=(const UserTimeLocale&) = delete;

  // The wide form of a name item, as UTF-16.
  std::u16string Name(nl_item item) const {
    std::u16string out;
    if (!locale_) return out;
    const auto* wide = reinterpret_cast<const wchar_t*>(nl_langinfo_l(item, locale_));
    if (!wide) return out;
    for (; *wide; ++wide) {
      auto c = static_cast<uint32_t>(*wide);
      if (c >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        out += static_cast<char16_t>(c);
      }
    }
    return out;
  }

 private:
  locale_t locale_;
};

// The POSIX item of a Windows name type, or -1. Windows counts days from
// Monday, POSIX from Sunday; full month names are the nominative forms,
// as Windows gives them.
nl_item ItemOf(LCTYPE type) {
  auto day = [](LCTYPE index, nl_item sunday) { return static_cast<nl_item>(sunday + (index + 1) % 7); };
  if (type >= LOCALE_SDAYNAME1 && type < LOCALE_SDAYNAME1 + kLocaleDayNames)
    return day(type - LOCALE_SDAYNAME1, _NL_WDAY_1);
  if (type >= LOCALE_SABBREVDAYNAME1 && type < LOCALE_SABBREVDAYNAME1 + kLocaleDayNames)
    return day(type - LOCALE_SABBREVDAYNAME1, _NL_WABDAY_1);
  if (type >= LOCALE_SMONTHNAME1 && type < LOCALE_SMONTHNAME1 + kLocaleMonthNames)
    return static_cast<nl_item>(_NL_WALTMON_1 + (type - LOCALE_SMONTHNAME1));
  if (type >= LOCALE_SABBREVMONTHNAME1 && type < LOCALE_SABBREVMONTHNAME1 + kLocaleMonthNames)
    return static_cast<nl_item>(_NL_WABALTMON_1 + (type - LOCALE_SABBREVMONTHNAME1));
  return -1;
}

int Fail(DWORD code) {
  SetLastError(code);
  return 0;
}

}  // namespace

int GetLocaleInfoW(LCID locale, LCTYPE lcType, LPWSTR lpLCData, int cchData) {
  if (locale != LOCALE_USER_DEFAULT || cchData < 0 || (cchData > 0 && !lpLCData))
    return Fail(ERROR_INVALID_PARAMETER);
  nl_item item = ItemOf(lcType);
  if (item < 0) return Fail(ERROR_INVALID_FLAGS);
  std::u16string name = UserTimeLocale().Name(item);
  int needed = static_cast<int>(name.size()) + 1;
  if (cchData == 0) return needed;
  if (needed > cchData) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(lpLCData, name.c_str(), static_cast<size_t>(needed) * sizeof(char16_t));
  return needed;
}
