// SDL's keys as the key messages give them: every key that has a
// virtual-key code gets it, the input table's media and browser keys
// included, and an event's modifier state becomes its held modifiers.
#include <gtest/gtest.h>

#include "winport/internal/sdl_keys.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_testing.h"

namespace {

// A key as SDL reports it; the keycode of a key without a character is
// made from its scancode.
SDL_Keysym Key(SDL_Scancode scancode, SDL_Keycode sym = SDLK_UNKNOWN) {
  SDL_Keysym key{};
  key.scancode = scancode;
  key.sym = sym != SDLK_UNKNOWN ? sym : SDL_SCANCODE_TO_KEYCODE(scancode);
  return key;
}

TEST(SdlKeys, EveryKeyOfTheInputTableHasItsCode) {
  struct Case {
    SDL_Scancode scancode;
    int key;
    SDL_Keycode sym = SDLK_UNKNOWN;
  };
  const Case cases[] = {
      {SDL_SCANCODE_ESCAPE, 27},
      {SDL_SCANCODE_SPACE, 32, SDLK_SPACE},
      {SDL_SCANCODE_PAUSE, 19},
      {SDL_SCANCODE_P, 80, SDLK_p},
      {SDL_SCANCODE_AUDIOPLAY, 179},
      {SDL_SCANCODE_AUDIOSTOP, 178},
      {SDL_SCANCODE_LEFT, 37},
      {SDL_SCANCODE_PAGEUP, 33},
      {SDL_SCANCODE_AC_BACK, 166},
      {SDL_SCANCODE_AUDIOPREV, 177},
      {SDL_SCANCODE_UP, 38},
      {SDL_SCANCODE_RIGHT, 39},
      {SDL_SCANCODE_PAGEDOWN, 34},
      {SDL_SCANCODE_AC_FORWARD, 167},
      {SDL_SCANCODE_AUDIONEXT, 176},
      {SDL_SCANCODE_DOWN, 40},
      {SDL_SCANCODE_HOME, 36},
      {SDL_SCANCODE_END, 35},
      {SDL_SCANCODE_F1, 112},
      // Other keys, by their place; the keypad's digits are not the row's.
      {SDL_SCANCODE_F13, 124},
      {SDL_SCANCODE_F24, 135},
      {SDL_SCANCODE_KP_7, 103},
      {SDL_SCANCODE_KP_DIVIDE, 111},
      {SDL_SCANCODE_KP_ENTER, 13},
      {SDL_SCANCODE_PRINTSCREEN, 44},
      {SDL_SCANCODE_AUDIOMUTE, 173},
      {SDL_SCANCODE_VOLUMEUP, 175},
      {SDL_SCANCODE_SEMICOLON, 186},
      {SDL_SCANCODE_SLASH, 191},
      {SDL_SCANCODE_NONUSBACKSLASH, 226},
      {SDL_SCANCODE_RSHIFT, 16},
      {SDL_SCANCODE_RALT, 18},
      {SDL_SCANCODE_A, 'A', SDLK_a},
      {SDL_SCANCODE_0, '0', SDLK_0},
      // Keys without a code.
      {SDL_SCANCODE_EJECT, 0},
      {SDL_SCANCODE_UNKNOWN, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(winport::VirtualKeyOf(Key(c.scancode, c.sym)), c.key) << SDL_GetScancodeName(c.scancode);
}

// Letters follow the layout: the key where a French layout has its A gives A.
TEST(SdlKeys, LettersFollowTheLayout) { EXPECT_EQ(winport::VirtualKeyOf(Key(SDL_SCANCODE_Q, SDLK_a)), 'A'); }

TEST(SdlKeys, TheModifierStateGivesTheHeldModifiers) {
  struct Case {
    Uint16 mod;
    unsigned held;
  };
  const Case cases[] = {
      {KMOD_NONE, 0},
      {KMOD_LSHIFT, winport::kHeldShift},
      {KMOD_RCTRL | KMOD_LALT, winport::kHeldControl | winport::kHeldAlt},
      {KMOD_LGUI, winport::kHeldLeftWin},
      {KMOD_RGUI, winport::kHeldRightWin},
      // Lock keys are no modifiers of the table.
      {KMOD_NUM | KMOD_CAPS, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(winport::HeldModifiersOf(c.mod), c.held) << c.mod;
}

}  // namespace
