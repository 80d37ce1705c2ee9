/*
 * Keeps a composition form and font for each window that asked for an input context, in one
 * process-wide map guarded by a lock. ImmGetContext has to come first: it creates the entry that
 * the set and get calls look up, and they return FALSE without one. Setting a form with CFS_POINT
 * also passes its position and the font height to the video back end.
 */
#include "winport/imm32/imm32.h"

#include <map>
#include <mutex>

#include "winport/internal/video.h"

namespace {

struct Context {
  COMPOSITIONFORM form{};
  LOGFONTW font{};
  bool hasFont = false;
};

struct ImmState {
  std::mutex lock;
  // One context per window; the context handle is the window's.
  std::map<HWND, Context> contexts;
};

ImmState& State() {
  static ImmState state;
  return state;
}

HWND WindowOf(HIMC context) { return reinterpret_cast<HWND>(context); }

}  // namespace

HIMC ImmGetContext(HWND window) {
  if (!IsWindow(window)) return nullptr;
  std::lock_guard<std::mutex> guard(State().lock);
  // An existing entry is kept, so asking again does not reset its form or font.
  State().contexts.try_emplace(window);
  return reinterpret_cast<HIMC>(window);
}

BOOL ImmReleaseContext(HWND window, HIMC context) { return window && WindowOf(context) == window ? TRUE : FALSE; }

BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form) {
  if (!context || !form) return FALSE;
  int fontHeight = 0;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().contexts.find(WindowOf(context));
    if (it == State().contexts.end()) return FALSE;
    it->second.form = *form;
    // The sign of lfHeight is dropped, so -16 gives 16; without a font the height stays 0. It is
    // copied out here because the video call runs after the lock is released.
    if (it->second.hasFont) fontHeight = it->second.font.lfHeight < 0 ? -it->second.font.lfHeight : it->second.font.lfHeight;
  }
  if (form->dwStyle & CFS_POINT)
    winport::video::SetTextInputRect(WindowOf(context), form->ptCurrentPos.x, form->ptCurrentPos.y, fontHeight);
  return TRUE;
}

BOOL ImmGetCompositionWindow(HIMC context, COMPOSITIONFORM* form) {
  if (!context || !form) return FALSE;
  std::lock_guard<std::mutex> guard(State().lock);
  auto it = State().contexts.find(WindowOf(context));
  if (it == State().contexts.end()) return FALSE;
  *form = it->second.form;
  return TRUE;
}

BOOL ImmSetCompositionFontW(HIMC context, const LOGFONTW* font) {
  if (!context || !font) return FALSE;
  std::lock_guard<std::mutex> guard(State().lock);
  auto it = State().contexts.find(WindowOf(context));
  if (it == State().contexts.end()) return FALSE;
  // The new height reaches the video back end with the next ImmSetCompositionWindow that has
  // CFS_POINT.
  it->second.font = *font;
  it->second.hasFont = true;
  return TRUE;
}

BOOL ImmGetCompositionFontW(HIMC context, LOGFONTW* font) {
  if (!context || !font) return FALSE;
  std::lock_guard<std::mutex> guard(State().lock);
  auto it = State().contexts.find(WindowOf(context));
  if (it == State().contexts.end() || !it->second.hasFont) return FALSE;
  *font = it->second.font;
  return TRUE;
}
