#include "winport/internal/x11_shared_image.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace winport::video {

namespace {

// Set by the handler that watches the attach: a server that cannot reach
// the segment (another machine, another namespace) refuses it.
bool attachFailed = false;

int NoteAttachError(Display*, XErrorEvent*) {
  attachFailed = true;
  return 0;
}

// The buffer's layout: bytes B, G, R, X of 32-bit pixels.
bool TakesBufferPixels(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
         image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

}  // namespace

struct SharedImage::Parts {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool attached = false;
};

std::unique_ptr<SharedImage> SharedImage::Make(SDL_Window* sdlWindow, int width, int height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdlWindow || !SDL_GetWindowWMInfo(sdlWindow, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  Display* sdlDisplay = info.info.x11.display;
  const Window window = info.info.x11.window;
  if (!sdlDisplay || !window || width <= 0 || height <= 0) return nullptr;
  // SDL's connection knows the window by now: its creation reached the
  // server before the other connection names it.
  XSync(sdlDisplay, False);
  std::unique_ptr<SharedImage> made(new SharedImage);
  made->parts_ = std::make_unique<Parts>();
  Parts& p = *made->parts_;
  p.segment.shmid = -1;
  p.segment.shmaddr = reinterpret_cast<char*>(-1);
  Display* display = XOpenDisplay(DisplayString(sdlDisplay));
  if (!display) return nullptr;
  p.display = display;
  p.window = window;
  if (!XShmQueryExtension(display)) return nullptr;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || !attributes.visual) return nullptr;
  p.image = XShmCreateImage(display, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr, &p.segment,
                            unsigned(width), unsigned(height));
  if (!p.image || !TakesBufferPixels(*p.image) || p.image->bytes_per_line != width * 4) return nullptr;
  p.segment.shmid = shmget(IPC_PRIVATE, size_t(p.image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
  if (p.segment.shmid < 0) return nullptr;
  p.segment.shmaddr = static_cast<char*>(shmat(p.segment.shmid, nullptr, 0));
  if (p.segment.shmaddr == reinterpret_cast<char*>(-1)) return nullptr;
  p.image->data = p.segment.shmaddr;
  p.segment.readOnly = True;
  attachFailed = false;
  XSync(display, False);
  auto previous = XSetErrorHandler(NoteAttachError);
  const bool sent = XShmAttach(display, &p.segment) != 0;
  XSync(display, False);
  XSetErrorHandler(previous);
  if (!sent || attachFailed) return nullptr;
  p.attached = true;
  // The segment goes away by itself once both sides have let go of it.
  shmctl(p.segment.shmid, IPC_RMID, nullptr);
  p.segment.shmid = -1;
  p.gc = XCreateGC(display, window, 0, nullptr);
  if (!p.gc) return nullptr;
  made->width_ = width;
  made->height_ = height;
  made->pixels_ = reinterpret_cast<uint32_t*>(p.segment.shmaddr);
  return made;
}

SharedImage::~SharedImage() {
  if (!parts_) return;
  Parts& p = *parts_;
  if (p.attached) {
    XShmDetach(p.display, &p.segment);
    XSync(p.display, False);
  }
  if (p.gc) XFreeGC(p.display, p.gc);
  if (p.image) {
    // The pixels are the segment's, which XDestroyImage must not free.
    p.image->data = nullptr;
    XDestroyImage(p.image);
  }
  if (p.segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(p.segment.shmaddr);
  if (p.segment.shmid >= 0) shmctl(p.segment.shmid, IPC_RMID, nullptr);
  if (p.display) XCloseDisplay(p.display);
}

void SharedImage::Put(const RECT& rect) {
  const int left = rect.left < 0 ? 0 : int(rect.left), top = rect.top < 0 ? 0 : int(rect.top);
  const int right = rect.right > width_ ? width_ : int(rect.right);
  const int bottom = rect.bottom > height_ ? height_ : int(rect.bottom);
  if (left >= right || top >= bottom) return;
  Parts& p = *parts_;
  XShmPutImage(p.display, p.window, p.gc, p.image, left, top, left, top, unsigned(right - left),
               unsigned(bottom - top), False);
  XFlush(p.display);
  unread_ = true;
}

void SharedImage::Settle() {
  if (!unread_) return;
  // The answer to the sync comes after the server has copied the pixels.
  XSync(parts_->display, False);
  unread_ = false;
}

void SharedImage::SettleImage(void* data) { static_cast<SharedImage*>(data)->Settle(); }

}  // namespace winport::video
