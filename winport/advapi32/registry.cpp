/*
 * Implements the registry calls over a tree held in memory and mirrored to a text file. The
 * exported W and A functions turn key and value names into UTF-16 and pass to shared helpers,
 * which lock the single Registry, resolve the handle to a key and work on the tree. Handles are
 * numbers in a map that shares ownership of the key, so a key deleted while open stays in memory,
 * marked deleted. A change to keys or values rewrites the whole file through Save before the call
 * returns.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winport/advapi32/advapi32.h"
#include "winport/advapi32/advapi32_testing.h"
#include "winport/internal/paths.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_codepages.h"

namespace {

constexpr const char* kStoreFolderName = "cv-player";
constexpr const char* kStoreFileName = "registry";
// The first line of the file has to equal this exactly, or Load takes nothing from it.
constexpr const char* kStoreHeader = "cv-registry 1";
// A store file larger than this is not the platform's own: it is not read.
constexpr off_t kMaxStoreFileSize = 64 << 20;
// Keys nested deeper than this are refused, so a damaged store or a
// runaway caller cannot make recursion unbounded.
constexpr size_t kMaxKeyDepth = 512;
// Handles count up 0x1000, 0x1004, 0x1008 and are not given out again, not even after Reset, so an
// old handle cannot name a newer key.
constexpr uintptr_t kFirstHandle = 0x1000;
constexpr uintptr_t kHandleStep = 4;

// String data is kept as UTF-16 bytes; the ANSI calls convert on the way in and out. The value
// with the empty name is the one a nil name reaches.
struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// A parent owns its children; the link back is a bare pointer, cleared when the key is deleted.
// Names keep the case they were created with.
struct Key {
  std::u16string name;
  Key* parent = nullptr;
  bool deleted = false;
  std::vector<std::shared_ptr<Key>> children;
  std::vector<Value> values;
};

struct OpenKey {
  std::shared_ptr<Key> key;
  REGSAM access = 0;
};

struct RootInfo {
  uint32_t value;
  const char* name;
};

// The store's K lines hold the position in this array, not the handle value: HKEY_CURRENT_CONFIG
// is 4. Reordering or inserting entries would move the keys of existing stores to other roots.
constexpr RootInfo kRoots[] = {
    {0x80000000u, "HKEY_CLASSES_ROOT"}, {0x80000001u, "HKEY_CURRENT_USER"}, {0x80000002u, "HKEY_LOCAL_MACHINE"},
    {0x80000003u, "HKEY_USERS"},        {0x80000005u, "HKEY_CURRENT_CONFIG"},
};
constexpr size_t kRootCount = sizeof(kRoots) / sizeof(kRoots[0]);

// Only ASCII letters fold, one unit at a time, so names that differ in the case of an accented
// letter are two names.
bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (winport::AsciiUpper(a[i]) != winport::AsciiUpper(b[i])) return false;
  return true;
}

std::shared_ptr<Key> FindChild(const Key& key, const std::u16string& name) {
  for (const auto& child : key.children)
    if (SameName(child->name, name)) return child;
  return nullptr;
}

Value* FindValue(Key& key, const std::u16string& name) {
  for (Value& v : key.values)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

// The keys of a sub-key path; empty components (leading, doubled or
// trailing separators) are skipped.
std::vector<std::u16string> SplitPath(const std::u16string& path) {
  // For "\Software\\App\" this gives Software and App. An empty path gives no parts, which callers
  // take as the key itself.
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

void MarkDeleted(Key& key) {
  // Open handles share the Key, so the flag is how they learn of the deletion.
  key.deleted = true;
  for (auto& child : key.children) MarkDeleted(*child);
}

// Store text: one line a key ("K", its root's index and the path below it)
// followed by lines of its values ("V", name, type, data in hexadecimal).
// Names are UTF-8 with control bytes, "%" and the field separator written
// as %XX.
std::string Escape(const std::u16string& text) {
  std::string utf8 = winport::ToUtf8(text), out;
  for (unsigned char c : utf8) {
    // Tab and line feed are below 0x20, so a name cannot break its field or line: a tab becomes
    // %09.
    if (c < 0x20 || c == '%' || c == 0x7F) {
      char buf[4];
      std::snprintf(buf, sizeof(buf), "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(const std::string& text, std::u16string& out) {
  std::string utf8;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      utf8 += text[i];
      continue;
    }
    // Both digits must be inside the text: "%41" passes with i = 0, as 2 < 3, while "%4" is
    // refused.
    if (i + 2 >= text.size()) return false;
    int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    utf8 += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  out = winport::ToUtf16(utf8);
  return true;
}

std::string Hex(const std::vector<BYTE>& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(data.size() * 2);
  for (BYTE b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool Unhex(const std::string& text, std::vector<BYTE>& out) {
  // Refused before anything is allocated, so a damaged line cannot ask for more than a value may
  // hold.
  if (text.size() % 2 != 0 || text.size() / 2 > kRegMaxValueSize) return false;
  out.resize(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<BYTE>(hi * 16 + lo);
  }
  return true;
}

void WriteKey(std::string& out, size_t root, const std::u16string& path, const Key& key, size_t depth) {
  // The key's line is written even without values, so empty keys survive a reload. Its values must
  // follow directly, as Load gives a V line to the latest K line.
  out += "K\t" + std::to_string(root) + "\t" + Escape(path) + "\n";
  for (const Value& v : key.values)
    out += "V\t" + Escape(v.name) + "\t" + std::to_string(v.type) + "\t" + Hex(v.data) + "\n";
  if (depth >= kMaxKeyDepth) return;
  for (const auto& child : key.children)
    WriteKey(out, root, path.empty() ? child->name : path + u"\\" + child->name, *child, depth + 1);
}

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    // Empty fields are kept: an unnamed value without data still splits into the four fields Load
    // asks for.
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Makes the folder of the store private, or checks that it is: a folder of
// the user's own, not a link.
bool PrivateFolder(const std::string& folder) {
  // One level only: if the folder above is missing, mkdir fails and Save gives up for now. An
  // existing folder is accepted here and checked below.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  // Mode 0755 has 0055 in common with 0077, so it is narrowed to 0700. This applies to the parent
  // folder of any store file, also one given to UseRegistryStore.
  if ((st.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

std::string ParentFolder(const std::string& file) {
  size_t slash = file.rfind('/');
  // "/a/b" gives "/a", "/b" gives "/", and a bare name gives the current folder.
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash);
}

bool ReadWholeFile(const std::string& file, std::string& text) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The type, owner and size
  // are then tested on the open descriptor, so the file tested is the file read.
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && st.st_size <= kMaxStoreFileSize;
  if (ok) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A file that ends early or fails midway gives the bytes read so far, and still counts as
      // read.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    text.resize(done);
  }
  close(fd);
  return ok;
}

// A new private file that is neither an existing file nor a link.
bool WriteNewFile(const std::string& file, const std::string& text) {
  // O_EXCL makes creation fail if the name is taken, so the text goes only to a file made here.
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // close can report a write error that write did not, so its result counts.
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(file.c_str());
  return ok;
}

// Holds the roots, the open handles and the store's path. Its members expect the caller to hold
// lock, which is not recursive: a member must not take it again.
class Registry {
 public:
  std::mutex lock;

  Registry() { Reset(winport::DefaultRegistryStoreFile()); }

  // Old handles stop resolving at once and the roots start empty; with a file, Load then fills
  // them.
  void Reset(const std::string& file) {
    handles_.clear();
    for (auto& root : roots_) root = std::make_shared<Key>();
    file_ = file;
    if (!file_.empty()) Load();
  }

  // The key a handle names, or nil; the access it was opened with.
  std::shared_ptr<Key> Resolve(HKEY handle, REGSAM& access) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    for (size_t i = 0; i < kRootCount; ++i)
      if (handle == PredefinedKey(kRoots[i].value)) {
        access = KEY_ALL_ACCESS;
        return roots_[i];
      }
    auto it = handles_.find(value);
    if (it == handles_.end()) return nullptr;
    access = it->second.access;
    return it->second.key;
  }

  bool IsRoot(HKEY handle) const {
    for (const RootInfo& r : kRoots)
      if (handle == PredefinedKey(r.value)) return true;
    return false;
  }

  HKEY NewHandle(const std::shared_ptr<Key>& key, REGSAM access) {
    uintptr_t value = next_;
    next_ += kHandleStep;
    // The map's shared pointer keeps the key alive until Close, even after the key has left the
    // tree.
    handles_[value] = OpenKey{key, access};
    return reinterpret_cast<HKEY>(value);
  }

  bool Close(HKEY handle) { return handles_.erase(reinterpret_cast<uintptr_t>(handle)) != 0; }

  // Writes the tree back to its file; a store that cannot be written stays
  // in memory and is tried again at the next change.
  void Save() {
    if (file_.empty()) return;
    std::string folder = ParentFolder(file_);
    if (!PrivateFolder(folder)) return;
    std::string temp = file_ + ".new";
    // WriteNewFile refuses an existing name, so a temporary file left by an interrupted save has
    // to go first.
    unlink(temp.c_str());
    if (!WriteNewFile(temp, Serialise(nullptr, 0))) return;
    // rename swaps the file in one step within the folder, so a reader sees either the old store
    // or the whole new one.
    if (rename(temp.c_str(), file_.c_str()) != 0) unlink(temp.c_str());
  }

  std::string Serialise(const Key* only, size_t onlyRoot) {
    std::string out = std::string(kStoreHeader) + "\n";
    if (only) {
      // A single key is written with an empty path, as if it were the root itself, but its true
      // depth still counts towards kMaxKeyDepth.
      WriteKey(out, onlyRoot, u"", *only, DepthOf(*only));
      return out;
    }
    for (size_t i = 0; i < kRootCount; ++i) WriteKey(out, i, u"", *roots_[i], 0);
    return out;
  }

  static size_t DepthOf(const Key& key) {
    // A root has depth 0; the key B at A\B below it has depth 2.
    size_t depth = 0;
    for (const Key* k = key.parent; k; k = k->parent) ++depth;
    return depth;
  }

  size_t RootIndexOf(const Key& key) const {
    const Key* top = &key;
    while (top->parent) top = top->parent;
    for (size_t i = 0; i < kRootCount; ++i)
      if (roots_[i].get() == top) return i;
    return 0;
  }

  // Does not look for a key of the same name; callers try FindChild first.
  static std::shared_ptr<Key> AddChild(Key& parent, const std::u16string& name) {
    auto child = std::make_shared<Key>();
    child->name = name;
    child->parent = &parent;
    parent.children.push_back(child);
    return child;
  }

 private:
  void Load() {
    std::string text;
    if (!ReadWholeFile(file_, text)) return;
    size_t start = 0;
    bool first = true;
    std::shared_ptr<Key> current;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      if (first) {
        first = false;
        if (line != kStoreHeader) return;
        continue;
      }
      std::vector<std::string> f = SplitFields(line);
      if (f.size() == 3 && f[0] == "K") {
        // Cleared first, so the values after a refused K line are skipped and do not land in the
        // key before it.
        current = nullptr;
        char* endp = nullptr;
        unsigned long root = std::strtoul(f[1].c_str(), &endp, 10);
        std::u16string path;
        // strtoul turns an empty field into 0 with nothing left over, so the empty test is needed
        // beside the end test.
        if (!endp || *endp || f[1].empty() || root >= kRootCount || !Unescape(f[2], path)) continue;
        std::vector<std::u16string> parts = SplitPath(path);
        if (parts.size() > kMaxKeyDepth) continue;
        std::shared_ptr<Key> key = roots_[root];
        for (const auto& part : parts) {
          if (part.size() > kRegMaxKeyName) {
            key = nullptr;
            break;
          }
          // Parents missing from the file are created, so a key's line may come before its
          // parent's.
          auto child = FindChild(*key, part);
          key = child ? child : AddChild(*key, part);
        }
        current = key;
      } else if (f.size() == 4 && f[0] == "V" && current) {
        Value v;
        char* endp = nullptr;
        unsigned long type = std::strtoul(f[2].c_str(), &endp, 10);
        if (!endp || *endp || f[2].empty() || !Unescape(f[1], v.name) || !Unhex(f[3], v.data)) continue;
        v.type = static_cast<DWORD>(type);
        if (Value* existing = FindValue(*current, v.name))
          *existing = std::move(v);
        else
          current->values.push_back(std::move(v));
      }
    }
  }

  std::shared_ptr<Key> roots_[kRootCount];
  std::map<uintptr_t, OpenKey> handles_;
  uintptr_t next_ = kFirstHandle;
  std::string file_;
};

Registry& TheRegistry() {
  // Built on first use, which reads the default store; UseRegistryStore therefore has that read
  // too before it switches.
  static Registry registry;
  return registry;
}

std::u16string FromWide(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

std::u16string FromAnsi(LPCSTR text) {
  if (!text || !*text) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  // The count includes the NUL, so "abc" gives 4 and the result is cut back to 3; 1 or less means
  // empty or failed.
  if (n <= 1) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string ToAnsi(const std::u16string& text) {
  if (text.empty()) return {};
  // The length is passed, so no NUL is added and those inside the text are converted like other
  // characters.
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// String data between the code pages: the bytes are whole code units of
// the form they come in, converted unit for unit including their NULs.
std::vector<BYTE> WideDataToAnsi(const std::vector<BYTE>& data) {
  std::u16string text(data.size() / 2, u'\0');
  std::memcpy(text.data(), data.data(), text.size() * 2);
  std::string ansi = ToAnsi(text);
  return std::vector<BYTE>(ansi.begin(), ansi.end());
}

std::vector<BYTE> AnsiDataToWide(const BYTE* data, DWORD size) {
  std::u16string text;
  if (size > 0) {
    std::string ansi(reinterpret_cast<const char*>(data), size);
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    text.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), text.data(), n);
  }
  std::vector<BYTE> out(text.size() * 2);
  std::memcpy(out.data(), text.data(), out.size());
  return out;
}

// Walks a path below a key; nil when a key of it is missing.
std::shared_ptr<Key> Walk(std::shared_ptr<Key> key, const std::u16string& path) {
  for (const auto& part : SplitPath(path)) {
    key = FindChild(*key, part);
    if (!key) return nullptr;
  }
  return key;
}

LSTATUS OpenCommon(HKEY handle, const std::u16string& subKey, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  REGSAM have = 0;
  std::shared_ptr<Key> key = r.Resolve(handle, have);
  if (!key) return ERROR_INVALID_HANDLE;
  if (key->deleted) return ERROR_KEY_DELETED;
  // An empty path finds the key itself, so opening it gives a second, independent handle. The new
  // handle gets the access asked for.
  std::shared_ptr<Key> found = Walk(key, subKey);
  if (!found) return ERROR_FILE_NOT_FOUND;
  *result = r.NewHandle(found, access);
  return ERROR_SUCCESS;
}

LSTATUS CreateCommon(HKEY handle, const std::u16string& subKey, REGSAM access, PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  REGSAM have = 0;
  std::shared_ptr<Key> key = r.Resolve(handle, have);
  if (!key) return ERROR_INVALID_HANDLE;
  if (key->deleted) return ERROR_KEY_DELETED;
  std::vector<std::u16string> parts = SplitPath(subKey);
  // Depth and name lengths are checked before the first key is made, so a refused call leaves the
  // tree as it was. Three parts below depth 510 would reach 513 and are refused.
  if (parts.size() + Registry::DepthOf(*key) > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  for (const auto& part : parts)
    if (part.size() > kRegMaxKeyName) return ERROR_INVALID_PARAMETER;
  bool created = false;
  for (const auto& part : parts) {
    std::shared_ptr<Key> child = FindChild(*key, part);
    if (!child) {
      if (!(have & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      child = Registry::AddChild(*key, part);
      created = true;
    }
    key = child;
    // The handle's access governs only the first step. With a KEY_READ handle, creating A\B is
    // denied if A is missing and allowed if A exists.
    have = KEY_ALL_ACCESS;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = r.NewHandle(key, access);
  // Merely opening an existing key leaves the file alone. A failed save does not fail the call.
  if (created) r.Save();
  return ERROR_SUCCESS;
}

LSTATUS DeleteKeyCommon(HKEY handle, const std::u16string& subKey) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  REGSAM have = 0;
  std::shared_ptr<Key> key = r.Resolve(handle, have);
  if (!key) return ERROR_INVALID_HANDLE;
  if (key->deleted) return ERROR_KEY_DELETED;
  std::shared_ptr<Key> target = Walk(key, subKey);
  if (!target) return ERROR_FILE_NOT_FOUND;
  // A key without a parent is a root. With an empty path the target is the handle's own key.
  if (!target->parent || !target->children.empty()) return ERROR_ACCESS_DENIED;
  Key* parent = target->parent;
  for (auto it = parent->children.begin(); it != parent->children.end(); ++it)
    if (it->get() == target.get()) {
      parent->children.erase(it);
      break;
    }
  MarkDeleted(*target);
  // The parent may be freed before the last handle to this key closes, so the bare pointer must
  // not stay.
  target->parent = nullptr;
  r.Save();
  return ERROR_SUCCESS;
}

// Looks a key up for an operation that needs the given access.
LSTATUS KeyFor(HKEY handle, REGSAM need, std::shared_ptr<Key>& key) {
  REGSAM have = 0;
  key = TheRegistry().Resolve(handle, have);
  if (!key) return ERROR_INVALID_HANDLE;
  if (key->deleted) return ERROR_KEY_DELETED;
  // All needed bits must be present; a need of 0 lets any open key through, as SaveCommon asks.
  if ((have & need) != need) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

LSTATUS QueryCommon(HKEY handle, const std::u16string& name, DWORD* type, BYTE* data, DWORD* dataSize, bool ansi) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::shared_ptr<Key> key;
  if (LSTATUS status = KeyFor(handle, KEY_QUERY_VALUE, key)) return status;
  Value* v = FindValue(*key, name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> converted;
  const std::vector<BYTE>* bytes = &v->data;
  if (ansi && IsStringType(v->type)) {
    // Converted before the size is looked at, so the caller's sizes are ANSI bytes: "ab" with its
    // NUL is stored as 6 bytes and answered as 3.
    converted = WideDataToAnsi(v->data);
    bytes = &converted;
  }
  // Written before the size test, so the type is known even with ERROR_MORE_DATA.
  if (type) *type = v->type;
  if (!dataSize) return ERROR_SUCCESS;
  auto size = static_cast<DWORD>(bytes->size());
  if (data && *dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  if (data && size) std::memcpy(data, bytes->data(), size);
  *dataSize = size;
  return ERROR_SUCCESS;
}

LSTATUS SetCommon(HKEY handle, const std::u16string& name, DWORD type, std::vector<BYTE> data) {
  // The limit is on the stored form. ANSI strings arrive already widened, so 600,000 single-byte
  // characters make 1,200,000 bytes, over 1,048,576, and are refused.
  if (data.size() > kRegMaxValueSize) return ERROR_INVALID_PARAMETER;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::shared_ptr<Key> key;
  if (LSTATUS status = KeyFor(handle, KEY_SET_VALUE, key)) return status;
  Value* v = FindValue(*key, name);
  if (!v) {
    key->values.push_back(Value{name, type, {}});
    v = &key->values.back();
  }
  v->type = type;
  v->data = std::move(data);
  r.Save();
  return ERROR_SUCCESS;
}

LSTATUS DeleteValueCommon(HKEY handle, const std::u16string& name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::shared_ptr<Key> key;
  if (LSTATUS status = KeyFor(handle, KEY_SET_VALUE, key)) return status;
  for (auto it = key->values.begin(); it != key->values.end(); ++it)
    if (SameName(it->name, name)) {
      key->values.erase(it);
      r.Save();
      return ERROR_SUCCESS;
    }
  return ERROR_FILE_NOT_FOUND;
}

// Copies a name into a caller's buffer of `*length` units (room for the
// NUL included): too short answers ERROR_MORE_DATA with the length needed.
template <typename Char>
LSTATUS CopyName(const std::basic_string<Char>& text, Char* buffer, DWORD* length) {
  if (!length) return ERROR_INVALID_PARAMETER;
  // For "Run", a length of 3 is too short and 4 fits, with 3 reported both times. No buffer counts
  // as too short.
  if (!buffer || *length <= text.size()) {
    *length = static_cast<DWORD>(text.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
  buffer[text.size()] = 0;
  *length = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

LSTATUS EnumKeyName(HKEY handle, DWORD index, std::u16string& name) {
  std::shared_ptr<Key> key;
  if (LSTATUS status = KeyFor(handle, KEY_ENUMERATE_SUB_KEYS, key)) return status;
  // The index is the place in creation order. Deleting a key moves the later ones down by one, so
  // deleting while counting upwards skips keys.
  if (index >= key->children.size()) return ERROR_NO_MORE_ITEMS;
  name = key->children[index]->name;
  return ERROR_SUCCESS;
}

LSTATUS EnumValueAt(HKEY handle, DWORD index, Value& value) {
  std::shared_ptr<Key> key;
  if (LSTATUS status = KeyFor(handle, KEY_QUERY_VALUE, key)) return status;
  if (index >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  value = key->values[index];
  return ERROR_SUCCESS;
}

LSTATUS EnumValueCommon(HKEY handle, DWORD index, void* name, DWORD* nameLength, DWORD* type, BYTE* data,
                        DWORD* dataSize, bool ansi) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  Value v;
  if (LSTATUS status = EnumValueAt(handle, index, v)) return status;
  if (ansi && IsStringType(v.type)) v.data = WideDataToAnsi(v.data);
  LSTATUS status = ansi ? CopyName(ToAnsi(v.name), static_cast<char*>(name), nameLength)
                        : CopyName(v.name, static_cast<char16_t*>(name), nameLength);
  if (status != ERROR_SUCCESS) return status;
  if (type) *type = v.type;
  if (dataSize) {
    auto size = static_cast<DWORD>(v.data.size());
    if (data && *dataSize < size) {
      *dataSize = size;
      // CopyName has already replaced nameLength with the name's length without the NUL, so a
      // caller that retries must set it again.
      return ERROR_MORE_DATA;
    }
    if (data && size) std::memcpy(data, v.data.data(), size);
    *dataSize = size;
  }
  return ERROR_SUCCESS;
}

LSTATUS SaveCommon(HKEY handle, LPCWSTR file) {
  if (!file || !*file) return ERROR_INVALID_PARAMETER;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::shared_ptr<Key> key;
  if (LSTATUS status = KeyFor(handle, 0, key)) return status;
  std::string path = winport::NativePath(file);
  if (WriteNewFile(path, r.Serialise(key.get(), r.RootIndexOf(*key)))) return ERROR_SUCCESS;
  return errno == EEXIST || errno == ELOOP ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED;
}

}  // namespace

namespace winport {

std::string DefaultRegistryStoreFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  // Only absolute paths count; a relative one is passed over as if unset.
  if (config && config[0] == '/') {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return "";
    folder = std::string(home) + "/.config";
  }
  return folder + "/" + kStoreFolderName + "/" + kStoreFileName;
}

void UseRegistryStore(const std::string& file) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.Reset(file);
}

}  // namespace winport

// Options, class, reserved and security arguments are accepted by these entry points but not used.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenCommon(key, FromWide(subKey), access, result);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenCommon(key, FromAnsi(subKey), access, result);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, SECURITY_ATTRIBUTES*,
                        PHKEY result, DWORD* disposition) {
  return CreateCommon(key, FromWide(subKey), access, result, disposition);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, SECURITY_ATTRIBUTES*,
                        PHKEY result, DWORD* disposition) {
  return CreateCommon(key, FromAnsi(subKey), access, result, disposition);
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return DeleteKeyCommon(key, FromWide(subKey)); }
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) { return DeleteKeyCommon(key, FromAnsi(subKey)); }

LSTATUS RegCloseKey(HKEY key) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (r.IsRoot(key)) return ERROR_SUCCESS;
  return r.Close(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD*, LPWSTR, DWORD*, FILETIME*) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::u16string found;
  if (LSTATUS status = EnumKeyName(key, index, found)) return status;
  return CopyName(found, name, nameLength);
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameLength, DWORD*, LPSTR, DWORD*, FILETIME*) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::u16string found;
  if (LSTATUS status = EnumKeyName(key, index, found)) return status;
  // nameLength is compared with the length of the converted name, not that of the stored one.
  return CopyName(ToAnsi(found), name, nameLength);
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  return EnumValueCommon(key, index, name, nameLength, type, data, dataSize, false);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* nameLength, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  return EnumValueCommon(key, index, name, nameLength, type, data, dataSize, true);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) { return DeleteValueCommon(key, FromWide(name)); }
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) { return DeleteValueCommon(key, FromAnsi(name)); }

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
  return QueryCommon(key, FromWide(name), type, data, dataSize, false);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
  return QueryCommon(key, FromAnsi(name), type, data, dataSize, true);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  // nil data with size 0 stores an empty value; the range is then empty.
  return SetCommon(key, FromWide(name), type, std::vector<BYTE>(data, data + (data ? size : 0)));
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  // Only the string types are widened; other data is stored byte for byte, as in the wide form.
  if (IsStringType(type)) return SetCommon(key, FromAnsi(name), type, AnsiDataToWide(data, size));
  return SetCommon(key, FromAnsi(name), type, std::vector<BYTE>(data, data + (data ? size : 0)));
}

LSTATUS RegSaveKeyW(HKEY key, LPCWSTR file, SECURITY_ATTRIBUTES*) { return SaveCommon(key, file); }
LSTATUS RegSaveKeyExW(HKEY key, LPCWSTR file, SECURITY_ATTRIBUTES*, DWORD) { return SaveCommon(key, file); }
