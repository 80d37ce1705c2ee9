/*
 * Holds an INI text as a tree: lines as items, nested object blocks, and sections directly under a
 * file. BuildLines turns parsed lines into nodes, and the WriteItem overrides turn nodes back into
 * text. Nodes enter through Insert and leave singly through Extract, which keep the child indexes,
 * the hash chains, the object or section list and the key insert position in step; Clear resets
 * these together. Lookups build the hash table on demand. The free functions at the end accept
 * nil, so section lookup, key lookup and conversion can be nested and fall back to the default.
 */
#include "core/cvIni.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/cvByteStringUtils.h"
#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvIni";
constexpr int kRemoveMismatchLine = 582;
constexpr int kChildrenGrowthLine = 1080;
constexpr int kInsertMismatchLine = 1122;
constexpr int kChainEntryLine = 1179;
constexpr int kNextObjectLine = 1270;
constexpr int kObjectListNilLine = 1304;
constexpr int kObjectPositionLine = 1363;
constexpr int kObjectParentLine = 1372;
constexpr int kObjectIndexLine = 1381;
constexpr int kSectionIndexLine = 1432;
constexpr int32_t kFirstChildCapacity = 16;
constexpr int32_t kFirstBucketCount = 16;
// Deeper object nesting in a text is refused: the tree's walks recurse.
constexpr size_t kMaxObjectDepth = 1000;
constexpr uint8_t kDefaultListSeparator = ',';
constexpr int32_t kFloatDecimals = 16;
constexpr const char16_t* kSectionParentText = u"A section can only be placed in an INI file";

// The fixed pieces of the written dialect.
struct TDialectTexts {
  TByteString equalSign{"="};
  TByteString endWord{"end"};
  TByteString objectWord{"object"};
  TByteString objectWordAndBlank{"object "};
  TByteString colon{":"};
  TByteString openBracket{"["};
  TByteString closeBracket{"]"};
};

// Built at the first call, which the language guards against concurrent threads, so the order of
// static initialisation does not matter.
const TDialectTexts& Dialect() {
  static const TDialectTexts texts;
  return texts;
}

TByteString ToBytes(std::u16string_view text) {
  TByteString bytes;
  bytes.SetUnicode(text);
  return bytes;
}

std::string DecimalDigits(int32_t number) { return std::to_string(number); }

// Builds lines into root. With a file, section headers switch to their
// section (closing open blocks) and an "end" outside any block is kept as a
// line; without one a section header, and with endCloses an "end" outside any
// block, end the build. False when objects nest too deeply.
bool BuildLines(TIniList* root, TIniFile* file, TIniParserParams& p, bool endCloses) {
  // The open object blocks, innermost last. The tree owns the objects; this stack only points at
  // them.
  std::vector<TIniList*> blocks;
  TIniList* top = root;
  while (!p.AtEnd()) {
    int32_t kind = p.NextLine();
    TIniList* current = blocks.empty() ? top : blocks.back();
    switch (kind) {
      case kIniSectionLine:
        if (!file) return true;
        // A header closes the blocks that lack their "end", so the next lines go straight into the
        // section.
        blocks.clear();
        top = file->SectionForBuild(p.KeyBytes());
        break;
      case kIniEndLine:
        if (!blocks.empty())
          blocks.pop_back();
        else if (endCloses)
          return true;
        else
          current->Add(New<TIniItem>(TByteString(), Dialect().endWord));
        break;
      case kIniObjectLine: {
        // What was built so far stays in root; LoadFromText and Assign clear it when they get
        // false.
        if (blocks.size() >= kMaxObjectDepth) return false;
        auto* object = New<TIniObject>(p.KeyBytes(), p.ValueBytes());
        current->Add(object);
        blocks.push_back(object);
        break;
      }
      case kIniKeyLine:
        current->Add(New<TIniItem>(p.KeyBytes(), p.ValueBytes()));
        break;
      default:
        current->Add(New<TIniItem>(TByteString(), p.ValueBytes()));
        break;
    }
  }
  // Blocks still open at the end of the text are accepted as they are.
  return true;
}

}  // namespace

// ---- TIniItem

void TIniItem::Dispose() {
  // An item destroyed while in a tree takes itself out first, so the parent keeps no pointer to
  // it. TIniList::Clear has already unset the parent of its children, which makes this a no-op
  // there.
  RemoveFromParent();
  TTextWriter::Dispose();
}

// An item without key and value is an empty line, without indentation. A key with an empty value
// still gets its equal sign, "key=", while a value without key is written bare, which is how plain
// lines are written back.
void TIniItem::WriteItem(TTextSaver* saver, int32_t level) {
  if (key_.IsEmpty() && value_.IsEmpty()) {
    saver->NewLine();
    return;
  }
  saver->Indent(level);
  if (!key_.IsEmpty()) {
    saver->WriteByteString(key_);
    saver->WriteByteString(Dialect().equalSign);
  }
  if (!value_.IsEmpty()) saver->WriteByteString(value_);
  saver->NewLine();
}

TIniItem* TIniItem::Clone() { return New<TIniItem>(key_, value_); }

// The item is taken out but not released; that is left to the caller.
bool TIniItem::RemoveFromParent() {
  if (!parent_) return false;
  if (parent_->Extract(index_) != this) AssertFailure(u"TIniItem.Index mismatch", kUnit, kRemoveMismatchLine);
  return true;
}

void TIniItem::SetNameBytes(const TByteString& key) {
  if (key_.IsEmpty() && key.IsEmpty()) return;
  // Lookups rely on keys that compare equal having equal hashes, so the node can stay in its chain
  // and only the bytes are exchanged.
  if (!key_.IsEmpty() && CompareByteStrings(key_, key) == 0) {
    key_ = key;
    return;
  }
  // The chain depends on the key's hash and keyedCount_ on the key being non-empty. So the node is
  // taken out under the old key and put back at the same index under the new one.
  TIniList* parent = parent_;
  int32_t index = index_;
  if (parent) parent->Extract(index);
  key_ = key;
  if (parent) parent->Insert(index, this);
}

void TIniItem::SetName(std::u16string_view text) { SetNameBytes(ToBytes(text)); }

std::u16string TIniItem::GetName() const { return key_.ToUnicode(); }

// ---- TObjectList

TIniObject* TObjectList::GetObject(int32_t index) const { return static_cast<TIniObject*>(At(index)); }

TIniList* TObjectList::At(int32_t index) const {
  return index >= 0 && index < GetCount() ? items_[static_cast<size_t>(index)] : nullptr;
}

void TObjectList::Place(TIniList* node) {
  // The list is sorted by child index. With entries at children 2, 5 and 9, a node at child 7 goes
  // to position 2 and the last entry is renumbered to 3. The child indexes must be up to date
  // before this call.
  auto at = std::upper_bound(items_.begin(), items_.end(), node->Index(),
                             [](int32_t index, const TIniList* entry) { return index < entry->Index(); });
  auto pos = static_cast<size_t>(at - items_.begin());
  items_.insert(at, node);
  for (size_t k = pos; k < items_.size(); ++k) items_[k]->listIndex_ = static_cast<int32_t>(k);
}

bool TObjectList::Remove(TIniList* node) {
  int32_t pos = node->listIndex_;
  // Catches a node that is not in this list or whose stored position is stale; nothing is changed
  // then.
  if (At(pos) != node) return false;
  items_.erase(items_.begin() + pos);
  for (size_t k = static_cast<size_t>(pos); k < items_.size(); ++k) items_[k]->listIndex_ = static_cast<int32_t>(k);
  return true;
}

TIniSection* TSectionList::GetSection(int32_t index) const { return static_cast<TIniSection*>(At(index)); }

// ---- TIniList

void TIniList::Dispose() {
  Clear();
  TIniItem::Dispose();
}

TIniItem* TIniList::Child(int32_t index) const {
  return index >= 0 && index < Count() ? children_[static_cast<size_t>(index)] : nullptr;
}

// Climbs from node to the root, and a list contains itself. Insert relies on both to refuse
// putting a list into itself or its own descendant.
bool TIniList::Contains(const TIniItem* node) const {
  for (const TIniItem* p = node; p; p = p->parent_)
    if (p == this) return true;
  return false;
}

TIniItem* TIniList::Clone() {
  TIniList* copy = NewEmpty();
  copy->key_ = key_;
  copy->value_ = value_;
  for (TIniItem* child : children_) copy->Add(child->Clone());
  // Adding the children leaves the position behind the last key item, but the source's may differ:
  // after b is removed from "a, comment, b" it is 2, while adding the remaining two gives 1.
  copy->keyInsertPosition_ = keyInsertPosition_;
  return copy;
}

void TIniList::WriteChildren(TTextSaver* saver, int32_t level) {
  for (TIniItem* child : children_) child->WriteItem(saver, level);
}

void TIniList::WriteItem(TTextSaver* saver, int32_t level) { WriteChildren(saver, level); }

TIniList* TIniList::NewEmpty() { return New<TIniList>(); }

void TIniList::Clear() {
  cv::Free(std::exchange(objects_, nullptr));
  buckets_.clear();
  bucketsBuilt_.store(false, std::memory_order_relaxed);
  keyedCount_ = 0;
  keyInsertPosition_ = 0;
  // The children are detached from an already empty list before any is released. With its parent
  // still set, each would extract itself while being destroyed and renumber the rest.
  std::vector<TIniItem*> taken;
  taken.swap(children_);
  for (TIniItem* child : taken) {
    child->parent_ = nullptr;
    child->index_ = 0;
    child->nextInBucket_ = nullptr;
  }
  for (TIniItem* child : taken) child->Free();
}

void TIniList::Assign(TIniItem* source) {
  if (!source || source == this) return;
  // The copy is made before anything is cleared, so a source inside this
  // tree is read whole.
  if (auto* list = dynamic_cast<TIniList*>(source)) {
    std::vector<TIniItem*> copies;
    copies.reserve(list->children_.size());
    for (TIniItem* child : list->children_) copies.push_back(child->Clone());
    Clear();
    for (size_t k = 0; k < copies.size(); ++k) {
      try {
        Add(copies[k]);
      } catch (...) {
        // A section offered to a list that is no file: the copies not yet
        // placed go away with the error.
        for (size_t rest = k; rest < copies.size(); ++rest) copies[rest]->Free();
        throw;
      }
    }
    return;
  }
  // A source that is no list goes through its written text, parsed as if loaded. A line the parser
  // takes as plain is skipped there as a leading comment, so such an item leaves this list empty.
  TRef<TBytesTextSaver> saver = TRef<TBytesTextSaver>::Adopt(New<TBytesTextSaver>());
  source->WriteItem(saver.Get(), 0);
  saver->Close();
  TByteString text = saver->ResultBytes();
  Clear();
  TIniParserParams params(text);
  if (!BuildFromText(params)) Clear();
}

// Moves the item in from wherever it is. Returns false with nothing changed for nil, an index
// outside 0..Count, or an item that contains this list, which would close a loop.
bool TIniList::Insert(int32_t index, TIniItem* item) {
  if (!item || index < 0 || index > Count() || item->Contains(this)) return false;
  // Sections belong to files alone; refused before anything moves.
  if (dynamic_cast<TIniSection*>(item) && !dynamic_cast<TIniFile*>(this))
    throw TCommonException(kSectionParentText);
  if (TIniList* old = item->parent_) {
    // The index counts places before the item is taken out. Moving child 1 to index 4 therefore
    // inserts at 3, once the later children have shifted down; index 1 or 2 means it stays where
    // it is.
    if (old == this && index >= item->index_) {
      if (index == item->index_ || index == item->index_ + 1) return true;
      --index;
    }
    if (old->Extract(item->index_) != item) AssertFailure(u"TIniItem.Index mismatch", kUnit, kInsertMismatchLine);
  }
  if (children_.size() == children_.capacity()) {
    // The capacity runs 16, 32, 64 and so on.
    size_t capacity = children_.capacity() == 0 ? kFirstChildCapacity : children_.capacity() * 2;
    if (capacity <= children_.size()) AssertFailure(u"", kUnit, kChildrenGrowthLine);
    children_.reserve(capacity);
  }
  children_.insert(children_.begin() + index, item);
  // The renumbering comes before LinkKey and SyncIndex, which both sort by these indexes.
  for (size_t k = static_cast<size_t>(index); k < children_.size(); ++k) children_[k]->index_ = static_cast<int32_t>(k);
  item->parent_ = this;
  if (!item->key_.IsEmpty()) {
    // The table takes at most one keyed child per bucket. With 16 buckets the 17th key drops the
    // table, and the next lookup builds one of 32.
    if (!buckets_.empty() && keyedCount_ < static_cast<int32_t>(buckets_.size())) {
      LinkKey(item);
    } else {
      // Made again, larger, by the next lookup.
      buckets_.clear();
      bucketsBuilt_.store(false, std::memory_order_relaxed);
    }
    ++keyedCount_;
  }
  // Called once parent_ and index_ are set, since the overrides read both.
  item->SyncIndex(true);
  // The position where FindOrAddItem puts a new key: behind the last key item, ahead of objects
  // and plain lines that follow it. With "a, comment, b" it is 3; a comment added at the end
  // leaves it there, and any insert at 0 makes it 4.
  if (index < keyInsertPosition_)
    ++keyInsertPosition_;
  else if (item->IsKeyItem())
    keyInsertPosition_ = index + 1;
  return true;
}

int32_t TIniList::Add(TIniItem* item) {
  int32_t index = Count();
  // The index is read back from the item because a move within this list ends one lower: adding
  // child 0 of 3 again returns 2.
  return Insert(index, item) ? item->index_ : -1;
}

TIniItem* TIniList::Extract(int32_t index) {
  TIniItem* item = Child(index);
  if (!item) return nullptr;
  // The first step, as the overrides still need the parent and the stored list position. The item
  // is returned unreleased.
  item->SyncIndex(false);
  if (!item->key_.IsEmpty()) {
    if (!buckets_.empty()) UnlinkKey(item);
    --keyedCount_;
  }
  children_.erase(children_.begin() + index);
  for (size_t k = static_cast<size_t>(index); k < children_.size(); ++k) children_[k]->index_ = static_cast<int32_t>(k);
  item->parent_ = nullptr;
  item->index_ = 0;
  item->nextInBucket_ = nullptr;
  // A removal ahead of the position shifts it down with the children.
  if (index < keyInsertPosition_) --keyInsertPosition_;
  return item;
}

// Lets several threads look up keys in a list that nobody changes: the release store pairs with
// the acquire load, so whoever sees the flag also sees the finished chains. One mutex serves the
// builds of all lists. Insert, Extract and Clear take no lock, so changes need exclusion by the
// caller.
void TIniList::EnsureBuckets() {
  if (bucketsBuilt_.load(std::memory_order_acquire)) return;
  static std::mutex buildLock;
  std::lock_guard<std::mutex> guard(buildLock);
  if (bucketsBuilt_.load(std::memory_order_relaxed)) return;
  BuildBuckets();
  bucketsBuilt_.store(true, std::memory_order_release);
}

void TIniList::BuildBuckets() {
  // A list without keys gets no table, yet the flag is set. The first keyed Insert finds the table
  // empty and clears the flag again.
  if (!buckets_.empty() || keyedCount_ == 0) return;
  // The length stays a power of two, so a mask picks the bucket: 17 keys need 32 buckets.
  size_t length = kFirstBucketCount;
  while (length < static_cast<size_t>(keyedCount_)) length *= 2;
  buckets_.assign(length, nullptr);
  // Children are pushed at the head in rising order, so each chain runs from the highest index
  // down, and of several equal keys the last one is found.
  for (TIniItem* child : children_) {
    if (child->key_.IsEmpty()) continue;
    TIniItem*& head = buckets_[child->key_.HashText() & (length - 1)];
    child->nextInBucket_ = head;
    head = child;
  }
}

// Keeps the falling index order that BuildBuckets gives, so which duplicate is found does not
// depend on when the table was built.
void TIniList::LinkKey(TIniItem* item) {
  TIniItem** link = &buckets_[item->key_.HashText() & (buckets_.size() - 1)];
  while (*link && (*link)->index_ > item->index_) link = &(*link)->nextInBucket_;
  item->nextInBucket_ = *link;
  *link = item;
}

// The item must still have the key it was linked under, or the wrong chain is searched and the
// assertion fails. SetNameBytes extracts the item before changing its key for this reason.
void TIniList::UnlinkKey(TIniItem* item) {
  TIniItem** link = &buckets_[item->key_.HashText() & (buckets_.size() - 1)];
  while (*link && *link != item) link = &(*link)->nextInBucket_;
  if (!*link) AssertFailure(u"", kUnit, kChainEntryLine);
  *link = item->nextInBucket_;
  item->nextInBucket_ = nullptr;
}

// A bucket mixes keys whose hashes share only the low bits, so match has to compare the key
// itself. Nil when the list has no keyed child.
template <class Match>
TIniItem* TIniList::FindInChain(uint32_t hash, Match match) {
  EnsureBuckets();
  if (buckets_.empty()) return nullptr;
  for (TIniItem* node = buckets_[hash & (buckets_.size() - 1)]; node; node = node->nextInBucket_)
    if (match(node)) return node;
  return nullptr;
}

TIniItem* TIniList::FindItem(std::u16string_view key) {
  if (key.empty()) return nullptr;
  // The hash of the UTF-16 text has to agree with HashText of the stored bytes. IsKeyItem narrows
  // the hits to key items, passing over other nodes of the same name.
  return FindInChain(HashTextUnicode(key, 1, kWholeString),
                     [&](TIniItem* node) { return node->IsKeyItem() && node->key_.CompareText(key) == 0; });
}

// Takes a node of any kind. Nodes without a key are in no chain, so an empty key finds nothing.
TIniItem* TIniList::FindNode(std::u16string_view key) {
  if (key.empty()) return nullptr;
  return FindInChain(HashTextUnicode(key, 1, kWholeString),
                     [&](TIniItem* node) { return node->key_.CompareText(key) == 0; });
}

TIniItem* TIniList::FindItemBytes(const TByteString& key, int32_t start, int32_t count) {
  if (key.ClampCount(start, count) == 0) return nullptr;
  return FindInChain(key.HashText(start, count), [&](TIniItem* node) {
    return node->IsKeyItem() && CompareByteStrings(node->key_, key, start, count) == 0;
  });
}

TIniItem* TIniList::FindOrAddItemBytes(const TByteString& key, int32_t start, int32_t count) {
  if (TIniItem* found = FindItemBytes(key, start, count)) return found;
  if (key.ClampCount(start, count) == 0) return nullptr;
  // The range is copied out of the larger text only when an item is really added.
  TByteString range = key.Copy(start, count);
  auto* item = New<TIniItem>(ValidUtf8Bytes(range.View()), TByteString());
  Insert(keyInsertPosition_, item);
  return item;
}

TIniItem* TIniList::FindOrAddItem(std::u16string_view key) {
  if (key.empty()) return nullptr;
  if (TIniItem* found = FindItem(key)) return found;
  auto* item = New<TIniItem>(ToBytes(key), TByteString());
  Insert(keyInsertPosition_, item);
  return item;
}

// Looks for name followed by the number without building the joined key. The digits are mixed into
// the hash of the name, which works because the hash proceeds byte by byte.
TIniItem* TIniList::FindItemNumbered(std::u16string_view name, int32_t number) {
  std::string digits = DecimalDigits(number);
  uint32_t hash = HashTextUnicode(name, 1, kWholeString);
  for (char d : digits) hash = HashMixByte(hash, static_cast<uint8_t>(d));
  auto width = static_cast<int32_t>(digits.size());
  return FindInChain(hash, [&](TIniItem* node) {
    if (!node->IsKeyItem()) return false;
    // For "Item" and 12 the key "Item12" has prefix 4: its tail is "12" and its first four bytes
    // match the name. "Item112" has prefix 5, and "Item1" does not match. Keys shorter than the
    // digits give a negative prefix.
    int32_t prefix = node->key_.Length() - width;
    return prefix >= 0 && node->key_.View().substr(static_cast<size_t>(prefix)) == digits &&
           node->key_.CompareTextRange(0, prefix, name, 1, kWholeString) == 0;
  });
}

TIniItem* TIniList::FindOrAddItemNumbered(std::u16string_view name, int32_t number) {
  if (TIniItem* found = FindItemNumbered(name, number)) return found;
  auto* item = New<TIniItem>(TByteString(std::string(ToBytes(name).View()) + DecimalDigits(number)), TByteString());
  Insert(keyInsertPosition_, item);
  return item;
}

TIniObject* TIniList::FindObject(std::u16string_view name) {
  if (name.empty()) return nullptr;
  return static_cast<TIniObject*>(FindInChain(HashTextUnicode(name, 1, kWholeString), [&](TIniItem* node) {
    return dynamic_cast<TIniObject*>(node) && node->key_.CompareText(name) == 0;
  }));
}

TIniObject* TIniList::FindObjectOfType(std::u16string_view name, std::u16string_view typeName) {
  // Objects of one name share a chain, so the search goes on from the first hit. The name is
  // compared again since other keys lie in the same bucket.
  for (TIniItem* node = FindObject(name); node; node = node->nextInBucket_)
    if (dynamic_cast<TIniObject*>(node) && node->key_.CompareText(name) == 0 &&
        node->value_.CompareText(typeName) == 0)
      return static_cast<TIniObject*>(node);
  return nullptr;
}

TIniObject* TIniList::FirstObject() const { return objects_ ? objects_->GetObject(0) : nullptr; }

TIniObject* TIniList::NextObject(TIniObject* child) const {
  // The stored list position only has meaning in the child's own parent. In a loop that removes
  // objects, the next one must be fetched before the current one is extracted.
  if (!child || child->parent_ != this) AssertFailure(u"", kUnit, kNextObjectLine);
  return objects_ ? objects_->GetObject(child->listIndex_ + 1) : nullptr;
}

bool TIniList::BuildFromText(TIniParserParams& p) {
  // Leading comments and blank lines are skipped; the first other line
  // chooses what becomes the children.
  while (!p.AtEnd()) {
    int32_t lineStart = p.position;
    switch (p.NextLine()) {
      case kIniPlainLine:
        continue;
      case kIniEndLine:
        return true;
      case kIniSectionLine:
        // The header is used up and its name dropped; the lines up to the next header become the
        // children. An "end" outside a block is kept as a line here.
        return BuildLines(this, nullptr, p, false);
      case kIniObjectLine:
        // The object line itself is used up as well, without taking over its name or type. Its
        // contents become the children, up to the matching "end".
        return BuildLines(this, nullptr, p, true);
      default:
        // Steps back so that BuildLines reads this line again and keeps it as the first child.
        p.position = lineStart;
        return BuildLines(this, nullptr, p, true);
    }
  }
  return true;
}

// Adds to the children already present; the stream, file and value loaders clear the list before
// they come here. A text nested too deeply leaves the list empty.
bool TIniList::LoadFromText(const TByteString& text) {
  TIniParserParams params(text);
  if (BuildFromText(params)) return true;
  Clear();
  return false;
}

bool TIniList::LoadFromStream(TStream* stream) {
  Clear();
  TByteString text;
  if (!LoadTextFromStream(stream, false, text)) return false;
  return LoadFromText(text);
}

bool TIniList::LoadFromFile(const std::u16string& fileName) {
  TRef<TStream> stream = TRef<TStream>::Adopt(cvStream::ReadFile(fileName));
  if (!stream) {
    Clear();
    return false;
  }
  return LoadFromStream(stream.Get());
}

// Errors while writing are turned into false; the stream may then hold part of the text.
bool TIniList::SaveToStream(TStream* stream, bool withBOM) {
  if (!stream) return false;
  TRef<TStreamTextSaver> saver = TRef<TStreamTextSaver>::Adopt(New<TStreamTextSaver>(stream, false));
  try {
    if (withBOM) saver->WriteBOM();
    WriteItem(saver.Get(), 0);
    saver->Close();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool TIniList::SaveToFile(const std::u16string& fileName) {
  TRef<TStream> stream;
  try {
    stream = TRef<TStream>::Adopt(cvStream::WriteFile(fileName, false));
  } catch (const std::exception&) {
    return false;
  }
  if (!stream || !SaveToStream(stream.Get(), true)) return false;
  try {
    // Ends the file where the writing stopped, so no tail of longer earlier contents remains
    // behind the new text.
    stream->SetSize(stream->GetPosition());
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The counterpart of SaveToValue: a whole tree stored as encoded text in the value of a single
// item. A value that cannot be decoded gives false and an empty list.
bool TIniList::LoadFromValue(const TByteString& value) {
  Clear();
  std::string decoded;
  if (IniDecodeBytes(value, 0, kWholeString, decoded) < 0) return false;
  return LoadFromText(ValidUtf8Bytes(decoded));
}

bool TIniList::SaveToValue(TByteString& value) {
  TRef<TValueTextSaver> saver = TRef<TValueTextSaver>::Adopt(New<TValueTextSaver>());
  WriteItem(saver.Get(), 0);
  saver->Close();
  value = saver->ResultBytes();
  return true;
}

// With separator "/" the path "Main/Window/Left" on a file names section Main, its object Window
// and the node Left in it. Empty parts count: a path ending in the separator, or an empty path,
// returns the list reached so far instead of a node in it.
TIniItem* TIniList::FindItemByPath(std::u16string_view path, char16_t separator, bool create) {
  std::vector<std::u16string_view> parts;
  for (size_t from = 0;;) {
    size_t at = path.find(separator, from);
    parts.push_back(path.substr(from, at == std::u16string_view::npos ? std::u16string_view::npos : at - from));
    if (at == std::u16string_view::npos) break;
    from = at + 1;
  }
  TIniList* q = this;
  for (size_t k = 0; k + 1 < parts.size() && q; ++k) {
    std::u16string_view part = parts[k];
    // Only a file at the root takes a part as a section name; below it the parts name objects.
    auto* file = q->parent_ ? nullptr : dynamic_cast<TIniFile*>(q);
    if (file) {
      TIniSection* section = part.empty() ? nullptr : file->FindSection(part);
      // An empty section part finds nothing by itself; with create it yields the file, which is
      // FindSection's answer to an empty name.
      if (!section && create) section = file->FindOrAddSection(part);
      q = section;
      continue;
    }
    // An empty part stands for the first object. A missing object is made by the constructor that
    // inserts itself into q.
    TIniObject* object = part.empty() ? q->FirstObject() : q->FindObject(part);
    if (!object && create) object = New<TIniObject>(q, part, std::u16string_view());
    q = object;
  }
  if (!q) return nullptr;
  std::u16string_view last = parts.back();
  if (last.empty()) return q;
  // The last part may name a node of any kind, but what gets created for it is a plain item.
  if (TIniItem* found = q->FindNode(last)) return found;
  return create ? q->FindOrAddItemBytes(ToBytes(last)) : nullptr;
}

// ---- TIniObject

TIniObject::TIniObject(TIniList* parent, std::u16string_view name, std::u16string_view typeName)
    : TIniList(ToBytes(name), ToBytes(typeName)) {
  if (!parent) return;
  // A new object goes behind the last one, or, as the first, to the key insert position. Objects
  // thus follow the keys, and the order of creation is kept.
  int32_t index = parent->keyInsertPosition_;
  if (parent->objects_ && parent->objects_->GetCount() > 0)
    index = parent->objects_->GetObject(parent->objects_->GetCount() - 1)->Index() + 1;
  if (index < 0 || index > parent->Count()) AssertFailure(u"", kUnit, kObjectPositionLine);
  parent->Insert(index, this);
}

// Name "Panel" with type "TPanel" gives "object Panel:TPanel", the children indented by two more,
// and "end" at the object's own level. Without name and type the first line is the bare word.
void TIniObject::WriteItem(TTextSaver* saver, int32_t level) {
  saver->Indent(level);
  if (Key().IsEmpty() && ValueBytes().IsEmpty()) {
    saver->WriteByteString(Dialect().objectWord);
  } else {
    saver->WriteByteString(Dialect().objectWordAndBlank);
    saver->WriteByteString(Key());
  }
  // A name holding ":" keeps a closing ":" even without a type name, since
  // the reader takes the type from after the last ":".
  if (!ValueBytes().IsEmpty() || Key().View().find(':') != std::string_view::npos) {
    saver->WriteByteString(Dialect().colon);
    saver->WriteByteString(ValueBytes());
  }
  saver->NewLine();
  WriteChildren(saver, level + 2);
  saver->Indent(level);
  saver->WriteByteString(Dialect().endWord);
  saver->NewLine();
}

void TIniObject::SyncIndex(bool added) {
  TIniList* parent = Parent();
  if (!parent) AssertFailure(u"", kUnit, kObjectParentLine);
  // The parent's object list is made with its first object. Insert calls this after setting the
  // parent, Extract before unsetting it.
  if (added) {
    if (!parent->objects_) parent->objects_ = New<TObjectList>();
    parent->objects_->Place(this);
    return;
  }
  if (!parent->objects_) AssertFailure(u"", kUnit, kObjectListNilLine);
  if (!parent->objects_->Remove(this)) AssertFailure(u"TIniObject.ObjectIndex mismatch", kUnit, kObjectIndexLine);
}

TIniList* TIniObject::NewEmpty() { return New<TIniObject>(TByteString(), TByteString()); }

// ---- TIniSection

TIniSection::TIniSection(bool withBlankItem) {
  // The blank item is written as an empty line. It is no key item, so new keys are put ahead of it
  // and the line keeps separating this section from the next.
  if (withBlankItem) Add(New<TIniItem>());
}

void TIniSection::WriteItem(TTextSaver* saver, int32_t level) {
  saver->WriteByteString(Dialect().openBracket);
  saver->WriteByteString(Key());
  saver->WriteByteString(Dialect().closeBracket);
  saver->NewLine();
  WriteChildren(saver, level);
}

void TIniSection::SyncIndex(bool added) {
  auto* file = dynamic_cast<TIniFile*>(Parent());
  // Sections are listed by a file only. Insert has checked this before moving anything, so the
  // tree is not left half changed.
  if (!file) throw TCommonException(kSectionParentText);
  if (added)
    file->sections_->Place(this);
  else if (!file->sections_->Remove(this))
    AssertFailure(u"TIniSection.SectionIndex mismatch", kUnit, kSectionIndexLine);
}

TIniList* TIniSection::NewEmpty() { return New<TIniSection>(false); }

// ---- TIniFile

TIniFile::TIniFile() : TIniSection(false), sections_(New<TSectionList>()) {}

void TIniFile::Dispose() {
  // Cleared while the section list still exists. The exchange below leaves nil, which a later
  // Clear skips.
  Clear();
  cv::Free(std::exchange(sections_, nullptr));
  TIniSection::Dispose();
}

void TIniFile::WriteItem(TTextSaver* saver, int32_t level) { WriteChildren(saver, level); }

TIniList* TIniFile::NewEmpty() { return New<TIniFile>(); }

void TIniFile::Clear() {
  if (sections_) sections_->items_.clear();
  TIniSection::Clear();
}

TIniSection* TIniFile::FindSection(std::u16string_view name) {
  // The file is itself a section: the keys ahead of the first header are its direct children,
  // reached by the empty name.
  if (name.empty()) return this;
  return static_cast<TIniSection*>(FindInChain(HashTextUnicode(name, 1, kWholeString), [&](TIniItem* node) {
    return dynamic_cast<TIniSection*>(node) && node->Key().CompareText(name) == 0;
  }));
}

TIniSection* TIniFile::FindOrAddSection(std::u16string_view name) {
  if (TIniSection* found = FindSection(name)) return found;
  auto* section = New<TIniSection>(true);
  // Named before it is added, so it enters the hash chain once, under its final key.
  section->SetName(name);
  Add(section);
  return section;
}

// A header that repeats a name continues the section already there, so the lines of two "[A]"
// blocks end up in one. A new section gets no blank item, since the text brings its own lines.
TIniSection* TIniFile::SectionForBuild(const TByteString& name) {
  if (name.IsEmpty()) {
    // Nameless sections are in no hash chain, and FindSection would answer an empty name with the
    // file, so the section list is searched, from its end.
    for (int32_t k = sections_->GetCount(); k-- > 0;)
      if (sections_->GetSection(k)->Key().IsEmpty()) return sections_->GetSection(k);
  } else if (auto* found = static_cast<TIniSection*>(FindInChain(name.HashText(), [&](TIniItem* node) {
               return dynamic_cast<TIniSection*>(node) && CompareByteStrings(node->Key(), name) == 0;
             }))) {
    return found;
  }
  auto* section = New<TIniSection>(false);
  section->SetNameBytes(name);
  Add(section);
  return section;
}

bool TIniFile::BuildFromText(TIniParserParams& p) {
  return BuildLines(this, this, p, false);
}

// ---- lookups that take nil

TIniItem* FindItem(TIniList* list, std::u16string_view key) { return list ? list->FindItem(key) : nullptr; }

// A nil list yields nil and the setters ignore a nil item, so the nested write calls below do
// nothing when the file is nil.
TIniItem* FindOrAddItem(TIniList* list, std::u16string_view key) { return list ? list->FindOrAddItem(key) : nullptr; }

TIniSection* FindSection(TIniFile* file, std::u16string_view name) { return file ? file->FindSection(name) : nullptr; }

TIniSection* FindOrAddSection(TIniFile* file, std::u16string_view name) {
  return file ? file->FindOrAddSection(name) : nullptr;
}

// ---- typed values

std::u16string GetValue(const TIniItem* item) { return item ? item->ValueBytes().ToUnicode() : std::u16string(); }

void SetValue(TIniItem* item, std::u16string_view text) {
  if (item) item->StoreValue(ToBytes(text));
}

void SetValueBytes(TIniItem* item, const TByteString& bytes) {
  if (item) item->StoreValue(bytes);
}

// The default serves both for a missing item and for a value that is no integer.
int32_t GetInteger(const TIniItem* item, int32_t defaultValue) {
  return item ? item->ValueBytes().ToIntDef(defaultValue) : defaultValue;
}

int64_t GetInt64(const TIniItem* item, int64_t defaultValue) {
  return item ? item->ValueBytes().ToInt64Def(defaultValue) : defaultValue;
}

double GetFloat(const TIniItem* item, double defaultValue) {
  return item ? item->ValueBytes().ToFloatDef(defaultValue) : defaultValue;
}

bool GetBool(const TIniItem* item, bool defaultValue) {
  if (!item) return defaultValue;
  // Exactly "1" and "0" count; "true" or " 1" gives the default.
  std::string_view v = item->ValueBytes().View();
  if (v == "1") return true;
  if (v == "0") return false;
  return defaultValue;
}

void SetInteger(TIniItem* item, int32_t value) { SetInt64(item, value); }

void SetInt64(TIniItem* item, int64_t value) {
  if (!item) return;
  TByteStringBuilder builder;
  builder.AddInt64(-1, value);
  TByteString bytes;
  builder.Finish(bytes);
  item->StoreValue(bytes);
}

void SetFloat(TIniItem* item, double value) {
  if (!item) return;
  TByteStringBuilder builder;
  builder.AddFloat(-1, value, kFloatDecimals);
  TByteString bytes;
  builder.Finish(bytes);
  item->StoreValue(bytes);
}

void SetBool(TIniItem* item, bool value) { SetValue(item, value ? u"1" : u"0"); }

void GetValueList(const TIniItem* item, TCommaList& list, uint8_t separator) {
  if (item)
    list.Split(item->ValueBytes(), separator);
  else
    list.Split(TByteString(), kDefaultListSeparator);
}

// Maps a value to its place in a list of names: "right" among "left" and "right" gives 1. The
// first match wins, and both a nil item and an unlisted value give the default.
int32_t IndexOfValue(const TIniItem* item, std::span<const std::u16string_view> names, bool caseInsensitive,
                     int32_t defaultValue) {
  if (!item) return defaultValue;
  int32_t index = 0;
  for (std::u16string_view name : names) {
    const TByteString& value = item->ValueBytes();
    if ((caseInsensitive ? value.CompareText(name) : value.CompareStr(name)) == 0) return index;
    ++index;
  }
  return defaultValue;
}

// ---- by key and by section

void ReadString(TIniList* list, std::u16string& text, std::u16string_view key, std::u16string_view defaultValue) {
  TIniItem* item = FindItem(list, key);
  // The default stands in for a missing key only; a key with an empty value reads as empty text.
  text = item ? GetValue(item) : std::u16string(defaultValue);
}

bool ReadBool(TIniList* list, std::u16string_view key, bool defaultValue) {
  return GetBool(FindItem(list, key), defaultValue);
}

void WriteString(TIniList* list, std::u16string_view key, std::u16string_view text) {
  // An empty key yields no item, so nothing is written.
  SetValue(FindOrAddItem(list, key), text);
}

void IniReadString(TIniFile* file, std::u16string& text, std::u16string_view section, std::u16string_view key,
                   std::u16string_view defaultValue) {
  // A nil file, a missing section and a missing key all end in the default, and reading adds
  // nothing to the tree.
  ReadString(FindSection(file, section), text, key, defaultValue);
}

void IniWriteString(TIniFile* file, std::u16string_view section, std::u16string_view key, std::u16string_view text) {
  // The section is looked up or created before the key, so it exists afterwards even if the key is
  // empty and no value is stored.
  SetValue(FindOrAddItem(FindOrAddSection(file, section), key), text);
}

int32_t IniReadInteger(TIniFile* file, std::u16string_view section, std::u16string_view key, int32_t defaultValue) {
  return GetInteger(FindItem(FindSection(file, section), key), defaultValue);
}

void IniWriteInteger(TIniFile* file, std::u16string_view section, std::u16string_view key, int32_t value) {
  SetInteger(FindOrAddItem(FindOrAddSection(file, section), key), value);
}

double IniReadFloat(TIniFile* file, std::u16string_view section, std::u16string_view key, double defaultValue) {
  return GetFloat(FindItem(FindSection(file, section), key), defaultValue);
}

bool IniReadBool(TIniFile* file, std::u16string_view section, std::u16string_view key, bool defaultValue) {
  return GetBool(FindItem(FindSection(file, section), key), defaultValue);
}

}  // namespace cv
