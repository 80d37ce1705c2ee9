// TStringList, the library's list of texts with optional attached objects,
// kept in insertion order or sorted, compared exactly or by Unicode case
// folding; and IStringList, the small interface that passes such a list
// between components that know only the interface.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "core/cvLists.h"

namespace cv {

class TStringItem : public TRefObject {
 public:
  const std::u16string& Text() const { return text_; }
  void* Object() const { return object_; }
  virtual void SetText(const std::u16string& text);
  virtual void SetObject(void* object);
  // Copies text and object of another item.
  virtual void Assign(TStringItem* other);

 private:
  std::u16string text_;
  // Not owned.
  void* object_;
};

// Reference-counted through the list that implements it.
class IStringList : public IUnknown {
 public:
  virtual int32_t GetCount() = 0;
  virtual void SetCount(int32_t n) = 0;
  virtual void Clear() = 0;
  virtual int32_t Add(const std::u16string& text) = 0;
  virtual bool Insert(int32_t index, const std::u16string& text) = 0;
  virtual void Delete(int32_t index) = 0;
  virtual void AssignFromIntf(IStringList* intf) = 0;
  virtual std::u16string GetString(int32_t index) = 0;
  virtual void SetString(int32_t index, const std::u16string& text) = 0;

 protected:
  ~IStringList() = default;
};

// No operation raises for a bad index: reads give the empty text or nil,
// writes outside the list change nothing. Duplicates are always allowed.
// The keys of the sorter's searches are std::u16string pointers.
class TStringList : public TSorter, public IStringList {
 public:
  TStringList();

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override { return TSorter::QueryInterface(riid, ppvObject); }
  ULONG AddRef() override { return TSorter::AddRef(); }
  ULONG Release() override { return TSorter::Release(); }
  IStringList* AsIntf() { return this; }

  bool IgnoreCase() const { return ignoreCase_; }
  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  void SetIgnoreCase(bool value);

  int32_t GetCount() override;
  int32_t Compare(int32_t i, int32_t j) override;
  int32_t CompareWithKey(const void* key, int32_t i) override;
  void Exchange(int32_t i, int32_t j) override;
  void Sort() override;
  void SortRange(int32_t lo, int32_t hi) override;
  virtual TStringItem* NewItem();
  virtual bool SameStrings(const std::u16string& a, const std::u16string& b);
  virtual int32_t CompareStrings(const std::u16string& a, const std::u16string& b);
  void SetCount(int32_t n) override;
  // Creates the item of an empty slot inside the list; nil outside it.
  virtual TStringItem* GetStringItem(int32_t index);
  std::u16string GetString(int32_t index) override;
  void SetString(int32_t index, const std::u16string& text) override;
  void* GetObject(int32_t index);
  void Clear() override;
  // With freeObjects the attached objects, which are TRefObjects as every
  // class of the system, are released once each.
  virtual void ClearObjects(bool freeObjects);
  virtual void Assign(TStringList* list);
  void AssignFromIntf(IStringList* intf) override;
  virtual void AddList(TStringList* list);
  virtual void AddFromIntf(IStringList* intf);
  int32_t Add(const std::u16string& text) override;
  virtual int32_t AddObject(const std::u16string& text, void* object);
  bool Insert(int32_t index, const std::u16string& text) override;
  void Delete(int32_t index) override;
  virtual void* ExtractObject(int32_t index);
  virtual int32_t IndexOf(const std::u16string& text);
  virtual bool FindString(const std::u16string& text, int32_t& index);
  virtual bool FindStringInRange(const std::u16string& text, int32_t lo, int32_t hi, int32_t& index);

 protected:
  void Dispose() override;

 private:
  TList* entries_;
  bool ignoreCase_;
  bool sorted_;
};

}  // namespace cv
