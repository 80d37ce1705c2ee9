/*
 * Tests lists of byte strings in three layers: splitting a text at a separator, storing strings in
 * numbered slots, and reading "key:value" texts into those slots. A key list maps names to slots,
 * and ParseKeyValueList fills a second list at the same slots, returning an item count or the
 * complement of the failing position. Two lookups search already split items without a key list,
 * and the last test walks a text line by line.
 */
#include "core/cvByteStringLists.h"

#include <gtest/gtest.h>

#include "core/cxExceptions.h"

namespace {

using namespace cv;

TByteString B(std::string_view bytes) { return TByteString(bytes); }

std::vector<std::string> Items(const TCommaList& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list.GetBytes(i).View().data() ? std::string(list.GetBytes(i).View()) : "");
  return out;
}

TEST(CommaList, SplitsAndHandsOutItems) {
  TCommaList list;
  list.Split(B("1,2,3"), ',');
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetInt(0, 9), 1);
  EXPECT_EQ(list.GetInt(2, 9), 3);
  EXPECT_EQ(list.GetInt(3, 9), 9);
  EXPECT_EQ(list.GetFloat(1, 9.5), 2.0);
  EXPECT_EQ(list.GetFloat(-1, 9.5), 9.5);

  // An empty text has no items, while "a," below has two, the second one empty.
  list.Split(B(""), ',');
  EXPECT_EQ(list.Count(), 0);
  int32_t start = -1, length = -1;
  // A failing call still sets both outputs, which is why they start at -1.
  EXPECT_FALSE(list.ItemBounds(0, start, length));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 0);

  list.Split(B("abc"), ',');
  EXPECT_EQ(list.Count(), 1);
  // An item that spans the whole text shares its array; equal data pointers prove that no copy was
  // made.
  EXPECT_EQ(list.GetBytes(0).Data(), list.Text().Data());

  list.Split(B("a,,b"), ',');
  EXPECT_EQ(list.Count(), 3);
  // False covers empty items as well as bad indexes, so start tells them apart: 2 for the gap in
  // "a,,b", the text length 4 past the end, 0 for a negative index.
  EXPECT_FALSE(list.ItemBounds(1, start, length));
  EXPECT_EQ(start, 2);
  EXPECT_EQ(list.GetString(1), u"");
  EXPECT_EQ(list.GetString(2), u"b");
  EXPECT_FALSE(list.ItemBounds(3, start, length));
  EXPECT_EQ(start, 4);
  EXPECT_FALSE(list.ItemBounds(-1, start, length));
  EXPECT_EQ(start, 0);

  list.Split(B("a,"), ',');
  EXPECT_EQ(list.Count(), 2);
  list.SplitUnicode(u"\u00E9;x", ';');
  EXPECT_EQ(list.GetString(0), u"\u00E9");
  EXPECT_EQ(list.GetString(1), u"x");
}

// The packed form holds five separators at positions up to 62; the sixth,
// or one at 63, moves them into the array, and both forms give the same items.
TEST(CommaList, SwitchesFormAtTheSixthSeparatorOrPosition63) {
  std::string at62 = std::string(62, 'x') + ",y";
  std::string at63 = std::string(63, 'x') + ",y";
  struct Case {
    std::string text;
    std::vector<std::string> items;
  } cases[] = {
      {"a,b,c,d,e,f", {"a", "b", "c", "d", "e", "f"}},
      {"a,b,c,d,e,f,g", {"a", "b", "c", "d", "e", "f", "g"}},
      {at62, {std::string(62, 'x'), "y"}},
      {at63, {std::string(63, 'x'), "y"}},
      {"a,b," + std::string(70, 'q') + ",c,d,e,f,g,h,i,j,k,l,m,n,o,p",
       {"a", "b", std::string(70, 'q'), "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"}},
  };
  // The first two texts have five and six separators. In the last one the third separator stands
  // at 4 + 70 = 74, so two packed positions have to move before it is stored.
  for (const auto& c : cases) {
    TCommaList list;
    list.Split(B(c.text), ',');
    EXPECT_EQ(Items(list), c.items) << c.text;
  }
}

TEST(ByteStringList, SlotsAndMappedKeys) {
  TByteStringList list;
  EXPECT_EQ(list.Count(), 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(list.Add(B(std::string(1, char('a' + i)))), i);
  EXPECT_EQ(list.Count(), 20);
  EXPECT_EQ(list.Item(19).View(), "t");
  EXPECT_EQ(list.NewSlot(), 20);
  EXPECT_TRUE(list.Item(20).IsEmpty());

  TByteStringList keys;
  keys.AddMapped(u"name", 0);
  keys.AddMapped(u"id", 2);
  EXPECT_EQ(keys.SlotOf(0), 0);
  EXPECT_EQ(keys.SlotOf(1), 2);
  // A slot that is already taken is refused, and so is a negative one, even for the first key.
  EXPECT_THROW(keys.AddMapped(u"type", 2), EAssertionFailed);
  TByteStringList first;
  EXPECT_THROW(first.AddMapped(u"x", -1), EAssertionFailed);
}

class KeyValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count before each call serves as the slot, so slots equal the order of the names, 0 to
    // 3.
    for (const char16_t* k : {u"name", u"id", u"type", u"range"}) keys_.AddMapped(k, keys_.Count());
  }
  int32_t Parse(std::string_view text) { return ParseKeyValueList(keys_, values_, B(text), ':', ';'); }
  std::string Value(int32_t slot) { return std::string(values_.Item(slot).View()); }

  TByteStringList keys_, values_;
};

TEST_F(KeyValueTest, ReadsKnownKeysInOrder) {
  EXPECT_EQ(Parse("name: x; type:  2 , 3 "), 2);
  // There is a slot for every key, present or not. Blanks around keys and values are dropped, but
  // those inside "2 , 3" stay.
  EXPECT_EQ(values_.Count(), 4);
  EXPECT_EQ(Value(0), "x");
  EXPECT_TRUE(values_.Item(1).IsEmpty());
  EXPECT_EQ(Value(2), "2 , 3");
  EXPECT_TRUE(values_.Item(3).IsEmpty());

  // Keys match in either case, and a repeated key is allowed, with the later value winning. The
  // result counts items, so the repeated name and the empty ID are included: 4.
  EXPECT_EQ(Parse("NAME:a;name:b;ID:;range:r"), 4);
  EXPECT_EQ(Value(0), "b");
  EXPECT_TRUE(values_.Item(1).IsEmpty());
  EXPECT_EQ(Value(3), "r");
  EXPECT_EQ(Parse(""), 0);
  EXPECT_EQ(Parse("name:x;"), 1);
}

TEST_F(KeyValueTest, ReportsWhereTheFailingItemBegins) {
  struct Case {
    std::string text;
    int32_t position;
  } cases[] = {
      {"type:1;name:x", 7},
      {"name:x; oops", 8},
      {"name:x;  ", 9},
      {"colour:red", 0},
      {"  id:1;x", 7},
  };
  // The complement keeps position 0 apart from a count of 0, since ~0 is -1. Positions skip
  // leading blanks: the x in "  id:1;x" is at 7. A known key fails too if it comes after a later
  // one, as in "type:1;name:x".
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text), ~c.position) << c.text;
}

TEST_F(KeyValueTest, MappedSlotsPlaceValues) {
  TByteStringList keys;
  keys.AddMapped(u"a", 1);
  keys.AddMapped(u"b", 4);
  EXPECT_EQ(ParseKeyValueList(keys, values_, B("a=1,b=2"), '=', ','), 2);
  // The highest slot is 4, so the value list has 5 entries, with unmapped slots among them.
  EXPECT_EQ(values_.Count(), 5);
  EXPECT_EQ(Value(1), "1");
  EXPECT_EQ(Value(4), "2");
  TByteStringList none;
  EXPECT_EQ(ParseKeyValueList(none, values_, B("a=1"), '=', ','), ~0);
  EXPECT_EQ(values_.Count(), 0);
}

TEST(LookupKeyValue, FirstMatchingKeyUpToTheNextColon) {
  TCommaList items;
  items.Split(B("a:1;ID:7:x;id:9;plain"), ';');
  // The first match wins regardless of case, so "ID:7:x" gives "7" and "id:9" is not reached.
  EXPECT_EQ(LookupKeyValue(items, B("id")).View(), "7");
  EXPECT_EQ(LookupKeyValue(items, B("A")).View(), "1");
  EXPECT_TRUE(LookupKeyValue(items, B("b")).IsEmpty());
  EXPECT_TRUE(LookupKeyValue(items, B("plain")).IsEmpty());
}

TEST(FindKeyValueField, ExactFieldAndTheWholeRest) {
  TCommaList items;
  items.Split(B("ID:7;caption:a:b;id:9:x;ident:3;id"), ';');
  // Unlike LookupKeyValue, this respects case and keeps later colons: "ID:7" is passed over and
  // "id:9:x" gives "9:x".
  EXPECT_EQ(FindKeyValueField(items, B("id")).View(), "9:x");
  EXPECT_EQ(FindKeyValueField(items, B("caption")).View(), "a:b");
  EXPECT_TRUE(FindKeyValueField(items, B("iden")).IsEmpty());
  EXPECT_TRUE(FindKeyValueField(items, B("")).IsEmpty());
  TCommaList empty;
  EXPECT_TRUE(FindKeyValueField(empty, B("id")).IsEmpty());
}

TEST(Lines, WalksBreaksOfEveryKind) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\n\nx", {"a", "b", "", "x"}},
      {"a\n", {"a", ""}},
      {"a\n\rb\r\rc", {"a", "b", "", "c"}},
      {"", {}},
  };
  // CR LF and LF CR are one break each, while two equal characters are two breaks with an empty
  // line between them.
  for (const auto& c : cases) {
    TByteString text = B(c.text);
    std::vector<std::string> lines;
    int32_t pos = 0, length = 0;
    // LineAt is false for an empty text, which therefore has no lines. NextLine moves pos and
    // length together and leaves pos at the text's end when it returns false.
    if (LineAt(text, 0, length)) {
      do lines.emplace_back(text.View().substr(static_cast<size_t>(pos), static_cast<size_t>(length)));
      while (NextLine(text, pos, length));
      EXPECT_EQ(pos, text.Length());
    }
    EXPECT_EQ(lines, c.lines) << c.text;
  }
  int32_t pos = 0, length = 1;
  // A line of length 1 in "ab" would end before b, which is neither a break nor the end, so the
  // call asserts.
  EXPECT_THROW(NextLine(B("ab"), pos, length), EAssertionFailed);
}

}  // namespace
