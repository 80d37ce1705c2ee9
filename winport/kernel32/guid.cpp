/*
 * Fills a GUID with kernel random bytes, then stamps the version and variant bits over them.
 */
#include <sys/random.h>

#include <cerrno>

#include "winport/internal/posix_errors.h"
#include "winport/kernel32/kernel32.h"

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  auto* bytes = reinterpret_cast<unsigned char*>(guid);
  size_t have = 0;
  while (have < sizeof(GUID)) {
    // A short read advances the offset, so the next call asks only for the rest.
    ssize_t n = getrandom(bytes + have, sizeof(GUID) - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return HRESULT_FROM_WIN32(winport::SetLastErrorFromErrno(errno));
    }
    have += static_cast<size_t>(n);
  }
  // Version 4 (random) with the standard variant, as Windows makes them.
  guid->Data3 = static_cast<uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);
  // Keeps the low six bits: 0xFF becomes 0xBF.
  guid->Data4[0] = static_cast<uint8_t>((guid->Data4[0] & 0x3F) | 0x80);
  return S_OK;
}
