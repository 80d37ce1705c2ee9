/*
 * Presents the file system as a shell namespace: a desktop whose one child is the root folder,
 * with the real folders below it. Item lists carry path components, which are joined onto a
 * folder's own path whenever an item is used. A folder object parses names into such lists,
 * enumerates its children and binds to a subfolder as a new folder object. File state is not
 * cached, so a listed item may be gone by the time it is used. The objects are reference-counted,
 * and the lists come from the shell's task allocator.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "winport/internal/paths.h"
#include "winport/internal/utf.h"
#include "winport/shell/shell_dialogs.h"
#include "winport/shell/shell_namespace.h"

namespace {

// An item of this namespace: its size, the tag and one path component in
// UTF-16.
constexpr char kNameTag[4] = {'C', 'V', 'N', 'M'};
// 6 bytes, as in the lists of SHGetSpecialFolderLocation, but with another tag, so neither side
// accepts the other's items.
constexpr size_t kItemHeader = sizeof(USHORT) + sizeof(kNameTag);
constexpr size_t kMaxItemSize = 0xFFFF;
constexpr const char* kRoot = "/";
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002u);
// An item list longer than this is none of this namespace's.
constexpr size_t kMaxItems = 4096;

IMalloc* TaskAllocator() {
  // Asked for once, and the reference it adds is kept for good. This is the allocator that
  // CoTaskMemFree uses, so callers can free lists and names with that call.
  static IMalloc* allocator = [] {
    IMalloc* m = nullptr;
    SHGetMalloc(&m);
    return m;
  }();
  return allocator;
}

// The components of an item list; false when it holds an item of another
// kind.
bool Components(LPCITEMIDLIST list, std::vector<std::string>& parts) {
  // Components are appended as they are read, so parts may be partly filled when the result is
  // false. A list with just the end item is valid and adds nothing: it stands for the folder
  // itself.
  if (!list) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(list);
  for (size_t n = 0; n < kMaxItems; ++n) {
    USHORT cb;
    std::memcpy(&cb, p, sizeof(cb));
    if (cb == 0) return true;
    // A size of at least the header also makes p move forward in each round.
    if (cb < kItemHeader || (cb - kItemHeader) % 2 != 0 || std::memcmp(p + sizeof(USHORT), kNameTag, 4) != 0)
      return false;
    std::u16string name((cb - kItemHeader) / 2, u'\0');
    std::memcpy(name.data(), p + kItemHeader, cb - kItemHeader);
    parts.push_back(winport::ToUtf8(name));
    p += cb;
  }
  return false;
}

LPITEMIDLIST MakeList(const std::vector<std::string>& parts) {
  std::vector<std::u16string> names;
  // The first pass converts and measures, the second writes. The components "/" and "etc" take 6 +
  // 2 and 6 + 6 bytes, and with 2 for the end item the block has 22.
  size_t total = sizeof(USHORT);
  for (const auto& part : parts) {
    names.push_back(winport::ToUtf16(part));
    // The size field has 16 bits; a longer name would be cut by the cast below.
    if (kItemHeader + names.back().size() * 2 > kMaxItemSize) return nullptr;
    total += kItemHeader + names.back().size() * 2;
  }
  auto* block = static_cast<uint8_t*>(TaskAllocator()->Alloc(total));
  if (!block) return nullptr;
  uint8_t* p = block;
  for (const auto& name : names) {
    auto cb = static_cast<USHORT>(kItemHeader + name.size() * 2);
    std::memcpy(p, &cb, sizeof(cb));
    std::memcpy(p + sizeof(USHORT), kNameTag, 4);
    std::memcpy(p + kItemHeader, name.data(), name.size() * 2);
    p += cb;
  }
  std::memset(p, 0, sizeof(USHORT));
  return reinterpret_cast<LPITEMIDLIST>(block);
}

std::string Join(const std::string& folder, const std::vector<std::string>& parts) {
  std::string path = folder;
  for (const auto& part : parts) {
    // The root component starts the path over, which turns the desktop's empty path into an
    // absolute one: "" with "/" and "etc" gives /etc. The separator test below keeps "/" with
    // "etc" from becoming //etc.
    if (part == kRoot) {
      path.assign(1, '/');
      continue;
    }
    if (path.empty() || path.back() != '/') path += '/';
    path += part;
  }
  return path;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  // stat follows links, so a dangling link counts as absent, as does the desktop's empty path.
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

ULONG AttributesOf(const std::string& path) {
  // Callers combine this with the mask of attributes asked for, so 0 clears them all.
  if (!Exists(path)) return 0;
  return IsFolder(path) ? SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_FILESYSTEM : SFGAO_FILESYSTEM;
}

class Enumeration : public IEnumIDList {
 public:
  explicit Enumeration(std::vector<std::string> names) : names_(std::move(names)) {}
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  // The creator holds the first reference, and the last Release deletes the object; the private
  // destructor keeps outside code from deleting it directly.
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Next(ULONG count, LPITEMIDLIST* items, ULONG* fetched) override {
    if (!items) return E_POINTER;
    // Each item is a list of its own with one component, relative to the enumerated folder. The
    // position is kept between calls: for 5 names and a count of 3, the first call gives 3 items
    // and S_OK, the second 2 and S_FALSE.
    ULONG n = 0;
    while (n < count && next_ < names_.size()) items[n++] = MakeList({names_[next_++]});
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }

 private:
  virtual ~Enumeration() = default;
  std::atomic<ULONG> references_{1};
  std::vector<std::string> names_;
  size_t next_ = 0;
};

// A folder of the namespace: the desktop (empty path) or a folder of the
// file system.
class Folder : public IShellFolder {
 public:
  explicit Folder(std::string path) : path_(std::move(path)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IShellFolder)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IShellFolder*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT ParseDisplayName(HWND, void*, LPWSTR name, ULONG* eaten, LPITEMIDLIST* item, ULONG* attributes) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (!name || !*name) return E_INVALIDARG;
    std::u16string text(name);
    // A drive letter or a share names nothing here.
    if (text.size() >= 2 && (text[1] == u':' || (text[0] == u'\\' && text[1] == u'\\'))) return kNotFound;
    std::string native = winport::NativePath(text);
    std::vector<std::string> parts;
    size_t start = 0;
    // The desktop takes absolute paths and other folders take relative ones, so the resulting list
    // fits the folder that parsed it.
    if (!native.empty() && native[0] == '/') {
      if (!path_.empty()) return E_INVALIDARG;
      parts.push_back(kRoot);
      start = 1;
    } else if (path_.empty()) {
      return kNotFound;
    }
    // Empty components are skipped: /usr//lib/ becomes "/", "usr" and "lib".
    while (start < native.size()) {
      size_t end = native.find('/', start);
      if (end == std::string::npos) end = native.size();
      if (end > start) parts.push_back(native.substr(start, end - start));
      start = end + 1;
    }
    std::string full = Join(path_, parts);
    if (!Exists(full)) return kNotFound;
    *item = MakeList(parts);
    if (!*item) return E_OUTOFMEMORY;
    // Parsing is all or nothing, so on success the whole text was used.
    if (eaten) *eaten = static_cast<ULONG>(text.size());
    // Holds the attributes asked for on entry, and those of them that the item has on return.
    if (attributes) *attributes &= AttributesOf(full);
    return S_OK;
  }

  HRESULT EnumObjects(HWND, DWORD flags, IEnumIDList** list) override {
    if (!list) return E_POINTER;
    *list = nullptr;
    std::vector<std::string> names;
    if (path_.empty()) {
      if (flags & SHCONTF_FOLDERS) names.push_back(kRoot);
    } else {
      DIR* dir = opendir(path_.c_str());
      if (!dir) return kNotFound;
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (name[0] == '.' && !(flags & SHCONTF_INCLUDEHIDDEN)) continue;
        // A link to a folder counts as a folder, and a dangling link as a non-folder. Names keep
        // the order of readdir, which is not sorted.
        bool folder = IsFolder(Join(path_, {name}));
        if ((folder && (flags & SHCONTF_FOLDERS)) || (!folder && (flags & SHCONTF_NONFOLDERS))) names.push_back(name);
      }
      closedir(dir);
    }
    *list = new Enumeration(std::move(names));
    return S_OK;
  }

  HRESULT BindToObject(LPCITEMIDLIST item, void*, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    std::vector<std::string> parts;
    // An empty list would bind to this folder itself and is refused.
    if (!Components(item, parts) || parts.empty()) return E_INVALIDARG;
    std::string full = Join(path_, parts);
    if (!IsFolder(full)) return E_FAIL;
    auto* folder = new Folder(full);
    HRESULT result = folder->QueryInterface(riid, object);
    // Drops the creator's reference: after a successful query the caller's own remains, after a
    // failed one this deletes the folder.
    folder->Release();
    return result;
  }

  HRESULT GetAttributesOf(UINT count, LPCITEMIDLIST* items, ULONG* attributes) override {
    if (!attributes || (count && !items)) return E_POINTER;
    // Starts from the attributes asked for and keeps what the items have in common; a single
    // absent item brings it to 0. The caller's value stays unchanged when a list is invalid.
    ULONG all = *attributes;
    for (UINT i = 0; i < count; ++i) {
      std::vector<std::string> parts;
      if (!Components(items[i], parts)) return E_INVALIDARG;
      all &= AttributesOf(Join(path_, parts));
    }
    *attributes = all;
    return S_OK;
  }

  HRESULT GetUIObjectOf(HWND, UINT, LPCITEMIDLIST*, REFIID, UINT*, void** object) override {
    if (object) *object = nullptr;
    return E_NOTIMPL;
  }

  HRESULT GetDisplayNameOf(LPCITEMIDLIST item, DWORD flags, STRRET* name) override {
    if (!name) return E_POINTER;
    std::vector<std::string> parts;
    if (!Components(item, parts)) return E_INVALIDARG;
    std::string text;
    // In the folder /usr, the item "lib" gives /usr/lib for parsing and lib otherwise.
    // SHGDN_INFOLDER asks for the short form even together with SHGDN_FORPARSING.
    if ((flags & SHGDN_FORPARSING) && !(flags & SHGDN_INFOLDER))
      text = Join(path_, parts);
    else
      text = parts.empty() ? path_ : parts.back();
    std::u16string wide = winport::ToUtf16(text);
    // Taken from the task allocator because the receiver of a STRRET_WSTR name has to free it.
    auto* buffer = static_cast<char16_t*>(TaskAllocator()->Alloc((wide.size() + 1) * 2));
    if (!buffer) return E_OUTOFMEMORY;
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * 2);
    name->uType = STRRET_WSTR;
    name->pOleStr = buffer;
    return S_OK;
  }

 private:
  virtual ~Folder() = default;
  std::atomic<ULONG> references_{1};
  std::string path_;
};

}  // namespace

// Each call makes a new object with one reference, which the caller must release. The empty path
// is what marks it as the desktop.
HRESULT SHGetDesktopFolder(IShellFolder** folder) {
  if (!folder) return E_INVALIDARG;
  *folder = new Folder("");
  return S_OK;
}

// Null is also the answer of a cancelled dialog, so callers see that no folder was chosen.
LPITEMIDLIST SHBrowseForFolderW(BROWSEINFOW*) { return nullptr; }
