/*
 * Checks the texts for keys and shortcuts and the shift states derived from input messages. The
 * text tests are tables of input and expected result. The shift state test also depends on the
 * keyboard state of the thread, which HeldKeys changes for the length of a scope.
 */
#include "platform/win/cvInputTypes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "winport/user32/user32_input.h"

namespace cv {
namespace {

// Sets the keys down for the scope and puts the previous key state back.
class HeldKeys {
 public:
  // The high bit of a key's byte means that it is down. The bits are added to a copy of the
  // current state, so keys not listed stay as they were, and an empty list changes nothing.
  HeldKeys(std::initializer_list<int> keys) {
    GetKeyboardState(saved_.data());
    std::array<BYTE, 256> state = saved_;
    for (int key : keys) state[static_cast<size_t>(key)] |= 0x80;
    SetKeyboardState(state.data());
  }
  ~HeldKeys() { SetKeyboardState(saved_.data()); }

 private:
  std::array<BYTE, 256> saved_{};
};

TEST(cvInputTypes, KeyNamesAndShortTexts) {
  // A code without a name becomes # and its hexadecimal value with at least two digits, so 10
  // gives #0A. 0x10021 loses its upper bits and becomes 0x21, which is 33, PgUp.
  struct Case {
    uint32_t code;
    bool preferShort;
    const char16_t* name;
  } cases[] = {
      {33, true, u"PgUp"},       {33, false, u"PageUp"},    {65, true, u"A"},         {48, false, u"0"},
      {3, false, u"Break"},      {8, false, u"BackSpace"},  {8, true, u"BkSpc"},      {13, true, u"Enter"},
      {21, false, u"Hangul"},    {25, false, u"Kanji"},     {27, true, u"Esc"},       {91, false, u"LWin"},
      {96, false, u"Numpad0"},   {105, true, u"Num9"},      {112, false, u"F1"},      {135, false, u"F24"},
      {144, true, u"Num"},       {145, false, u"ScrollLock"}, {191, false, u"QuestionMark"},
      {191, true, u"Question"},  {220, false, u"BackSlash"}, {222, false, u"Quotes"},
      {255, false, u"#FF"},      {0, true, u"#00"},         {0x1234, false, u"#1234"}, {10, true, u"#0A"},
      // Only the low 16 bits count.
      {0x10021, true, u"PgUp"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeyName(c.code, c.preferShort), c.name) << c.code << " " << c.preferShort;
}

TEST(cvInputTypes, ShortcutTextsListTheModifiersInTheirOrder) {
  // The order is Cmd, Shift, Alt, Ctrl, however the flags were combined, and the key takes its
  // short name. Without a key the text is empty, even if modifiers are set.
  struct Case {
    TShortCut shortcut;
    const char16_t* text;
  } cases[] = {
      {{VK_F5, ssCtrl | ssShift}, u"Shift+Ctrl+F5"},
      {{'A', ssCmd}, u"Cmd+A"},
      {{VK_DELETE, ssCtrl | ssAlt | ssShift | ssCmd}, u"Cmd+Shift+Alt+Ctrl+Del"},
      {{VK_PRIOR, 0}, u"PgUp"},
      // Mouse buttons are no part of the text.
      {{'S', ssCtrl | ssLeft}, u"Ctrl+S"},
      {{0, ssCtrl}, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortcutText(c.shortcut), c.text);
  EXPECT_EQ(KeyModifiers(ssCtrl | ssLeft | ssMiddle | ssCmd), ssCtrl | ssCmd);
}

TEST(cvInputTypes, ShiftStatesFollowTheMessageFlagsAndTheKeyState) {
  {
    HeldKeys none({});
    EXPECT_EQ(ShiftStateFromMouseFlags(MK_LBUTTON | MK_SHIFT), ssLeft | ssShift);
    EXPECT_EQ(ShiftStateFromMouseFlags(MK_RBUTTON | MK_MBUTTON | MK_CONTROL), ssRight | ssMiddle | ssCtrl);
    // Alt comes from bit 29 of a key message, not from the key state.
    EXPECT_EQ(ShiftStateFromKeyData(LPARAM(1) << 29), ssAlt);
    EXPECT_EQ(ShiftStateFromKeyData(0), 0u);
  }
  {
    HeldKeys held({VK_RWIN, VK_MENU, VK_SHIFT, VK_CONTROL});
    // A mouse message takes Shift and Ctrl from its flags only.
    EXPECT_EQ(ShiftStateFromMouseFlags(0), ssCmd | ssAlt);
    // Alt is held here as well but missing from the result, because bit 29 of the key data is
    // clear.
    EXPECT_EQ(ShiftStateFromKeyData(0), ssCmd | ssShift | ssCtrl);
  }
  // GetKeyState is negative while a key is down, so this shows that the end of the scope released
  // Shift again.
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
}

}  // namespace
}  // namespace cv
