/*
 * Turns paths into item id lists and keeps the results as a chain of reference-counted nodes. An
 * item id list is a run of records in one block, each starting with its 16-bit byte size, and a
 * size of 0 ends it; the list helpers walk it by those sizes. PathToItemId lets the folder parse
 * the whole path, then falls back on FindChildItem for the first component and on itself for the
 * rest. CreateFromPath hands the list to the TShellFolder constructor, which copies it. Lists come
 * from the allocator that ShellUtilsUnit obtains.
 */
#include "platform/win/winShellUtils.h"

#include <cstring>
#include <string>

#include "core/cvCaseFolding.h"
#include "winport/kernel32/kernel32_codepages.h"
#include "winport/ole32/ole32.h"

namespace cv {

namespace {

constexpr uint32_t kTerminatorSize = sizeof(USHORT);
// A child's name is matched first as the folder parses it, then as the
// address bar shows it.
constexpr DWORD kParseFlags = SHGDN_INFOLDER | SHGDN_INCLUDE_NONFILESYS | SHGDN_FORPARSING;
constexpr DWORD kEditFlags = SHGDN_INFOLDER | SHGDN_INCLUDE_NONFILESYS | SHGDN_FORADDRESSBAR;
constexpr DWORD kEnumFlags = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN;
constexpr ULONG kFolderAttributes = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
constexpr DWORD kNodeParsingFlags = SHGDN_INFOLDER | SHGDN_FORPARSING;
// An item list longer than this is damaged.
constexpr int32_t kMaxItems = 4096;

// The size is copied out bytewise because an item may have an odd length, which leaves the next
// one unaligned for a direct USHORT read.
USHORT ItemSize(LPCITEMIDLIST item) {
  USHORT cb;
  std::memcpy(&cb, item, sizeof(cb));
  return cb;
}

// Every successful CoInitialize needs its CoUninitialize, so the outcome is kept; the interfaces
// are released before COM is closed.
struct ShellUtilsUnit {
  bool initialised = false;
  IShellFolder* desktop = nullptr;
  IMalloc* malloc = nullptr;
  ShellUtilsUnit() {
    initialised = CoInitialize(nullptr) >= 0;
    if (SHGetDesktopFolder(&desktop) < 0) desktop = nullptr;
    if (SHGetMalloc(&malloc) < 0) malloc = nullptr;
  }
  ~ShellUtilsUnit() {
    if (desktop) desktop->Release();
    if (malloc) malloc->Release();
    if (initialised) CoUninitialize();
  }
};

ShellUtilsUnit& Unit() {
  static ShellUtilsUnit unit;
  return unit;
}

[[maybe_unused]] const bool unitStarted = (Unit(), true);

std::u16string FromAnsi(const char* text, size_t length) {
  if (length == 0) return {};
  // The first call only measures, the second fills the buffer. Length 0 is answered above because
  // MultiByteToWideChar treats it as an error.
  int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), out.data(), n);
  return out;
}

}  // namespace

IShellFolder* DesktopShellFolder() { return Unit().desktop; }
IMalloc* ShellAllocator() { return Unit().malloc; }

LPITEMIDLIST AllocItemIdList(uint32_t size) {
  IMalloc* m = ShellAllocator();
  return m ? static_cast<LPITEMIDLIST>(m->Alloc(size)) : nullptr;
}

void FreeItemIdList(LPITEMIDLIST& list) {
  IMalloc* m = ShellAllocator();
  // DidAlloc answers 1 for its own block, 0 for a foreign one and -1 when it cannot tell; only the
  // first is freed.
  if (list && m && m->DidAlloc(list) > 0) m->Free(list);
  list = nullptr;
}

// Items of 20 and 25 bytes give 2 + 20 + 25 = 47. An empty list gives 2, so 0 stands for nil
// alone.
uint32_t ItemIdListSize(LPCITEMIDLIST list) {
  if (!list) return 0;
  uint32_t size = kTerminatorSize;
  for (LPCITEMIDLIST item = list; item && ItemSize(item) != 0; item = NextItemId(item)) size += ItemSize(item);
  return size;
}

int32_t ItemIdCount(LPCITEMIDLIST list) {
  int32_t n = 0;
  for (LPCITEMIDLIST item = list; item && ItemSize(item) != 0 && n < kMaxItems; item = NextItemId(item)) ++n;
  return n;
}

// After the last item this yields the address of the terminator, not nil, so the walking loops
// test the size as well as the pointer.
LPCITEMIDLIST NextItemId(LPCITEMIDLIST item) {
  if (!item) return nullptr;
  USHORT cb = ItemSize(item);
  if (cb == 0) return nullptr;
  return reinterpret_cast<LPCITEMIDLIST>(reinterpret_cast<const uint8_t*>(item) + cb);
}

LPITEMIDLIST CopyItemIdList(LPCITEMIDLIST list) {
  uint32_t size = ItemIdListSize(list);
  if (size == 0) return nullptr;
  LPITEMIDLIST copy = AllocItemIdList(size);
  if (copy) std::memcpy(copy, list, size);
  return copy;
}

// Either list may be nil. With lists of 47 and 12 bytes, a is 45 and b is 12: the second list
// lands on the first one's terminator and brings its own, 57 bytes in all.
LPITEMIDLIST ConcatItemIdLists(LPCITEMIDLIST first, LPCITEMIDLIST second) {
  uint32_t a = first ? ItemIdListSize(first) - kTerminatorSize : 0;
  uint32_t b = second ? ItemIdListSize(second) : kTerminatorSize;
  LPITEMIDLIST joined = AllocItemIdList(a + b);
  if (!joined) return nullptr;
  auto* p = reinterpret_cast<uint8_t*>(joined);
  if (a) std::memcpy(p, first, a);
  if (second)
    std::memcpy(p + a, second, b);
  else
    std::memset(p + a, 0, kTerminatorSize);
  return joined;
}

bool CutLastItemId(LPITEMIDLIST list) {
  if (!list || ItemSize(list) == 0) return false;
  LPCITEMIDLIST last = list;
  for (LPCITEMIDLIST item = list; item && ItemSize(item) != 0; item = NextItemId(item)) last = item;
  // Zeroing the last item's size turns it into the terminator; the block keeps its length.
  std::memset(const_cast<ITEMIDLIST*>(last), 0, kTerminatorSize);
  return true;
}

LPITEMIDLIST CopyLastItemId(LPCITEMIDLIST list) {
  if (!list || ItemSize(list) == 0) return nullptr;
  LPCITEMIDLIST last = list;
  for (LPCITEMIDLIST item = list; item && ItemSize(item) != 0; item = NextItemId(item)) last = item;
  // From the last item on, the memory is itself a list of one item and the terminator, so the
  // plain copy serves.
  return CopyItemIdList(last);
}

std::u16string GetShellDisplayName(IShellFolder* folder, LPCITEMIDLIST item, DWORD flags) {
  if (!folder) folder = DesktopShellFolder();
  if (!folder) return {};
  STRRET name{};
  if (folder->GetDisplayNameOf(item, flags, &name) < 0) return {};
  switch (name.uType) {
    case STRRET_WSTR: {
      std::u16string text = name.pOleStr ? std::u16string(name.pOleStr) : std::u16string();
      // The shell allocated this string for the caller, so it is freed once the text is copied.
      if (name.pOleStr && ShellAllocator()) ShellAllocator()->Free(name.pOleStr);
      return text;
    }
    case STRRET_OFFSET: {
      const char* text = reinterpret_cast<const char*>(item) + name.uOffset;
      return FromAnsi(text, std::strlen(text));
    }
    case STRRET_CSTR: return FromAnsi(name.cStr, strnlen(name.cStr, sizeof(name.cStr)));
    default: return {};
  }
}

// Tries the folder's own parser, then compares the names of its children. On entry attributes
// holds the bits to ask for; a failed parse changes only the copy in asked. The caller frees item.
bool FindChildItem(IShellFolder* folder, const std::u16string& name, LPITEMIDLIST& item, ULONG& attributes) {
  item = nullptr;
  if (!folder) return false;
  std::u16string copy = name;
  ULONG asked = attributes;
  if (folder->ParseDisplayName(nullptr, nullptr, copy.data(), nullptr, &item, &asked) >= 0 && item) {
    attributes = asked;
    return true;
  }
  IEnumIDList* list = nullptr;
  if (folder->EnumObjects(nullptr, kEnumFlags, &list) < 0 || !list) return false;
  bool found = false;
  LPITEMIDLIST child = nullptr;
  ULONG fetched = 0;
  while (!found && list->Next(1, &child, &fetched) == S_OK && fetched == 1) {
    // The parsing name must match exactly, the address-bar name only after case folding. The
    // matching child passes to the caller; the others are freed here.
    if (GetShellDisplayName(folder, child, kParseFlags) == name ||
        SameTextFolded(GetShellDisplayName(folder, child, kEditFlags), name)) {
      found = true;
      LPCITEMIDLIST one = child;
      folder->GetAttributesOf(1, &one, &attributes);
      item = child;
    } else {
      FreeItemIdList(child);
    }
  }
  list->Release();
  return found;
}

bool PathToItemId(IShellFolder* folder, const std::u16string& path, LPITEMIDLIST& item, ULONG& attributes) {
  item = nullptr;
  if (!folder || path.empty()) return false;
  std::u16string copy = path;
  ULONG asked = attributes;
  if (folder->ParseDisplayName(nullptr, nullptr, copy.data(), nullptr, &item, &asked) >= 0 && item) {
    attributes = asked;
    return true;
  }
  size_t cut;
  // Leading separators stay with the first component: "\\server\share" splits into "\\server" and
  // "share".
  if (path[0] == u'\\') {
    cut = path.find_first_not_of(u'\\');
    cut = cut == std::u16string::npos ? path.size() : path.find(u'\\', cut);
    if (cut == std::u16string::npos) cut = path.size();
  } else {
    cut = path.find(u'\\');
    if (cut == std::u16string::npos) cut = path.size();
  }
  std::u16string first = path.substr(0, cut);
  size_t rest = cut;
  if (!first.empty() && first.back() == u':') {
    // A drive keeps the separators after it but the last.
    size_t end = path.find_first_not_of(u'\\', cut);
    if (end == std::u16string::npos) end = path.size();
    // "C:\Users" gives "C:" and "Users"; with two separators after the colon the first part
    // becomes "C:\" and the rest is still "Users".
    if (end > cut + 1) first += path.substr(cut, end - cut - 1);
    rest = end > cut ? end - 1 : cut;
  }
  while (rest < path.size() && path[rest] == u'\\') ++rest;
  std::u16string remainder = rest < path.size() ? path.substr(rest) : std::u16string();
  if (first.empty()) return false;
  LPITEMIDLIST child = nullptr;
  ULONG childAttributes = attributes;
  if (!FindChildItem(folder, first, child, childAttributes)) return false;
  if (remainder.empty()) {
    item = child;
    attributes = childAttributes;
    return true;
  }
  IShellFolder* sub = nullptr;
  bool ok = false;
  if (folder->BindToObject(child, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&sub)) >= 0 && sub) {
    LPITEMIDLIST tail = nullptr;
    if (PathToItemId(sub, remainder, tail, attributes)) {
      // The tail is relative to sub, so child goes in front to make the result relative to folder.
      // The join copies both, so both are freed afterwards.
      item = ConcatItemIdLists(child, tail);
      ok = item != nullptr;
      FreeItemIdList(tail);
    }
    sub->Release();
  }
  FreeItemIdList(child);
  return ok;
}

// Each node holds one item. A list A, B, C makes this the node of C and builds its Parent from A,
// B, which recurses down to A, whose parent is the one passed in.
TShellFolder::TShellFolder(TShellFolder* parent, LPCITEMIDLIST list) {
  if (!list || ItemIdCount(list) == 0) return;
  LPITEMIDLIST copy = CopyItemIdList(list);
  if (!copy) return;
  if (ItemIdCount(copy) == 1) {
    ItemId = copy;
    Parent = parent;
    // A parent passed in needs a reference of its own; one made below by New is kept without a
    // further AddRef. Dispose gives back one in either case.
    if (Parent) cv::AddRef(Parent);
  } else {
    ItemId = CopyLastItemId(copy);
    CutLastItemId(copy);
    Parent = New<TShellFolder>(parent, copy);
    FreeItemIdList(copy);
  }
  IShellFolder* container = ParentFolder();
  if (!container || !ItemId) return;
  ULONG attributes = kFolderAttributes;
  LPCITEMIDLIST one = ItemId;
  if (container->GetAttributesOf(1, &one, &attributes) >= 0 && (attributes & kFolderAttributes))
    container->BindToObject(ItemId, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&Folder));
  DisplayName = GetShellDisplayName(container, ItemId, SHGDN_NORMAL);
  ParsingName = GetShellDisplayName(container, ItemId, kNodeParsingFlags);
}

TShellFolder* TShellFolder::CreateFromPath(TShellFolder* parent, const std::u16string& path) {
  IShellFolder* container = parent ? parent->Folder : DesktopShellFolder();
  LPITEMIDLIST list = nullptr;
  ULONG attributes = 0;
  if (!PathToItemId(container, path, list, attributes)) return New<TShellFolder>(nullptr, nullptr);
  TShellFolder* node = New<TShellFolder>(parent, list);
  FreeItemIdList(list);
  return node;
}

IShellFolder* TShellFolder::ParentFolder() const { return Parent ? Parent->Folder : DesktopShellFolder(); }

void TShellFolder::Dispose() {
  cv::Free(Parent);
  Parent = nullptr;
  FreeItemIdList(ItemId);
  if (Folder) Folder->Release();
  Folder = nullptr;
  TRefObject::Dispose();
}

}  // namespace cv
