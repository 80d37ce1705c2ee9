// Small text routines shared across the system: upper- and lower-casing
// (ASCII by table, the rest through the platform), scans against sets of
// 8-bit characters, trimming, "%1"-style message formatting, integer
// conversion with an error or a default, and hexadecimal and GUID parsing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/cvBitUtils.h"
#include "core/cxExceptions.h"
#include "winport/wintypes.h"

namespace cv {

// Raised by UStrToInt for text that is not an integer.
class EConvertError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

enum TCaseMode : int32_t { kUpperCase = 0, kLowerCase = 1 };

// The case-converted copy of a 1-based range; a start past the end gives
// the empty text. A mode other than the two fails an assertion.
std::u16string ChangeCaseRange(std::u16string_view text, int32_t start, int32_t count, int32_t mode);
std::u16string UpperCaseW(std::u16string_view text);
std::u16string UpperCaseHead(std::u16string_view text, int32_t n);
std::u16string UpperCaseRange(std::u16string_view text, int32_t start, int32_t count);
std::u16string LowerCaseW(std::u16string_view text);
std::u16string LowerCaseRange(std::u16string_view text, int32_t start, int32_t count);

// Positions are 1-based. A character at or above U+0100 is in no set; one
// below is tested by its byte in the ANSI code page ("?" when it has none).
int32_t SkipCharsInSet(std::u16string_view text, const TCharSet& set, int32_t start);
int32_t ScanCharsInSet(std::u16string_view text, const TCharSet& set, int32_t start);
// Within from .. to; backward they answer the last match or from - 1.
int32_t SkipCharsInSetEx(std::u16string_view text, const TCharSet& set, int32_t from, int32_t to, bool backward);
int32_t ScanCharsInSetEx(std::u16string_view text, const TCharSet& set, int32_t from, int32_t to, bool backward);

// Without leading and trailing blanks (U+0020 only).
std::u16string TrimSpaces(std::u16string_view text);
// Without trailing characters at or below U+0020.
std::u16string TrimRightBlanks(std::u16string_view text);

// Replaces "%n" by args[n - 1] for 1 <= n <= high + 1; every other "%" and
// its digits disappear.
std::u16string FormatPercentArgs(std::u16string_view templateText, const std::u16string* args, int32_t high);

// Optional blanks, an optional sign and decimal digits within the 32-bit
// range; otherwise EConvertError, or the default.
int32_t UStrToInt(std::u16string_view text);
int32_t UStrToIntDef(std::u16string_view text, int32_t defaultValue);

// Reads count hexadecimal digits from the 1-based start; False at the first
// other character (or when the text ends first), value holding the digits
// read so far.
bool ParseHexDigits(std::u16string_view text, int32_t start, int32_t count, uint32_t& value);
bool ParseHexDigits16(std::u16string_view text, int32_t start, int32_t count, uint16_t& value);
bool ParseHexDigits8(std::u16string_view text, int32_t start, int32_t count, uint8_t& value);
// The 38-character text form with braces; False for anything else.
bool TryStrToGUID(std::u16string_view text, GUID& guid);

}  // namespace cv
