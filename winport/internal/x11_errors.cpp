#include "winport/internal/x11_errors.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

namespace winport::video {

namespace {

std::atomic<bool> installed{false};

int NoteRequestError(Display*, XErrorEvent* error) {
  // One line, as Xlib writes it, but the program goes on: such an error
  // concerns one request, never the connection.
  std::fprintf(stderr, "X error %u of request %u.%u passed over\n", unsigned(error->error_code),
               unsigned(error->request_code), unsigned(error->minor_code));
  return 0;
}

}  // namespace

void PassOverXRequestErrors() {
  if (installed.exchange(true)) return;
  XSetErrorHandler(NoteRequestError);
}

}  // namespace winport::video
