// The shared vocabulary of keyboard and mouse input: the shift state that
// every key and mouse event carries and how it follows from the flags of
// window messages, the names of virtual keys, and the text of a keyboard
// shortcut such as Shift+Ctrl+S.
#pragma once

#include <cstdint>
#include <string>

#include "winport/wintypes.h"

namespace cv {

// Shift-state bits; the low four are the keyboard modifiers.
using TShiftState = uint32_t;
constexpr TShiftState ssCmd = 1;
constexpr TShiftState ssShift = 2;
constexpr TShiftState ssAlt = 4;
constexpr TShiftState ssCtrl = 8;
constexpr TShiftState ssLeft = 16;
constexpr TShiftState ssRight = 32;
constexpr TShiftState ssMiddle = 64;

// One entry of the key-name table: the key's name and its short text
// (empty when it has none). The chain links index names; nothing reads them.
struct TKeyInfo {
  std::u16string Name;
  std::u16string ShortText;
  uint8_t NextLink = 0;
  uint8_t PrevLink = 0;
};

// A key with its modifiers; a key code of 0 is no shortcut.
struct TShortCut {
  uint16_t Key = 0;
  TShiftState Shift = 0;
};

TShiftState KeyModifiers(TShiftState shift);
// From the MK_ flags of a mouse message's wParam and the live key state.
TShiftState ShiftStateFromMouseFlags(WPARAM flags);
// From a key message's lParam (bit 29, the Alt context) and the live key
// state.
TShiftState ShiftStateFromKeyData(LPARAM keyData);
// The key's short text when preferShort and it has one, else its name; a
// key without either is "#" and its code in hexadecimal, at least two digits.
// Only the low 16 bits of code count.
std::u16string KeyName(uint32_t code, bool preferShort);
// "Cmd", "Shift", "Alt", "Ctrl" for the modifiers present, then the key's
// short name, joined by "+"; empty without a key.
std::u16string ShortcutText(const TShortCut& shortcut);

// The table of 256 entries by virtual-key code, built on first use.
const TKeyInfo& KeyInfo(uint8_t code);

}  // namespace cv
