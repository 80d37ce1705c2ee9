// The older registry class: the same reading as winRegistry2, plus making
// keys and writing values, through one process-wide gate that wraps either
// the Unicode or the ANSI registry functions. Nothing else in the system
// uses it.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "winport/advapi32/advapi32.h"

namespace cv {
namespace winRegistryOld {

// The Unicode gate.
class TRegApiGate : public TRefObject {
 public:
  virtual bool IsUnicode() { return true; }
  // nameLength: in the buffer's characters, out the name's.
  virtual bool EnumKeyRaw(HKEY key, DWORD index, char16_t* name, DWORD& nameLength);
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
};

// The ANSI gate: names go to the …A functions in the ANSI code page.
class TRegApiGate9x : public TRegApiGate {
 public:
  bool IsUnicode() override { return false; }
  bool EnumKeyRaw(HKEY key, DWORD index, char16_t* name, DWORD& nameLength) override;
  bool CreateKey(HKEY key, const char16_t* subKey, REGSAM access, HKEY& result) override;
  bool DeleteKey(HKEY key, const char16_t* subKey) override;
  bool OpenKey(HKEY key, const char16_t* subKey, REGSAM access, HKEY& result) override;
  bool EnumValue(HKEY key, DWORD index, char16_t* name, DWORD& nameLength, DWORD& type, DWORD& dataSize,
                 BYTE* data) override;
  bool DeleteValue(HKEY key, const char16_t* name) override;
  bool QueryValue(HKEY key, const char16_t* name, DWORD& type, BYTE* buffer, DWORD& size) override;
  bool SetValue(HKEY key, const char16_t* name, DWORD type, const void* data, DWORD size) override;
};

// The gate every TRegistry of this unit calls, made on first use (a
// TRegApiGate). SetRegApiGate takes over the caller's reference and
// releases the gate it replaces; nil goes back to the default.
TRegApiGate* GetRegApiGate();
void SetRegApiGate(TRegApiGate* gate);
// The unit's shutdown step: releases the gate.
void ReleaseRegApiGate();

class TRegistry : public TRefObject {
 public:
  void Dispose() override;

  bool OpenKey(HKEY root, const std::u16string& path, int32_t accessKind);
  void CloseKey();
  int64_t GetValueSize(const std::u16string& name);
  bool ReadString(const std::u16string& name, std::u16string& text);
  // Creates the key (or opens the existing one) with all access, and closes
  // it again.
  bool CreateKeyAndClose(HKEY root, const std::u16string& path);
  bool WriteValue(const std::u16string& name, DWORD type, const void* data, DWORD size);
  bool WriteString(const std::u16string& name, const std::u16string& text);
  bool ValueExists(const std::u16string& name);

  bool IsOpen() const { return open_; }

 private:
  HKEY key_;
  bool open_;
};

}  // namespace winRegistryOld
}  // namespace cv
