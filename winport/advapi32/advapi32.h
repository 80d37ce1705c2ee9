// The registry functions of "advapi32.dll" that the system calls.
//
// There is no registry on this platform, so the platform keeps its own: a
// tree of keys and values for each predefined root, held in memory and kept
// in the file "$XDG_CONFIG_HOME/cv-player/registry" (else
// "~/.config/cv-player/registry"). The folder is made private (0700) and the
// file is read and written only when it is a regular file of the user, never
// through a link; every change is written to a private temporary file that
// then replaces it. A file that cannot be read, or a damaged line, leaves the
// keys it would have held absent. Without a home folder the tree lives in
// memory only.
//
// Names of keys and values compare without regard to ASCII case; a sub-key
// path separates its keys with "\" and leading separators are ignored. Open
// keys remember the access they were opened with: a value cannot be set
// without KEY_SET_VALUE, a sub-key made without KEY_CREATE_SUB_KEY, values
// read without KEY_QUERY_VALUE nor keys listed without
// KEY_ENUMERATE_SUB_KEYS (ERROR_ACCESS_DENIED). Operations on a key that was
// deleted while open fail with ERROR_KEY_DELETED.
#pragma once

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/wintypes.h"

using HKEY = struct HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

// The predefined roots are the sign-extended 32-bit values, as on 64-bit
// Windows.
inline HKEY PredefinedKey(uint32_t value) {
  return reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(value)));
}
inline const HKEY HKEY_CLASSES_ROOT = PredefinedKey(0x80000000u);
inline const HKEY HKEY_CURRENT_USER = PredefinedKey(0x80000001u);
inline const HKEY HKEY_LOCAL_MACHINE = PredefinedKey(0x80000002u);
inline const HKEY HKEY_USERS = PredefinedKey(0x80000003u);
inline const HKEY HKEY_CURRENT_CONFIG = PredefinedKey(0x80000005u);

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
// The flag of RegSaveKeyExW for the standard hive format.
constexpr DWORD REG_STANDARD_FORMAT = 1;

constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_KEY_DELETED = 1018;

// A key name longer than 16383 characters (the longest name the callers'
// buffers take) or a value larger than 1 MiB is refused with
// ERROR_INVALID_PARAMETER.
constexpr DWORD kRegMaxKeyName = 16383;
constexpr DWORD kRegMaxValueSize = 1u << 20;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        SECURITY_ATTRIBUTES* security, PHKEY result, DWORD* disposition);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                        SECURITY_ATTRIBUTES* security, PHKEY result, DWORD* disposition);
// Only a key without sub-keys is deleted (else ERROR_ACCESS_DENIED).
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
// Closing a predefined root does nothing and succeeds.
LSTATUS RegCloseKey(HKEY key);
// nameLength: in, the buffer's characters with room for the NUL; out, the
// name's length without it. A buffer too short fails with ERROR_MORE_DATA
// and reports the length the name needs, without the NUL.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, LPWSTR keyClass,
                      DWORD* classLength, FILETIME* lastWrite);
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameLength, DWORD* reserved, LPSTR keyClass,
                      DWORD* classLength, FILETIME* lastWrite);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* nameLength, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
// Without data the size is answered; a data buffer that is too small fails
// with ERROR_MORE_DATA and the size the value needs. The ANSI form answers
// string values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) in the ANSI code page.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// Writes the key and everything below it to a new file in the platform's
// own text form (the file is made private, never over an existing file or
// link: ERROR_ALREADY_EXISTS).
LSTATUS RegSaveKeyW(HKEY key, LPCWSTR file, SECURITY_ATTRIBUTES* security);
LSTATUS RegSaveKeyExW(HKEY key, LPCWSTR file, SECURITY_ATTRIBUTES* security, DWORD flags);
