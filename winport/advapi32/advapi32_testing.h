// For tests: where the registry is kept.
#pragma once

#include <string>

namespace winport {

// Forgets every key and value and every open key, and keeps the tree from
// then on in the given file (read at once, when it exists and is safe to
// read), or only in memory when the path is empty. The default store is the
// file named in advapi32.h.
void UseRegistryStore(const std::string& file);
// The file the default store would use; empty without a home folder.
std::string DefaultRegistryStoreFile();

}  // namespace winport
