/*
 * Turns the settings and lines of a text picture into a single name string and back. Writing
 * appends the fields in a fixed order with the quoted lines last; reading cuts the name with
 * SplitNameFields and converts each field that is present. The outline name is derived from the
 * picture name by copying three of its fields as they stand, without converting them. Angle
 * markers are a separate step around this: neither the builder nor the parsers add or expand them.
 */
#include "show/cvOrvTextParams.h"

#include <cfloat>
#include <cmath>
#include <optional>
#include <string>

#include "core/cvByteString.h"
#include "core/cvUtils.h"
#include "core/cxStringUtils.h"

namespace cv {

const TTextParams DefaultTextParams = {
    u"Arial", 0, 1, 0, 0xFFFFFFFFu, 1.0, 1.0, {0.0f, 0.0f},
};

namespace {

constexpr char16_t kFieldSeparator = u':';
constexpr char16_t kStyleSeparator = u',';
constexpr char16_t kQuote = u'"';
// Written between lines; when reading, either character starts a break.
constexpr char16_t kLineBreak[] = u"\r\n";
constexpr char16_t kBreakChars[] = u"\r\n";
constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';

// Reals of a name carry 6 decimals; the line spacing goes through the same
// writer with 2 and so prints as an integer.
constexpr int32_t kRealDecimals = 6;
constexpr int32_t kLineSpacingDecimals = 2;

// Fields of a "Text: " name before the text, which runs to the end.
constexpr int32_t kTextNameFields = 8;
// These indices must follow the order in which BuildTextResourceName appends the fields, since
// nothing in a name labels them.
constexpr int32_t kFontField = 0;
constexpr int32_t kScaleField = 1;
constexpr int32_t kOffsetXField = 2;
constexpr int32_t kOffsetYField = 3;
constexpr int32_t kStyleField = 4;
constexpr int32_t kAlignmentField = 5;
constexpr int32_t kRatioField = 6;
constexpr int32_t kLineSpacingField = 7;
constexpr int32_t kTextField = 8;

// A "VectTxt2: " name: font, style, then the text to the end.
constexpr int32_t kVectorNameFields = 2;
constexpr int32_t kVectorFontField = 0;
constexpr int32_t kVectorStyleField = 1;
constexpr int32_t kVectorTextField = 2;

struct TStyleWord {
  uint8_t bit;
  const char16_t* word;
};
// The table order is also the order of the words in a written style, so changing it changes the
// names built for the same style.
constexpr TStyleWord kStyleWords[] = {
    {kTextStyleBold, u"Bold"},
    {kTextStyleItalic, u"Italic"},
    {kTextStyleUnderline, u"Underline"},
    {kTextStyleStrikeOut, u"StrikeOut"},
};

// The fields of a name from start (0-based): each of the first fixedCount
// runs up to the next ":", the last one from there to the end, so that the
// text may hold ":". The reader acts as if one ":" were appended to the
// name: a field is present while its start lies at or before the name's
// end, and a name ending in ":" has one more, empty field.
template <int32_t kFixed>
struct TNameFields {
  // No value means that the name ended before the field; an empty view means that the field is
  // there but blank. The parsers treat the two differently. The views point into the name passed
  // in and must not outlive its characters.
  std::optional<std::u16string_view> field[kFixed + 1];
};

// With two fixed fields, "a:b" gives "a" and "b" and leaves the last field absent, while "a:b:"
// gives the last field as present and empty. A name shorter than start has no fields at all.
template <int32_t kFixed>
TNameFields<kFixed> SplitNameFields(std::u16string_view name, size_t start) {
  TNameFields<kFixed> result;
  size_t pos = start;
  for (int32_t k = 0; k < kFixed; ++k) {
    if (pos > name.size()) return result;
    size_t end = name.find(kFieldSeparator, pos);
    // Without a separator the field takes the rest, and pos then becomes size + 1, which marks all
    // later fields as absent.
    if (end == std::u16string_view::npos) end = name.size();
    result.field[k] = name.substr(pos, end - pos);
    pos = end + 1;
  }
  if (pos <= name.size()) result.field[kFixed] = name.substr(pos);
  return result;
}

// Only ASCII can spell a number; anything else is refused before the
// byte-string reader sees it.
double FieldToReal(std::u16string_view field, double defaultValue) {
  std::string bytes;
  bytes.reserve(field.size());
  for (char16_t c : field) {
    if (c >= 0x80) return defaultValue;
    bytes += static_cast<char>(c);
  }
  return TByteString(bytes).ToFloatDef(defaultValue);
}

// Values beyond the single range become infinities, as the hardware's
// conversion gives them, without relying on an out-of-range conversion.
float RealToSingle(double value) {
  // A NaN fails both comparisons and passes through the cast as a NaN.
  if (value > FLT_MAX) return INFINITY;
  if (value < -FLT_MAX) return -INFINITY;
  return static_cast<float>(value);
}

std::u16string RealToText(double value) { return FloatToStrTrimmed(value, kRealDecimals); }

// A character counts as upper case when lowering changes it, so digits and punctuation never open
// a run. Each UTF-16 unit is judged on its own.
bool IsUpperCaseChar(char16_t c) {
  std::u16string_view one(&c, 1);
  return LowerCaseW(one) != one;
}

// The line "ABc<D" becomes "<AB>c<<<D>". An open run is closed before a doubled bracket is
// written, because ExpandAngleMarkers ends a run at the first ">" it meets: "A>" becomes "<A>>>",
// read back as the run "A" and then ">>".
std::u16string MarkLine(std::u16string_view line) {
  std::u16string out;
  out.reserve(line.size() + line.size() / 2 + 2);
  bool inRun = false;
  for (char16_t c : line) {
    if (c == u'<') {
      out += inRun ? u"><<" : u"<<";
      inRun = false;
    } else if (c == u'>') {
      out += inRun ? u">>>" : u">>";
      inRun = false;
    } else if (IsUpperCaseChar(c)) {
      if (!inRun) out += u'<';
      out += c;
      inRun = true;
    } else {
      if (inRun) out += u'>';
      out += c;
      inRun = false;
    }
  }
  // Closing here keeps each run within its own line, so the line breaks added later never fall
  // inside one.
  if (inRun) out += u'>';
  return out;
}

}  // namespace

std::u16string BuildTextResourceName(const TTextParams& params, IStringList* lines) {
  std::u16string name(kTextResourcePrefix);
  name += params.FontName;
  name += kFieldSeparator;
  name += RealToText(params.Scale);
  name += kFieldSeparator;
  name += RealToText(params.Offset.X);
  name += kFieldSeparator;
  name += RealToText(params.Offset.Y);
  name += kFieldSeparator;
  // Style 0 writes nothing, which leaves two separators side by side. The field still counts, so
  // the ones after it keep their indices.
  name += TextStyleToString(params.Style);
  name += kFieldSeparator;
  name += IntToDecStr(params.Alignment);
  name += kFieldSeparator;
  name += RealToText(params.HeightRatio);
  name += kFieldSeparator;
  name += FloatToStrTrimmed(static_cast<double>(params.LineSpacing), kLineSpacingDecimals);
  name += kFieldSeparator;
  name += TextLinesToQuoted(lines);
  return name;
}

void ParseTextResourceName(std::u16string_view name, IStringList* lines, TTextParams& params) {
  // The prefix is skipped by length and not compared, so the caller must already know which kind
  // of name this is.
  auto fields = SplitNameFields<kTextNameFields>(name, std::char_traits<char16_t>::length(kTextResourcePrefix));
  const auto& f = fields.field;
  if (f[kFontField]) params.FontName = std::u16string(*f[kFontField]);
  if (f[kScaleField]) params.Scale = FieldToReal(*f[kScaleField], DefaultTextParams.Scale);
  if (f[kOffsetXField]) params.Offset.X = RealToSingle(FieldToReal(*f[kOffsetXField], DefaultTextParams.Offset.X));
  if (f[kOffsetYField]) params.Offset.Y = RealToSingle(FieldToReal(*f[kOffsetYField], DefaultTextParams.Offset.Y));
  // A blank style field is present and so clears the style to 0; only a missing field keeps the
  // caller's style.
  if (f[kStyleField]) params.Style = StringToTextStyle(*f[kStyleField]);
  if (f[kAlignmentField]) {
    // A 32-bit value of which the low 8 bits are kept, so 300 becomes 44.
    int32_t alignment = UStrToIntDef(*f[kAlignmentField], DefaultTextParams.Alignment);
    params.Alignment = static_cast<uint8_t>(static_cast<uint32_t>(alignment) & 0xFFu);
  }
  if (f[kRatioField]) params.HeightRatio = FieldToReal(*f[kRatioField], DefaultTextParams.HeightRatio);
  if (f[kLineSpacingField]) params.LineSpacing = UStrToIntDef(*f[kLineSpacingField], DefaultTextParams.LineSpacing);
  if (f[kTextField]) QuotedToTextLines(*f[kTextField], lines);
}

// The name Text: Arial:1:0:0:Bold:1:1:0:"Hi" becomes VectTxt2: Arial:Bold:"Hi". Missing fields are
// written as empty ones, so the result has both separators even for a cut-off name.
std::u16string TextNameToVectorTextName(std::u16string_view name) {
  auto fields = SplitNameFields<kTextNameFields>(name, std::char_traits<char16_t>::length(kTextResourcePrefix));
  const auto& f = fields.field;
  std::u16string result(kVectorTextPrefix);
  result += f[kFontField].value_or(std::u16string_view());
  result += kFieldSeparator;
  result += f[kStyleField].value_or(std::u16string_view());
  result += kFieldSeparator;
  result += f[kTextField].value_or(std::u16string_view());
  return result;
}

void ParseVectorTextName(std::u16string_view name, IStringList* lines, TFontParams& font) {
  auto fields = SplitNameFields<kVectorNameFields>(name, std::char_traits<char16_t>::length(kVectorTextPrefix));
  const auto& f = fields.field;
  if (f[kVectorFontField]) font.Name = std::u16string(*f[kVectorFontField]);
  if (f[kVectorStyleField]) font.Style = StringToTextStyle(*f[kVectorStyleField]);
  if (f[kVectorTextField]) QuotedToTextLines(*f[kVectorTextField], lines);
}

// Style 5 has bits 1 and 4 set and gives "Bold,Underline". Bits without a table entry are dropped.
std::u16string TextStyleToString(uint8_t style) {
  std::u16string text;
  for (const TStyleWord& w : kStyleWords) {
    if (!(style & w.bit)) continue;
    if (!text.empty()) text += kStyleSeparator;
    text += w.word;
  }
  return text;
}

uint8_t StringToTextStyle(std::u16string_view text) {
  uint8_t style = 0;
  if (text.empty()) return style;
  size_t pos = 0;
  // The loop leaves after the item that has no separator behind it. A trailing "," therefore
  // yields one more, empty item, which matches no word; pos is then equal to the size, which
  // substr still accepts.
  while (true) {
    size_t end = text.find(kStyleSeparator, pos);
    std::u16string_view item = text.substr(pos, end == std::u16string_view::npos ? std::u16string_view::npos : end - pos);
    for (const TStyleWord& w : kStyleWords) {
      if (item == w.word) style |= w.bit;
    }
    if (end == std::u16string_view::npos) return style;
    pos = end + 1;
  }
}

// An empty list and a list with one empty line both give just the two quotes, and
// QuotedToTextLines reads that back as no lines.
std::u16string TextLinesToQuoted(IStringList* lines) {
  std::u16string text(1, kQuote);
  int32_t count = lines->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) text += kLineBreak;
    text += lines->GetString(i);
  }
  text += kQuote;
  return text;
}

void QuotedToTextLines(std::u16string_view text, IStringList* lines) {
  // A text of one character is left alone, so a lone quote is kept as a line of its own. The two
  // ends are tested separately: a quote at just one end is dropped too.
  if (text.size() > 1) {
    if (text.front() == kQuote) text.remove_prefix(1);
    if (!text.empty() && text.back() == kQuote) text.remove_suffix(1);
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t brk = text.find_first_of(kBreakChars, pos);
    if (brk == std::u16string_view::npos) {
      lines->Add(std::u16string(text.substr(pos)));
      return;
    }
    lines->Add(std::u16string(text.substr(pos, brk - pos)));
    // Only the opposite character joins the break, so CR LF is one break while LF LF is two: "A",
    // LF, LF, "B" gives "A", an empty line and "B".
    char16_t other = text[brk] == kCR ? kLF : kCR;
    pos = brk + 1;
    if (pos < text.size() && text[pos] == other) ++pos;
  }
}

TStringList* InsertAngleMarkers(IStringList* lines) {
  TStringList* marked = New<TStringList>();
  int32_t count = lines->GetCount();
  for (int32_t i = 0; i < count; ++i) marked->Add(MarkLine(lines->GetString(i)));
  return marked;
}

std::u16string ExpandAngleMarkers(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char16_t c = text[i];
    // A "<" as the very last character has nothing to open and is copied as it is by the final
    // branch, as is a single ">" outside a run.
    if (c == u'<' && i + 1 < n) {
      if (text[i + 1] == u'<') {
        out += u'<';
        i += 2;
        continue;
      }
      // The doubled form was ruled out first; otherwise "<<" would be taken for the start of a
      // run. The run's text is copied without looking at it again.
      size_t close = text.find(u'>', i + 1);
      if (close == std::u16string_view::npos) {
        out += text.substr(i + 1);
        break;
      }
      out += text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (c == u'>' && i + 1 < n && text[i + 1] == u'>') {
      out += u'>';
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace cv
