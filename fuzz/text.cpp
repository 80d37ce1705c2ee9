// Feeds arbitrary bytes to the UTF-8 decoders, the byte-string parsers,
// hashes and compares, the comma and key-value lists and the code pages,
// and checks that the hash and compare of valid text agree with UTF-16.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/cvByteString.h"
#include "core/cvByteStringLists.h"
#include "core/cvByteStringUtils.h"
#include "core/cvCaseFolding.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"

using namespace cv;

namespace {

// Reduces a compare result to -1, 0 or 1, so that two results can be checked for opposite
// direction whatever their size; -7 becomes 0 - 1 = -1.
int Sign(int32_t v) { return (v > 0) - (v < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Index of the last byte, not a count; empty input gives -1.
  int32_t high = static_cast<int32_t>(size) - 1;
  TByteString text(bytes);

  std::u16string decoded;
  if (Utf8BufToUtf16(data, high, 0, static_cast<int32_t>(size), decoded)) {
    if (text.HashText() != HashTextUnicode(decoded, 1, kWholeString)) std::abort();
    if (text.CompareText(decoded) != 0 || text.CompareStr(decoded) != 0) std::abort();
    // Text that decoded once must survive encoding and decoding again unchanged.
    if (Utf8ToUtf16(Utf16ToUtf8(decoded)) != decoded) std::abort();
  } else {
    try {
      // Both decoders must refuse the same bytes. If this call returns instead of throwing, they
      // disagree and the run aborts.
      Utf8ToUtf16(bytes);
      std::abort();
    } catch (const EAssertionFailed&) {
    }
  }
  int32_t pos = 0, units = 0;
  Utf8Scan(data, high, pos, units, static_cast<int32_t>(size));

  text.Hash();
  text.ToIntDef(0);
  text.ToInt64Def(0);
  text.ToFloatDef(0);
  text.HexToIntDef(0);
  TByteString half = text.Copy(0, static_cast<int32_t>(size / 2));
  // Swapping the operands must flip the sign. Empty input compares two equal strings, and 0 equals
  // -0.
  if (Sign(CompareByteStrings(half, text)) != -Sign(CompareByteStrings(text, half))) std::abort();

  TCommaList list;
  list.Split(text, ',');
  for (int32_t i = 0; i < list.Count(); ++i) list.GetFloat(i, 0);
  TByteStringList keys, values;
  keys.AddMapped(u"name", 0);
  keys.AddMapped(u"id", 2);
  ParseKeyValueList(keys, values, text, ':', ';');
  LookupKeyValue(list, TByteString("id"));

  int32_t length = 0;
  pos = 0;
  // LineAt sets the length that NextLine then carries forward with pos. The empty loop body checks
  // that the walk ends for arbitrary bytes.
  if (LineAt(text, 0, length))
    while (NextLine(text, pos, length)) {
    }

  std::u16string converted;
  CodePageToUnicode(converted, data, high, 0, static_cast<int32_t>(size), 1252);
  CodePageToUnicode(converted, data, high, 0, static_cast<int32_t>(size), 65001);
  FoldCaseRange(converted, 1, kWholeString);
  return 0;
}
