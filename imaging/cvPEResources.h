// The resources of a Portable Executable file: the headers read from a
// stream, the resource section found, and its directory tree listed as one
// item per data entry with type, name, language, file position and size.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/SysObj.h"
#include "core/cvLists.h"

namespace cv {

class TStream;
class TPEResourceList;

constexpr uint16_t kDosSignature = 23117;  // "MZ"
constexpr uint16_t kPeSignature = 17744;   // "PE"
constexpr int64_t kPeOffsetPosition = 60;
constexpr uint16_t kPe32Magic = 267;
constexpr int32_t kOptionalHeaderStart = 24;
constexpr int32_t kOptionalHeaderRest32 = 72;
constexpr int32_t kOptionalHeaderRest64 = 84;
constexpr int32_t kSectionHeaderSize = 40;
// Type, name and language: the tree of every resource section.
constexpr int32_t kMaxResourceDepth = 3;

struct TCoffHeader {
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};

struct TSectionHeader {
  char Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
};

class TPEResourceItem : public TRefObject {
 public:
  TPEResourceList* Owner;
  std::u16string ResType;
  std::u16string Language;
  std::u16string ResName;
  int64_t DataPos;
  uint32_t Size;
  uint32_t CodePage;
};

class TPEResourceList : public TRefObject {
 public:
  TPEResourceList();

  TCoffHeader Coff;
  int64_t CoffPosition;
  TSectionHeader Section;
  int64_t SectionPosition;
  int64_t RawStart;
  TList* Items;

  // False for no PE image or one without a resource section; the items
  // found before a later short read stay.
  bool LoadFromStream(TStream* stream);
  int32_t Count() const { return Items->Count(); }
  TPEResourceItem* GetItem(int32_t index) const;

 protected:
  void Dispose() override;

 private:
  void WalkResourceDirectory(TStream* stream, int64_t position, const std::u16string& typeName,
                             const std::u16string& name, int32_t depth);
  void ProcessResourceEntry(TStream* stream, const std::u16string& typeName, const std::u16string& name,
                            int32_t depth);
  std::u16string EntryName(TStream* stream, uint32_t value);

  // Directory positions walked so far in this load.
  std::set<int64_t> visited_;
};

// The first item of exactly this type and name, or nil.
TPEResourceItem* FindPEResource(TPEResourceList* list, const std::u16string& resType, const std::u16string& resName);

}  // namespace cv
