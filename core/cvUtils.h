// Small routines the whole system shares: numbers as text, GUIDs and their
// text, byte compares, clamping and scaled integer arithmetic, unaligned
// little- and big-endian access at byte offsets of a buffer, and the slot
// through which the platform tells the screen's pixels per inch.
#pragma once

#include <cstdint>
#include <string>

#include "winport/wintypes.h"

namespace cv {

std::u16string IntToDecStr(int32_t value);
std::u16string Int64ToDecStr(int64_t value);
// Left-padded with pad to at least width characters.
std::u16string IntToDecStrPadded(int32_t value, int32_t width, char16_t pad);
// Upper-case hexadecimal, left-padded with "0" to at least digits characters.
std::u16string IntToHexDigits(uint64_t value, int32_t digits);
// Fixed-point text with trailing zeros of the fraction trimmed.
std::u16string FloatToStrTrimmed(double value, int32_t decimals);
std::u16string CopyCharsToString(const char16_t* chars, int32_t start, int32_t count);

// A new GUID from the system; raises the system error when none can be had.
void NewGuid(GUID& guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::u16string GuidToText(const GUID& guid);
bool SameBytes(const void* a, const void* b, size_t count);
bool SameGuid(const void* a, const void* b);

// min wins when the bounds are crossed.
int32_t ClampInt(int32_t value, int32_t min, int32_t max);
// a * b as a 64-bit product, divided with truncation toward zero.
int32_t MulDivInt(int32_t a, int32_t b, int32_t divisor);

uint32_t PeekUInt32(const void* buffer, size_t offset);
uint32_t PeekUInt32BE(const void* buffer, size_t offset);
int64_t PeekInt64(const void* buffer, size_t offset);
float PeekSingle(const void* buffer, size_t offset);
void PokeInt32(int32_t value, void* buffer, size_t offset);
void PokeSingle(float value, void* buffer, size_t offset);

// The screen's vertical pixels per inch, by which sizes on the screen scale
// (divided by 96). The platform's screen unit installs the source while it
// starts; without one the screen counts as 96 dpi. Installing nil puts that
// back; the previous source is returned.
constexpr int32_t kDefaultPixelsPerInch = 96;
using TPixelsPerInchSource = int32_t (*)();
TPixelsPerInchSource SetPixelsPerInchSource(TPixelsPerInchSource source);
int32_t GetScreenPixelsPerInch();

}  // namespace cv
