// Inside the platform layer only: the table of the data resources built
// into the program. The generated resource source of a program registers
// its table while the program starts.
#pragma once

#include <cstddef>

namespace winport {

struct EmbeddedResource {
  // Upper-case name: the file name before its first ".".
  const char* name;
  const unsigned char* data;
  size_t size;
};

void RegisterEmbeddedResources(const EmbeddedResource* table, size_t count);

}  // namespace winport
