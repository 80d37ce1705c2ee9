/*
 * Holds one state byte per virtual key, shared by the whole process, with a bit for "down" and a
 * bit for "toggled". Key events write it through SetKeyState, and messages that carry modifier
 * flags can bring the modifier keys in line through TakeHeldModifiers. The same flags are built by
 * HeldModifiersWith.
 */
#include <array>
#include <atomic>

#include "winport/internal/window_ops.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_testing.h"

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
  // The down bit moves to the sign bit of the result, so callers can test for a held key with a
  // negative value.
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

void winport::SetKeyState(int virtualKey, bool down) {
  if (virtualKey < 0 || virtualKey >= kKeyCount) return;
  auto& state = KeyStates()[static_cast<size_t>(virtualKey)];
  BYTE old = state.load();
  BYTE now = down ? static_cast<BYTE>(old | kDownBit) : static_cast<BYTE>(old & ~kDownBit);
  // The toggle flips only when the key goes from up to down, so auto-repeat does not disturb it.
  // From 0x00 a press gives 0x81, the release 0x01, and the next press 0x80.
  if (down && !(old & kDownBit)) now ^= kToggleBit;
  state.store(now);
}

namespace {

struct TModifierKey {
  unsigned bit;
  int key;
};

constexpr TModifierKey kModifierKeys[] = {
    {winport::kHeldShift, VK_SHIFT}, {winport::kHeldControl, VK_CONTROL}, {winport::kHeldAlt, VK_MENU},
    {winport::kHeldLeftWin, VK_LWIN}, {winport::kHeldRightWin, VK_RWIN},
};

}  // namespace

// For the key of the current event the given state counts, whatever the table says; the other
// modifiers are read from the table.
unsigned winport::HeldModifiersWith(int virtualKey, bool down) {
  unsigned held = 0;
  for (const auto& m : kModifierKeys)
    if (m.key == virtualKey ? down : GetKeyState(m.key) < 0) held |= m.bit;
  return held;
}

// Messages without the marker leave the table alone. Only the down bit is replaced, so toggle bits
// survive.
void winport::TakeHeldModifiers(const MSG& msg) {
  if (!(msg.lPrivate & kCarriesHeldModifiers)) return;
  for (const auto& m : kModifierKeys) {
    auto& state = KeyStates()[static_cast<size_t>(m.key)];
    const BYTE old = state.load();
    state.store((msg.lPrivate & m.bit) ? static_cast<BYTE>(old | kDownBit) : static_cast<BYTE>(old & ~kDownBit));
  }
}

// Returns 0 for a key that is not in the table.
int winport::ScanCodeOf(int virtualKey) {
  // The set 1 scan codes of the keys whose codes the system's code reads.
  struct Entry {
    int key;
    int scan;
  };
  static constexpr Entry kCodes[] = {
      {VK_ESCAPE, 0x01}, {VK_BACK, 0x0E},  {VK_TAB, 0x0F},    {VK_RETURN, 0x1C}, {VK_CONTROL, 0x1D},
      {VK_SHIFT, 0x2A},  {VK_MENU, 0x38},  {VK_SPACE, 0x39},  {VK_CAPITAL, 0x3A}, {VK_F1, 0x3B},
      {VK_HOME, 0x47},   {VK_UP, 0x48},    {VK_PRIOR, 0x49},  {VK_LEFT, 0x4B},   {VK_RIGHT, 0x4D},
      {VK_END, 0x4F},    {VK_DOWN, 0x50},  {VK_NEXT, 0x51},   {VK_INSERT, 0x52}, {VK_DELETE, 0x53},
  };
  for (const auto& e : kCodes)
    if (e.key == virtualKey) return e.scan;
  return 0;
}
