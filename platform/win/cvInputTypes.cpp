/*
 * Turns window-message flags and live key state into shift-state bits, and virtual-key codes into
 * readable names and shortcut text. The names sit in a table that is filled on the first table
 * lookup and only read afterwards. ShortcutText takes the modifiers from a fixed list and the key
 * from KeyName, which tries the table and falls back to a hexadecimal code. The two shift-state
 * functions keep nothing between calls: they combine their argument with what GetKeyState reports.
 */
#include "platform/win/cvInputTypes.h"

#include <array>
#include <mutex>

#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxStringUtils.h"
#include "winport/user32/user32_input.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvInputTypes";
constexpr int kBadKeyCodeLine = 1;
constexpr int kKeyCount = 256;
constexpr uint32_t kAltContextBit = 1u << 29;
constexpr TShiftState kKeyboardModifiers = ssCmd | ssShift | ssAlt | ssCtrl;
constexpr int32_t kMinHexDigits = 2;
constexpr char16_t kJoiner = u'+';

// GetKeyState sets the high bit of a signed 16-bit result while the key is down, so a pressed key
// reads as negative; the toggle bit at the low end does not affect the sign.
bool Down(int virtualKey) { return GetKeyState(virtualKey) < 0; }

bool WindowsKeyDown() { return Down(VK_LWIN) || Down(VK_RWIN); }

// The raw name with its first letter kept and the rest in lower case, the
// letter after the first "_" kept in upper case and the "_" dropped.
std::u16string StoredName(const std::u16string& raw) {
  if (raw.empty()) return raw;
  std::u16string name(1, raw[0]);
  const size_t underscore = raw.find(u'_', 1);
  for (size_t i = 1; i < raw.size(); ++i) {
    if (i == underscore) continue;
    const std::u16string one(1, raw[i]);
    // "PAGE_UP" becomes "PageUp" and "L_WIN" becomes "LWin". Without an underscore, npos + 1 wraps
    // to 0, which i never equals as it starts at 1, so "TAB" simply becomes "Tab".
    name += i == underscore + 1 ? one : LowerCaseW(one);
  }
  return name;
}

class TKeyTable {
 public:
  TKeyTable() {
    Add(3, u"BREAK");
    Add(8, u"BACK_SPACE", u"BkSpc");
    Add(9, u"TAB");
    Add(12, u"CLEAR");
    Add(13, u"ENTER");
    Add(16, u"SHIFT");
    Add(17, u"CONTROL", u"Ctrl");
    Add(18, u"MENU", u"Alt");
    Add(19, u"PAUSE");
    Add(20, u"CAPS_LOCK", u"Caps");
    Add(21, u"KANA");
    // A code added twice keeps the later name: 21 ends as "Hangul" and 25 as "Kanji". Reordering
    // these lines changes what is shown.
    Add(21, u"HANGUL");
    Add(23, u"JUNJA");
    Add(24, u"FINAL");
    Add(25, u"HANJA");
    Add(25, u"KANJI");
    Add(27, u"ESCAPE", u"Esc");
    Add(28, u"CONVERT");
    Add(29, u"NONCONVERT");
    Add(30, u"ACCEPT");
    Add(31, u"MODECHANGE");
    Add(32, u"SPACE");
    Add(33, u"PAGE_UP", u"PgUp");
    Add(34, u"PAGE_DOWN", u"PgDn");
    Add(35, u"END");
    Add(36, u"HOME");
    Add(37, u"LEFT");
    Add(38, u"UP");
    Add(39, u"RIGHT");
    Add(40, u"DOWN");
    Add(41, u"SELECT");
    Add(42, u"PRINT");
    Add(43, u"EXECUTE");
    Add(44, u"SNAPSHOT", u"PrnScr");
    Add(45, u"INSERT", u"Ins");
    Add(46, u"DELETE", u"Del");
    Add(47, u"HELP");
    for (int digit = 0; digit <= 9; ++digit) Add(48 + digit, std::u16string(1, static_cast<char16_t>(u'0' + digit)));
    for (int letter = 0; letter < 26; ++letter)
      Add(65 + letter, std::u16string(1, static_cast<char16_t>(u'A' + letter)));
    Add(91, u"L_WIN");
    Add(92, u"R_WIN");
    Add(93, u"APPS", u"Mnu");
    for (int n = 0; n <= 9; ++n) {
      const std::u16string digit(1, static_cast<char16_t>(u'0' + n));
      Add(96 + n, u"NUMPAD" + digit, u"Num" + digit);
    }
    Add(106, u"MULTIPLY", u"Mul");
    Add(107, u"ADD");
    Add(108, u"SEPARATOR");
    Add(109, u"SUBTRACT", u"Sub");
    Add(110, u"DECIMAL");
    Add(111, u"DIVIDE", u"Div");
    // F1 is 112 and F24 is 135.
    for (int n = 1; n <= 24; ++n) Add(111 + n, u"F" + IntToDecStr(n));
    Add(144, u"NUM_LOCK", u"Num");
    Add(145, u"SCROLL_LOCK", u"Scroll");
    Add(186, u"SEMICOLON");
    Add(187, u"PLUS");
    Add(188, u"COMMA");
    Add(189, u"MINUS");
    Add(190, u"PERIOD");
    Add(191, u"QUESTION_MARK", u"Question");
    Add(192, u"TILDE");
    Add(219, u"LEFT_BRACKET");
    Add(220, u"BACK_SLASH");
    Add(221, u"RIGHT_BRACKET");
    Add(222, u"QUOTES");
  }

  const TKeyInfo& operator[](uint8_t code) const { return keys_[code]; }

 private:
  void Add(int code, const std::u16string& raw, const std::u16string& shortText = {}) {
    // Code 0 is refused because it stands for no key.
    if (code <= 0 || code >= kKeyCount) AssertFailure(u"", kUnit, kBadKeyCodeLine);
    TKeyInfo& key = keys_[static_cast<size_t>(code)];
    key.Name = StoredName(raw);
    if (!shortText.empty()) key.ShortText = shortText;
  }

  std::array<TKeyInfo, kKeyCount> keys_;
};

const TKeyTable& Table() {
  static const TKeyTable table;
  return table;
}

}  // namespace

TShiftState KeyModifiers(TShiftState shift) { return shift & kKeyboardModifiers; }

TShiftState ShiftStateFromMouseFlags(WPARAM flags) {
  TShiftState shift = 0;
  // The mouse flags have no bit for the Windows keys or Alt, so these two come from the live key
  // state.
  if (WindowsKeyDown()) shift |= ssCmd;
  if (flags & MK_SHIFT) shift |= ssShift;
  if (flags & MK_CONTROL) shift |= ssCtrl;
  if (flags & MK_LBUTTON) shift |= ssLeft;
  if (flags & MK_RBUTTON) shift |= ssRight;
  if (flags & MK_MBUTTON) shift |= ssMiddle;
  if (Down(VK_MENU)) shift |= ssAlt;
  return shift;
}

TShiftState ShiftStateFromKeyData(LPARAM keyData) {
  TShiftState shift = 0;
  if (WindowsKeyDown()) shift |= ssCmd;
  if (Down(VK_SHIFT)) shift |= ssShift;
  if (static_cast<uint64_t>(keyData) & kAltContextBit) shift |= ssAlt;
  if (Down(VK_CONTROL)) shift |= ssCtrl;
  return shift;
}

const TKeyInfo& KeyInfo(uint8_t code) { return Table()[code]; }

std::u16string KeyName(uint32_t code, bool preferShort) {
  const uint32_t key = code & 0xFFFF;
  // Code 0 and codes from 256 up have no entry and go to the hexadecimal form: 0 gives "#00" and
  // 0x100 gives "#100". The range test must precede the cast to 8 bits, or 0x141 would be named
  // "A".
  if (key >= 1 && key < kKeyCount) {
    const TKeyInfo& info = KeyInfo(static_cast<uint8_t>(key));
    if (preferShort && !info.ShortText.empty()) return info.ShortText;
    if (!info.Name.empty()) return info.Name;
  }
  return u"#" + IntToHexDigits(key, kMinHexDigits);
}

std::u16string ShortcutText(const TShortCut& shortcut) {
  if (shortcut.Key == 0) return {};
  std::u16string text;
  const struct {
    TShiftState bit;
    const char16_t* name;
  } modifiers[] = {{ssCmd, u"Cmd"}, {ssShift, u"Shift"}, {ssAlt, u"Alt"}, {ssCtrl, u"Ctrl"}};
  // The array order fixes the order of the text: Ctrl and Shift with key 83 give "Shift+Ctrl+S".
  // Mouse-button bits in the shift state are ignored.
  for (const auto& m : modifiers)
    if (shortcut.Shift & m.bit) {
      text += m.name;
      text += kJoiner;
    }
  return text + KeyName(shortcut.Key, true);
}

}  // namespace cv
