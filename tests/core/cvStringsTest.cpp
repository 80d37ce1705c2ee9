/*
 * Exercises a string list that can be sorted, can ignore case and can carry an object with each
 * text. The tests change the list through its methods and compare all its texts at once. Sorting
 * is a lasting state: later additions, replacements and changes of the case rule must each leave
 * the list in order. Objects stay outside the list's ownership unless a call asks for their
 * release.
 */
#include "core/cvStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv {
namespace {

// Frees the list on leaving the scope, also when a failed ASSERT returns early from the test.
struct ListHolder {
  TStringList* list = New<TStringList>();
  ~ListHolder() { list->Free(); }
  TStringList* operator->() { return list; }
};

std::vector<std::u16string> Texts(TStringList* list) {
  std::vector<std::u16string> out;
  for (int32_t k = 0; k < list->GetCount(); ++k) out.push_back(list->GetString(k));
  return out;
}

// An object whose release the test can see.
class TCounted : public TRefObject {
 public:
  explicit TCounted(int* released) : released_(released) {}

 protected:
  void Dispose() override {
    // Counts before the base class call, since the object may no longer exist once that returns.
    ++*released_;
    TRefObject::Dispose();
  }

 private:
  int* released_;
};

TEST(StringList, SortedCaseInsensitiveAndBack) {
  ListHolder l;
  l->SetSorted(true);
  l->SetIgnoreCase(true);
  for (const char16_t* t : {u"b", u"D", u"a"}) l->Add(t);
  EXPECT_EQ(Texts(l.list), (std::vector<std::u16string>{u"a", u"b", u"D"}));
  EXPECT_EQ(l->IndexOf(u"A"), 0);
  EXPECT_EQ(l->IndexOf(u"B"), 1);
  EXPECT_EQ(l->IndexOf(u"d"), 2);
  EXPECT_EQ(l->IndexOf(u"c"), -1);
  // Changing the case rule sorts the list again: by plain character codes "D" comes before "a",
  // and a search for "d" no longer finds it.
  l->SetIgnoreCase(false);
  EXPECT_EQ(Texts(l.list), (std::vector<std::u16string>{u"D", u"a", u"b"}));
  EXPECT_EQ(l->IndexOf(u"d"), -1);
}

TEST(StringList, DuplicatesStayInSortedList) {
  ListHolder l;
  l->SetSorted(true);
  l->Add(u"x");
  l->Add(u"m");
  l->Add(u"x");
  EXPECT_EQ(Texts(l.list), (std::vector<std::u16string>{u"m", u"x", u"x"}));
  // A binary search may land on either of the equal items, so both indexes are right.
  int32_t at = l->IndexOf(u"x");
  EXPECT_TRUE(at == 1 || at == 2);
}

TEST(StringList, EmptySlotsAndEmptyText) {
  ListHolder l;
  // Slots made by SetCount hold no text of their own, yet they read as empty text and are found
  // when searching for it.
  l->SetCount(3);
  EXPECT_EQ(l->GetCount(), 3);
  EXPECT_EQ(l->IndexOf(u""), 0);
  EXPECT_EQ(l->GetString(1), u"");
  EXPECT_NE(l->GetStringItem(1), nullptr);
  // Indexes out of range are harmless: reads give empty text or null, and writes and deletes are
  // ignored.
  EXPECT_EQ(l->GetString(7), u"");
  EXPECT_EQ(l->GetStringItem(-1), nullptr);
  l->SetString(9, u"ignored");
  l->Delete(9);
  EXPECT_EQ(l->GetCount(), 3);
}

TEST(StringList, SortedSearchOfEmptyText) {
  ListHolder l;
  l->SetSorted(true);
  l->Add(u"b");
  l->Add(u"");
  l->Add(u"a");
  int32_t index = -1;
  // The binary search orders the empty key before every item ...
  EXPECT_FALSE(l->FindString(u"", index));
  EXPECT_EQ(index, 0);
  // ... but IndexOf finds the item with empty text, as the unsorted scan does.
  EXPECT_EQ(l->IndexOf(u""), 0);
  EXPECT_EQ(l->GetString(0), u"");
  l->Delete(0);
  EXPECT_EQ(l->IndexOf(u""), -1);
}

TEST(StringList, ObjectsExtractedAndFreed) {
  ListHolder l;
  int released = 0;
  auto* kept = New<TCounted>(&released);
  auto* owned = New<TCounted>(&released);
  l->AddObject(u"kept", kept);
  l->AddObject(u"owned", owned);
  l->Add(u"plain");
  // Adds a slot without an object, so that ClearObjects also meets entries that have nothing to
  // release.
  l->SetCount(4);
  // Extracting removes the entry and hands its object to the caller unreleased, which is why the
  // test frees it itself.
  EXPECT_EQ(l->ExtractObject(0), kept);
  EXPECT_EQ(released, 0);
  EXPECT_EQ(l->GetCount(), 3);
  l->ClearObjects(true);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(l->GetCount(), 0);
  kept->Free();
  EXPECT_EQ(released, 2);
}

TEST(StringList, AddFromInterfaceIntoSortedList) {
  ListHolder source, target;
  source->Add(u"z");
  source->Add(u"a");
  target->SetSorted(true);
  target->Add(u"m");
  target->AddFromIntf(source->AsIntf());
  EXPECT_EQ(Texts(target.list), (std::vector<std::u16string>{u"a", u"m", u"z"}));
  // The count is back at 1, so no reference taken through the interface is left behind.
  EXPECT_EQ(source->RefCount(), 1);
  target->AssignFromIntf(source->AsIntf());
  EXPECT_EQ(Texts(target.list), (std::vector<std::u16string>{u"a", u"z"}));
}

TEST(StringList, AssignAndAddListCopyTextsAndObjects) {
  ListHolder source, target;
  int dummy = 0;
  // The address of a local variable can serve as the object because these lists are freed without
  // releasing their objects.
  source->AddObject(u"one", &dummy);
  source->SetCount(2);
  target->Add(u"old");
  target->Assign(source.list);
  ASSERT_EQ(target->GetCount(), 2);
  EXPECT_EQ(target->GetString(0), u"one");
  EXPECT_EQ(target->GetObject(0), &dummy);
  // Adding a list to itself must stop at the count it had at the start, so two entries become
  // four.
  target->AddList(target.list);
  EXPECT_EQ(Texts(target.list), (std::vector<std::u16string>{u"one", u"", u"one", u""}));
}

TEST(StringList, InsertAndBadIndexes) {
  ListHolder l;
  for (const char16_t* t : {u"a", u"b", u"c"}) l->Add(t);
  // Valid positions run from 0 to the count, where the count itself appends. With three items, 3
  // works but 5 and -1 change nothing.
  EXPECT_FALSE(l->Insert(5, u"x"));
  EXPECT_FALSE(l->Insert(-1, u"x"));
  EXPECT_TRUE(l->Insert(3, u"d"));
  EXPECT_TRUE(l->Insert(0, u"_"));
  EXPECT_EQ(Texts(l.list), (std::vector<std::u16string>{u"_", u"a", u"b", u"c", u"d"}));
  l->SetSorted(true);
  // Replacing a text in a sorted list moves the item to its new place, here from index 0 to 4.
  l->SetString(0, u"zz");
  EXPECT_EQ(l->GetString(4), u"zz");
}

}  // namespace
}  // namespace cv
