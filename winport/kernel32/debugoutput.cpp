#include <unistd.h>

#include <string>

#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32_debug.h"

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  // One write per call keeps lines of concurrent callers whole.
  std::string line = winport::ToUtf8(std::u16string_view(text, winport::WideLength(text)));
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}
