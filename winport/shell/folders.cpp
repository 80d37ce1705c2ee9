/*
 * Finds the user's configuration and data folders and hands them out as item lists, together with
 * the task allocator that the lists' memory comes from. SHGetSpecialFolderLocation resolves a
 * folder, writes its path into a new list and leaves that list to the caller, who frees it through
 * the allocator of SHGetMalloc. The two SHGetPathFromIDList calls read such a list back, as UTF-16
 * or in the ANSI code page. One allocator serves the whole process.
 */
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32_codepages.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/shell/shell_folders.h"

namespace {

// An item list of this shell: one item holding the tag and the path in
// UTF-16, then the empty item that ends every list.
constexpr char kPathTag[4] = {'C', 'V', 'P', 'T'};
// 2 bytes of size and 4 of tag. The size field counts this header too and has 16 bits, hence the
// limit below.
constexpr size_t kItemHeader = sizeof(USHORT) + sizeof(kPathTag);
constexpr size_t kMaxItemSize = 0xFFFF;

class TaskAllocator : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  // Reaching zero deletes nothing: the one allocator lives as long as the process.
  ULONG Release() override { return --references_; }
  void* Alloc(SIZE_T size) override {
    // A request for 0 bytes still gets a block, so null means that memory ran out.
    void* block = std::malloc(size ? size : 1);
    std::lock_guard<std::mutex> guard(lock_);
    if (block) blocks_.insert(block);
    return block;
  }
  void Free(void* block) override {
    {
      // The address leaves the set before the block is freed. In the other order, another thread's
      // Alloc could receive the same address in between and have its entry erased here.
      std::lock_guard<std::mutex> guard(lock_);
      blocks_.erase(block);
    }
    std::free(block);
  }
  int DidAlloc(void* block) override {
    if (!block) return -1;
    std::lock_guard<std::mutex> guard(lock_);
    return blocks_.count(block) ? 1 : 0;
  }

 private:
  std::atomic<ULONG> references_{1};
  std::mutex lock_;
  std::unordered_set<void*> blocks_;
};

TaskAllocator& Allocator() {
  static TaskAllocator* allocator = new TaskAllocator;
  return *allocator;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  // Without HOME the password database decides. The entry's strings lie in the local buffer, so
  // pw_dir is copied into the result on return.
  passwd entry;
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "";
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default below the home folder; empty when there is no home either.
std::string XdgFolder(const char* variable, const char* defaultBelowHome) {
  std::string value = Environment(variable);
  if (!value.empty() && value[0] == '/') return value;
  std::string home = HomeFolder();
  return home.empty() ? "" : home + "/" + defaultBelowHome;
}

// The path an item list holds; false when it is none of this shell's.
bool PathOf(LPCITEMIDLIST pidl, std::u16string& path) {
  if (!pidl) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(pidl);
  USHORT cb;
  std::memcpy(&cb, bytes, sizeof(cb));
  // The size is tested first, so that the tag is compared only in an item that can hold it. A size
  // of 10 passes and gives (10 - 6) / 2 = 2 characters. Items after the first are not looked at.
  if (cb < kItemHeader || (cb - kItemHeader) % sizeof(char16_t) != 0 ||
      std::memcmp(bytes + sizeof(USHORT), kPathTag, sizeof(kPathTag)) != 0)
    return false;
  path.resize((cb - kItemHeader) / sizeof(char16_t));
  std::memcpy(path.data(), bytes + kItemHeader, cb - kItemHeader);
  return true;
}

}  // namespace

HRESULT SHGetMalloc(IMalloc** malloc) {
  if (!malloc) return E_INVALIDARG;
  Allocator().AddRef();
  *malloc = &Allocator();
  return S_OK;
}

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* pidl) {
  if (!pidl) return E_INVALIDARG;
  *pidl = nullptr;
  std::string folder;
  switch (csidl) {
    case CSIDL_APPDATA: folder = XdgFolder("XDG_CONFIG_HOME", ".config"); break;
    case CSIDL_LOCAL_APPDATA: folder = XdgFolder("XDG_DATA_HOME", ".local/share"); break;
    default: return E_INVALIDARG;
  }
  if (folder.empty()) return E_FAIL;
  std::u16string path = winport::ToUtf16(folder);
  // /home/me/.config has 16 characters: the item takes 6 + 32 = 38 bytes, and the block 40 with
  // the end item.
  size_t cb = kItemHeader + path.size() * sizeof(char16_t);
  if (cb > kMaxItemSize) return E_FAIL;
  auto* bytes = static_cast<uint8_t*>(Allocator().Alloc(cb + sizeof(USHORT)));
  if (!bytes) return E_OUTOFMEMORY;
  auto itemSize = static_cast<USHORT>(cb);
  const USHORT end = 0;
  std::memcpy(bytes, &itemSize, sizeof(itemSize));
  std::memcpy(bytes + sizeof(USHORT), kPathTag, sizeof(kPathTag));
  std::memcpy(bytes + kItemHeader, path.data(), path.size() * sizeof(char16_t));
  std::memcpy(bytes + cb, &end, sizeof(end));
  *pidl = reinterpret_cast<LPITEMIDLIST>(bytes);
  return S_OK;
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST pidl, LPWSTR path) {
  if (!path) return FALSE;
  path[0] = 0;
  std::u16string text;
  // The caller's buffer is taken to hold MAX_PATH characters, so the text may have at most
  // MAX_PATH - 1 before its zero.
  if (!PathOf(pidl, text) || text.size() >= MAX_PATH) return FALSE;
  std::memcpy(path, text.data(), text.size() * sizeof(char16_t));
  path[text.size()] = 0;
  return TRUE;
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR path) {
  if (!path) return FALSE;
  path[0] = 0;
  std::u16string text;
  if (!PathOf(pidl, text)) return FALSE;
  // This call only measures. Given an explicit length, it does not count a terminating zero, so
  // the limit below leaves room for one and the zero is written by hand. An empty path measures 0
  // and is refused here, while the wide version accepts it.
  int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
  if (needed <= 0 || needed >= static_cast<int>(MAX_PATH)) return FALSE;
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), path, needed, nullptr, nullptr);
  path[needed] = 0;
  return TRUE;
}
