/*
 * Serves resources embedded in the program through the Windows resource calls.
 * RegisterEmbeddedResources adds the entries of a table to one shared list under its lock;
 * FindResourceW searches that list and hands out the address of the entry itself as the HRSRC,
 * from which LoadResource and SizeofResource read. Only pointers are stored, so a registered table
 * must outlive every lookup and handle. LoadResource already gives the address of the data, which
 * is why LockResource returns its argument unchanged.
 */
#include "winport/internal/resources.h"

#include <mutex>
#include <string>
#include <vector>

#include "winport/internal/paths.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_resources.h"

namespace winport {

namespace {

struct ResourceTables {
  std::mutex lock;
  std::vector<const EmbeddedResource*> entries;
};

ResourceTables& Tables() {
  // Made on first use and never destroyed, so static initializers can register tables and code
  // that runs during exit can still look them up.
  static ResourceTables* tables = new ResourceTables;
  return *tables;
}

bool IsExecutable(HMODULE module) { return !module || module == GetModuleHandleW(nullptr); }

const EmbeddedResource* Entry(HRSRC resource) { return reinterpret_cast<const EmbeddedResource*>(resource); }

}  // namespace

void RegisterEmbeddedResources(const EmbeddedResource* table, size_t count) {
  auto& t = Tables();
  std::lock_guard<std::mutex> guard(t.lock);
  for (size_t i = 0; i < count; ++i) t.entries.push_back(&table[i]);
}

}  // namespace winport

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (!winport::IsExecutable(module)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  if (type != RT_RCDATA) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  // This must come before WideLength, as an integer name is a number in pointer form and cannot be
  // read as text.
  if (!name || IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::string key = winport::ToUtf8(std::u16string_view(name, winport::WideLength(name)));
  auto& t = winport::Tables();
  std::lock_guard<std::mutex> guard(t.lock);
  // When names are equal but for ASCII case, the entry registered first wins.
  for (const winport::EmbeddedResource* e : t.entries)
    if (winport::SameTextIgnoringAsciiCase(e->name, key))
      return reinterpret_cast<HRSRC>(const_cast<winport::EmbeddedResource*>(e));
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  if (!winport::IsExecutable(module) || !resource) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return const_cast<unsigned char*>(winport::Entry(resource)->data);
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  if (!winport::IsExecutable(module) || !resource) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return static_cast<DWORD>(winport::Entry(resource)->size);
}

LPVOID LockResource(HGLOBAL data) { return data; }
