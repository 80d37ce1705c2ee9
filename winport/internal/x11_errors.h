// Errors that the X server reports about one request of the window back
// end (a window that went away before a reply to it, a selection requestor
// that closed) are noted and passed over: Xlib's own handler would end the
// process for them.
#pragma once

namespace winport::video {

// Installs the handler once; a later call changes nothing.
void PassOverXRequestErrors();

}  // namespace winport::video
