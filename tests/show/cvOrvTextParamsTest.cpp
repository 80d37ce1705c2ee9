/*
 * Checks the text form in which a text object's parameters and lines travel as a picture name, and
 * the shorter vector text name derived from it. Building writes the fields separated by colons and
 * puts the quoted lines last; parsing fills a record that the caller has set up before and appends
 * the lines to the caller's list. Angle markers are put into the lines before the name is built
 * and taken out of the whole name before it is parsed. The helpers for style words, quoted lines
 * and markers are also tested alone, since the names rely on them.
 */
#include "show/cvOrvTextParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvUTF8.h"
#include "core/cxStringUtils.h"

namespace cv {
namespace {

using Lines = std::vector<std::string>;

// Texts are compared as UTF-8 so that a failure prints them readably.
std::string U8(std::u16string_view text) { return Utf16ToUtf8(text); }
std::u16string U16(std::string_view text) { return Utf8ToUtf16(text); }

TRef<TStringList> MakeList(const Lines& lines) {
  TRef<TStringList> list = TRef<TStringList>::Adopt(New<TStringList>());
  for (const std::string& line : lines) list->Add(U16(line));
  return list;
}

// Copies the list into a vector, so that one comparison covers both the count and the order of the
// lines.
Lines Texts(TStringList* list) {
  Lines out;
  for (int32_t k = 0; k < list->GetCount(); ++k) out.push_back(U8(list->GetString(k)));
  return out;
}

// The arguments follow the order of the fields in a picture name. The colour is not among them and
// stays at the default, because a name does not carry it.
TTextParams Params(const char* font, double scale, float x, float y, uint8_t style, uint8_t alignment, double ratio,
                   int32_t spacing) {
  TTextParams p = DefaultTextParams;
  p.FontName = U16(font);
  p.Scale = scale;
  p.Offset = {x, y};
  p.Style = style;
  p.Alignment = alignment;
  p.HeightRatio = ratio;
  p.LineSpacing = spacing;
  return p;
}

// Compares the colour as well, so a test that parses a name has to set the expected colour itself.
// The floating-point fields allow for rounding in the last places, and equal infinities match.
void ExpectSameParams(const TTextParams& expected, const TTextParams& actual) {
  EXPECT_EQ(U8(expected.FontName), U8(actual.FontName));
  EXPECT_EQ(expected.Style, actual.Style);
  EXPECT_EQ(expected.Alignment, actual.Alignment);
  EXPECT_EQ(expected.LineSpacing, actual.LineSpacing);
  EXPECT_EQ(expected.Color, actual.Color);
  EXPECT_DOUBLE_EQ(expected.Scale, actual.Scale);
  EXPECT_DOUBLE_EQ(expected.HeightRatio, actual.HeightRatio);
  EXPECT_FLOAT_EQ(expected.Offset.X, actual.Offset.X);
  EXPECT_FLOAT_EQ(expected.Offset.Y, actual.Offset.Y);
}

TEST(TextParams, DefaultRecord) {
  ExpectSameParams(Params("Arial", 1.0, 0, 0, 0, 1, 1.0, 0), DefaultTextParams);
  EXPECT_EQ(0xFFFFFFFFu, DefaultTextParams.Color);
}

TEST(TextParams, BuildsPictureNames) {
  struct Case {
    TTextParams params;
    Lines lines;
    const char* name;
  } cases[] = {
      {Params("Arial", 1.5, 0, 0, kTextStyleBold, 1, 1.0, 0), {"<H>i"}, "Text: Arial:1.5:0:0:Bold:1:1:0:\"<H>i\""},
      {Params("Times New Roman", 0.125, -3.5f, 2.25f, kTextStyleBold | kTextStyleUnderline, 2, 0.5, -20),
       {"a", "", "b:c"},
       "Text: Times New Roman:0.125:-3.5:2.25:Bold,Underline:2:0.5:-20:\"a\r\n\r\nb:c\""},
      {Params("", 2.0000004, 1e-7f, 100, 0xF0, 0, 3.0, 2147483647), {}, "Text: :2:0:100::0:3:2147483647:\"\""},
      {Params("Arial", 1.0 / 3.0, 0, 0, 0, 255, 1.0, -2147483647 - 1), {"x"},
       "Text: Arial:0.333333:0:0::255:1:-2147483648:\"x\""},
  };
  // The cases write at most six decimals and drop trailing zeros: 1.0 / 3.0 becomes 0.333333,
  // 2.0000004 becomes 2 and 1e-7 becomes 0. The style 0xF0 has none of the four known bits, so its
  // field is empty, but its colon stays to keep the later fields in place.
  for (const Case& c : cases) {
    TTextParams p = c.params;
    p.Color = 0x12345678;  // never part of a name
    EXPECT_EQ(c.name, U8(BuildTextResourceName(p, MakeList(c.lines).Get())));
  }
}

TEST(TextParams, ParsesPictureNames) {
  // These values differ from the defaults, so a field that was kept can be told from one that was
  // reset: a missing scale leaves 7, while an unreadable one gives 1.
  TTextParams seeded = Params("Seed", 7.0, 5, 6, kTextStyleItalic, 2, 9.0, 33);
  seeded.Color = 0xFF00FF00;
  struct Case {
    const char* name;
    TTextParams expected;
    Lines lines;
  } cases[] = {
      {"Text: Arial:1.5:0:0:Bold:1:1:0:\"<H>i\"", Params("Arial", 1.5, 0, 0, kTextStyleBold, 1, 1.0, 0), {"<H>i"}},
      // A number that does not convert takes the default, an empty style
      // field clears the style.
      {"Text: Arial:x:0:0::1:1:0:\"a\"", Params("Arial", 1.0, 0, 0, 0, 1, 1.0, 0), {"a"}},
      // Fields the name lacks keep what the record held.
      {"Text: Verdana:2:3:4", Params("Verdana", 2.0, 3, 4, kTextStyleItalic, 2, 9.0, 33), {}},
      {"Text: Verdana", Params("Verdana", 7.0, 5, 6, kTextStyleItalic, 2, 9.0, 33), {}},
      {"Text", seeded, {}},
      {"", seeded, {}},
      // A name ending in ":" has one more, empty field.
      {"Text: Verdana:", Params("Verdana", 1.0, 5, 6, kTextStyleItalic, 2, 9.0, 33), {}},
      {"Text: ", Params("", 7.0, 5, 6, kTextStyleItalic, 2, 9.0, 33), {}},
      // Only the low 8 bits of the alignment stay.
      {"Text: A:1:0:0::300:1:0:", Params("A", 1.0, 0, 0, 0, 44, 1.0, 0), {}},
      {"Text: A:1:0:0::-1:1:0:", Params("A", 1.0, 0, 0, 0, 255, 1.0, 0), {}},
      // Whole fields are rejected, never read in part.
      {"Text: A:2.5e1:1.5x:1e2:Italic,StrikeOut:c:-0.25:12.5:", Params("A", 25.0, 0, 100, 10, 1, -0.25, 0), {}},
      {"Text: A:1:0:0::0:1:-7:\"\"", Params("A", 1.0, 0, 0, 0, 0, 1.0, -7), {}},
      {"Text: A:1:0:0::0:1:99999999999:", Params("A", 1.0, 0, 0, 0, 0, 1.0, 0), {}},
      // The ninth field runs to the end: ":" and inner quotes are text.
      {"Text: A:1:0:0::1:1:0:\"a:\"b\"\r\n:c\"", Params("A", 1.0, 0, 0, 0, 1, 1.0, 0), {"a:\"b\"", ":c"}},
      // Offsets beyond the single range become infinities.
      {"Text: A:1:1e39:-1e39", Params("A", 1.0, INFINITY, -INFINITY, kTextStyleItalic, 2, 9.0, 33), {}},
  };
  // An alignment of 300 becomes 300 - 256 = 44, and -1 becomes 255. A spacing of 99999999999 does
  // not fit an int32 and takes the default 0, not the seeded 33. The offset 1e39 is above the
  // largest float, about 3.4e38, and so turns into infinity.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTextParams p = seeded;
    // The line already in the list shows that parsing appends and does not clear the list first.
    TRef<TStringList> lines = MakeList({"kept"});
    ParseTextResourceName(U16(c.name), lines.Get(), p);
    TTextParams expected = c.expected;
    // No field of a name holds a colour, so the seeded one has to survive each parse.
    expected.Color = seeded.Color;
    ExpectSameParams(expected, p);
    Lines all = {"kept"};
    all.insert(all.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(all, Texts(lines.Get()));
  }
}

TEST(TextParams, PictureNameRoundTripThroughMarkers) {
  // What the text object does: mark the lines, build the name, and, when the
  // picture comes back, expand the whole name and parse it.
  Lines lines = {"Hello World: \"quoted\"", "", "<tag> a<B", "ÄÖü ß", "x:y:z"};
  // The fractions are exact in binary and have at most four decimals (0.8125 is 13/16), so writing
  // and reading them back loses nothing. Style 15 sets all four style bits.
  TTextParams p = Params("DejaVu Sans", 2.75, 12.5f, -0.375f, 15, 2, 0.8125, 150);
  TRef<TStringList> marked = TRef<TStringList>::Adopt(InsertAngleMarkers(MakeList(lines).Get()));
  std::u16string name = BuildTextResourceName(p, marked.Get());
  // The picture cache folds names to upper case; the markers keep two texts
  // that differ only in letter case apart.
  TRef<TStringList> lower = TRef<TStringList>::Adopt(InsertAngleMarkers(MakeList({"hello"}).Get()));
  TRef<TStringList> upper = TRef<TStringList>::Adopt(InsertAngleMarkers(MakeList({"Hello"}).Get()));
  // In upper case the two texts read HELLO and <H>ELLO. Without the markers both would be HELLO
  // and the names would be equal.
  EXPECT_NE(UpperCaseW(BuildTextResourceName(p, lower.Get())), UpperCaseW(BuildTextResourceName(p, upper.Get())));

  TTextParams back = DefaultTextParams;
  TRef<TStringList> read = MakeList({});
  // Expansion runs over the complete name, not just its text field. That leaves the other fields
  // alone here, since none of them contains an angle bracket.
  ParseTextResourceName(ExpandAngleMarkers(name), read.Get(), back);
  // The colour did not travel with the name, so it is taken over to let the comparison cover the
  // other fields.
  p.Color = back.Color;
  ExpectSameParams(p, back);
  EXPECT_EQ(lines, Texts(read.Get()));
}

TEST(TextParams, VectorTextNames) {
  struct Case {
    const char* textName;
    const char* vectorName;
  } cases[] = {
      {"Text: Arial:1.5:0:0:Bold:1:1:0:\"<H>i\"", "VectTxt2: Arial:Bold:\"<H>i\""},
      {"Text: Arial:3:1:2:Italic,Underline:0:2:10:\"a:b\r\nc\":d", "VectTxt2: Arial:Italic,Underline:\"a:b\r\nc\":d"},
      {"Text: Arial:1.5", "VectTxt2: Arial::"},
      {"Text", "VectTxt2: ::"},
  };
  // The vector name keeps the font, the style and the text, and drops scale, offsets, alignment,
  // ratio and spacing. Fields the picture name lacks become empty, but their colons are written
  // all the same: "Text: Arial:1.5" gives "VectTxt2: Arial::". The text runs to the end of the
  // name, so a ":d" after the closing quote goes along.
  for (const Case& c : cases) EXPECT_EQ(c.vectorName, U8(TextNameToVectorTextName(U16(c.textName))));

  TFontParams font;
  // Size, colours and transparency have no place in a vector name. They are set to recognisable
  // values here to show below that parsing leaves them alone.
  InitFontParams(font, u"Seed", 72.0f, kTextStyleStrikeOut, MakeFColor(1, 2, 3), MakeFColor(4, 5, 6), true);
  TRef<TStringList> lines = MakeList({});
  ParseVectorTextName(u"VectTxt2: Georgia:Bold,Italic:\"one:\r\ntwo\"", lines.Get(), font);
  EXPECT_EQ("Georgia", U8(font.Name));
  // The style read replaces the seeded StrikeOut and is not combined with it.
  EXPECT_EQ(kTextStyleBold | kTextStyleItalic, font.Style);
  EXPECT_EQ(72.0f, font.Size);
  EXPECT_TRUE(SameFontColors(true, MakeFColor(1, 2, 3), MakeFColor(4, 5, 6), font.Transparent, font.Color,
                             font.BkColor));
  EXPECT_EQ((Lines{"one:", "two"}), Texts(lines.Get()));

  // A name that stops early changes only what it holds.
  ParseVectorTextName(u"VectTxt2: Impact", lines.Get(), font);
  EXPECT_EQ("Impact", U8(font.Name));
  EXPECT_EQ(kTextStyleBold | kTextStyleItalic, font.Style);
  // The count is still that of the first parse, as a name without a text field appends nothing.
  EXPECT_EQ(2, lines->GetCount());
  // There is no separator and hence no font field, so even the font name stays.
  ParseVectorTextName(u"Vect", lines.Get(), font);
  EXPECT_EQ("Impact", U8(font.Name));
}

TEST(TextParams, StyleWords) {
  struct Write {
    uint8_t style;
    const char* text;
  } writes[] = {
      {0, ""},
      {kTextStyleBold, "Bold"},
      {kTextStyleBold | kTextStyleUnderline, "Bold,Underline"},
      {kTextStyleItalic | kTextStyleStrikeOut, "Italic,StrikeOut"},
      {15, "Bold,Italic,Underline,StrikeOut"},
      {0xF4, "Underline"},
  };
  // The words come in a fixed order, joined by commas without blanks. Bits above the low four are
  // ignored: 0xF4 holds just 0x04 of the known ones and gives "Underline".
  for (const Write& w : writes) EXPECT_EQ(w.text, U8(TextStyleToString(w.style)));

  struct Read {
    const char* text;
    uint8_t style;
  } reads[] = {
      {"", 0},
      {"Bold", kTextStyleBold},
      {"Bold, Italic", kTextStyleBold},
      {"bold", 0},
      {"Bold,,StrikeOut,", kTextStyleBold | kTextStyleStrikeOut},
      {"StrikeOut,Underline,Italic,Bold", 15},
      {"Underline,Underline", kTextStyleUnderline},
      {",", 0},
  };
  // Words have to match exactly, including case. In "Bold, Italic" the second word begins with a
  // blank and is therefore skipped, which leaves Bold. Empty words are skipped too, and a repeated
  // word sets its bit once.
  for (const Read& r : reads) EXPECT_EQ(r.style, StringToTextStyle(U16(r.text))) << r.text;
}

TEST(TextParams, QuotedLines) {
  EXPECT_EQ("\"\"", U8(TextLinesToQuoted(MakeList({}).Get())));
  EXPECT_EQ("\"a\"", U8(TextLinesToQuoted(MakeList({"a"}).Get())));
  // Inner quotes are written as they are, without escaping. Reading can therefore go by the outer
  // quotes alone.
  EXPECT_EQ("\"a\"b\r\n\r\nc\"", U8(TextLinesToQuoted(MakeList({"a\"b", "", "c"}).Get())));

  struct Case {
    const char* text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\"\"", {}},
      {"\"", {"\""}},
      {"x", {"x"}},
      {"\"\"\"", {"\""}},
      {"\"a", {"a"}},
      {"a\"", {"a"}},
      {"\"a\r\nb\"", {"a", "b"}},
      {"\"a\n\rb\"", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\"a\r\n\"", {"a"}},
      {"\"\r\n\"", {""}},
      {"\r\r", {"", ""}},
      {"\n\r\n", {"", ""}},
      {"a\rb\nc", {"a", "b", "c"}},
  };
  // One quote is removed at each end, even if the other end has none, but a text that is a single
  // quote stays. CR LF and LF CR each count as one break, while CR CR counts as two, so "a\r\rb"
  // has an empty line in the middle. A break at the very end closes the last line and does not
  // start another: "a\r\n" in quotes gives the one line "a".
  for (const Case& c : cases) {
    TRef<TStringList> lines = MakeList({"kept"});
    QuotedToTextLines(U16(c.text), lines.Get());
    Lines all = {"kept"};
    all.insert(all.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(all, Texts(lines.Get())) << c.text;
  }
}

TEST(TextParams, AngleMarkers) {
  struct Insert {
    const char* line;
    const char* marked;
  } inserts[] = {
      {"Hello World", "<H>ello <W>orld"},
      {"a<B", "a<<<B>"},
      {"ABC", "<ABC>"},
      {"AB>c", "<AB>>>c"},
      {"A<b", "<A><<b"},
      {"<>", "<<>>"},
      {"a1B2", "a1<B>2"},
      {"ÄÖx", "<ÄÖ>x"},
      {"", ""},
  };
  // All lines go through one call, so this also checks that the marked list keeps their number and
  // order.
  TRef<TStringList> source = MakeList({});
  for (const Insert& c : inserts) source->Add(U16(c.line));
  TRef<TStringList> marked = TRef<TStringList>::Adopt(InsertAngleMarkers(source.Get()));
  // The loop below uses the position in the marked list as an index into the table, so a different
  // count has to stop the test here.
  ASSERT_EQ(source->GetCount(), marked->GetCount());
  EXPECT_NE(source.Get(), marked.Get());
  for (int32_t i = 0; i < marked->GetCount(); ++i) {
    // A run of capitals is enclosed in one pair of brackets, and a bracket of the text itself is
    // doubled. So "a<B" becomes "a", "<<" and "<B>", written together as "a<<<B>". Capitals
    // outside ASCII count as well, digits do not.
    EXPECT_EQ(inserts[i].marked, U8(marked->GetString(i)));
    EXPECT_EQ(inserts[i].line, U8(ExpandAngleMarkers(marked->GetString(i))));
  }

  struct Expand {
    const char* text;
    const char* expanded;
  } expands[] = {
      {"x<", "x<"},     {"<ab", "ab"},   {"<", "<"},     {">", ">"},         {">>", ">"},
      {">>>", ">>"},    {"<<", "<"},     {"<>", ""},     {"a>b", "a>b"},     {"<A<B>c", "A<Bc"},
      {"<<<B>", "<B"},  {"x<<", "x<"},   {"<a>>", "a>"}, {"Text: <A>rial", "Text: Arial"},
  };
  // Texts that no insertion would produce still have to give a result. A single bracket at the end
  // stays, as in "x<", and so does a ">" with no marker open, as in "a>b". An opening bracket
  // without its partner is dropped, so "<ab" gives "ab". Of ">>>" the first two make one ">" and
  // the third stays.
  for (const Expand& c : expands) EXPECT_EQ(c.expanded, U8(ExpandAngleMarkers(U16(c.text)))) << c.text;
}

}  // namespace
}  // namespace cv
