// The INI tree that holds every project, directory, skin, theme and style
// file in memory: lines as nodes in document order (comments and blank lines
// kept), sections, nested object blocks, case-insensitive lookups through a
// per-node hash table, and the typed reads and writes of values, paths of
// names and the helpers by section and key.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cvByteString.h"
#include "core/cvByteStringLists.h"
#include "core/cvIniInterfaces.h"
#include "core/cvIniParser2.h"
#include "core/cvStream.h"

namespace cv {

class TIniList;
class TIniObject;
class TIniSection;
class TIniFile;

// One line: a key and a value, or a kept comment or blank line (empty key
// and value). A list node's key is its name; an object's value its type.
class TIniItem : public TTextWriter {
 public:
  TIniItem() = default;
  TIniItem(const TByteString& key, const TByteString& value) : key_(key), value_(value) {}

  TIniList* Parent() const { return parent_; }
  int32_t Index() const { return index_; }
  const TByteString& Key() const { return key_; }
  const TByteString& ValueBytes() const { return value_; }

  void WriteTo(TTextSaver* saver) override { WriteItem(saver, 0); }
  virtual void WriteItem(TTextSaver* saver, int32_t level);
  // Whether node is this node or lies below it.
  virtual bool Contains(const TIniItem* node) const { return node == this; }
  // After insertion into a parent (true) and before removal (false).
  virtual void SyncIndex(bool /*added*/) {}
  // A new detached copy; the caller owns it.
  virtual TIniItem* Clone();
  virtual bool IsKeyItem() const { return !key_.IsEmpty(); }

  // False when the item has no parent. The caller then owns the item.
  bool RemoveFromParent();
  void SetNameBytes(const TByteString& key);
  void SetName(std::u16string_view text);
  std::u16string GetName() const;
  void StoreValue(const TByteString& value) { value_ = value; }

 protected:
  void Dispose() override;

 private:
  friend class TIniList;
  friend class TIniObject;
  friend class TIniSection;

  TIniList* parent_;
  int32_t index_;
  TIniItem* nextInBucket_;
  TByteString key_;
  TByteString value_;
};

// The objects of a list, or the sections of a file, in document order (not
// owned).
class TObjectList : public TRefObject {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  TIniObject* GetObject(int32_t index) const;

 protected:
  TIniList* At(int32_t index) const;

 private:
  friend class TIniObject;
  friend class TIniSection;
  friend class TIniList;
  friend class TIniFile;
  // Places node by its child index and renumbers the list indexes.
  void Place(TIniList* node);
  // False when the entry at the node's list index is another node.
  bool Remove(TIniList* node);

  std::vector<TIniList*> items_;
};

class TSectionList : public TObjectList {
 public:
  TIniSection* GetSection(int32_t index) const;
};

// A node with ordered children, which it owns.
class TIniList : public TIniItem {
 public:
  using TIniItem::TIniItem;

  int32_t Count() const { return static_cast<int32_t>(children_.size()); }
  // nil out of range.
  TIniItem* Child(int32_t index) const;
  int32_t KeyInsertPosition() const { return keyInsertPosition_; }
  TObjectList* Objects() const { return objects_; }
  int32_t ListIndex() const { return listIndex_; }

  bool Contains(const TIniItem* node) const override;
  TIniItem* Clone() override;
  bool IsKeyItem() const override { return false; }
  void WriteItem(TTextSaver* saver, int32_t level) override;

  virtual TIniList* NewEmpty();
  virtual void Clear();
  // Replaces the children by a copy of source's children, or by the tree
  // read from the text of a plain item.
  virtual void Assign(TIniItem* source);

  // Takes over the reference the caller holds (or moves the item from its
  // parent). False, with nothing changed, for nil, a bad index or a node
  // that would end up inside itself.
  bool Insert(int32_t index, TIniItem* item);
  int32_t Add(TIniItem* item);
  // The caller owns the extracted child.
  TIniItem* Extract(int32_t index);

  // The last child key item with this key, case-insensitively.
  TIniItem* FindItem(std::u16string_view key);
  TIniItem* FindItemBytes(const TByteString& key, int32_t start = 0, int32_t count = kWholeString);
  TIniItem* FindOrAddItemBytes(const TByteString& key, int32_t start = 0, int32_t count = kWholeString);
  TIniItem* FindOrAddItem(std::u16string_view key);
  // The key Name followed by the decimal digits of number, without building
  // it.
  TIniItem* FindItemNumbered(std::u16string_view name, int32_t number);
  TIniItem* FindOrAddItemNumbered(std::u16string_view name, int32_t number);
  TIniObject* FindObject(std::u16string_view name);
  TIniObject* FindObjectOfType(std::u16string_view name, std::u16string_view typeName);
  TIniObject* FirstObject() const;
  TIniObject* NextObject(TIniObject* child) const;
  // A child node of any kind with this key.
  TIniItem* FindNode(std::u16string_view key);

  bool LoadFromStream(TStream* stream);
  bool LoadFromFile(const std::u16string& fileName);
  bool SaveToStream(TStream* stream, bool withBOM);
  bool SaveToFile(const std::u16string& fileName);
  bool LoadFromValue(const TByteString& value);
  bool SaveToValue(TByteString& value);

  // Follows names joined by separator: sections (on a file), nested objects
  // and a last key; with create the missing ones are made.
  TIniItem* FindItemByPath(std::u16string_view path, char16_t separator, bool create);
  static constexpr char16_t kPathSeparator = u':';
  TIniItem* ForceItemByPath(std::u16string_view path) { return FindItemByPath(path, kPathSeparator, true); }

 protected:
  void Dispose() override;
  // Builds the lines of a text into this empty node; false for a text
  // nested too deeply.
  virtual bool BuildFromText(TIniParserParams& params);
  void WriteChildren(TTextSaver* saver, int32_t level);

 private:
  friend class TIniObject;
  friend class TIniSection;
  friend class TIniFile;
  friend class TObjectList;

  bool LoadFromText(const TByteString& text);
  void EnsureBuckets();
  void BuildBuckets();
  void LinkKey(TIniItem* item);
  void UnlinkKey(TIniItem* item);
  template <class Match>
  TIniItem* FindInChain(uint32_t hash, Match match);

  std::vector<TIniItem*> children_;
  std::vector<TIniItem*> buckets_;
  // The buckets are made by the first lookup after a change. A project tree
  // is read by several threads at once (and changed by one), so that first
  // lookup may come from any of them: the buckets are made once, under a
  // lock, and published through this flag.
  std::atomic<bool> bucketsBuilt_;
  int32_t keyedCount_;
  int32_t keyInsertPosition_;
  TObjectList* objects_;
  int32_t listIndex_;
};

// A block between a line "object name:type" and a line "end".
class TIniObject : public TIniList {
 public:
  // Detached.
  TIniObject(const TByteString& name, const TByteString& typeName) : TIniList(name, typeName) {}
  // Inserted after parent's last object, or at its key insert position.
  TIniObject(TIniList* parent, std::u16string_view name, std::u16string_view typeName);

  void WriteItem(TTextSaver* saver, int32_t level) override;
  void SyncIndex(bool added) override;
  TIniList* NewEmpty() override;
};

// A section "[name]"; its parent must be a TIniFile.
class TIniSection : public TIniList {
 public:
  explicit TIniSection(bool withBlankItem = false);

  void WriteItem(TTextSaver* saver, int32_t level) override;
  void SyncIndex(bool added) override;
  TIniList* NewEmpty() override;
};

// The root of a whole file: the lines before the first section, then the
// sections.
class TIniFile : public TIniSection {
 public:
  TIniFile();

  TSectionList* Sections() const { return sections_; }
  void WriteItem(TTextSaver* saver, int32_t level) override;
  TIniList* NewEmpty() override;
  void Clear() override;

  // An empty name gives the file itself.
  TIniSection* FindSection(std::u16string_view name);
  // A new section starts with a blank line and is appended.
  TIniSection* FindOrAddSection(std::u16string_view name);
  // Where the lines under a header go while a text is read: the section of
  // that name (repeated sections merge), else a new one appended.
  TIniSection* SectionForBuild(const TByteString& name);

 protected:
  void Dispose() override;
  bool BuildFromText(TIniParserParams& params) override;

 private:
  friend class TIniSection;

  TSectionList* sections_;
};

// Lookups that take a nil node and answer nil.
TIniItem* FindItem(TIniList* list, std::u16string_view key);
TIniItem* FindOrAddItem(TIniList* list, std::u16string_view key);
TIniSection* FindSection(TIniFile* file, std::u16string_view name);
TIniSection* FindOrAddSection(TIniFile* file, std::u16string_view name);

// Typed values of an item; a nil item gives the default, writes to it are
// ignored.
std::u16string GetValue(const TIniItem* item);
void SetValue(TIniItem* item, std::u16string_view text);
void SetValueBytes(TIniItem* item, const TByteString& bytes);
int32_t GetInteger(const TIniItem* item, int32_t defaultValue);
int64_t GetInt64(const TIniItem* item, int64_t defaultValue);
double GetFloat(const TIniItem* item, double defaultValue);
// True for exactly "1", False for exactly "0".
bool GetBool(const TIniItem* item, bool defaultValue);
void SetInteger(TIniItem* item, int32_t value);
void SetInt64(TIniItem* item, int64_t value);
// 16 decimals, trailing zeros and a bare point dropped.
void SetFloat(TIniItem* item, double value);
void SetBool(TIniItem* item, bool value);
void GetValueList(const TIniItem* item, TCommaList& list, uint8_t separator);
// The index of the first name equal to the value, else defaultValue.
int32_t IndexOfValue(const TIniItem* item, std::span<const std::u16string_view> names, bool caseInsensitive,
                     int32_t defaultValue);

// Reads and writes by key on a node, which may be nil.
void ReadString(TIniList* list, std::u16string& text, std::u16string_view key, std::u16string_view defaultValue);
bool ReadBool(TIniList* list, std::u16string_view key, bool defaultValue);
void WriteString(TIniList* list, std::u16string_view key, std::u16string_view text);

// By section and key on a file, which may be nil; an empty section name
// means the lines before the first section.
void IniReadString(TIniFile* file, std::u16string& text, std::u16string_view section, std::u16string_view key,
                   std::u16string_view defaultValue);
void IniWriteString(TIniFile* file, std::u16string_view section, std::u16string_view key, std::u16string_view text);
int32_t IniReadInteger(TIniFile* file, std::u16string_view section, std::u16string_view key, int32_t defaultValue);
void IniWriteInteger(TIniFile* file, std::u16string_view section, std::u16string_view key, int32_t value);
double IniReadFloat(TIniFile* file, std::u16string_view section, std::u16string_view key, double defaultValue);
bool IniReadBool(TIniFile* file, std::u16string_view section, std::u16string_view key, bool defaultValue);

}  // namespace cv
