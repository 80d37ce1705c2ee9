/*
 * Answers locale questions from the process's environment: the names of days and months, and the
 * numeric id of the locale. GetLocaleInfoW turns the requested type into a C library name item,
 * reads that item through a locale object built for the one call, and copies the UTF-16 text out
 * only when it fits. GetThreadLocale takes another path: it splits the locale name found in the
 * environment and looks it up in a fixed table. Nothing is kept between calls, so a changed
 * environment shows in the next one.
 */
#include <langinfo.h>
#include <locale.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_codepages.h"
#include "winport/kernel32/kernel32_locale.h"

namespace {

// The locale of the user's environment for one call.
class UserTimeLocale {
 public:
  UserTimeLocale() : locale_(newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0))) {
    // newlocale fails when the environment names a locale that is not installed; "C" then supplies
    // English names instead of none.
    if (!locale_) locale_ = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }
  ~UserTimeLocale() {
    if (locale_) freelocale(locale_);
  }
  // A copy would make two objects free the same locale_t.
  UserTimeLocale(const UserTimeLocale&) = delete;
  UserTimeLocale& operator=(const UserTimeLocale&) = delete;

  // The wide form of a name item, as UTF-16.
  std::u16string Name(nl_item item) const {
    std::u16string out;
    if (!locale_) return out;
    // The _NL_W items are wide strings handed back through a char pointer, hence the cast. The
    // text belongs to locale_, so it is copied before the destructor frees it.
    const auto* wide = reinterpret_cast<const wchar_t*>(nl_langinfo_l(item, locale_));
    if (!wide) return out;
    for (; *wide; ++wide) {
      auto c = static_cast<uint32_t>(*wide);
      // Code points beyond 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, which gives
      // 0xD83D and 0xDE00.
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
  // Index 0 is Monday and lands one past Sunday; index 6, Sunday, wraps by 7 % 7 to 0.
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

struct LocaleId {
  const char* language;
  // Empty for the language's main locale.
  const char* territory;
  LCID id;
};

// The main locale of each language comes first; a territory not listed
// falls back to it.
constexpr LocaleId kLocaleIds[] = {
    {"ar", "", 0x0401},   {"ar", "EG", 0x0C01}, {"bg", "", 0x0402},   {"cs", "", 0x0405},   {"da", "", 0x0406},
    {"de", "", 0x0407},   {"de", "CH", 0x0807}, {"de", "AT", 0x0C07}, {"el", "", 0x0408},   {"en", "", 0x0409},
    {"en", "GB", 0x0809}, {"en", "AU", 0x0C09}, {"en", "CA", 0x1009}, {"en", "NZ", 0x1409}, {"en", "IE", 0x1809},
    {"es", "", 0x0C0A},   {"es", "MX", 0x080A}, {"fi", "", 0x040B},   {"fr", "", 0x040C},   {"fr", "BE", 0x080C},
    {"fr", "CA", 0x0C0C}, {"fr", "CH", 0x100C}, {"he", "", 0x040D},   {"hi", "", 0x0439},   {"hu", "", 0x040E},
    {"id", "", 0x0421},   {"it", "", 0x0410},   {"it", "CH", 0x0810}, {"ja", "", 0x0411},   {"ko", "", 0x0412},
    {"nb", "", 0x0414},   {"no", "", 0x0414},   {"nl", "", 0x0413},   {"nl", "BE", 0x0813}, {"pl", "", 0x0415},
    {"pt", "", 0x0416},   {"pt", "PT", 0x0816}, {"ro", "", 0x0418},   {"ru", "", 0x0419},   {"sk", "", 0x041B},
    {"sv", "", 0x041D},   {"th", "", 0x041E},   {"tr", "", 0x041F},   {"uk", "", 0x0422},   {"vi", "", 0x042A},
    {"zh", "", 0x0804},   {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04}, {"zh", "SG", 0x1004},
};

// The POSIX locale name in force for the whole environment.
std::string_view EnvironmentLocale() {
  for (const char* name : {"LC_ALL", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

// "de_AT.UTF-8" is cut to "de_AT" and gives 0x0C07; "de_LU" has no row and gives German's main
// 0x0407. An empty name, or one such as "C", matches no language and ends as kEnglishUnitedStates.
LCID LocaleIdOf(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  size_t end = name.find_first_of(".@");
  if (end != std::string_view::npos) name = name.substr(0, end);
  size_t bar = name.find('_');
  std::string language(name.substr(0, bar));
  std::string territory(bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1));
  LCID main = 0;
  for (const auto& entry : kLocaleIds) {
    if (strcasecmp(entry.language, language.c_str()) != 0) continue;
    // Only remembered, not returned, because a row for the exact territory may still follow.
    if (!*entry.territory) main = entry.id;
    if (!territory.empty() && strcasecmp(entry.territory, territory.c_str()) == 0) return entry.id;
  }
  return main ? main : kEnglishUnitedStates;
}

// The 0 cannot be mistaken for a result of GetLocaleInfoW, whose successes count the terminating
// zero and so are at least 1.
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
  // A size of 0 only asks for the room needed, in UTF-16 units: a three-letter name answers 4.
  if (cchData == 0) return needed;
  if (needed > cchData) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(lpLCData, name.c_str(), static_cast<size_t>(needed) * sizeof(char16_t));
  return needed;
}

LCID GetThreadLocale() { return LocaleIdOf(EnvironmentLocale()); }
