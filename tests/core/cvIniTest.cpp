/*
 * Drives the INI tree mostly through text: a test loads a string with LoadIni, looks up or changes
 * nodes, and compares the text that SaveIni gives back. Key items, nested object blocks and
 * sections hang below one file node, which a TRef holds for the length of the test. The raw node
 * pointers taken from it are borrowed, so they are used only while that TRef lives. A node that
 * was created loose, refused by a list or removed from its parent is freed by the test itself.
 */
#include "core/cvIni.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/cxExceptions.h"
#include "tests/core/IniTestUtils.h"

namespace cv {
namespace {

std::string Str(const TByteString& b) { return std::string(b.View()); }

// Each input is loaded and saved once, then the expected text is loaded and saved again and must
// come back unchanged, so the saved form is a fixed point. Loading tolerates stray spaces, a
// missing last line break, "\n\r" as one break and "END" in capitals; saving writes CRLF and
// indents by two spaces per block. Lines that fit no rule, such as a lone "end" or "[ broken
// line", are kept as text.
TEST(IniTree, RoundTripOfTheDialect) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a=1\r\n\r\n", "a=1\r\n\r\n"},
      {"a=1", "a=1\r\n"},
      {"a=1\n\rb=2", "a=1\r\nb=2\r\n"},
      {"  key =  v  \n;c\n", "key=v\r\n;c\r\n"},
      {"[S]  ; note\nx=1\n", "[S]\r\nx=1\r\n"},
      {"object  O : T \n  k=v\n object\nEND\n end\n", "object O:T\r\n  k=v\r\n  object\r\n  end\r\nend\r\n"},
      {"end\n", "end\r\n"},
      {"[ broken line\n", "[ broken line\r\n"},
      {"object p:q:\nend\n", "object p:q:\r\nend\r\n"},
      {"[]\nx=1\n", "[]\r\nx=1\r\n"},
  };
  for (const auto& c : cases) {
    TRef<TIniFile> tree = LoadIni(c.in);
    EXPECT_EQ(SaveIni(tree.Get()), c.out) << c.in;
    EXPECT_EQ(SaveIni(LoadIni(c.out).Get()), c.out) << c.in;
  }
}

// Section names match without regard to case, so [s] adds to [S] and c=3 is saved ahead of [T],
// although it was read after it.
TEST(IniTree, RepeatedSectionsMerge) {
  TRef<TIniFile> tree = LoadIni("top=0\n[S]\na=1\n[T]\nb=2\n[s]\nc=3\n");
  EXPECT_EQ(tree->Sections()->GetCount(), 2);
  TIniSection* s = tree->FindSection(u"S");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Count(), 2);
  EXPECT_EQ(GetValue(s->FindItem(u"c")), u"3");
  EXPECT_EQ(SaveIni(tree.Get()), "top=0\r\n[S]\r\na=1\r\nc=3\r\n[T]\r\nb=2\r\n");
  // The empty name stands for the file node itself, which holds the keys written before the first
  // header.
  EXPECT_EQ(tree->FindSection(u""), tree.Get());
  EXPECT_EQ(GetValue(tree->FindItem(u"top")), u"0");
}

// Both a=1 and A=2 stay in the section, but a lookup by name yields the later one.
// FindObjectOfType narrows by type as well and so still reaches the earlier object, o:first.
TEST(IniTree, LastOfEqualKeysWins) {
  TRef<TIniFile> tree = LoadIni("[S]\na=1\nb=x\nA=2\nobject o:first\nend\nobject O:second\nend\n");
  TIniSection* s = tree->FindSection(u"s");
  EXPECT_EQ(GetValue(s->FindItem(u"a")), u"2");
  EXPECT_EQ(GetValue(s->FindItem(u"\u0041")), u"2");
  EXPECT_EQ(Str(s->FindObject(u"o")->ValueBytes()), "second");
  EXPECT_EQ(Str(s->FindObjectOfType(u"O", u"FIRST")->ValueBytes()), "first");
  EXPECT_EQ(s->FindObjectOfType(u"o", u"third"), nullptr);
  // Objects are no key items.
  EXPECT_EQ(s->FindItem(u"o"), nullptr);
}

// Each end closes only the innermost open block: z=3 lands in a after b has closed, and w=4 lands
// in the section after a has closed.
TEST(IniTree, ObjectBlocksNest) {
  TRef<TIniFile> tree = LoadIni("[S]\nobject a:A\n x=1\n object b:B\n  object c:C\n   y=2\n  end\n end\n z=3\nend\nw=4\n");
  TIniSection* s = tree->FindSection(u"S");
  TIniObject* a = s->FindObject(u"a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetValue(a->FindItem(u"z")), u"3");
  TIniObject* c = a->FindObject(u"b")->FindObject(u"c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(GetValue(c->FindItem(u"y")), u"2");
  EXPECT_EQ(GetValue(s->FindItem(u"w")), u"4");
  EXPECT_EQ(s->FirstObject(), a);
  EXPECT_EQ(s->NextObject(a), nullptr);
  EXPECT_EQ(SaveIni(tree.Get()),
            "[S]\r\nobject a:A\r\n  x=1\r\n  object b:B\r\n    object c:C\r\n      y=2\r\n    end\r\n  end\r\n"
            "  z=3\r\nend\r\nw=4\r\n");
  // NextObject accepts only a child of the list it is called on. The parent of c is b, so asking a
  // is an assertion failure.
  EXPECT_THROW(a->NextObject(c), EAssertionFailed);
}

// A section header closes every block still open. [T] ends both b and a, y=2 goes to T, and saving
// writes the two end lines that the input lacked.
TEST(IniTree, UnclosedBlockEndsAtSectionHeader) {
  TRef<TIniFile> tree = LoadIni("[S]\nobject a:A\nobject b:B\nx=1\n[T]\ny=2\n");
  TIniSection* t = tree->FindSection(u"T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GetValue(t->FindItem(u"y")), u"2");
  EXPECT_EQ(tree->FindSection(u"S")->FindItem(u"y"), nullptr);
  EXPECT_EQ(SaveIni(tree.Get()), "[S]\r\nobject a:A\r\n  object b:B\r\n    x=1\r\n  end\r\nend\r\n[T]\r\ny=2\r\n");
}

TEST(IniTree, TooDeepNestingIsRefused) {
  std::string text;
  // No block is closed, so each line opens one level deeper, down to 1001 levels. The refused load
  // leaves the tree empty rather than half filled.
  for (int k = 0; k < 1001; ++k) text += "object\n";
  TRef<TIniFile> tree = LoadIni(text);
  EXPECT_EQ(tree->Count(), 0);
  // LoadIni hands back only the tree, so the same text goes through LoadFromStream to see the
  // false result.
  TRef<TStringStream> stream = TRef<TStringStream>::Adopt(New<TStringStream>(text));
  EXPECT_FALSE(tree->LoadFromStream(stream.Get()));
}

// A new key is placed behind the last key, not at the end of the list: x has index 0, y gets 1,
// and the blank line and the comment move down. Asking again in another case returns the same
// item, and an empty name adds nothing.
TEST(IniTree, NewKeysGoAfterTheLastKey) {
  TRef<TIniFile> tree = LoadIni("[S]\nx=1\n\n;tail\n");
  TIniSection* s = tree->FindSection(u"S");
  TIniItem* added = s->FindOrAddItem(u"y");
  EXPECT_EQ(added->Index(), 1);
  EXPECT_EQ(s->FindOrAddItem(u"Y"), added);
  EXPECT_EQ(s->FindOrAddItem(u""), nullptr);
  SetValue(added, u"2");
  EXPECT_EQ(SaveIni(tree.Get()), "[S]\r\nx=1\r\ny=2\r\n\r\n;tail\r\n");
}

TEST(IniTree, CreatedObjectsFollowTheLastObject) {
  TRef<TIniFile> tree = LoadIni("[S]\nx=1\nobject a\nend\n;tail\n");
  TIniSection* s = tree->FindSection(u"S");
  auto* made = New<TIniObject>(s, u"b", u"B");
  // The constructor links the object into its parent, behind the last object: x is 0, a is 1, so b
  // becomes 2 and ;tail follows. In a list without objects, as below, it takes index 0.
  EXPECT_EQ(made->Index(), 2);
  EXPECT_EQ(s->NextObject(s->FindObject(u"a")), made);
  TIniList* bare = New<TIniList>();
  auto* first = New<TIniObject>(bare, u"only", u"");
  EXPECT_EQ(first->Index(), 0);
  bare->Free();
}

TEST(IniTree, InsertMovesAndRefuses) {
  TRef<TIniFile> tree = LoadIni("[S]\nobject a\n object b\n end\nend\nk=v\n");
  TIniSection* s = tree->FindSection(u"S");
  TIniObject* a = s->FindObject(u"a");
  TIniObject* b = a->FindObject(u"b");
  // A node can go neither into its own descendant nor into itself, as either would make a cycle.
  // Such inserts return false and change nothing.
  EXPECT_FALSE(b->Insert(0, a));
  EXPECT_FALSE(a->Insert(0, a));
  TIniItem* spare = New<TIniItem>();
  // An index equal to Count appends; one more is refused. The refused item still belongs to the
  // caller, hence the Free below.
  EXPECT_FALSE(s->Insert(s->Count() + 1, spare));
  EXPECT_FALSE(s->Insert(0, nullptr));
  spare->Free();
  EXPECT_EQ(b->Parent(), a);
  // Moving b up into the section.
  EXPECT_TRUE(s->Insert(0, b));
  EXPECT_EQ(b->Parent(), s);
  EXPECT_EQ(a->Count(), 0);
  EXPECT_EQ(s->FirstObject(), b);
  EXPECT_EQ(s->NextObject(b), a);
  // Within one list.
  TIniItem* k = s->FindItem(u"k");
  EXPECT_TRUE(s->Insert(0, k));
  EXPECT_EQ(k->Index(), 0);
  EXPECT_EQ(GetValue(s->FindItem(u"K")), u"v");
  // Count is 3 here because k is still in the list, yet k ends at index 2, the last place.
  EXPECT_TRUE(s->Insert(s->Count(), k));
  EXPECT_EQ(k->Index(), s->Count() - 1);
  // Sections belong to files alone.
  TIniSection* lone = New<TIniSection>(false);
  // A section offered to an object throws instead of returning false. The object stays empty and
  // lone stays with the caller.
  EXPECT_THROW(a->Insert(0, lone), TCommonException);
  EXPECT_EQ(a->Count(), 0);
  lone->Free();
}

TEST(IniTree, RenameAndRemove) {
  TRef<TIniFile> tree = LoadIni("[S]\nold=1\nother=2\n");
  TIniSection* s = tree->FindSection(u"S");
  TIniItem* item = s->FindItem(u"old");
  // Renaming an attached item must also move it in the name lookup: the old name stops matching
  // and the new one finds the same item. A change of case alone is still stored, as "New" shows.
  item->SetName(u"new");
  EXPECT_EQ(s->FindItem(u"old"), nullptr);
  EXPECT_EQ(s->FindItem(u"NEW"), item);
  item->SetName(u"New");
  EXPECT_EQ(item->GetName(), u"New");
  // Removal hands the item back to the caller, who has to free it. The second call returns false
  // because there is no parent left.
  EXPECT_TRUE(item->RemoveFromParent());
  EXPECT_EQ(s->FindItem(u"new"), nullptr);
  EXPECT_FALSE(item->RemoveFromParent());
  item->Free();
  EXPECT_EQ(s->Extract(5), nullptr);
  // A released child leaves its parent.
  s->FindItem(u"other")->Free();
  EXPECT_EQ(s->FindItem(u"other"), nullptr);
}

TEST(IniTree, ManyKeysRehash) {
  TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
  TIniSection* s = tree->FindOrAddSection(u"Slides");
  EXPECT_EQ(tree->FindSection(u"slides"), s);
  // The keys run from Slide0 to Slide99. Each must be found both by prefix and number and by the
  // joined name, so "slide" with 7 and "SLIDE7" have to lead to one item.
  for (int32_t k = 0; k < 100; ++k) SetInteger(s->FindOrAddItemNumbered(u"Slide", k), k);
  for (int32_t k = 0; k < 100; ++k) {
    EXPECT_EQ(GetInteger(s->FindItemNumbered(u"slide", k), -1), k);
    std::string digits = std::to_string(k);
    EXPECT_EQ(GetInteger(s->FindItem(u"SLIDE" + std::u16string(digits.begin(), digits.end())), -1), k);
  }
  // The prefix must match as a whole: "Slid" with 10 asks for Slid10, which does not exist, though
  // Slide10 does.
  EXPECT_EQ(s->FindItemNumbered(u"Slid", 10), nullptr);
  EXPECT_EQ(s->FindItemNumbered(u"Slide", 100), nullptr);
  EXPECT_EQ(s->FindItemNumbered(u"Slide", -1), nullptr);
  // The blank line of a new section stays after its keys.
  EXPECT_EQ(s->Child(0)->Key().View(), "Slide0");
  EXPECT_EQ(s->Child(100)->Key().View(), "");
}

TEST(IniTree, CloneIsDeepAndDetached) {
  TRef<TIniFile> tree = LoadIni("[S]\na=1\nobject o:T\n  b=2\n  object p\n  end\nend\n");
  TIniSection* s = tree->FindSection(u"S");
  // Clone returns a base pointer to a new node without a parent, so the test adopts it and casts
  // it back to a section. Changing a key inside the copied object must not reach the source.
  TRef<TIniItem> copy = TRef<TIniItem>::Adopt(s->Clone());
  auto* section = dynamic_cast<TIniSection*>(copy.Get());
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->Parent(), nullptr);
  EXPECT_EQ(SaveIni(section), SaveIni(s));
  SetValue(section->FindObject(u"o")->FindItem(u"b"), u"changed");
  EXPECT_EQ(GetValue(s->FindObject(u"o")->FindItem(u"b")), u"2");
  EXPECT_EQ(section->KeyInsertPosition(), s->KeyInsertPosition());

  TRef<TIniFile> other = TRef<TIniFile>::Adopt(New<TIniFile>());
  other->Assign(tree.Get());
  EXPECT_EQ(SaveIni(other.Get()), SaveIni(tree.Get()));
  EXPECT_EQ(other->FindSection(u"S")->Parent(), other.Get());
  TRef<TIniList> bare = TRef<TIniList>::Adopt(New<TIniList>());
  // A plain list cannot hold the file's sections, so Assign throws and leaves it empty.
  EXPECT_THROW(bare->Assign(tree.Get()), TCommonException);
  EXPECT_EQ(bare->Count(), 0);
}

TEST(IniTree, AssignFromPlainItemReadsItsText) {
  struct Case {
    std::string value;
    bool file;
    std::string out;
  } cases[] = {
      {"x=1", false, "x=1\r\n"},
      {"x=1", true, "x=1\r\n"},
  };
  for (const auto& c : cases) {
    // The item has an empty key and the whole line "x=1" as its value; both kinds of list must
    // save it as that line.
    TRef<TIniItem> item = TRef<TIniItem>::Adopt(New<TIniItem>(TByteString(), TByteString(c.value)));
    TRef<TIniList> list = TRef<TIniList>::Adopt(c.file ? New<TIniFile>() : New<TIniList>());
    list->Assign(item.Get());
    EXPECT_EQ(SaveIni(list.Get()), c.out);
  }
}

TEST(IniTree, ValueFormKeepsLineBreaks) {
  TRef<TIniFile> tree = LoadIni("[S]\npath=D:\\x\nobject o\nend\n");
  TByteString value;
  EXPECT_TRUE(tree->SaveToValue(value));
  // The value form is one line: each line break becomes a backslash and n, and each backslash is
  // doubled.
  EXPECT_EQ(value.View(), "[S]\\npath=D:\\\\x\\nobject o\\nend\\n");
  TRef<TIniFile> back = TRef<TIniFile>::Adopt(New<TIniFile>());
  EXPECT_TRUE(back->LoadFromValue(value));
  EXPECT_EQ(SaveIni(back.Get()), SaveIni(tree.Get()));
  // A backslash before x is no known escape. The load fails and also drops what the tree held
  // before.
  EXPECT_FALSE(back->LoadFromValue(TByteString("a=\\x")));
  EXPECT_EQ(back->Count(), 0);

  struct Case {
    TIniList* source;
  } lists[] = {{tree->FindSection(u"S")}, {tree->FindSection(u"S")->FindObject(u"o")}};
  for (const auto& c : lists) {
    TByteString saved;
    c.source->SaveToValue(saved);
    TRef<TIniList> copy = TRef<TIniList>::Adopt(c.source->NewEmpty());
    EXPECT_TRUE(copy->LoadFromValue(saved));
    // The value form carries the children; the node keeps its own name.
    copy->SetNameBytes(c.source->Key());
    copy->StoreValue(c.source->ValueBytes());
    EXPECT_EQ(SaveIni(copy.Get()), SaveIni(c.source)) << saved.View();
  }
}

TEST(IniTree, Files) {
  std::string name = testing::TempDir() + "ini_tree_test.ini";
  std::u16string path(name.begin(), name.end());
  // A leftover from an earlier run would make the first load succeed. That load must fail, and
  // must also clear the key x added before it.
  std::remove(name.c_str());
  TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
  tree->FindOrAddItem(u"x");
  EXPECT_FALSE(tree->LoadFromFile(path));
  EXPECT_EQ(tree->Count(), 0);
  std::FILE* f = std::fopen(name.c_str(), "wb");
  std::fputs("[S]\nkey=a much longer value that will be cut\n", f);
  std::fclose(f);
  EXPECT_TRUE(tree->LoadFromFile(path));
  SetValue(tree->FindSection(u"S")->FindItem(u"key"), u"v");
  EXPECT_TRUE(tree->SaveToFile(path));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileToBytes(path, bytes));
  // The saved file starts with the UTF-8 byte order mark and is shorter than the one it replaces,
  // so no byte of the old text may remain behind it.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\xEF\xBB\xBF[S]\r\nkey=v\r\n");
  std::remove(name.c_str());
  EXPECT_FALSE(tree->SaveToStream(nullptr, true));
}

}  // namespace
}  // namespace cv
