/*
 * Wraps the wide-character registry functions in a class that keeps at most one key open, and
 * publishes a replaceable factory for making its objects. The TRegistry methods that take a handle
 * pass it to the system and turn the status into true or false; the others work on the key that
 * OpenKey stored. A string read goes from ReadStringDef to ReadString, which sizes the value
 * through GetValueSize and then fetches it with QueryValue. One static unit holds the factory and
 * the looked-up save function.
 */
#include "platform/win/winRegistry2.h"

#include <atomic>
#include <vector>

#include "core/SysObj.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_modules.h"

namespace cv {

namespace {

// Indexed by the kRegAccess constants, so the order must stay read, write, all.
constexpr REGSAM kAccessMasks[] = {KEY_READ, KEY_WRITE, KEY_ALL_ACCESS};
constexpr DWORD kEnumNameBuffer = 260;
constexpr DWORD kEnumNameBufferMax = 16384;
constexpr const char* kAdvapiLibrary = "advapi32.dll";
constexpr const char* kSaveKeyExEntry = "RegSaveKeyExW";

// RegCreateKeyExW and RegDeleteKeyW do not accept a null subkey. For the value functions an empty
// name means the key's default value.
const char16_t* NameOrEmpty(const char16_t* name) { return name ? name : u""; }

winRegistry2::TRegistry* NewRegistry() { return New<winRegistry2::TRegistry>(); }

struct Registry2Unit {
  HMODULE advapi = nullptr;
  TRegSaveKeyExW saveKeyEx = nullptr;
  std::atomic<TRegistryFactory> factory{nullptr};

  Registry2Unit() {
    // saveKeyEx points into this library, so the handle is held until the unit is destroyed.
    advapi = LoadLibraryA(kAdvapiLibrary);
    if (advapi) saveKeyEx = reinterpret_cast<TRegSaveKeyExW>(GetProcAddress(advapi, kSaveKeyExEntry));
    factory.store(&NewRegistry);
  }
  ~Registry2Unit() {
    if (advapi) FreeLibrary(advapi);
  }
};

// A function-local static: an initializer elsewhere that asks for the factory before this file's
// own statics have run still gets a finished unit.
Registry2Unit& Unit() {
  static Registry2Unit unit;
  return unit;
}

// The unit's start-up step.
[[maybe_unused]] const bool unitStarted = (Unit(), true);

}  // namespace

// A kind outside the table, such as -1 or 3, gives mask 0; 1 gives KEY_WRITE.
REGSAM RegAccessMask(int32_t kind) {
  if (kind < 0 || kind >= static_cast<int32_t>(sizeof(kAccessMasks) / sizeof(kAccessMasks[0]))) return 0;
  return kAccessMasks[kind];
}

TRegistryFactory GetRegistryFactory() { return Unit().factory.load(); }
void SetRegistryFactory(TRegistryFactory factory) { Unit().factory.store(factory); }

winRegistry2::TRegistry* CreateRegistry() {
  TRegistryFactory factory = GetRegistryFactory();
  return factory ? factory() : nullptr;
}

TRegSaveKeyExW GetRegSaveKeyExW() { return Unit().saveKeyEx; }

namespace winRegistry2 {

void TRegistry::Dispose() {
  CloseKey();
  TRefObject::Dispose();
}

bool TRegistry::EnumKey(HKEY key, DWORD index, std::u16string& name) {
  std::vector<char16_t> buffer(kEnumNameBuffer);
  DWORD length = kEnumNameBuffer;
  LSTATUS status = RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  if (status == static_cast<LSTATUS>(ERROR_MORE_DATA)) {
    // One retry only. A reported length of 300 gives a buffer of 301, leaving room for the NUL; a
    // length of 259 or less says nothing useful about the need, so the maximum is taken.
    DWORD size = buffer.size() < length + 1 ? length + 1 : kEnumNameBufferMax;
    buffer.assign(size, u'\0');
    length = size;
    status = RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  }
  if (status != ERROR_SUCCESS) return false;
  name.assign(buffer.data(), length);
  return true;
}

// Opens the key if it exists already. The disposition is not asked for, so the caller cannot tell
// the two cases apart.
bool TRegistry::CreateKey(HKEY key, const char16_t* subKey, REGSAM access, HKEY& result) {
  return RegCreateKeyExW(key, NameOrEmpty(subKey), 0, nullptr, 0, access, nullptr, &result, nullptr) ==
         ERROR_SUCCESS;
}

bool TRegistry::DeleteKey(HKEY key, const char16_t* subKey) {
  return RegDeleteKeyW(key, NameOrEmpty(subKey)) == ERROR_SUCCESS;
}

bool TRegistry::OpenKey(HKEY key, const char16_t* subKey, REGSAM access, HKEY& result) {
  return RegOpenKeyExW(key, NameOrEmpty(subKey), 0, access, &result) == ERROR_SUCCESS;
}

bool TRegistry::CloseKey(HKEY key) { return RegCloseKey(key) == ERROR_SUCCESS; }

bool TRegistry::SaveKey(HKEY key, const char16_t* file) {
  if (TRegSaveKeyExW saveKeyEx = GetRegSaveKeyExW())
    return saveKeyEx(key, NameOrEmpty(file), nullptr, REG_STANDARD_FORMAT) == ERROR_SUCCESS;
  return RegSaveKeyW(key, NameOrEmpty(file), nullptr) == ERROR_SUCCESS;
}

bool TRegistry::EnumValue(HKEY key, DWORD index, char16_t* name, DWORD& nameLength, DWORD& type, DWORD& dataSize,
                          BYTE* data) {
  return RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &dataSize) == ERROR_SUCCESS;
}

bool TRegistry::DeleteValue(HKEY key, const char16_t* name) {
  return RegDeleteValueW(key, NameOrEmpty(name)) == ERROR_SUCCESS;
}

bool TRegistry::QueryValue(HKEY key, const char16_t* name, DWORD& type, BYTE* buffer, DWORD& size) {
  return RegQueryValueExW(key, NameOrEmpty(name), nullptr, &type, buffer, &size) == ERROR_SUCCESS;
}

bool TRegistry::SetValue(HKEY key, const char16_t* name, DWORD type, const void* data, DWORD size) {
  return RegSetValueExW(key, NameOrEmpty(name), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

// Neither SetValue overload calls the other, so a subclass that wants to see both kinds of write
// must override both.
bool TRegistry::SetValue(HKEY key, const char16_t* name, DWORD type, const BYTE* data, DWORD size) {
  return RegSetValueExW(key, NameOrEmpty(name), 0, type, data, size) == ERROR_SUCCESS;
}

bool TRegistry::OpenKey(HKEY root, const std::u16string& path, int32_t accessKind) {
  // The old key goes even if the new one then fails to open, so after a failure no key is open.
  CloseKey();
  HKEY opened = nullptr;
  open_ = OpenKey(root, path.c_str(), RegAccessMask(accessKind), opened);
  if (open_) key_ = opened;
  return open_;
}

void TRegistry::CloseKey() {
  if (!open_) return;
  CloseKey(key_);
  key_ = nullptr;
  open_ = false;
}

// The null buffer makes the system report only the size in bytes. The wide return type keeps -1
// apart from every DWORD size, and an empty value gives 0.
int64_t TRegistry::GetValueSize(const std::u16string& name) {
  if (!open_) return -1;
  DWORD type = 0, size = 0;
  if (!QueryValue(key_, name.c_str(), type, nullptr, size)) return -1;
  return size;
}

bool TRegistry::ReadString(const std::u16string& name, std::u16string& text) {
  int64_t size = GetValueSize(name);
  if (size < 0) return false;
  // One or two bytes hold no more than a terminating NUL, so the text is empty and the read still
  // succeeds.
  if (size < 3) {
    text.clear();
    return true;
  }
  std::u16string buffer(static_cast<size_t>(size / 2), u'\0');
  // Whole characters only: a value of an odd size does not fit and fails.
  DWORD bytes = static_cast<DWORD>(buffer.size() * 2), type = 0;
  if (!QueryValue(key_, name.c_str(), type, reinterpret_cast<BYTE*>(buffer.data()), bytes)) {
    text.clear();
    return false;
  }
  // Drops the terminating NUL: "abc" is stored in 8 bytes, read into 4 characters and cut to 3.
  buffer.resize(static_cast<size_t>(size / 2 - 1));
  text = std::move(buffer);
  return true;
}

// The default stands in only for a failed read; a value that exists but is empty gives an empty
// string.
std::u16string TRegistry::ReadStringDef(const std::u16string& name, const std::u16string& defaultText) {
  std::u16string text;
  return ReadString(name, text) ? text : defaultText;
}

}  // namespace winRegistry2

}  // namespace cv
