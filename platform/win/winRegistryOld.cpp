/*
 * Opens, reads and writes registry keys through a gate object that hides whether the Unicode or
 * the ANSI functions are called. TRegistry keeps one open key and asks GetRegApiGate again in each
 * operation, so a gate installed by SetRegApiGate also serves keys that are already open. Names
 * cross the gate as UTF-16, but string data crosses it in the gate's own encoding, so ReadString
 * and WriteString ask IsUnicode and convert where needed. A mutex guards the gate pointer, not the
 * calls made through it.
 */
#include "platform/win/winRegistryOld.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/win/winRegistry2.h"
#include "platform/win/winVersion.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_codepages.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_modules.h"

namespace cv {
namespace winRegistryOld {

namespace {

constexpr DWORD kEnumNameBuffer = 260;
constexpr DWORD kEnumNameBufferMax = 16384;
constexpr DWORD kAnsiEnumKeyBuffer = 255;
constexpr const char* kAdvapiLibrary = "advapi32.dll";
constexpr const char* kSaveKeyExEntry = "RegSaveKeyExW";

const char16_t* NameOrEmpty(const char16_t* name) { return name ? name : u""; }

// The length -1 makes the system count the terminating NUL too: "abc" gives n = 4, and the last
// resize cuts the result back to 3. An n of 0 is a failed conversion and 1 an empty text; both
// return an empty string.
std::string ToAnsi(const char16_t* text) {
  text = NameOrEmpty(text);
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::u16string FromAnsi(const char* text, size_t length) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty input is answered here.
  if (length == 0) return {};
  // With an explicit length no NUL is counted or written, so n is the final size. A failed
  // conversion gives an empty string.
  int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), out.data(), n);
  return out;
}

// Puts a converted name into the caller's buffer of nameLength characters
// (room for the NUL included); false when it does not fit.
bool PutName(const std::u16string& name, char16_t* buffer, DWORD& nameLength) {
  // The name and its NUL must both fit: five characters need a nameLength of at least 6. On
  // refusal the buffer and nameLength stay as they were.
  if (!buffer || name.size() >= nameLength) return false;
  name.copy(buffer, name.size());
  buffer[name.size()] = u'\0';
  nameLength = static_cast<DWORD>(name.size());
  return true;
}

using TSaveKeyEx = LSTATUS (*)(HKEY key, LPCWSTR file, SECURITY_ATTRIBUTES* security, DWORD flags);

struct RegistryOldUnit {
  HMODULE advapi = nullptr;
  TSaveKeyEx saveKeyEx = nullptr;
  std::mutex gateLock;
  TRegApiGate* gate = nullptr;

  RegistryOldUnit() {
    advapi = LoadLibraryA(kAdvapiLibrary);
    if (advapi) saveKeyEx = reinterpret_cast<TSaveKeyEx>(GetProcAddress(advapi, kSaveKeyExEntry));
  }
  ~RegistryOldUnit() {
    // Covers a gate that is still installed when the process ends without ReleaseRegApiGate, or
    // one made after it.
    Free(gate);
    gate = nullptr;
    if (advapi) FreeLibrary(advapi);
  }
};

RegistryOldUnit& Unit() {
  static RegistryOldUnit unit;
  return unit;
}

// Forces the library lookup at start-up. The gate is not made here but by the first GetRegApiGate.
[[maybe_unused]] const bool unitStarted = (Unit(), true);

}  // namespace

// The lock covers both the test and the creation, so two threads cannot each make a default gate.
// The pointer is returned without an added reference, so it must not be kept across a
// SetRegApiGate.
TRegApiGate* GetRegApiGate() {
  RegistryOldUnit& unit = Unit();
  std::lock_guard<std::mutex> guard(unit.gateLock);
  if (!unit.gate) unit.gate = New<TRegApiGate>();
  return unit.gate;
}

void SetRegApiGate(TRegApiGate* gate) {
  RegistryOldUnit& unit = Unit();
  TRegApiGate* old;
  {
    // Only the swap happens under the lock. The old gate is released after it, because std::mutex
    // is not recursive and a gate that called GetRegApiGate while being disposed of would
    // otherwise block forever.
    std::lock_guard<std::mutex> guard(unit.gateLock);
    old = unit.gate;
    unit.gate = gate;
  }
  Free(old);
}

void ReleaseRegApiGate() { SetRegApiGate(nullptr); }

// Makes a single attempt into the caller's buffer; EnumKey below owns its buffer and can retry
// with a larger one.
bool TRegApiGate::EnumKeyRaw(HKEY key, DWORD index, char16_t* name, DWORD& nameLength) {
  return RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool TRegApiGate::EnumKey(HKEY key, DWORD index, std::u16string& name) {
  std::vector<char16_t> buffer(kEnumNameBuffer);
  DWORD length = kEnumNameBuffer;
  LSTATUS status = RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  if (status == static_cast<LSTATUS>(ERROR_MORE_DATA)) {
    // A length that shows the need is used with one more place for the NUL, as 400 becomes 401. If
    // the reported length would have fitted in the 260 characters already offered, the largest
    // size is tried instead.
    DWORD size = buffer.size() < length + 1 ? length + 1 : kEnumNameBufferMax;
    buffer.assign(size, u'\0');
    length = size;
    status = RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  }
  if (status != ERROR_SUCCESS) return false;
  name.assign(buffer.data(), length);
  return true;
}

bool TRegApiGate::CreateKey(HKEY key, const char16_t* subKey, REGSAM access, HKEY& result) {
  return RegCreateKeyExW(key, NameOrEmpty(subKey), 0, nullptr, 0, access, nullptr, &result, nullptr) ==
         ERROR_SUCCESS;
}

bool TRegApiGate::DeleteKey(HKEY key, const char16_t* subKey) {
  return RegDeleteKeyW(key, NameOrEmpty(subKey)) == ERROR_SUCCESS;
}

bool TRegApiGate::OpenKey(HKEY key, const char16_t* subKey, REGSAM access, HKEY& result) {
  return RegOpenKeyExW(key, NameOrEmpty(subKey), 0, access, &result) == ERROR_SUCCESS;
}

bool TRegApiGate::CloseKey(HKEY key) { return RegCloseKey(key) == ERROR_SUCCESS; }

bool TRegApiGate::SaveKey(HKEY key, const char16_t* file) {
  int32_t kind = GetWindowsVersionKind();
  TSaveKeyEx saveKeyEx = Unit().saveKeyEx;
  // Finding the entry is not enough: the Windows version must also lie between kVersionXP and
  // kVersionLater, otherwise the older RegSaveKeyW is called.
  if (saveKeyEx && kind >= kVersionXP && kind <= kVersionLater)
    return saveKeyEx(key, NameOrEmpty(file), nullptr, REG_STANDARD_FORMAT) == ERROR_SUCCESS;
  return RegSaveKeyW(key, NameOrEmpty(file), nullptr) == ERROR_SUCCESS;
}

bool TRegApiGate::EnumValue(HKEY key, DWORD index, char16_t* name, DWORD& nameLength, DWORD& type, DWORD& dataSize,
                            BYTE* data) {
  return RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &dataSize) == ERROR_SUCCESS;
}

bool TRegApiGate::DeleteValue(HKEY key, const char16_t* name) {
  return RegDeleteValueW(key, NameOrEmpty(name)) == ERROR_SUCCESS;
}

bool TRegApiGate::QueryValue(HKEY key, const char16_t* name, DWORD& type, BYTE* buffer, DWORD& size) {
  return RegQueryValueExW(key, NameOrEmpty(name), nullptr, &type, buffer, &size) == ERROR_SUCCESS;
}

bool TRegApiGate::SetValue(HKEY key, const char16_t* name, DWORD type, const void* data, DWORD size) {
  return RegSetValueExW(key, NameOrEmpty(name), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool TRegApiGate::SetValue(HKEY key, const char16_t* name, DWORD type, const BYTE* data, DWORD size) {
  return RegSetValueExW(key, NameOrEmpty(name), 0, type, data, size) == ERROR_SUCCESS;
}

// Reads the name as ANSI bytes and converts it, so the length handed back counts UTF-16
// characters, which in a multi-byte code page can be fewer than the bytes read.
bool TRegApiGate9x::EnumKeyRaw(HKEY key, DWORD index, char16_t* name, DWORD& nameLength) {
  char buffer[kAnsiEnumKeyBuffer + 1];
  DWORD length = kAnsiEnumKeyBuffer;
  if (RegEnumKeyExA(key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return false;
  return PutName(FromAnsi(buffer, length), name, nameLength);
}

bool TRegApiGate9x::CreateKey(HKEY key, const char16_t* subKey, REGSAM access, HKEY& result) {
  return RegCreateKeyExA(key, ToAnsi(subKey).c_str(), 0, nullptr, 0, access, nullptr, &result, nullptr) ==
         ERROR_SUCCESS;
}

bool TRegApiGate9x::DeleteKey(HKEY key, const char16_t* subKey) {
  return RegDeleteKeyA(key, ToAnsi(subKey).c_str()) == ERROR_SUCCESS;
}

bool TRegApiGate9x::OpenKey(HKEY key, const char16_t* subKey, REGSAM access, HKEY& result) {
  return RegOpenKeyExA(key, ToAnsi(subKey).c_str(), 0, access, &result) == ERROR_SUCCESS;
}

// Only the name is converted; string data reaches the caller as ANSI bytes. type, dataSize and
// data may already be filled when PutName refuses the name and the call answers false.
bool TRegApiGate9x::EnumValue(HKEY key, DWORD index, char16_t* name, DWORD& nameLength, DWORD& type,
                              DWORD& dataSize, BYTE* data) {
  std::vector<char> buffer(nameLength + 1);
  DWORD length = nameLength;
  if (RegEnumValueA(key, index, buffer.data(), &length, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
    return false;
  return PutName(FromAnsi(buffer.data(), length), name, nameLength);
}

bool TRegApiGate9x::DeleteValue(HKEY key, const char16_t* name) {
  return RegDeleteValueA(key, ToAnsi(name).c_str()) == ERROR_SUCCESS;
}

// For string types both the bytes and size are in the ANSI code page, which is why
// TRegistry::ReadString has a separate branch for this gate.
bool TRegApiGate9x::QueryValue(HKEY key, const char16_t* name, DWORD& type, BYTE* buffer, DWORD& size) {
  return RegQueryValueExA(key, ToAnsi(name).c_str(), nullptr, &type, buffer, &size) == ERROR_SUCCESS;
}

// The name is converted but the data is not: string data must arrive as ANSI bytes, with size
// counting them and the NUL.
bool TRegApiGate9x::SetValue(HKEY key, const char16_t* name, DWORD type, const void* data, DWORD size) {
  return RegSetValueExA(key, ToAnsi(name).c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

void TRegistry::Dispose() {
  CloseKey();
  TRefObject::Dispose();
}

bool TRegistry::OpenKey(HKEY root, const std::u16string& path, int32_t accessKind) {
  CloseKey();
  HKEY opened = nullptr;
  // The call fills a local handle, so key_ changes only on success; after a failure CloseKey has
  // already left it null.
  open_ = GetRegApiGate()->OpenKey(root, path.c_str(), RegAccessMask(accessKind), opened);
  if (open_) key_ = opened;
  return open_;
}

void TRegistry::CloseKey() {
  // Makes a repeated call harmless, as when Dispose follows an explicit CloseKey, and keeps a
  // handle from being closed twice.
  if (!open_) return;
  GetRegApiGate()->CloseKey(key_);
  key_ = nullptr;
  open_ = false;
}

int64_t TRegistry::GetValueSize(const std::u16string& name) {
  if (!open_) return -1;
  DWORD type = 0, size = 0;
  if (!GetRegApiGate()->QueryValue(key_, name.c_str(), type, nullptr, size)) return -1;
  return size;
}

bool TRegistry::ReadString(const std::u16string& name, std::u16string& text) {
  int64_t size = GetValueSize(name);
  if (size < 0) return false;
  if (size < 3) {
    text.clear();
    return true;
  }
  TRegApiGate* gate = GetRegApiGate();
  DWORD type = 0;
  // The ANSI gate delivers one byte per unit, so the buffer is counted in bytes and converted
  // afterwards.
  if (!gate->IsUnicode()) {
    std::vector<char> buffer(static_cast<size_t>(size));
    DWORD bytes = static_cast<DWORD>(size);
    if (!gate->QueryValue(key_, name.c_str(), type, reinterpret_cast<BYTE*>(buffer.data()), bytes)) {
      text.clear();
      return false;
    }
    // The last byte is the NUL: "abc" has size 4, and 3 bytes are converted.
    text = FromAnsi(buffer.data(), static_cast<size_t>(size - 1));
    return true;
  }
  // Size 8 gives 4 characters, cut to 3 below. An odd size such as 7 offers only 6 bytes, so the
  // query fails and text is cleared.
  std::u16string buffer(static_cast<size_t>(size / 2), u'\0');
  DWORD bytes = static_cast<DWORD>(buffer.size() * 2);
  if (!gate->QueryValue(key_, name.c_str(), type, reinterpret_cast<BYTE*>(buffer.data()), bytes)) {
    text.clear();
    return false;
  }
  buffer.resize(static_cast<size_t>(size / 2 - 1));
  text = std::move(buffer);
  return true;
}

// Leaves the object's own open key alone. All access is requested even for an existing key, so a
// caller without those rights gets false.
bool TRegistry::CreateKeyAndClose(HKEY root, const std::u16string& path) {
  TRegApiGate* gate = GetRegApiGate();
  HKEY created = nullptr;
  if (!gate->CreateKey(root, path.c_str(), KEY_ALL_ACCESS, created)) return false;
  gate->CloseKey(created);
  return true;
}

// The key must have been opened with kRegAccessWrite or kRegAccessAll, or the system refuses the
// write. data stays a const void* so that the call resolves to the SetValue overload that
// TRegApiGate9x overrides.
bool TRegistry::WriteValue(const std::u16string& name, DWORD type, const void* data, DWORD size) {
  if (!open_) return false;
  return GetRegApiGate()->SetValue(key_, name.c_str(), type, data, size);
}

bool TRegistry::WriteString(const std::u16string& name, const std::u16string& text) {
  if (GetRegApiGate()->IsUnicode())
    return WriteValue(name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() * 2 + 2));
  std::string ansi = ToAnsi(text.c_str());
  return WriteValue(name, REG_SZ, ansi.c_str(), static_cast<DWORD>(ansi.size() + 1));
}

// Asks for the size only, so a value of any type counts, even one without data. Any failed query
// reads as absent.
bool TRegistry::ValueExists(const std::u16string& name) {
  if (!open_) return false;
  DWORD type = 0, size = 0;
  return GetRegApiGate()->QueryValue(key_, name.c_str(), type, nullptr, size);
}

}  // namespace winRegistryOld
}  // namespace cv
