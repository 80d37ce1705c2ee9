/*
 * Implements menus as trees of items behind handles, the menu bar assigned to each window, and a
 * modal loop that tracks popup menus. TrackPopupMenuEx puts a Tracking on its stack and opens one
 * Level, with its own window, for each menu shown; it reads messages until a command is chosen or
 * the levels are closed. Key and mouse handlers both end in Choose, which opens a submenu or
 * records the command. Painting goes the other way: PopupProc finds the level by its window
 * through the global pointer to the running Tracking.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winport/gdi32/gdi32_fonts.h"
#include "winport/gdi32/gdi32_text.h"
#include "winport/internal/gdi_objects.h"
#include "winport/internal/handles.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_errors.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_menus.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_sysparams.h"
#include "winport/user32/user32_windows.h"

namespace {

constexpr const char16_t* kPopupClass = u"#32768";
constexpr int kRowHeight = 20;
constexpr int kSeparatorHeight = 8;
constexpr int kTextIndent = 24;
constexpr int kArrowWidth = 20;
constexpr int kMinWidth = 60;
constexpr int kSubmenuOverlap = 2;
constexpr DWORD kPopupStyle = WS_POPUP;
constexpr DWORD kPopupExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
constexpr int kShowNoActivate = 4;
constexpr COLORREF kHighlight = RGB(0, 120, 215);
constexpr COLORREF kHighlightText = RGB(255, 255, 255);
constexpr COLORREF kGrayText = RGB(109, 109, 109);
constexpr COLORREF kMenuText = RGB(0, 0, 0);
constexpr int kColorBtnFace = 15;
// Nesting deeper than this is a menu that contains itself.
constexpr size_t kMaxLevels = 32;

struct MenuItem {
  UINT type = MFT_STRING;
  UINT state = 0;
  UINT id = 0;
  HMENU submenu = nullptr;
  ULONG_PTR data = 0;
  std::u16string text;
  HBITMAP bitmap = nullptr;
};

class Menu : public winport::KernelObject {
 public:
  bool popup = false;
  std::vector<MenuItem> items;
};

// Guards the map of menu bars. The items inside a Menu are not covered by it.
std::mutex barLock;
std::map<HWND, HMENU> bars;

std::shared_ptr<Menu> Find(HMENU menu) { return winport::LookupHandleAs<Menu>(menu); }

HMENU NewMenu(bool popup) {
  auto menu = std::make_shared<Menu>();
  menu->popup = popup;
  return static_cast<HMENU>(winport::RegisterHandle(menu));
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The item at a position, or by command in the menu or its submenus.
MenuItem* Locate(Menu& menu, UINT item, BOOL byPosition, Menu** owner, size_t* index, size_t depth = 0) {
  if (byPosition) {
    if (item >= menu.items.size()) return nullptr;
    if (owner) *owner = &menu;
    if (index) *index = item;
    return &menu.items[item];
  }
  for (size_t i = 0; i < menu.items.size(); ++i) {
    MenuItem& it = menu.items[i];
    if (!it.submenu && it.id == item) {
      if (owner) *owner = &menu;
      if (index) *index = i;
      return &it;
    }
  }
  // Stops the search in a menu that contains itself, which would otherwise recurse without end.
  if (depth >= kMaxLevels) return nullptr;
  for (MenuItem& it : menu.items)
    if (it.submenu)
      if (auto sub = Find(it.submenu))
        if (MenuItem* found = Locate(*sub, item, FALSE, owner, index, depth + 1)) return found;
  for (size_t i = 0; i < menu.items.size(); ++i)
    if (menu.items[i].id == item) {
      if (owner) *owner = &menu;
      if (index) *index = i;
      return &menu.items[i];
    }
  return nullptr;
}

// Copies only the fields named in the mask, so the rest of an existing item stays as it was. A
// null text pointer keeps the old text, and MIIM_TYPE sets type and text together, except that a
// separator takes no text.
void Apply(MenuItem& item, const MENUITEMINFOW& info) {
  if (info.fMask & MIIM_FTYPE) item.type = info.fType;
  if (info.fMask & MIIM_TYPE) {
    item.type = info.fType;
    if (!(info.fType & MFT_SEPARATOR) && info.dwTypeData) item.text = info.dwTypeData;
  }
  if ((info.fMask & MIIM_STRING) && info.dwTypeData) item.text = info.dwTypeData;
  if (info.fMask & MIIM_STATE) item.state = info.fState;
  if (info.fMask & MIIM_ID) item.id = info.wID;
  if (info.fMask & MIIM_SUBMENU) item.submenu = info.hSubMenu;
  if (info.fMask & MIIM_DATA) item.data = info.dwItemData;
  if (info.fMask & MIIM_BITMAP) item.bitmap = info.hbmpItem;
}

void DestroyTree(HMENU menu, size_t depth) {
  auto m = Find(menu);
  if (!m) return;
  // The handle is removed before the submenus are visited, so a menu reached a second time through
  // a cycle is no longer found. The shared pointer keeps the items alive for the loop.
  winport::UnregisterHandle(menu);
  if (depth >= kMaxLevels) return;
  for (const MenuItem& it : m->items)
    if (it.submenu && it.submenu != menu) DestroyTree(it.submenu, depth + 1);
}

// One shown level of a tracked menu.
struct Level {
  HMENU menu = nullptr;
  // A copy taken when the level opens. It keeps the indexes of items and rows matching even if the
  // menu is changed while shown.
  std::vector<MenuItem> items;
  // One rectangle per item, relative to the popup window; the next field holds that window's place
  // on the screen.
  std::vector<RECT> rows;
  HWND window = nullptr;
  RECT screen{};
  // Index of the highlighted row, or -1 for none.
  int hot = -1;
};

struct Tracking {
  HWND owner = nullptr;
  UINT flags = 0;
  std::vector<Level> levels;
  bool done = false;
  UINT chosen = 0;
};

// Points at the Tracking on the stack of TrackPopupMenuEx while it runs and is null otherwise. It
// also marks that a popup is already open.
Tracking* active = nullptr;

bool Selectable(const MenuItem& item) { return !(item.type & MFT_SEPARATOR); }
// A grayed item is selectable but not enabled: it can be highlighted, yet choosing it does
// nothing.
bool Enabled(const MenuItem& item) { return Selectable(item) && (item.state & MFS_GRAYED) == 0; }

// The label as drawn: single ampersands are removed, a doubled one becomes one, and the text ends
// at the tab. "&Open\tCtrl+O" gives "Open", while ShortcutText returns "Ctrl+O".
std::u16string Visible(const std::u16string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) {
      out += text[++i];
      continue;
    }
    if (text[i] == u'\t') break;
    out += text[i];
  }
  return out;
}

std::u16string ShortcutText(const std::u16string& text) {
  size_t tab = text.find(u'\t');
  return tab == std::u16string::npos ? std::u16string() : text.substr(tab + 1);
}

SIZE TextSize(HDC dc, const std::u16string& text) {
  SIZE size{0, 0};
  if (!text.empty()) GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

// Stacks the rows from the top, then gives all of them the width of the widest. Item, separator,
// item occupy 0 to 20, 20 to 28 and 28 to 48. An empty menu still gets a window 60 wide and 1
// high.
void Layout(Level& level, HWND owner, POINT at) {
  HDC dc = CreateCompatibleDC(nullptr);
  int width = kMinWidth, y = 0;
  level.rows.clear();
  for (MenuItem& item : level.items) {
    int w = 0, h = kRowHeight;
    if (item.type & MFT_SEPARATOR) {
      h = kSeparatorHeight;
    } else if (item.type & MFT_OWNERDRAW) {
      MEASUREITEMSTRUCT measure{ODT_MENU, 0, item.id, 0, 0, item.data};
      // The owner fills in the size of its own item through this structure. The height is raised
      // to at least 1 so that the row can still be hit.
      SendMessageW(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
      w = static_cast<int>(measure.itemWidth) + kTextIndent;
      h = std::max<int>(1, static_cast<int>(measure.itemHeight));
    } else {
      SIZE text = TextSize(dc, Visible(item.text)), keys = TextSize(dc, ShortcutText(item.text));
      // A label of 40 and a shortcut of 30 need 24 + 40 + (20 + 30) + 20 = 134. The last part
      // leaves room for the submenu arrow.
      w = kTextIndent + text.cx + (keys.cx ? kArrowWidth + keys.cx : 0) + kArrowWidth;
    }
    // HBMMENU_CALLBACK is a special value and not a bitmap handle, so it must not be looked up.
    if (item.bitmap && item.bitmap != HBMMENU_CALLBACK)
      if (auto bitmap = winport::gdi::LookupAs<winport::gdi::Bitmap>(item.bitmap)) h = std::max(h, bitmap->height);
    width = std::max(width, w);
    level.rows.push_back(RECT{0, y, 0, y + h});
    y += h;
  }
  for (RECT& r : level.rows) r.right = width;
  DeleteDC(dc);
  level.screen = RECT{at.x, at.y, at.x + width, at.y + std::max(y, 1)};
}

// Draws the whole level into a memory bitmap and copies it over in one step, which avoids flicker.
void Paint(const Level& level, HWND owner, HDC target) {
  int width = level.screen.right - level.screen.left, height = level.screen.bottom - level.screen.top;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP buffer = CreateCompatibleBitmap(target, width, height);
  HGDIOBJ old = SelectObject(dc, buffer);
  HBRUSH face = CreateSolidBrush(GetSysColor(kColorBtnFace));
  HBRUSH hot = CreateSolidBrush(kHighlight);
  RECT all{0, 0, width, height};
  FillRect(dc, &all, face);
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < level.items.size(); ++i) {
    const MenuItem& item = level.items[i];
    RECT row = level.rows[i];
    bool selected = static_cast<int>(i) == level.hot && Selectable(item);
    if (item.type & MFT_SEPARATOR) {
      RECT line{row.left + 4, (row.top + row.bottom) / 2, row.right - 4, (row.top + row.bottom) / 2 + 1};
      HBRUSH gray = CreateSolidBrush(kGrayText);
      FillRect(dc, &line, gray);
      DeleteObject(gray);
      continue;
    }
    if (item.type & MFT_OWNERDRAW) {
      UINT state = (selected ? ODS_SELECTED : 0) | (Enabled(item) ? 0 : ODS_GRAYED);
      // For menus the window field of this structure carries the menu handle, hence the cast. The
      // owner draws the highlight itself, guided by the state flags.
      DRAWITEMSTRUCT draw{ODT_MENU, 0, item.id, ODA_DRAWENTIRE, state, reinterpret_cast<HWND>(level.menu), dc, row,
                          item.data};
      SendMessageW(owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
      continue;
    }
    if (selected) FillRect(dc, &row, hot);
    SetTextColor(dc, !Enabled(item) ? kGrayText : selected ? kHighlightText : kMenuText);
    if (item.state & MFS_CHECKED) {
      std::u16string mark = item.type & MFT_RADIOCHECK ? u"\u2022" : u"\u2713";
      ExtTextOutW(dc, row.left + 6, row.top + 2, 0, nullptr, mark.c_str(), 1, nullptr);
    }
    std::u16string text = Visible(item.text), keys = ShortcutText(item.text);
    ExtTextOutW(dc, row.left + kTextIndent, row.top + 2, 0, nullptr, text.c_str(), static_cast<UINT>(text.size()),
                nullptr);
    if (!keys.empty()) {
      SIZE size = TextSize(dc, keys);
      ExtTextOutW(dc, row.right - kArrowWidth - size.cx, row.top + 2, 0, nullptr, keys.c_str(),
                  static_cast<UINT>(keys.size()), nullptr);
    }
    if (item.submenu) ExtTextOutW(dc, row.right - kArrowWidth + 6, row.top + 2, 0, nullptr, u">", 1, nullptr);
  }
  BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  // The old bitmap must be selected back first, because a bitmap cannot be deleted while it is
  // selected into a device context.
  SelectObject(dc, old);
  DeleteObject(buffer);
  DeleteObject(face);
  DeleteObject(hot);
  DeleteDC(dc);
}

LRESULT PopupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT && active) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    for (const Level& level : active->levels)
      if (level.window == window) Paint(level, active->owner, dc);
    EndPaint(window, &paint);
    return 0;
  }
  // Claims the background as erased, since Paint fills the full area anyway.
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(window, message, wParam, lParam);
}

// Registers the window class on the first call only. A failure is remembered too, and later calls
// return false without another attempt.
bool RegisterPopupClass() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &PopupProc;
    wc.lpszClassName = kPopupClass;
    registered = RegisterClassW(&wc) != 0;
  });
  return registered;
}

bool OpenLevel(Tracking& t, HMENU menu, POINT at, int index) {
  if (t.levels.size() >= kMaxLevels) return false;
  // Sent before the items are copied, so the owner can fill or update the menu just before it
  // appears. The lookup comes after it because the handler may also destroy the menu.
  SendMessageW(t.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), static_cast<LPARAM>(index));
  auto m = Find(menu);
  if (!m) return false;
  Level level;
  level.menu = menu;
  level.items = m->items;
  Layout(level, t.owner, at);
  level.window = CreateWindowExW(kPopupExStyle, kPopupClass, u"", kPopupStyle, level.screen.left, level.screen.top,
                                 level.screen.right - level.screen.left, level.screen.bottom - level.screen.top,
                                 nullptr, nullptr, nullptr, nullptr);
  // The level must be in the list before its window is shown, since PopupProc finds what to paint
  // by searching the list.
  t.levels.push_back(std::move(level));
  if (HWND w = t.levels.back().window) ShowWindow(w, kShowNoActivate);
  return true;
}

void CloseTop(Tracking& t) {
  if (t.levels.empty()) return;
  if (t.levels.back().window) DestroyWindow(t.levels.back().window);
  t.levels.pop_back();
  // Closing the last level ends the tracking loop.
  if (t.levels.empty()) t.done = true;
}

void Redraw(const Level& level) {
  if (level.window) InvalidateRect(level.window, nullptr, FALSE);
}

// Acts on a row as if it was clicked. Deeper levels are closed first, so choosing another item
// replaces the open submenu. A row of -1, a separator or a grayed item changes nothing further.
void Choose(Tracking& t, size_t levelIndex, int index) {
  while (t.levels.size() > levelIndex + 1) CloseTop(t);
  Level& level = t.levels[levelIndex];
  if (index < 0 || index >= static_cast<int>(level.items.size())) return;
  const MenuItem& item = level.items[static_cast<size_t>(index)];
  if (!Enabled(item)) return;
  level.hot = index;
  Redraw(level);
  if (item.submenu) {
    RECT row = level.rows[static_cast<size_t>(index)];
    // Opening a level may move the whole list in memory, so level and item must not be used after
    // this call.
    OpenLevel(t, item.submenu, POINT{level.screen.right - kSubmenuOverlap, level.screen.top + row.top}, index);
    return;
  }
  t.chosen = item.id;
  t.done = true;
}

// Moves the highlight up or down past separators and wraps around at the ends. With three items
// and row 0, a step of -1 gives (0 - 1 + 3) % 3 = 2. With no highlight yet, it starts at the first
// or last item.
void MoveHot(Level& level, int step) {
  int n = static_cast<int>(level.items.size());
  if (n == 0) return;
  int i = level.hot;
  for (int tries = 0; tries < n; ++tries) {
    i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
    if (Selectable(level.items[static_cast<size_t>(i)])) break;
  }
  // After a full round without a selectable item, the highlight stays where it was.
  if (Selectable(level.items[static_cast<size_t>(i)])) level.hot = i;
  Redraw(level);
}

// The level and row under a screen point; false when none.
bool HitTest(const Tracking& t, POINT p, size_t& levelIndex, int& row) {
  // Searched from the deepest level up, because a submenu overlaps the edge of its parent and lies
  // on top of it.
  for (size_t l = t.levels.size(); l-- > 0;) {
    const Level& level = t.levels[l];
    if (p.x < level.screen.left || p.x >= level.screen.right || p.y < level.screen.top || p.y >= level.screen.bottom)
      continue;
    levelIndex = l;
    row = -1;
    for (size_t i = 0; i < level.rows.size(); ++i)
      if (p.y - level.screen.top >= level.rows[i].top && p.y - level.screen.top < level.rows[i].bottom)
        row = static_cast<int>(i);
    return true;
  }
  return false;
}

bool MnemonicMatches(const std::u16string& text, WPARAM key) {
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == u'&') {
      char16_t c = text[i + 1];
      // Letter key codes equal the uppercase characters, so "E&xit" matches the X key.
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      return c == key;
    }
  return false;
}

// Keys always act on the deepest open level. There must be at least one, which the loop in
// TrackPopupMenuEx checks before each message.
void HandleKey(Tracking& t, WPARAM key) {
  Level& top = t.levels.back();
  switch (key) {
    case VK_DOWN: MoveHot(top, 1); return;
    case VK_UP: MoveHot(top, -1); return;
    case VK_ESCAPE: CloseTop(t); return;
    case VK_LEFT:
      // The left arrow closes submenus only; Escape can close the first level as well and so end
      // the menu.
      if (t.levels.size() > 1) CloseTop(t);
      return;
    case VK_RIGHT:
      if (top.hot >= 0 && top.items[static_cast<size_t>(top.hot)].submenu) Choose(t, t.levels.size() - 1, top.hot);
      return;
    case VK_RETURN: Choose(t, t.levels.size() - 1, top.hot); return;
    default:
      for (size_t i = 0; i < top.items.size(); ++i)
        if (MnemonicMatches(top.items[i].text, key)) {
          Choose(t, t.levels.size() - 1, static_cast<int>(i));
          return;
        }
  }
}

}  // namespace

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU menu) {
  if (!Find(menu)) return Fail(ERROR_INVALID_HANDLE);
  DestroyTree(menu, 0);
  std::lock_guard<std::mutex> guard(barLock);
  // Windows that used this menu as their bar lose the entry, so the map keeps no dead handle for
  // it.
  for (auto it = bars.begin(); it != bars.end();) it = it->second == menu ? bars.erase(it) : std::next(it);
  return TRUE;
}

BOOL IsMenu(HMENU menu) { return Find(menu) ? TRUE : FALSE; }

int GetMenuItemCount(HMENU menu) {
  auto m = Find(menu);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  return static_cast<int>(m->items.size());
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  auto m = Find(menu);
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) return Fail(ERROR_INVALID_PARAMETER);
  // Appending is the default: it applies when the id is not in this menu, and a position past the
  // end is cut back to it. Submenus are not searched.
  size_t at = m->items.size();
  if (byPosition) {
    at = std::min<size_t>(item, m->items.size());
  } else {
    for (size_t i = 0; i < m->items.size(); ++i)
      if (m->items[i].id == item) at = i;
  }
  MenuItem added;
  Apply(added, *info);
  m->items.insert(m->items.begin() + static_cast<ptrdiff_t>(at), added);
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  auto m = Find(menu);
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) return Fail(ERROR_INVALID_PARAMETER);
  MenuItem* found = Locate(*m, item, byPosition, nullptr, nullptr);
  if (!found) return Fail(ERROR_MENU_ITEM_NOT_FOUND);
  Apply(*found, *info);
  return TRUE;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
  auto m = Find(menu);
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) return Fail(ERROR_INVALID_PARAMETER);
  MenuItem* found = Locate(*m, item, byPosition, nullptr, nullptr);
  if (!found) return Fail(ERROR_MENU_ITEM_NOT_FOUND);
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = found->type;
  if (info->fMask & MIIM_STATE) info->fState = found->state;
  if (info->fMask & MIIM_ID) info->wID = found->id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = found->submenu;
  if (info->fMask & MIIM_DATA) info->dwItemData = found->data;
  if (info->fMask & MIIM_BITMAP) info->hbmpItem = found->bitmap;
  if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
    // On input cch is the buffer size including the terminator; on output it is the full text
    // length. A text of 10 with cch 5 yields 4 characters and reports 10. A null buffer just asks
    // for the length.
    if (info->dwTypeData && info->cch > 0) {
      size_t n = std::min<size_t>(found->text.size(), info->cch - 1);
      std::memcpy(info->dwTypeData, found->text.data(), n * sizeof(char16_t));
      info->dwTypeData[n] = u'\0';
    }
    info->cch = static_cast<UINT>(found->text.size());
  }
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  auto m = Find(menu);
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  Menu* owner = nullptr;
  size_t index = 0;
  if (!Locate(*m, position, (flags & MF_BYPOSITION) != 0, &owner, &index)) return Fail(ERROR_MENU_ITEM_NOT_FOUND);
  // The submenu handle is read before the item is erased, then its whole tree is destroyed. The
  // owner may be a nested menu when the item was found by id.
  HMENU sub = owner->items[index].submenu;
  owner->items.erase(owner->items.begin() + static_cast<ptrdiff_t>(index));
  if (sub) DestroyTree(sub, 1);
  return TRUE;
}

BOOL SetMenu(HWND window, HMENU menu) {
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (menu && !Find(menu)) return Fail(ERROR_INVALID_MENU_HANDLE);
  std::lock_guard<std::mutex> guard(barLock);
  if (menu)
    bars[window] = menu;
  else
    bars.erase(window);
  return TRUE;
}

HMENU GetMenu(HWND window) {
  std::lock_guard<std::mutex> guard(barLock);
  auto it = bars.find(window);
  // A bar whose menu no longer exists is reported as none.
  return it == bars.end() || !Find(it->second) ? nullptr : it->second;
}

BOOL DrawMenuBar(HWND window) { return IsWindow(window) ? TRUE : Fail(ERROR_INVALID_WINDOW_HANDLE); }

// Runs its own message loop and returns only when the popup is finished. If the first level cannot
// be opened, the loop is skipped and the result is FALSE.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, TPMPARAMS*) {
  if (!Find(menu)) return Fail(ERROR_INVALID_MENU_HANDLE);
  if (!IsWindow(owner)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (active) return Fail(ERROR_POPUP_ALREADY_ACTIVE);
  if (!RegisterPopupClass()) return FALSE;
  Tracking t;
  t.owner = owner;
  t.flags = flags;
  active = &t;
  OpenLevel(t, menu, POINT{x, y}, 0);
  while (!t.done && !t.levels.empty()) {
    MSG msg;
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // The quit message was taken from the queue here, so it is posted again for the caller's own
      // loop to see.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    switch (msg.message) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: HandleKey(t, msg.wParam); break;
      case WM_KEYUP:
      case WM_SYSKEYUP:
      case WM_CHAR:
      // Swallowed, so that typing in the menu does not reach the window behind it.
      case WM_SYSCHAR: break;
      case WM_MOUSEMOVE: {
        size_t l;
        int row;
        // Hovering only moves the highlight; submenus open on a click or key. Outside all levels
        // the last highlight stays.
        if (HitTest(t, msg.pt, l, row) && row != t.levels[l].hot) {
          t.levels[l].hot = row;
          Redraw(t.levels[l]);
        }
        break;
      }
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN: {
        size_t l;
        int row;
        // Pressing outside the menu cancels it, and the click is not passed on. Inside, the choice
        // waits for the button to be released.
        if (!HitTest(t, msg.pt, l, row)) t.done = true;
        break;
      }
      case WM_LBUTTONUP:
      case WM_RBUTTONUP: {
        if (msg.message == WM_RBUTTONUP && !(flags & TPM_RIGHTBUTTON)) break;
        size_t l;
        int row;
        if (HitTest(t, msg.pt, l, row)) Choose(t, l, row);
        break;
      }
      default:
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        break;
    }
  }
  while (!t.levels.empty()) CloseTop(t);
  // Cleared only after all popup windows are destroyed, as their window procedure still reads it.
  active = nullptr;
  // With TPM_RETURNCMD the id is the return value and no WM_COMMAND is posted. In both cases 0
  // means that nothing was chosen, so an item with id 0 looks like a cancel.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(t.chosen);
  if (t.chosen) PostMessageW(owner, WM_COMMAND, t.chosen, 0);
  return t.chosen ? TRUE : FALSE;
}
