/*
 * Keeps one clipboard for the whole process, as global memory blocks by format, and mirrors its
 * text to and from the desktop's clipboard. A thread opens it, empties, fills or reads it, and
 * closes it; closing after a change pushes the text to the desktop and notifies the listeners.
 * Text copied in another program comes in the other way, through SyncFromDesktop. A single mutex
 * guards the state, and it is released before the desktop is called or messages are posted.
 */
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "winport/internal/clipboard.h"
#include "winport/internal/thread_id.h"
#include "winport/internal/video.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_clipboard.h"
#include "winport/user32/user32_messages.h"

namespace {

struct ClipboardState {
  std::mutex lock;
  bool open = false;
  // Means something only while open is true; closing leaves the old id in place.
  DWORD openThread = 0;
  HWND openWindow = nullptr;
  HWND owner = nullptr;
  // Set when the content changed during the current open period.
  bool changed = false;
  // The blocks belong to the clipboard once they are in here, and are freed when replaced or
  // emptied.
  std::map<UINT, HGLOBAL> data;
  // Goes up with each change of content, not once per open period: emptying and then setting one
  // format takes it from 1 to 3.
  DWORD sequence = 1;
  std::vector<HWND> listeners;
  // While set, OpenClipboard fails for each caller, even the thread that already has it open.
  bool heldElsewhere = false;
  bool refuseNext = false;
  // The desktop's text as last set or seen, so that only a change made
  // elsewhere replaces the content.
  bool desktopKnown = false;
  std::u16string desktopText;
};

ClipboardState& State() {
  static ClipboardState state;
  return state;
}

// The lock must be held by the caller, as the two fields are read together.
bool OpenHere(const ClipboardState& s) { return s.open && s.openThread == winport::CurrentThreadId(); }

// Handles that GetClipboardData gave out earlier are dead after this.
void FreeData(ClipboardState& s) {
  for (auto& entry : s.data) GlobalFree(entry.second);
  s.data.clear();
}

HGLOBAL TextBlock(const std::u16string& text) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, (text.size() + 1) * sizeof(char16_t));
  if (!block) return nullptr;
  if (auto* p = static_cast<char16_t*>(GlobalLock(block))) {
    std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
    GlobalUnlock(block);
  }
  return block;
}

// The text of a CF_UNICODETEXT block, up to its first NUL and never past
// the block's end.
std::u16string BlockText(HGLOBAL block) {
  SIZE_T size = GlobalSize(block);
  auto* p = static_cast<const char16_t*>(GlobalLock(block));
  if (!p) return {};
  // An odd last byte is left out: a block of 7 bytes is read as at most 3 units.
  size_t units = size / sizeof(char16_t), n = 0;
  while (n < units && p[n]) ++n;
  std::u16string text(p, n);
  GlobalUnlock(block);
  return text;
}

// Replaces the content by a text from elsewhere; the listeners to tell are
// returned.
std::vector<HWND> TakeOutsideText(ClipboardState& s, const std::u16string& text) {
  FreeData(s);
  if (HGLOBAL block = TextBlock(text)) s.data[CF_UNICODETEXT] = block;
  s.owner = nullptr;
  ++s.sequence;
  s.desktopKnown = true;
  s.desktopText = text;
  // A copy of the list, so that the caller can pass it to Tell after releasing the lock.
  return s.listeners;
}

void Tell(const std::vector<HWND>& listeners) {
  // A listener destroyed without being removed is skipped. The message is posted, not sent, so a
  // listener that opens the clipboard in answer does so later, outside this call.
  for (HWND window : listeners)
    if (IsWindow(window)) PostMessageW(window, WM_CLIPBOARDUPDATE, 0, 0);
}

// Takes in a text that another program copied to the desktop's clipboard
// since it was last seen. Video thread, clipboard lock not held.
void SyncFromDesktop() {
  std::u16string text;
  if (!winport::video::GetClipboardText(text)) return;
  ClipboardState& s = State();
  std::vector<HWND> tell;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // The content must not change under the thread that has it open. The text is not noted as
    // seen, so a later sync still takes it in.
    if (s.open) return;
    // Without this, text pushed by CloseClipboard would come back as an outside change and replace
    // the other formats.
    if (s.desktopKnown && text == s.desktopText) return;
    // At the first look an empty desktop is only noted, so content already set here is kept.
    if (!s.desktopKnown && text.empty()) {
      s.desktopKnown = true;
      return;
    }
    tell = TakeOutsideText(s, text);
  }
  Tell(tell);
}

}  // namespace

void winport::DesktopClipboardChanged() { SyncFromDesktop(); }

void winport::HoldClipboardElsewhere(bool held) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().heldElsewhere = held;
}

void winport::SetClipboardTextFromElsewhere(const std::u16string& text) {
  std::vector<HWND> tell;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    tell = TakeOutsideText(State(), text);
  }
  Tell(tell);
}

void winport::RefuseNextClipboardData() {
  std::lock_guard<std::mutex> guard(State().lock);
  State().refuseNext = true;
}

BOOL OpenClipboard(HWND owner) {
  // Has to come before the guard below, because SyncFromDesktop takes the same mutex. Other
  // threads see the content as of the last sync.
  if (winport::video::OnVideoThread()) SyncFromDesktop();
  ClipboardState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.heldElsewhere || (s.open && !OpenHere(s))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The opening thread may open again, and changes it made so far must still be announced.
  // Openings are not counted: a single CloseClipboard ends them.
  if (!s.open) s.changed = false;
  s.open = true;
  s.openThread = winport::CurrentThreadId();
  s.openWindow = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  ClipboardState& s = State();
  std::vector<HWND> tell;
  std::u16string text;
  bool pushText = false;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!OpenHere(s)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    s.open = false;
    s.openWindow = nullptr;
    if (s.changed) {
      auto it = s.data.find(CF_UNICODETEXT);
      // Copied while the lock is held, since another thread may open the clipboard and free the
      // block right after. Content without CF_UNICODETEXT gives an empty text, which is pushed as
      // well.
      text = it == s.data.end() ? std::u16string() : BlockText(it->second);
      pushText = true;
      tell = s.listeners;
      s.changed = false;
    }
  }
  // The text is remembered only if the desktop took it, so that the next sync knows it as this
  // program's own.
  if (pushText && winport::video::SetClipboardText(text)) {
    std::lock_guard<std::mutex> guard(s.lock);
    s.desktopKnown = true;
    s.desktopText = text;
  }
  Tell(tell);
  return TRUE;
}

BOOL EmptyClipboard() {
  ClipboardState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!OpenHere(s)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  FreeData(s);
  // Ownership goes to the window named when opening, which may be null; setting data alone does
  // not change the owner.
  s.owner = s.openWindow;
  ++s.sequence;
  s.changed = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE memory) {
  ClipboardState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!OpenHere(s) || s.refuseNext || !memory || GlobalSize(memory) == 0) {
    // The refusal works once and is used up by whichever call fails first, even one from a thread
    // that has not opened the clipboard.
    s.refuseNext = false;
    SetLastError(OpenHere(s) ? ERROR_INVALID_PARAMETER : ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  auto it = s.data.find(format);
  // Setting the same handle again for a format must not free it, as it is stored again just below.
  // On success the block is the clipboard's, and the caller must no longer free it.
  if (it != s.data.end() && it->second != memory) GlobalFree(it->second);
  s.data[format] = memory;
  ++s.sequence;
  s.changed = true;
  return memory;
}

HANDLE GetClipboardData(UINT format) {
  ClipboardState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!OpenHere(s)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  auto it = s.data.find(format);
  // The block stays the clipboard's: the caller reads it but doesn't free it. A missing format
  // gives null without setting an error.
  return it == s.data.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  ClipboardState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Works without opening the clipboard, and looks only at the content held here, without asking
  // the desktop.
  return s.data.count(format) ? TRUE : FALSE;
}

DWORD GetClipboardSequenceNumber() {
  ClipboardState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.sequence;
}

BOOL AddClipboardFormatListener(HWND window) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ClipboardState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Adding a window twice succeeds but keeps one entry, so it gets one message per change and one
  // removal is enough.
  for (HWND w : s.listeners)
    if (w == window) return TRUE;
  s.listeners.push_back(window);
  return TRUE;
}

BOOL RemoveClipboardFormatListener(HWND window) {
  ClipboardState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // The window is not checked for existence, so one that is already destroyed can still be taken
  // off the list.
  for (auto it = s.listeners.begin(); it != s.listeners.end(); ++it)
    if (*it == window) {
      s.listeners.erase(it);
      return TRUE;
    }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
