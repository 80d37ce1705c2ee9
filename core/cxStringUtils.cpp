/*
 * Text helpers built around a few shared cores: one range converter behind the case functions, one
 * scanner behind the set searches, one decimal parser behind both integer conversions and one
 * hexadecimal reader behind the GUID parser. The public functions mostly fix the arguments of
 * these cores. Positions passed in and returned by the scans are 1-based, while the loops index
 * from 0, hence the repeated "- 1". No state is kept between calls, and results are new strings or
 * output parameters.
 */
#include "core/cxStringUtils.h"

#include <algorithm>
#include <array>

#include "core/cvUTF8.h"
#include "winport/kernel32/kernel32_codepages.h"
#include "winport/user32/user32_text.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cxStringUtils";
constexpr int kLineCaseMode = 212;
constexpr const char16_t* kNotAnInteger = u"\"%1\" is not a valid integer value";
constexpr uint8_t kNoAnsiByte = '?';
// Keeps the placeholder number from overflowing on a long run of digits: 16777216 * 10 + 9 still
// fits in 32 bits.
constexpr int32_t kMaxPlaceholder = 1 << 24;

using TCaseTable = std::array<char16_t, 128>;

// Characters outside first .. last map to themselves. With the upper-case arguments entry 97 ("a")
// becomes 97 - 32 = 65 ("A").
constexpr TCaseTable MakeCaseTable(char16_t first, char16_t last, int shift) {
  TCaseTable t{};
  for (int i = 0; i < 128; ++i) t[i] = static_cast<char16_t>(i >= first && i <= last ? i + shift : i);
  return t;
}

constexpr TCaseTable kUpperTable = MakeCaseTable(u'a', u'z', -32);
constexpr TCaseTable kLowerTable = MakeCaseTable(u'A', u'Z', 32);
// Indexed by TCaseMode, so the order must follow the values kUpperCase = 0 and kLowerCase = 1.
constexpr const TCaseTable* kCaseTables[] = {&kUpperTable, &kLowerTable};

// The byte a character below U+0100 has in the ANSI code page.
uint8_t AnsiByteOf(char16_t c) {
  if (c < 0x80) return static_cast<uint8_t>(c);
  // Two bytes leave room for a double-byte result, which n == 1 then rejects: such a character
  // counts as "?", as does a failed conversion.
  char out[2];
  int n = WideCharToMultiByte(CP_ACP, 0, &c, 1, out, sizeof(out), nullptr, nullptr);
  return n == 1 ? static_cast<uint8_t>(out[0]) : kNoAnsiByte;
}

// The range test comes first, so a character such as U+20AC is in no set even where the ANSI code
// page has a byte for it.
bool InSet(char16_t c, const TCharSet& set) { return c < 0x100 && set.Contains(AnsiByteOf(c)); }

// The first position in from .. to (or the last, backward) whose membership
// equals wanted; to + 1 or from - 1 when none.
int32_t ScanEx(std::u16string_view text, const TCharSet& set, int32_t from, int32_t to, bool backward, bool wanted) {
  if (from < 1) from = 1;
  // Clamping makes the "none" answers depend on the text: a forward scan of a 3-character text
  // answers 4, even when it starts at position 10. Backward, from is at least 1, so the lowest
  // answer is 0.
  to = static_cast<int32_t>(std::min<int64_t>(to, static_cast<int64_t>(text.size())));
  if (backward) {
    for (int32_t i = to; i >= from; --i)
      if (InSet(text[i - 1], set) == wanted) return i;
    return from - 1;
  }
  for (int32_t i = from; i <= to; ++i)
    if (InSet(text[i - 1], set) == wanted) return i;
  return to + 1;
}

// Leaves value untouched on failure. Blanks are skipped only in front; one after the sign or the
// digits makes the text invalid.
bool ParseDecimal(std::u16string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Rejects the empty text, blanks alone and a sign without digits.
  if (i >= text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + (text[i] - u'0');
    // Lets the magnitude reach 2147483648, because "-2147483648" is valid; the test after the sign
    // is applied refuses the same digits without a minus. Testing at each digit also keeps v far
    // from 64-bit overflow.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

std::u16string ChangeCaseRange(std::u16string_view text, int32_t start, int32_t count, int32_t mode) {
  if (mode != kUpperCase && mode != kLowerCase) AssertFailure(u"", kUnit, kLineCaseMode);
  TTextRange range = ClampTextRange(text.size(), start, count);
  const TCaseTable& table = *kCaseTables[mode];
  std::u16string result;
  result.reserve(range.count);
  size_t i = range.index, end = range.index + range.count;
  for (; i < end && text[i] < 0x80; ++i) result += table[text[i]];
  if (i == end) return result;
  // The platform call converts in place, so it needs a writable copy; text is only a view of the
  // caller's characters.
  std::u16string rest(text.substr(i, end - i));
  auto length = static_cast<DWORD>(rest.size());
  DWORD done = mode == kUpperCase ? CharUpperBuffW(rest.data(), length) : CharLowerBuffW(rest.data(), length);
  result.append(rest, 0, std::min<size_t>(done, rest.size()));
  return result;
}

std::u16string UpperCaseW(std::u16string_view text) { return ChangeCaseRange(text, 1, kWholeString, kUpperCase); }

std::u16string UpperCaseHead(std::u16string_view text, int32_t n) { return ChangeCaseRange(text, 1, n, kUpperCase); }

std::u16string UpperCaseRange(std::u16string_view text, int32_t start, int32_t count) {
  return ChangeCaseRange(text, start, count, kUpperCase);
}

std::u16string LowerCaseW(std::u16string_view text) { return ChangeCaseRange(text, 1, kWholeString, kLowerCase); }

std::u16string LowerCaseRange(std::u16string_view text, int32_t start, int32_t count) {
  return ChangeCaseRange(text, start, count, kLowerCase);
}

int32_t SkipCharsInSet(std::u16string_view text, const TCharSet& set, int32_t start) {
  return ScanEx(text, set, start, kWholeString, false, false);
}

int32_t ScanCharsInSet(std::u16string_view text, const TCharSet& set, int32_t start) {
  return ScanEx(text, set, start, kWholeString, false, true);
}

int32_t SkipCharsInSetEx(std::u16string_view text, const TCharSet& set, int32_t from, int32_t to, bool backward) {
  return ScanEx(text, set, from, to, backward, false);
}

int32_t ScanCharsInSetEx(std::u16string_view text, const TCharSet& set, int32_t from, int32_t to, bool backward) {
  return ScanEx(text, set, from, to, backward, true);
}

std::u16string TrimSpaces(std::u16string_view text) {
  size_t first = text.find_first_not_of(u' ');
  // Text that is empty or all blanks ends here, as there is no first position to subtract below.
  if (first == std::u16string_view::npos) return std::u16string();
  size_t last = text.find_last_not_of(u' ');
  return std::u16string(text.substr(first, last - first + 1));
}

std::u16string TrimRightBlanks(std::u16string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] <= u' ') --n;
  return std::u16string(text.substr(0, n));
}

// Works in place on a copy of the template. high is the index of the last argument, not the count:
// 0 for one argument, and -1 lets none match. With "50%" and "x" and high = 1, "%1 of %2" becomes
// "50% of x".
std::u16string FormatPercentArgs(std::u16string_view templateText, const std::u16string* args, int32_t high) {
  std::u16string result(templateText);
  size_t i = 0;
  while (i < result.size()) {
    if (result[i] != u'%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    int32_t n = 0;
    // Takes all digits that follow, so "%10" means argument 10, never argument 1 followed by "0".
    // Without digits n stays 0, which matches no argument.
    for (; j < result.size() && result[j] >= u'0' && result[j] <= u'9'; ++j)
      n = std::min(n * 10 + (result[j] - u'0'), kMaxPlaceholder);
    // i stays put after the removal, so the character that moves up is examined next: in "%%1" the
    // first sign vanishes and "%1" is then replaced.
    result.erase(i, j - i);
    if (args && n >= 1 && int64_t(n) <= int64_t(high) + 1) {
      const std::u16string& arg = args[n - 1];
      result.insert(i, arg);
      // Steps over the inserted text, so a "%" inside an argument is kept and not taken for a
      // placeholder.
      i += arg.size();
    }
  }
  return result;
}

int32_t UStrToInt(std::u16string_view text) {
  int32_t value;
  if (!ParseDecimal(text, value)) {
    std::u16string arg(text);
    // The offending text is the single argument, hence high = 0.
    throw EConvertError(FormatPercentArgs(kNotAnInteger, &arg, 0));
  }
  return value;
}

int32_t UStrToIntDef(std::u16string_view text, int32_t defaultValue) {
  int32_t value;
  return ParseDecimal(text, value) ? value : defaultValue;
}

bool ParseHexDigits(std::u16string_view text, int32_t start, int32_t count, uint32_t& value) {
  value = 0;
  for (int32_t k = 0; k < count; ++k) {
    // Computed in 64 bits so that a start near the 32-bit limit cannot overflow; a start below 1
    // gives a negative index and fails.
    int64_t i = int64_t(start) - 1 + k;
    if (i < 0 || i >= static_cast<int64_t>(text.size())) return false;
    int digit = HexValue(text[static_cast<size_t>(i)]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

bool ParseHexDigits16(std::u16string_view text, int32_t start, int32_t count, uint16_t& value) {
  uint32_t v;
  bool ok = ParseHexDigits(text, start, count, v);
  // v is defined even on failure, since ParseHexDigits clears it first. The cast keeps the low 16
  // bits, enough for up to four digits.
  value = static_cast<uint16_t>(v);
  return ok;
}

bool ParseHexDigits8(std::u16string_view text, int32_t start, int32_t count, uint8_t& value) {
  uint32_t v;
  bool ok = ParseHexDigits(text, start, count, v);
  value = static_cast<uint8_t>(v);
  return ok;
}

bool TryStrToGUID(std::u16string_view text, GUID& guid) {
  constexpr size_t kGuidTextLength = 38;
  // 1-based starts of the last eight bytes. The step from 23 to 26 jumps the hyphen at position
  // 25.
  constexpr int32_t kByteStarts[] = {21, 23, 26, 28, 30, 32, 34, 36};
  // The length is tested first, which makes the fixed indexes after it valid.
  if (text.size() != kGuidTextLength || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' ||
      text[19] != u'-' || text[24] != u'-')
    return false;
  // Fields are written as they are parsed, so after False guid may hold a mixture of new and old
  // parts.
  if (!ParseHexDigits(text, 2, 8, guid.Data1) || !ParseHexDigits16(text, 11, 4, guid.Data2) ||
      !ParseHexDigits16(text, 16, 4, guid.Data3))
    return false;
  for (int i = 0; i < 8; ++i)
    if (!ParseHexDigits8(text, kByteStarts[i], 2, guid.Data4[i])) return false;
  return true;
}

}  // namespace cv
