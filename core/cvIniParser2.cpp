#include "core/cvIniParser2.h"

#include <vector>

#include "core/cvByteStringUtils.h"
#include "core/cvUTF8.h"

namespace cv {

namespace {

constexpr uint8_t kCR = '\r';
constexpr uint8_t kLF = '\n';
constexpr uint8_t kLastBlank = ' ';
constexpr uint8_t kBackslash = '\\';
constexpr uint8_t kEscapedLineBreak = 'n';
constexpr uint8_t kUtf8BOM[] = {0xEF, 0xBB, 0xBF};
constexpr uint8_t kUtf16BOM[] = {0xFF, 0xFE};
constexpr int32_t kUtf8BOMSize = sizeof(kUtf8BOM);
constexpr int32_t kUtf16BOMSize = sizeof(kUtf16BOM);
constexpr uint32_t kAnsiCodePage = 0;
constexpr std::string_view kObjectWord = "object";
constexpr std::string_view kEndWord = "end";

constexpr TCharSet MakeBlanks() {
  TCharSet set;
  for (int b = 0; b <= kLastBlank; ++b)
    if (b != kCR && b != kLF) set.Include(static_cast<uint8_t>(b));
  return set;
}

constexpr TCharSet MakeWordChars() {
  TCharSet set("_");
  for (int b = '0'; b <= '9'; ++b) set.Include(static_cast<uint8_t>(b));
  for (int b = 'a'; b <= 'z'; ++b) {
    set.Include(static_cast<uint8_t>(b));
    set.Include(static_cast<uint8_t>(b - 'a' + 'A'));
  }
  return set;
}

constexpr TCharSet kBlanks = MakeBlanks();
constexpr TCharSet kWordChars = MakeWordChars();
constexpr TCharSet kLineEnds("\r\n");

// The text of a buffer of UTF-16LE units, encoded unit by unit: a
// surrogate, paired or not, becomes its own 3-byte sequence.
TByteString Utf16LEToUtf8(const std::vector<uint8_t>& raw, size_t units) {
  std::u16string text(units, u'\0');
  for (size_t k = 0; k < units; ++k)
    text[k] = static_cast<char16_t>(raw[2 * k] | (static_cast<uint16_t>(raw[2 * k + 1]) << 8));
  return TByteString(Utf16ToUtf8(text));
}

// A cursor over the bytes of one text.
class TLineScanner {
 public:
  explicit TLineScanner(const TIniParserParams& p) : bytes_(p.text.Data()) {}

  int32_t Skip(int32_t from, int32_t to, const TCharSet& set) const {
    while (from < to && set.Contains(bytes_[from])) ++from;
    return from;
  }
  int32_t Find(int32_t from, int32_t to, uint8_t b) const {
    while (from < to && bytes_[from] != b) ++from;
    return from;
  }
  int32_t FindLast(int32_t from, int32_t to, uint8_t b) const {
    for (int32_t k = to; k-- > from;)
      if (bytes_[k] == b) return k;
    return -1;
  }
  int32_t FindLineEnd(int32_t from, int32_t to) const {
    while (from < to && !kLineEnds.Contains(bytes_[from])) ++from;
    return from;
  }
  // One past the last non-blank byte of from .. to - 1 (from when none).
  int32_t TrimEnd(int32_t from, int32_t to) const {
    while (to > from && kBlanks.Contains(bytes_[to - 1])) --to;
    return to;
  }
  // The keyword at pos by the word rule: ASCII letters in any case, not
  // followed by a word character, nor, after blanks, by "=".
  bool IsWord(int32_t pos, int32_t lineEnd, std::string_view word) const {
    if (lineEnd - pos < static_cast<int32_t>(word.size())) return false;
    for (size_t k = 0; k < word.size(); ++k) {
      uint8_t b = bytes_[pos + static_cast<int32_t>(k)];
      if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + ('a' - 'A'));
      if (b != static_cast<uint8_t>(word[k])) return false;
    }
    int32_t after = pos + static_cast<int32_t>(word.size());
    if (after < lineEnd && kWordChars.Contains(bytes_[after])) return false;
    int32_t next = Skip(after, lineEnd, kBlanks);
    return next >= lineEnd || bytes_[next] != '=';
  }
  uint8_t At(int32_t pos) const { return bytes_[pos]; }

 private:
  const uint8_t* bytes_;
};


// Well-formed UTF-8 as Unicode defines it (Table 3-7): no overlong forms, no
// surrogates, nothing past U+10FFFF.
constexpr uint8_t kFirstMultiByteLead = 0x80;
constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";
constexpr size_t kSurrogateBytes = 3;

// The range the byte after a lead must lie in; other continuation bytes
// are 80..BF. Length 0 for a byte that cannot lead.
struct TLeadRule {
  size_t Length;
  uint8_t Low, High;
};

constexpr TLeadRule LeadRule(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The bytes of the longest start of a well-formed sequence at p (the
// maximal subpart), at least 1: each such run becomes one U+FFFD.
size_t MaximalSubpartLength(const uint8_t* p, size_t available) {
  TLeadRule rule = LeadRule(p[0]);
  size_t n = 1;
  while (n < rule.Length && n < available) {
    uint8_t low = n == 1 ? rule.Low : 0x80, high = n == 1 ? rule.High : 0xBF;
    if (p[n] < low || p[n] > high) break;
    ++n;
  }
  return n;
}

// The length of the well-formed sequence at p, or 0.
size_t WellFormedLength(const uint8_t* p, size_t available) {
  size_t length = LeadRule(p[0]).Length;
  return length > 0 && MaximalSubpartLength(p, available) == length ? length : 0;
}

// A 3-byte sequence at p that encodes a surrogate (ED A0..BF 80..BF): the
// form in which the system's own encoder writes each unit of a pair.
bool EncodedSurrogate(const uint8_t* p, size_t available) {
  return available >= kSurrogateBytes && p[0] == 0xED && p[1] >= 0xA0 && p[1] <= 0xBF && p[2] >= 0x80 &&
         p[2] <= 0xBF;
}

}  // namespace

TByteString ValidUtf8Bytes(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  std::string clean;
  size_t copied = 0;
  // Bytes [copied, pos) are well formed and still to be copied; a sequence
  // that is not ends that run.
  auto replace = [&](size_t pos, size_t length, std::string_view with) {
    if (clean.empty()) clean.reserve(size + kReplacementBytes.size());
    clean.append(bytes.substr(copied, pos - copied));
    clean.append(with);
    copied = pos + length;
  };
  for (size_t pos = 0; pos < size;) {
    if (data[pos] < kFirstMultiByteLead) {
      ++pos;
      continue;
    }
    size_t length = WellFormedLength(data + pos, size - pos);
    if (length > 0) {
      pos += length;
      continue;
    }
    // The system's own encoder writes a character beyond U+FFFF as two
    // 3-byte surrogate sequences, and a lone surrogate unit as one: both
    // are kept as written, and the decoders read them back unit by unit.
    if (EncodedSurrogate(data + pos, size - pos)) {
      pos += kSurrogateBytes;
      continue;
    }
    replace(pos, MaximalSubpartLength(data + pos, size - pos), kReplacementBytes);
    pos = copied;
  }
  if (copied == 0) return TByteString(bytes);
  clean.append(bytes.substr(copied));
  return TByteString(clean);
}

int32_t LoadTextBytes(TByteString& bytes, TStream* stream, uint32_t codePage) {
  bytes = TByteString();
  if (!stream) return kIniTextFailed;
  int64_t n = stream->GetSize();
  if (n < 0 || n > kMaxIniTextSize) return kIniTextFailed;
  int64_t p = stream->GetPosition();
  uint8_t head[kUtf8BOMSize] = {};
  int32_t got = stream->ReadBytes(head, kUtf8BOMSize);
  if (got == kUtf8BOMSize && head[0] == kUtf8BOM[0] && head[1] == kUtf8BOM[1] && head[2] == kUtf8BOM[2]) {
    auto want = static_cast<int32_t>(n - kUtf8BOMSize);
    std::vector<uint8_t> raw(static_cast<size_t>(want));
    int32_t arrived = stream->ReadBytes(raw.data(), want);
    bytes = ValidUtf8Bytes(std::string_view(reinterpret_cast<const char*>(raw.data()), static_cast<size_t>(arrived)));
    return arrived == want ? kIniTextUtf8 : kIniTextFailed;
  }
  if (got >= kUtf16BOMSize && head[0] == kUtf16BOM[0] && head[1] == kUtf16BOM[1]) {
    stream->SetPosition(p + kUtf16BOMSize);
    auto units = static_cast<int32_t>((n - kUtf16BOMSize) / 2);
    std::vector<uint8_t> raw(static_cast<size_t>(units) * 2);
    if (stream->ReadBytes(raw.data(), units * 2) != units * 2) return kIniTextFailed;
    bytes = Utf16LEToUtf8(raw, static_cast<size_t>(units));
    return kIniTextUtf16LE;
  }
  stream->SetPosition(p);
  std::vector<uint8_t> raw(static_cast<size_t>(n));
  int32_t arrived = stream->ReadBytes(raw.data(), static_cast<int32_t>(n));
  std::u16string text;
  CodePageToUnicode(text, raw.data(), arrived - 1, 0, arrived, codePage);
  bytes = ValidUtf8Bytes(Utf16ToUtf8(text));
  return arrived == n ? kIniTextCodePage : kIniTextFailed;
}

bool LoadTextFromStream(TStream* stream, bool ownsStream, TByteString& bytes) {
  bool ok;
  try {
    ok = LoadTextBytes(bytes, stream, kAnsiCodePage) != kIniTextFailed;
  } catch (...) {
    if (ownsStream) Free(stream);
    throw;
  }
  if (ownsStream) Free(stream);
  if (!ok) bytes = TByteString();
  return ok;
}

int32_t TIniParserParams::NextLine() {
  TLineScanner s(*this);
  lineStart = position;
  keyStart = keyLength = valueStart = valueLength = 0;
  int32_t k = s.Skip(position, end, kBlanks);
  int32_t lineEnd = s.FindLineEnd(k, end);
  int32_t kind = kIniPlainLine;
  auto setKey = [&](int32_t from, int32_t to) {
    keyStart = from;
    keyLength = s.TrimEnd(from, to) - from;
  };
  auto setValue = [&](int32_t from, int32_t to) {
    from = s.Skip(from, to, kBlanks);
    valueStart = from;
    valueLength = s.TrimEnd(from, to) - from;
  };
  if (k < lineEnd) {
    uint8_t first = s.At(k);
    if (first == ';' || first == '=') {
      setValue(k, lineEnd);
    } else if (first == '[') {
      int32_t nameStart = s.Skip(k + 1, lineEnd, kBlanks);
      int32_t close = s.Find(nameStart, lineEnd, ']');
      if (nameStart < lineEnd && close < lineEnd) {
        kind = kIniSectionLine;
        setKey(nameStart, close);
      } else {
        // Kept whole, so that the line is written back as it was.
        setValue(k, lineEnd);
      }
    } else if (s.IsWord(k, lineEnd, kObjectWord)) {
      kind = kIniObjectLine;
      int32_t nameStart = s.Skip(k + static_cast<int32_t>(kObjectWord.size()), lineEnd, kBlanks);
      int32_t colon = s.FindLast(nameStart, lineEnd, ':');
      if (colon >= 0) {
        setKey(nameStart, colon);
        setValue(colon + 1, lineEnd);
      } else {
        setKey(nameStart, lineEnd);
      }
    } else if (s.IsWord(k, lineEnd, kEndWord)) {
      kind = kIniEndLine;
    } else {
      int32_t eq = s.Find(k + 1, lineEnd, '=');
      if (eq < lineEnd) {
        kind = kIniKeyLine;
        setKey(k, eq);
        setValue(eq + 1, lineEnd);
      } else {
        setValue(k, lineEnd);
      }
    }
  }
  position = lineEnd;
  if (position < end) {
    uint8_t b = s.At(position++);
    uint8_t pair = b == kCR ? kLF : kCR;
    if (position < end && s.At(position) == pair) ++position;
  }
  return kind;
}

int32_t IniDecodeBytes(const TByteString& source, int32_t start, int32_t count, std::string& output) {
  int32_t n = source.ClampCount(start, count);
  if (start < 0) start = 0;
  std::string out;
  out.reserve(static_cast<size_t>(n));
  for (int32_t k = start; k < start + n; ++k) {
    uint8_t b = source.ByteAt(k);
    if (b != kBackslash) {
      out += static_cast<char>(b);
      continue;
    }
    if (++k >= start + n) return -1;
    uint8_t next = source.ByteAt(k);
    if (next == kBackslash)
      out += static_cast<char>(kBackslash);
    else if (next == kEscapedLineBreak)
      out += "\r\n";
    else
      return -1;
  }
  output = std::move(out);
  return static_cast<int32_t>(output.size());
}

void IniDecodeValueBytes(TByteString& output, const TByteString& source, int32_t start, int32_t count) {
  std::string decoded;
  output = IniDecodeBytes(source, start, count, decoded) < 0 ? TByteString() : TByteString(decoded);
}

void IniDecodeValue(std::u16string& text, const TByteString& source) {
  std::string decoded;
  if (IniDecodeBytes(source, 0, kWholeString, decoded) < 0) {
    text.clear();
    return;
  }
  text = ValidUtf8Bytes(decoded).ToUnicode();
}

}  // namespace cv
