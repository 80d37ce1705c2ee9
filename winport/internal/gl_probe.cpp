/*
 * Answers by asking the window's X server for its extensions; every case it cannot examine counts
 * as yes.
 */
#include "winport/internal/gl_probe.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <initializer_list>

namespace winport::video {

bool MayRenderOnGraphicsProcessor(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo reads this version to know the struct's layout, so it must be set first.
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info)) return true;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return true;
  int opcode = 0, event = 0, error = 0;
  for (const char* extension : {"DRI3", "DRI2", "NV-GLX"})
    if (XQueryExtension(info.info.x11.display, extension, &opcode, &event, &error)) return true;
  return false;
#else
  return true;
#endif
}

}  // namespace winport::video
