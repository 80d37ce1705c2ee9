/*
 * Converts text between 8-bit code pages and UTF-16 through iconv, and reports the character size
 * and lead bytes of a code page. Both conversion functions turn the number into an iconv name,
 * open a Converter for the one call and loop on Run: whenever it stops at input it cannot convert,
 * they add a replacement, step over that input and resume. The output is gathered in full before
 * Deliver copies it or returns its size, so a buffer that is too short stays untouched. GetACP
 * decides from the environment what CP_ACP stands for.
 */
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_codepages.h"

namespace {

constexpr UINT kDefaultAnsiCodePage = 1252;
constexpr const char* kAnsiCodePageSetting = "CV_ANSI_CODEPAGE";
constexpr char kDefaultChar = '?';
constexpr char16_t kReplacementChar = 0xFFFD;
constexpr const char kUtf8Replacement[] = "\xEF\xBF\xBD";
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The byte order is named outright because the bare name UTF-16 lets iconv put a byte order mark
// in front of the output.
constexpr const char* kUtf16Name = "UTF-16LE";
#else
constexpr const char* kUtf16Name = "UTF-16BE";
#endif

struct CodePageName {
  UINT codePage;
  const char* name;
};

// Code pages whose iconv name is not "CP" and the number.
constexpr CodePageName kNames[] = {
    {CP_UTF8, "UTF-8"},        {20127, "ASCII"},       {20866, "KOI8-R"},      {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},     {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},     {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},     {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {20932, "EUC-JP"},
    {51932, "EUC-JP"},         {51949, "EUC-KR"},      {54936, "GB18030"},
};

// Code pages that are UTF-16 or UTF-32 themselves are not 8-bit text.
constexpr UINT kWideCodePages[] = {1200, 1201, 12000, 12001};

// An empty result means the code page is refused. CP_ACP is resolved first, so a setting of 1200
// is refused too. 28591 gives "ISO-8859-1" and 1252 gives "CP1252"; whether iconv knows the name
// only shows when a Converter is opened.
std::string IconvName(UINT codePage) {
  if (codePage == CP_ACP) codePage = GetACP();
  for (UINT wide : kWideCodePages)
    if (codePage == wide) return std::string();
  for (const auto& entry : kNames)
    if (entry.codePage == codePage) return entry.name;
  return "CP" + std::to_string(codePage);
}

// One iconv conversion descriptor for the length of a call.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (Valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports failure as -1, not as null, and such a value must not reach iconv_close.
  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as possible; stops at a sequence it cannot convert
  // (or at an incomplete one at the end) and returns false, with in left
  // at that sequence.
  bool Run(const char*& in, size_t& inLeft, std::string& out) {
    char chunk[1024];
    while (inLeft > 0) {
      char* dst = chunk;
      size_t dstLeft = sizeof(chunk);
      // iconv moves in and dst forward and lowers both counts even when it fails, so what was
      // converted before the stop is still appended below.
      size_t rc = iconv(cd_, const_cast<char**>(&in), &inLeft, &dst, &dstLeft);
      // Saved at once, because the append may allocate and change errno.
      int err = errno;
      out.append(chunk, static_cast<size_t>(dst - chunk));
      if (rc != static_cast<size_t>(-1)) continue;
      // A full chunk is no failure: the next round goes on from in with an empty chunk.
      if (err == E2BIG) continue;
      // Puts the descriptor back in its initial state, so the caller can skip the bad input and
      // call Run again.
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

// GetCPInfo takes a code page without a row here as single-byte. Rows with empty ranges give a
// maximum size but no lead bytes.
struct MultiByteCodePage {
  UINT codePage;
  UINT maxCharSize;
  // Inclusive ranges, ending at a pair of zeros.
  BYTE leadBytes[MAX_LEADBYTES];
};

constexpr MultiByteCodePage kMultiByteCodePages[] = {
    {932, 2, {0x81, 0x9F, 0xE0, 0xFC}},
    {936, 2, {0x81, 0xFE}},
    {949, 2, {0x81, 0xFE}},
    {950, 2, {0x81, 0xFE}},
    {1361, 2, {0x84, 0xD3, 0xD8, 0xDE, 0xE0, 0xF9}},
    {51949, 2, {0xA1, 0xFE}},
    {20932, 3, {}},
    {51932, 3, {}},
    {54936, 4, {}},
    {CP_UTF8, 4, {}},
};

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

int Fail(DWORD code) {
  SetLastError(code);
  return 0;
}

// Hands a finished conversion to the caller's buffer, or its size.
template <class Char>
int Deliver(const Char* result, size_t count, Char* dest, int destCount) {
  if (count > static_cast<size_t>(INT32_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  // A zero destCount asks for the size only; dest is not touched and may be null.
  if (destCount == 0) return static_cast<int>(count);
  if (count > static_cast<size_t>(destCount)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(dest, result, count * sizeof(Char));
  return static_cast<int>(count);
}

}  // namespace

// The environment is read on each call. Only a whole decimal number from 1 to 65535 counts: "1250"
// is taken, while "1250x", "0" and "70000" fall back to 1252.
UINT GetACP() {
  const char* setting = std::getenv(kAnsiCodePageSetting);
  if (!setting || !*setting) return kDefaultAnsiCodePage;
  char* end = nullptr;
  unsigned long value = std::strtoul(setting, &end, 10);
  if (*end != '\0' || value == 0 || value > 0xFFFF) return kDefaultAnsiCodePage;
  return static_cast<UINT>(value);
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int multiByteCount, LPWSTR wideCharStr,
                        int wideCharCount) {
  if (!multiByteStr || multiByteCount == 0 || multiByteCount < -1 || wideCharCount < 0 ||
      (wideCharCount > 0 && !wideCharStr))
    return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return Fail(ERROR_INVALID_FLAGS);
  std::string name = IconvName(codePage);
  if (name.empty()) return Fail(ERROR_INVALID_PARAMETER);
  Converter converter(kUtf16Name, name);
  if (!converter.Valid()) return Fail(ERROR_INVALID_PARAMETER);

  // With -1 the terminating zero is converted as well and is part of the result: "ab" gives 3.
  size_t inLeft = multiByteCount == -1 ? std::strlen(multiByteStr) + 1 : static_cast<size_t>(multiByteCount);
  const char* in = multiByteStr;
  std::string bytes;
  // Every stop costs one input byte and yields one U+FFFD, so the loop must end. The UTF-8 bytes
  // E2 82 at the end of the input, a cut-off sequence, become two replacements.
  while (!converter.Run(in, inLeft, bytes)) {
    bytes.append(reinterpret_cast<const char*>(&kReplacementChar), sizeof(kReplacementChar));
    ++in;
    --inLeft;
  }
  std::u16string units(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));
  return Deliver(units.data(), units.size(), wideCharStr, wideCharCount);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int wideCharCount, LPSTR multiByteStr,
                        int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!wideCharStr || wideCharCount == 0 || wideCharCount < -1 || multiByteCount < 0 ||
      (multiByteCount > 0 && !multiByteStr))
    return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return Fail(ERROR_INVALID_FLAGS);
  std::string name = IconvName(codePage);
  bool utf8 = name == "UTF-8";
  // The test is on the name, so CP_ACP with a setting of 65001 refuses a default character just as
  // CP_UTF8 does.
  if (name.empty() || (utf8 && (defaultChar || usedDefaultChar))) return Fail(ERROR_INVALID_PARAMETER);
  Converter converter(name, kUtf16Name);
  if (!converter.Valid()) return Fail(ERROR_INVALID_PARAMETER);

  size_t units = 0;
  if (wideCharCount == -1) {
    while (wideCharStr[units]) ++units;
    // Counts the terminating zero, so it is converted and included in the returned size.
    ++units;
  } else {
    units = static_cast<size_t>(wideCharCount);
  }
  const char* in = reinterpret_cast<const char*>(wideCharStr);
  size_t inLeft = units * sizeof(char16_t);
  const char replacement = defaultChar ? *defaultChar : kDefaultChar;
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  std::string out;
  while (!converter.Run(in, inLeft, out)) {
    const auto* unit = reinterpret_cast<const char16_t*>(in);
    size_t skipped = 1;
    if (IsHighSurrogate(unit[0]) && inLeft >= 2 * sizeof(char16_t) && IsLowSurrogate(unit[1])) skipped = 2;
    for (size_t i = 0; i < skipped; ++i) {
      if (utf8) {
        out += kUtf8Replacement;
      } else {
        out += replacement;
        if (usedDefaultChar) *usedDefaultChar = TRUE;
      }
    }
    in += skipped * sizeof(char16_t);
    inLeft -= skipped * sizeof(char16_t);
  }
  return Deliver(out.data(), out.size(), multiByteStr, multiByteCount);
}

BOOL GetCPInfo(UINT codePage, LPCPINFO cpInfo) {
  if (!cpInfo) return Fail(ERROR_INVALID_PARAMETER);
  // Resolved here as well, because the table below is searched by number and has no row for
  // CP_ACP.
  if (codePage == CP_ACP) codePage = GetACP();
  std::string name = IconvName(codePage);
  // Opening a converter is the test of whether iconv supports the code page.
  if (name.empty() || !Converter(kUtf16Name, name).Valid()) return Fail(ERROR_INVALID_PARAMETER);
  CPINFO info{};
  info.MaxCharSize = 1;
  info.DefaultChar[0] = static_cast<BYTE>(kDefaultChar);
  for (const auto& entry : kMultiByteCodePages)
    if (entry.codePage == codePage) {
      // For 932 this gives 2 and the lead byte ranges 81-9F and E0-FC; 1252 has no row and keeps
      // 1.
      info.MaxCharSize = entry.maxCharSize;
      std::memcpy(info.LeadByte, entry.leadBytes, sizeof(info.LeadByte));
    }
  *cpInfo = info;
  return TRUE;
}
