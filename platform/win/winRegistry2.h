// Reading the registry: a TRegistry opens one key at a time and reads its
// strings; platform-neutral code makes one through the registry factory,
// and the icon service reads file-type and class icons with it. The
// wrappers answer true where the system answers ERROR_SUCCESS.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "winport/advapi32/advapi32.h"

namespace cv {

// Access kinds: an index into the table of access masks.
constexpr int32_t kRegAccessRead = 0;
constexpr int32_t kRegAccessWrite = 1;
constexpr int32_t kRegAccessAll = 2;
REGSAM RegAccessMask(int32_t kind);

namespace winRegistry2 {

class TRegistry : public TRefObject {
 public:
  void Dispose() override;
  virtual bool EnumKey(HKEY key, DWORD index, std::u16string& name);
  virtual bool CreateKey(HKEY key, const char16_t* subKey, REGSAM access, HKEY& result);
  virtual bool DeleteKey(HKEY key, const char16_t* subKey);
  virtual bool OpenKey(HKEY key, const char16_t* subKey, REGSAM access, HKEY& result);
  virtual bool CloseKey(HKEY key);
  virtual bool SaveKey(HKEY key, const char16_t* file);
  virtual bool EnumValue(HKEY key, DWORD index, char16_t* name, DWORD& nameLength, DWORD& type, DWORD& dataSize,
                         BYTE* data);
  virtual bool DeleteValue(HKEY key, const char16_t* name);
  virtual bool QueryValue(HKEY key, const char16_t* name, DWORD& type, BYTE* buffer, DWORD& size);
  virtual bool SetValue(HKEY key, const char16_t* name, DWORD type, const void* data, DWORD size);
  virtual bool SetValue(HKEY key, const char16_t* name, DWORD type, const BYTE* data, DWORD size);

  // Closes the current key first.
  bool OpenKey(HKEY root, const std::u16string& path, int32_t accessKind);
  void CloseKey();
  // -1 without an open key or when the value cannot be queried.
  int64_t GetValueSize(const std::u16string& name);
  // Fails (text unchanged) when the value cannot be sized.
  bool ReadString(const std::u16string& name, std::u16string& text);
  std::u16string ReadStringDef(const std::u16string& name, const std::u16string& defaultText);

  bool IsOpen() const { return open_; }
  HKEY CurrentKey() const { return key_; }

 private:
  HKEY key_;
  bool open_;
};

}  // namespace winRegistry2

// The factory hook through which platform-neutral code makes a registry;
// installed at start-up. The caller releases what it returns.
using TRegistryFactory = winRegistry2::TRegistry* (*)();
TRegistryFactory GetRegistryFactory();
void SetRegistryFactory(TRegistryFactory factory);
// The installed factory's registry, or nil without one.
winRegistry2::TRegistry* CreateRegistry();

// RegSaveKeyExW of "advapi32.dll" as looked up at start-up, or nil.
using TRegSaveKeyExW = LSTATUS (*)(HKEY key, LPCWSTR file, SECURITY_ATTRIBUTES* security, DWORD flags);
TRegSaveKeyExW GetRegSaveKeyExW();

}  // namespace cv
