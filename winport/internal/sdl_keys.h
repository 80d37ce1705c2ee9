// Inside the platform layer only: SDL's keys and modifiers as the key
// messages give them, the virtual-key code of every key that has one and
// the held modifiers of the event.
#pragma once

#include <SDL2/SDL.h>

namespace winport {

// The virtual-key code of an SDL key; 0 for a key that has none. Letters
// and digits follow the keyboard layout, every other key its place.
int VirtualKeyOf(const SDL_Keysym& key);
// The KeyModifier bits of an SDL modifier state (an event's keysym.mod).
unsigned HeldModifiersOf(Uint16 mod);

}  // namespace winport
