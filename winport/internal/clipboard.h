// Inside the platform layer only: the video back end tells the clipboard
// that the desktop's clipboard changed (video thread).
#pragma once

namespace winport {

void DesktopClipboardChanged();

}  // namespace winport
