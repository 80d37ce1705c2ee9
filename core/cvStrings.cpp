/*
 * Keeps a list of texts, each with an optional attached object, that can hold itself in sorted
 * order. Slots in the underlying list may be null, which stands for an empty text, and
 * GetStringItem fills such a slot when it is first asked for. While the sorted flag is set, a
 * single add goes in at the place the search gives, and other text changes are followed by a full
 * sort. The list frees its items, but attached objects stay with the caller unless ClearObjects is
 * told to free them.
 */
#include "core/cvStrings.h"

#include <algorithm>

#include "core/cvCaseFolding.h"

namespace cv {

namespace {

// Ordinal order of UTF-16 units; a prefix orders first.
int32_t CompareOrdinal(const std::u16string& a, const std::u16string& b) {
  int c = a.compare(b);
  // Only the sign of compare is defined, so it is reduced to -1, 0 or 1: a result of 5 gives 1 - 0
  // = 1.
  return (c > 0) - (c < 0);
}

// Holds a reference to an interface for the length of a call.
class TIntfHold {
 public:
  explicit TIntfHold(IStringList* intf) : intf_(intf) {
    if (intf_) intf_->AddRef();
  }
  ~TIntfHold() {
    if (intf_) intf_->Release();
  }
  // A copy would release the interface a second time for a single AddRef.
  TIntfHold(const TIntfHold&) = delete;
  TIntfHold& operator=(const TIntfHold&) = delete;

 private:
  IStringList* intf_;
};

}  // namespace

void TStringItem::SetText(const std::u16string& text) { text_ = text; }

void TStringItem::SetObject(void* object) { object_ = object; }

void TStringItem::Assign(TStringItem* other) {
  SetText(other->text_);
  SetObject(other->object_);
}

TStringList::TStringList() : entries_(New<TList>()) {}

void TStringList::Dispose() {
  Clear();
  cv::Free(entries_);
  entries_ = nullptr;
  TSorter::Dispose();
}

void TStringList::SetSorted(bool value) {
  if (value == sorted_) return;
  sorted_ = value;
  if (sorted_) Sort();
}

void TStringList::SetIgnoreCase(bool value) {
  if (value == ignoreCase_) return;
  ignoreCase_ = value;
  // The stored order depends on the case mode, and searches rely on that order.
  if (sorted_) Sort();
}

int32_t TStringList::GetCount() { return entries_->Count(); }

// Null slots equal each other and order before every item, even one whose text is empty.
int32_t TStringList::Compare(int32_t i, int32_t j) {
  if (i == j) return 0;
  auto* a = static_cast<TStringItem*>(entries_->GetItem(i));
  auto* b = static_cast<TStringItem*>(entries_->GetItem(j));
  if (a && b) return CompareStrings(a->Text(), b->Text());
  if (!a) return b ? -1 : 0;
  return 1;
}

// Must agree with Compare, or searches miss in a sorted list. An empty key equals only a null
// slot: against the items "" and "a" it gives -1 both times, so the search fails at index 0 and
// IndexOf has to look there itself.
int32_t TStringList::CompareWithKey(const void* key, int32_t i) {
  const auto& text = *static_cast<const std::u16string*>(key);
  auto* item = static_cast<TStringItem*>(entries_->GetItem(i));
  if (text.empty()) return item ? -1 : 0;
  if (!item) return 1;
  return CompareStrings(text, item->Text());
}

void TStringList::Exchange(int32_t i, int32_t j) { entries_->Exchange(i, j); }

void TStringList::Sort() { TSorter::Sort(); }

// Bounds are cut to the list: -2 to 10 on four entries sorts 0 to 3.
void TStringList::SortRange(int32_t lo, int32_t hi) { TSorter::SortRange(std::max(lo, 0), std::min(hi, GetCount() - 1)); }

TStringItem* TStringList::NewItem() { return New<TStringItem>(); }

// Has to call texts equal exactly when CompareStrings gives 0, so that IndexOf answers alike for
// sorted and unsorted lists.
bool TStringList::SameStrings(const std::u16string& a, const std::u16string& b) {
  return ignoreCase_ ? CompareUnicode(a, b, true) == 0 : a == b;
}

int32_t TStringList::CompareStrings(const std::u16string& a, const std::u16string& b) {
  return ignoreCase_ ? CompareUnicode(a, b, true) : CompareOrdinal(a, b);
}

// A count out of range is ignored. Shrinking from 5 to 3 frees items 4 and 3 and nulls their slots
// before the list is cut; growing adds null slots, which become items on first use.
void TStringList::SetCount(int32_t n) {
  if (n < 0 || n >= TList::kMaxListSize) return;
  int32_t old = entries_->Count();
  for (int32_t k = old - 1; k >= n && k >= 0; --k) {
    cv::Free(static_cast<TRefObject*>(entries_->GetItem(k)));
    entries_->SetItem(k, nullptr);
  }
  entries_->SetCount(n);
  for (int32_t k = old; k < entries_->Count(); ++k) entries_->SetItem(k, nullptr);
}

// The list keeps ownership of the item returned. Null means the index is out of range; a null slot
// gets a new item, so even GetString and GetObject can create one.
TStringItem* TStringList::GetStringItem(int32_t index) {
  if (index < 0 || index >= entries_->Count()) return nullptr;
  auto* item = static_cast<TStringItem*>(entries_->GetItem(index));
  if (!item) {
    item = NewItem();
    entries_->SetItem(index, item);
  }
  return item;
}

std::u16string TStringList::GetString(int32_t index) {
  TStringItem* item = GetStringItem(index);
  return item ? item->Text() : std::u16string();
}

void* TStringList::GetObject(int32_t index) {
  TStringItem* item = GetStringItem(index);
  return item ? item->Object() : nullptr;
}

void TStringList::SetString(int32_t index, const std::u16string& text) {
  TStringItem* item = GetStringItem(index);
  if (!item) return;
  item->SetText(text);
  // The sort may move the entry, so index need not refer to this text afterwards.
  if (sorted_) Sort();
}

void TStringList::Clear() { entries_->FreeItems(); }

void TStringList::ClearObjects(bool freeObjects) {
  if (freeObjects) {
    for (int32_t k = 0; k < entries_->Count(); ++k) {
      auto* item = static_cast<TStringItem*>(entries_->GetItem(k));
      if (!item || !item->Object()) continue;
      // The stored pointer is cast straight from void*, so each object must have been attached as
      // a TRefObject pointer.
      auto* object = static_cast<TRefObject*>(item->Object());
      item->SetObject(nullptr);
      cv::Free(object);
    }
  }
  Clear();
}

void TStringList::Assign(TStringList* list) {
  int32_t n = list->GetCount();
  SetCount(n);
  // Asking the other list for its items fills its null slots as well.
  for (int32_t k = 0; k < n; ++k) GetStringItem(k)->Assign(list->GetStringItem(k));
  if (sorted_) Sort();
}

void TStringList::AssignFromIntf(IStringList* intf) {
  TIntfHold hold(intf);
  int32_t n = intf->GetCount();
  SetCount(n);
  for (int32_t k = 0; k < n; ++k) GetStringItem(k)->SetText(intf->GetString(k));
  if (sorted_) Sort();
}

void TStringList::AddList(TStringList* list) {
  int32_t base = GetCount();
  // Read before this list grows, so a list can be added to itself: three entries become six.
  int32_t n = list->GetCount();
  SetCount(base + n);
  for (int32_t k = 0; k < n; ++k) GetStringItem(base + k)->Assign(list->GetStringItem(k));
  // Sorting waits until the copying is done, because it would move the slots that base + k refers
  // to.
  if (sorted_) Sort();
}

void TStringList::AddFromIntf(IStringList* intf) {
  TIntfHold hold(intf);
  int32_t base = GetCount();
  int32_t n = intf->GetCount();
  SetCount(base + n);
  for (int32_t k = 0; k < n; ++k) GetStringItem(base + k)->SetText(intf->GetString(k));
  if (sorted_) Sort();
}

int32_t TStringList::Add(const std::u16string& text) { return AddObject(text, nullptr); }

int32_t TStringList::AddObject(const std::u16string& text, void* object) {
  TStringItem* item = NewItem();
  item->SetText(text);
  item->SetObject(object);
  int32_t index;
  if (sorted_) {
    // Only the insertion index matters here, not whether the text was found, so duplicates are
    // kept.
    FindString(text, index);
    if (!entries_->Insert(index, item)) index = -1;
  } else {
    index = entries_->Add(item);
  }
  // On failure the new item is freed and -1 returned; the object remains the caller's.
  if (index < 0) cv::Free(item);
  return index;
}

bool TStringList::Insert(int32_t index, const std::u16string& text) {
  // When the list is sorted, index is only a temporary place until the sort below.
  if (!entries_->Insert(index, nullptr)) return false;
  GetStringItem(index)->SetText(text);
  if (sorted_) Sort();
  return true;
}

// The attached object is not freed; the pointer to it is simply dropped.
void TStringList::Delete(int32_t index) { ExtractObject(index); }

// Removes the entry and hands its object to the caller. Null can also mean a bad index, a null
// slot or an item without an object.
void* TStringList::ExtractObject(int32_t index) {
  if (index < 0 || index >= entries_->Count()) return nullptr;
  auto* item = static_cast<TStringItem*>(entries_->Extract(index));
  if (!item) return nullptr;
  void* object = item->Object();
  cv::Free(item);
  return object;
}

int32_t TStringList::IndexOf(const std::u16string& text) {
  int32_t n = GetCount();
  if (!sorted_) {
    for (int32_t k = 0; k < n; ++k) {
      auto* item = static_cast<TStringItem*>(entries_->GetItem(k));
      // A null slot counts as empty text here, as it does in the sorted search.
      if (item ? SameStrings(item->Text(), text) : text.empty()) return k;
    }
    return -1;
  }
  int32_t index;
  if (FindString(text, index)) return index;
  // The search orders the empty key before every item, so an item with
  // empty text sits where the search stopped.
  if (text.empty() && index < n) {
    auto* item = static_cast<TStringItem*>(entries_->GetItem(index));
    if (item && item->Text().empty()) return index;
  }
  return -1;
}

bool TStringList::FindString(const std::u16string& text, int32_t& index) { return Find(&text, index); }

bool TStringList::FindStringInRange(const std::u16string& text, int32_t lo, int32_t hi, int32_t& index) {
  return FindInRange(&text, std::max(lo, 0), std::min(hi, GetCount() - 1), index);
}

}  // namespace cv
