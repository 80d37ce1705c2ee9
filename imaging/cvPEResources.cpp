/*
 * Lists the resources of a Windows executable by reading its headers and resource tree from a
 * stream. LoadFromStream finds the resource section and sets Section and RawStart, on which the
 * walk then depends. WalkResourceDirectory and ProcessResourceEntry call each other, one level of
 * the tree at a time, and add an item for each data leaf they can read. Broken parts of the tree
 * are passed over, so a true result says that the section was found, not that it held anything.
 */
#include "imaging/cvPEResources.h"

#include <cstring>
#include <string>

#include "core/cvStream.h"
#include "imaging/cvImage.h"

namespace cv {

namespace {

// In an entry's first word this bit marks an offset to a name string instead of a number; in the
// second, a subdirectory instead of a data leaf.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr int32_t kDirectorySize = 16;
constexpr int32_t kEntrySize = 8;
constexpr int32_t kDataEntrySize = 16;
constexpr char kResourceSectionName[] = ".rsrc";

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool ReadAt(TStream* stream, int64_t position, uint8_t* buffer, int32_t count) {
  if (position < 0 || position > stream->GetSize()) return false;
  stream->SetPosition(position);
  return stream->ReadBytes(buffer, count) == count;
}

std::u16string Decimal(uint32_t value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

TPEResourceList::TPEResourceList() { Items = New<TList>(); }

void TPEResourceList::Dispose() {
  if (Items) Items->FreeItems();
  ReleaseAndNil(Items);
  TRefObject::Dispose();
}

TPEResourceItem* TPEResourceList::GetItem(int32_t index) const {
  return static_cast<TPEResourceItem*>(static_cast<TRefObject*>(Items->GetItem(index)));
}

bool TPEResourceList::LoadFromStream(TStream* stream) {
  stream->SetPosition(0);
  if (stream->ReadWord() != kDosSignature) return false;
  stream->SetPosition(kPeOffsetPosition);
  int64_t pe = stream->ReadDWord();
  if (pe > stream->GetSize()) return false;
  stream->SetPosition(pe);
  if (stream->ReadWord() != kPeSignature) return false;
  if (stream->GetRemaining() <= 2) return false;
  // Steps over the other two bytes of the four-byte signature.
  stream->SetPosition(stream->GetPosition() + 2);
  CoffPosition = stream->GetPosition();
  uint8_t c[20];
  if (stream->ReadBytes(c, sizeof(c)) != int32_t(sizeof(c))) return false;
  Coff = {Le16(c), Le16(c + 2), Le32(c + 4), Le32(c + 8), Le32(c + 12), Le16(c + 16), Le16(c + 18)};
  const int64_t optional = stream->GetPosition();
  if (Coff.SizeOfOptionalHeader != 0) {
    uint8_t head[kOptionalHeaderStart];
    if (stream->ReadBytes(head, kOptionalHeaderStart) != kOptionalHeaderStart) return false;
    int32_t rest = Le16(head) == kPe32Magic ? kOptionalHeaderRest32 : kOptionalHeaderRest64;
    if (stream->GetRemaining() < rest) return false;
  }
  // The table is placed by the size the header states, not by how far the reads above have come.
  const int64_t table = optional + Coff.SizeOfOptionalHeader;
  bool found = false;
  for (uint16_t i = 0; i < Coff.NumberOfSections; ++i) {
    uint8_t s[kSectionHeaderSize];
    int64_t at = table + int64_t(i) * kSectionHeaderSize;
    if (!ReadAt(stream, at, s, kSectionHeaderSize)) break;
    // No terminator is compared, so .rsrc need only be the start of the name. The loop goes on
    // after a match, and the last usable section wins.
    if (std::memcmp(s, kResourceSectionName, sizeof(kResourceSectionName) - 1) != 0) continue;
    if (Le32(s + 20) >= stream->GetSize()) continue;
    std::memcpy(Section.Name, s, sizeof(Section.Name));
    Section.VirtualSize = Le32(s + 8);
    Section.VirtualAddress = Le32(s + 12);
    Section.SizeOfRawData = Le32(s + 16);
    Section.PointerToRawData = Le32(s + 20);
    SectionPosition = at;
    found = true;
  }
  if (!found) return false;
  RawStart = Section.PointerToRawData;
  visited_.clear();
  WalkResourceDirectory(stream, RawStart, u"", u"", 0);
  return true;
}

// A numeric id turns into its decimal digits, 3 into "3". A name that is empty or cannot be read
// ends up there too, with the high bit still in the number.
std::u16string TPEResourceList::EntryName(TStream* stream, uint32_t value) {
  if (value & kHighBit) {
    uint8_t length[2];
    int64_t at = RawStart + (value & ~kHighBit);
    // A length beyond the data is a short string, found before any buffer
    // of that size is made.
    if (ReadAt(stream, at, length, 2) && stream->GetRemaining() >= 2 * int64_t(Le16(length))) {
      std::u16string text(Le16(length), u'\0');
      int32_t bytes = int32_t(text.size() * 2);
      std::string raw(size_t(bytes), '\0');
      if (!text.empty() && stream->ReadBytes(raw.data(), bytes) == bytes) {
        for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(uint8_t(raw[2 * i]) | (uint8_t(raw[2 * i + 1]) << 8));
        return text;
      }
    }
  }
  return Decimal(value);
}

// Each level is one step deeper; a tree deeper than type, name and language
// is damaged. A directory is walked once: offsets that lead back into the
// tree would otherwise repeat the walk for every entry that points there.
void TPEResourceList::WalkResourceDirectory(TStream* stream, int64_t position, const std::u16string& typeName,
                                            const std::u16string& name, int32_t depth) {
  if (depth >= kMaxResourceDepth || !visited_.insert(position).second) return;
  uint8_t d[kDirectorySize];
  if (!ReadAt(stream, position, d, kDirectorySize)) return;
  // Named entries come first, then numbered ones, in one run: 2 and 3 make 5 entries, the last
  // starting 48 bytes after the directory does.
  int32_t entries = int32_t(Le16(d + 12)) + Le16(d + 14);
  for (int32_t i = 0; i < entries; ++i) {
    int64_t entry = position + kDirectorySize + int64_t(i) * kEntrySize;
    if (entry > stream->GetSize()) return;
    stream->SetPosition(entry);
    ProcessResourceEntry(stream, typeName, name, depth);
  }
}

void TPEResourceList::ProcessResourceEntry(TStream* stream, const std::u16string& typeName, const std::u16string& name,
                                           int32_t depth) {
  uint8_t e[kEntrySize];
  if (stream->ReadBytes(e, kEntrySize) != kEntrySize) return;
  const int64_t after = stream->GetPosition();
  uint32_t id = Le32(e), offset = Le32(e + 4);
  std::u16string own = EntryName(stream, id);
  if (offset & kHighBit) {
    // Names move up one place a level: type 3, name 1, language 1033 reach the leaf as typeName
    // "3", name "1" and own "1033".
    WalkResourceDirectory(stream, RawStart + (offset & ~kHighBit), name, own, depth + 1);
  } else {
    uint8_t data[kDataEntrySize];
    if (ReadAt(stream, RawStart + offset, data, kDataEntrySize)) {
      auto* item = New<TPEResourceItem>();
      item->Owner = this;
      item->ResType = typeName;
      item->ResName = name;
      item->Language = own;
      // The leaf holds an address in the loaded image, unlike the tree's offsets, which count from
      // RawStart. With VirtualAddress 0x5000 and RawStart 0x2000, address 0x5120 lies at 0x2120 in
      // the file.
      item->DataPos = RawStart + int64_t(Le32(data)) - Section.VirtualAddress;
      item->Size = Le32(data + 4);
      item->CodePage = Le32(data + 8);
      Items->Add(item);
    }
  }
  stream->SetPosition(after);
}

// Compares exact text, so a numeric id is passed as its decimal digits. Language is not looked at:
// the first match in list order is returned, or null when none fits.
TPEResourceItem* FindPEResource(TPEResourceList* list, const std::u16string& resType, const std::u16string& resName) {
  for (int32_t i = 0; i < list->Count(); ++i) {
    TPEResourceItem* item = list->GetItem(i);
    if (item->ResType == resType && item->ResName == resName) return item;
  }
  return nullptr;
}

}  // namespace cv
