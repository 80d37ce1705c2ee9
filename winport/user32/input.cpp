#include <array>
#include <atomic>

#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_input.h"

namespace {

constexpr int kKeyCount = 256;
constexpr BYTE kDownBit = 0x80;
constexpr BYTE kToggleBit = 0x01;
constexpr uint16_t kDownState = 0x8000;

std::array<std::atomic<BYTE>, kKeyCount>& KeyStates() {
  static std::array<std::atomic<BYTE>, kKeyCount> states{};
  return states;
}

}  // namespace

SHORT GetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey >= kKeyCount) return 0;
  const BYTE state = KeyStates()[static_cast<size_t>(virtualKey)].load();
  uint16_t answer = 0;
  if (state & kDownBit) answer |= kDownState;
  if (state & kToggleBit) answer |= 1;
  return static_cast<SHORT>(answer);
}

BOOL GetKeyboardState(BYTE* state) {
  if (!state) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (int i = 0; i < kKeyCount; ++i) state[i] = KeyStates()[static_cast<size_t>(i)].load();
  return TRUE;
}

BOOL SetKeyboardState(const BYTE* state) {
  if (!state) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (int i = 0; i < kKeyCount; ++i) KeyStates()[static_cast<size_t>(i)].store(state[i]);
  return TRUE;
}
