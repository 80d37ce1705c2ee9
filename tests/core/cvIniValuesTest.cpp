/*
 * Checks the typed readers and writers that work on the text of INI items. A reader parses the
 * value and returns the caller's default when the item is null or the text does not fit; a writer
 * stores one canonical spelling. The first tests use a single loose item, the later ones a whole
 * file, reached by section and key name or by a path of names.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/cvIni.h"
#include "tests/core/IniTestUtils.h"

namespace cv {
namespace {

// Owns one item with key k. With overwrites its value and returns a borrowed pointer to that same
// item, so a result has to be used before the next call.
struct ItemHolder {
  TRef<TIniItem> item = TRef<TIniItem>::Adopt(New<TIniItem>(TByteString("k"), TByteString()));
  TIniItem* With(const std::string& value) {
    SetValueBytes(item.Get(), TByteString(value));
    return item.Get();
  }
};

TEST(IniValues, Integers) {
  struct Case {
    std::string value;
    int32_t expected;
  } cases[] = {{"12", 12}, {"-12", -12}, {"12a", 7}, {"1.5", 7}, {"", 7}, {"4294967296", 7}, {"  3", 3}};
  // The whole text must be a number: "12a" and "1.5" give the default 7, while leading spaces are
  // accepted. 4294967296 is 2 to the 32nd and gives the default instead of wrapping to 0; GetInt64
  // reads it in full.
  ItemHolder h;
  for (const auto& c : cases) EXPECT_EQ(GetInteger(h.With(c.value), 7), c.expected) << c.value;
  EXPECT_EQ(GetInt64(h.With("4294967296"), 7), 4294967296LL);
  EXPECT_EQ(GetInteger(nullptr, 7), 7);
}

TEST(IniValues, FloatsAndBooleans) {
  struct FloatCase {
    std::string value;
    double expected;
  } floats[] = {{"2.5", 2.5}, {"1,5", 9}, {"", 9}, {"-1e2", -100}};
  // The decimal separator is a point, so "1,5" gives the default 9, while an exponent is accepted:
  // "-1e2" is -100.
  ItemHolder h;
  for (const auto& c : floats) EXPECT_EQ(GetFloat(h.With(c.value), 9), c.expected) << c.value;
  struct BoolCase {
    std::string value;
    bool expected;
  } bools[] = {{"0", false}, {"1", true}, {"00", true}, {"yes", true}, {"true", true}, {"", true}};
  for (const auto& c : bools) EXPECT_EQ(GetBool(h.With(c.value), true), c.expected) << c.value;
  // The default is false here, so the result shows that "01" is not read as true; "00" above
  // likewise kept its default of true.
  EXPECT_FALSE(GetBool(h.With("01"), false));
  EXPECT_FALSE(GetBool(nullptr, false));
}

TEST(IniValues, CanonicalWrites) {
  ItemHolder h;
  struct Case {
    double value;
    std::string text;
  } floats[] = {{1.0 / 3.0, "0.3333333333333333"}, {-2, "-2"}, {2.5, "2.5"}, {3.0, "3"}};
  for (const auto& c : floats) {
    SetFloat(h.item.Get(), c.value);
    EXPECT_EQ(h.item->ValueBytes().View(), c.text);
  }
  SetInteger(h.item.Get(), -45);
  EXPECT_EQ(h.item->ValueBytes().View(), "-45");
  // The value is 2 to the 40th, beyond 32 bits, so it has to be written at full width.
  SetInt64(h.item.Get(), 1LL << 40);
  EXPECT_EQ(h.item->ValueBytes().View(), "1099511627776");
  SetBool(h.item.Get(), false);
  EXPECT_EQ(h.item->ValueBytes().View(), "0");
  // The last letter is one UTF-16 unit but is stored as the two UTF-8 bytes C3 A9, and GetValue
  // turns them back.
  SetValue(h.item.Get(), u"caf\u00E9");
  EXPECT_EQ(h.item->ValueBytes().View(), "caf\xC3\xA9");
  EXPECT_EQ(GetValue(h.item.Get()), u"caf\u00E9");
  // Setters ignore a null item and GetValue gives an empty string for one, so a lookup result can
  // be passed on unchecked.
  SetValue(nullptr, u"x");
  SetFloat(nullptr, 1);
  EXPECT_EQ(GetValue(nullptr), u"");
}

TEST(IniValues, EnumerationsAndLists) {
  static constexpr std::u16string_view kAlign[] = {u"Left", u"Center", u"Right"};
  ItemHolder h;
  // The flag selects matching without regard to case, and the last argument is returned when
  // nothing matches: "center" gives 1 with the flag and the default 0 without it.
  EXPECT_EQ(IndexOfValue(h.With("center"), kAlign, true, 0), 1);
  EXPECT_EQ(IndexOfValue(h.With("center"), kAlign, false, 0), 0);
  EXPECT_EQ(IndexOfValue(h.With("Right"), kAlign, false, 0), 2);
  EXPECT_EQ(IndexOfValue(h.With("middle"), kAlign, true, 2), 2);
  EXPECT_EQ(IndexOfValue(nullptr, kAlign, true, 2), 2);
  TCommaList list;
  GetValueList(h.With("1;2;x"), list, ';');
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetString(2), u"x");
  // A null item empties the list, so the three entries of the previous call do not survive.
  GetValueList(nullptr, list, ';');
  EXPECT_EQ(list.Count(), 0);
}

TEST(IniValues, SectionHelpers) {
  TRef<TIniFile> file = LoadIni("top=t\n[Main]\nSpeed=12\nRate=2.5\nOn=1\n");
  std::u16string text;
  IniReadString(file.Get(), text, u"main", u"speed", u"none");
  EXPECT_EQ(text, u"12");
  // A missing section, like a null file, yields the default; an empty section name reaches the
  // keys before the first header.
  IniReadString(file.Get(), text, u"Missing", u"speed", u"none");
  EXPECT_EQ(text, u"none");
  IniReadString(file.Get(), text, u"", u"top", u"none");
  EXPECT_EQ(text, u"t");
  IniReadString(nullptr, text, u"Main", u"Speed", u"d");
  EXPECT_EQ(text, u"d");
  EXPECT_EQ(IniReadInteger(file.Get(), u"Main", u"Speed", 0), 12);
  EXPECT_EQ(IniReadFloat(file.Get(), u"Main", u"Rate", 0), 2.5);
  EXPECT_TRUE(IniReadBool(file.Get(), u"Main", u"On", false));
  EXPECT_TRUE(ReadBool(file->FindSection(u"Main"), u"Missing", true));
  IniWriteString(file.Get(), u"New", u"Key", u"v");
  IniWriteInteger(file.Get(), u"Main", u"Speed", 20);
  IniReadString(file.Get(), text, u"New", u"Key", u"");
  EXPECT_EQ(text, u"v");
  WriteString(nullptr, u"a", u"b");
  WriteString(file->FindSection(u"New"), u"Other", u"w");
  // Speed was changed in place, and the missing section was created at the end. The last blank
  // line came with that new section, and both of its keys were put before it.
  EXPECT_EQ(SaveIni(file.Get()), "top=t\r\n[Main]\r\nSpeed=20\r\nRate=2.5\r\nOn=1\r\n[New]\r\nKey=v\r\nOther=w\r\n\r\n");
}

TEST(IniValues, Paths) {
  TRef<TIniFile> file = TRef<TIniFile>::Adopt(New<TIniFile>());
  // The missing section, object and key are created on the way, the object without a type. A
  // second call finds the same item instead of adding another.
  TIniItem* made = file->ForceItemByPath(u"S:Obj:Key");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(file->ForceItemByPath(u"S:Obj:Key"), made);
  TIniObject* obj = file->FindSection(u"S")->FindObject(u"Obj");
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(obj->ValueBytes().IsEmpty());
  EXPECT_EQ(made->Parent(), obj);
  // With the object name left empty the key is still found inside Obj, the only object of S. A
  // path that ends in a colon, as in the next line, gives the object itself.
  EXPECT_EQ(file->FindItemByPath(u"s::key", u':', false), made);
  EXPECT_EQ(file->FindItemByPath(u"S:Obj:", u':', false), obj);
  // An empty first part does not search the sections, so Obj inside S is not found.
  EXPECT_EQ(file->FindItemByPath(u":Obj:Key", u':', false), nullptr);
  EXPECT_EQ(file->FindItemByPath(u"S:None:Key", u':', false), nullptr);
  EXPECT_EQ(file->FindItemByPath(u"S:Obj", u':', false), obj);
  SetValue(file->ForceItemByPath(u"Width"), u"3");
  EXPECT_EQ(file->FindItemByPath(u"width", u':', false)->Parent(), file.Get());
  EXPECT_EQ(file->FindItemByPath(u"S/Obj/Key", u'/', false), made);
  // A path is read from the node it is called on, so the object needs only the key name.
  EXPECT_EQ(obj->FindItemByPath(u"Key", u':', false), made);
}

}  // namespace
}  // namespace cv
