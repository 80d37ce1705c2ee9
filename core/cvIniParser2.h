// The reading side of the INI dialect: a stream's text as UTF-8 bytes (the
// byte-order mark tells UTF-8 or UTF-16LE; without one the text is in a code
// page), the tokenizer that classifies one line at a time and cuts it into
// key, value, section, object and type names, and the decoder of the escaped
// one-value form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/cvByteString.h"
#include "core/cvStream.h"

namespace cv {

// What LoadTextBytes found.
enum TIniTextEncoding : int32_t {
  kIniTextFailed = 0,
  kIniTextCodePage = 1,
  kIniTextUtf16LE = 2,
  kIniTextUtf8 = 3,
};

// The largest text a loader accepts, in bytes.
constexpr int64_t kMaxIniTextSize = 0x7FFFFFF;

// Reads the text of a stream, from its position, as UTF-8. UTF-8 after a
// byte-order mark is checked: sequences the tolerant reader cannot take are
// dropped, so every later conversion of the text succeeds. A stream of
// unknown size fails.
int32_t LoadTextBytes(TByteString& bytes, TStream* stream, uint32_t codePage);
// With the system ANSI code page; bytes is empty when it fails.
bool LoadTextFromStream(TStream* stream, bool ownsStream, TByteString& bytes);

// The bytes as UTF-8 that every decoder reads: unchanged when they are;
// otherwise every ill-formed sequence (overlong, past U+10FFFF, cut short)
// becomes U+FFFD, never a character it does not encode. Surrogates in the
// system's own 3-byte form, paired or not, are kept as they are.
TByteString ValidUtf8Bytes(std::string_view bytes);

enum TIniLineKind : int32_t {
  kIniPlainLine = 0,
  kIniKeyLine = 1,
  kIniSectionLine = 2,
  kIniObjectLine = 3,
  kIniEndLine = 4,
};

struct TIniParserParams {
  int32_t keyStart = 0;
  int32_t keyLength = 0;
  int32_t valueStart = 0;
  int32_t valueLength = 0;
  TByteString text;
  int32_t position = 0;
  int32_t end = 0;
  int32_t lineStart = 0;

  explicit TIniParserParams(const TByteString& source) : text(source), end(source.Length()) {}

  bool AtEnd() const { return position >= end; }
  // Classifies the line at the position, fills the ranges and moves past the
  // line and its line end (CR LF, LF CR, CR or LF).
  int32_t NextLine();
  TByteString KeyBytes() const { return text.Copy(keyStart, keyLength); }
  TByteString ValueBytes() const { return text.Copy(valueStart, valueLength); }
  std::u16string KeyText() const { return text.ToUnicode(keyStart, keyLength); }
};

// "\\" gives "\", "\n" gives CR LF, other bytes are copied. Returns the
// decoded length, or -1 (and nothing) for a "\" before any other byte or at
// the end.
int32_t IniDecodeBytes(const TByteString& source, int32_t start, int32_t count, std::string& output);
// Empty when invalid.
void IniDecodeValueBytes(TByteString& output, const TByteString& source, int32_t start, int32_t count);
void IniDecodeValue(std::u16string& text, const TByteString& source);

}  // namespace cv
