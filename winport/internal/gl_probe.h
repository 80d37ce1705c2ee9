// Inside the platform layer only: whether an OpenGL renderer for a window
// could draw on a graphics processor at all, told without making one.
#pragma once

struct SDL_Window;

namespace winport::video {

// On X11 a hardware OpenGL needs the server's direct rendering: DRI3 or
// DRI2 for Mesa's drivers, NV-GLX for NVIDIA's. A server with none of them
// (a virtual framebuffer, a remote display) leaves Mesa rasterising on the
// processor, and making a context only to learn that loads and starts the
// whole rasteriser, a quarter of a second before the first frame. False
// only when the answer is surely no; other window systems say true.
bool MayRenderOnGraphicsProcessor(SDL_Window* window);

}  // namespace winport::video
