/*
 * Keeps a process-wide table of custom cursors and turns cursor kinds into handles. A static
 * object installs the load and create hooks at start-up; both hooks append to the table and answer
 * 1000 plus the slot, which CursorHandle later maps back to a handle. System cursors bypass the
 * table and are fetched by id on request. One lock guards the slots, their count and the name
 * cache. The layered-window update and the dark title bar stand apart and share no state with the
 * cursors.
 */
#include "platform/win/winCursors.h"

#include <map>
#include <mutex>
#include <vector>

#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "imaging/FastDIB.h"
#include "platform/win/cvCursorHooks.h"
#include "platform/win/winVersion.h"
#include "platform/win/winDwmAPI.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_threads.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_placement.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"winCursors";
constexpr int32_t kFirstCapacity = 16;
constexpr char16_t kResourceMark = u'@';
// The system cursors of kinds 1..9.
constexpr WORD kKindCursors[] = {32644, 32645, 32513, 32649, 32515, 32643, 32642, 32646, 32514};
constexpr WORD kArrowCursor = 32512;
constexpr DWORD kDarkModeAttribute = 19;
constexpr uint32_t kDarkTitleMajor = 10;
constexpr uint32_t kDarkTitleBuild = 17763;
constexpr COLORREF kNoColorKey = 0x1FFFFFFF;

struct CustomCursor {
  HCURSOR handle;
  // True for cursors built from bitmaps, which FreeCursors must destroy; loaded ones stay false.
  bool owned;
};

// The custom cursors and the name cache; main thread only, as the forms are.
struct CursorTable {
  std::mutex lock;
  std::vector<CustomCursor> slots;
  // The slots in use. The vector is sized ahead, so its size is the capacity and not this number.
  int32_t count = 0;
  std::map<std::string, int32_t> names;
};

CursorTable& Table() {
  // Never deleted, so the table still exists when the static CursorUnit calls FreeCursors at exit.
  static auto* table = new CursorTable;
  return *table;
}

// The caller must hold table.lock. Capacity goes 16, 32, 64 and so on: the 17th cursor finds count
// 16 equal to the size and doubles it.
int32_t AddSlotLocked(CursorTable& table, HCURSOR cursor, bool owned) {
  if (table.count >= static_cast<int32_t>(table.slots.size())) {
    size_t capacity = table.slots.empty() ? kFirstCapacity : table.slots.size() * 2;
    CV_ASSERT(capacity > table.slots.size(), u"Cursor table cannot grow", kUnit);
    table.slots.resize(capacity);
  }
  int32_t slot = table.count++;
  table.slots[static_cast<size_t>(slot)] = {cursor, owned};
  return slot;
}

// The numeric id travels in the pointer argument. With LR_SHARED the system keeps the cursor, so
// it must not be destroyed here.
HCURSOR SystemCursor(WORD id) {
  return static_cast<HCURSOR>(LoadImageA(nullptr, reinterpret_cast<const char*>(static_cast<uintptr_t>(id)),
                                         IMAGE_CURSOR, 0, 0, LR_SHARED));
}

// Each coordinate is cut to 16 bits first, so a negative x cannot spill into y's half: (-5, 10)
// gives 0x000AFFFB.
LPARAM PackPoint(LONG x, LONG y) {
  return static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
}

// A 32-bit DIB of the bitmap, made when it is not one already.
TDibBitmap* ThirtyTwoBitDib(TBitmap* bitmap, bool* made) {
  *made = false;
  if (bitmap->ClassType() == &TDibBitmap::ClassInfo) {
    auto* dib = static_cast<TDibBitmap*>(bitmap);
    // Lent out as it is with made still false, so the caller must not free it.
    if (dib->DIB && dib->DIB->Depth() == 32) return dib;
  }
  TDibBitmap* copy = CreateDibBitmap(bitmap->Width, bitmap->Height, 32);
  if (!copy) return nullptr;
  copy->CopyFrom(bitmap);
  *made = true;
  return copy;
}

struct CursorUnit {
  CursorUnit() {
    SetLoadCursorHook(&LoadCursorByName);
    SetCreateCursorHook(&CreateCursorFromBitmap);
  }
  ~CursorUnit() {
    // The hooks go first, so that no cursor is added through them once the table is emptied.
    SetLoadCursorHook(nullptr);
    SetCreateCursorHook(nullptr);
    FreeCursors();
  }
};

// The priority runs this constructor ahead of globals that have none, so the hooks are in place
// for them.
__attribute__((init_priority(140))) CursorUnit cursorUnit;

}  // namespace

HCURSOR CursorHandle(int32_t kind) {
  if (kind == kCursorHidden) return nullptr;
  if (kind >= 1 && kind <= static_cast<int32_t>(std::size(kKindCursors)))
    return SystemCursor(kKindCursors[static_cast<size_t>(kind - 1)]);
  // Kind 1002 is slot 2. A slot at or past count, as after FreeCursors, falls through to the
  // arrow.
  if (kind >= kFirstCustomCursor) {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    int32_t slot = kind - kFirstCustomCursor;
    if (slot < table.count) return table.slots[static_cast<size_t>(slot)].handle;
  }
  return SystemCursor(kArrowCursor);
}

bool SetCursorKind(int32_t kind) {
  HCURSOR cursor = CursorHandle(kind);
  if (GetCursor() == cursor) return true;
  SetCursor(cursor);
  // SetCursor returns the previous cursor, so success is read back. This also works for the hidden
  // kind, whose handle is null.
  return GetCursor() == cursor;
}

void RefreshCursor() {
  POINT p;
  if (!GetCursorPos(&p)) return;
  HWND window = WindowFromPoint(p);
  if (!window || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) return;
  LRESULT hit = SendMessageW(window, WM_NCHITTEST, 0, PackPoint(p.x, p.y));
  // The low word carries the hit-test code; the high word, meant for a mouse message, stays 0.
  SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), static_cast<LPARAM>(hit & 0xFFFF));
}

int32_t LoadCursorByName(const std::u16string& name) {
  std::string key = Utf16ToUtf8(name);
  auto& table = Table();
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.names.find(key);
    if (it != table.names.end()) return it->second;
  }
  HCURSOR cursor;
  // "@HAND" loads the resource "HAND"; a lone "@" has no name after the mark and is taken as a
  // file name.
  if (name.size() > 1 && name[0] == kResourceMark) {
    std::u16string resource = name.substr(1);
    cursor = LoadCursorW(GetModuleHandleW(nullptr), resource.c_str());
  } else {
    cursor = static_cast<HCURSOR>(LoadImageW(nullptr, name.c_str(), IMAGE_CURSOR, 0, 0, LR_SHARED | LR_LOADFROMFILE));
  }
  std::lock_guard<std::mutex> guard(table.lock);
  // A failure is kept too, so a missing file is not looked for again.
  int32_t kind = cursor ? kFirstCustomCursor + AddSlotLocked(table, cursor, false) : 0;
  table.names[key] = kind;
  return kind;
}

int32_t CreateCursorFromBitmap(TBitmap* bitmap, TPoint hotSpot) {
  if (!bitmap) return 0;
  bool made;
  TDibBitmap* dib = ThirtyTwoBitDib(bitmap, &made);
  if (!dib || !dib->DIB || !dib->DIB->Handle) {
    if (made) Free(dib);
    return 0;
  }
  // FALSE asks for a cursor, which makes the hot spot count. The one 32-bit bitmap serves as both
  // mask and colour.
  ICONINFO info{FALSE, static_cast<DWORD>(hotSpot.X), static_cast<DWORD>(hotSpot.Y), dib->DIB->Handle,
                dib->DIB->Handle};
  HICON cursor = CreateIconIndirect(&info);
  // CreateIconIndirect copies the bitmaps, so the temporary DIB can go whether or not the call
  // succeeded.
  if (made) Free(dib);
  if (!cursor) return 0;
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return kFirstCustomCursor + AddSlotLocked(table, cursor, true);
}

// Kinds given out earlier stop being valid here, since slots are numbered from 0 again.
void FreeCursors() {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (int32_t i = 0; i < table.count; ++i)
    if (table.slots[static_cast<size_t>(i)].owned) DestroyIcon(table.slots[static_cast<size_t>(i)].handle);
  table.names.clear();
  table.slots.clear();
  table.count = 0;
}

int32_t GetCustomCursorCount() {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.count;
}

bool UpdateLayeredWindow(HWND window, TBitmap* bitmap, uint8_t alpha, bool clickThrough) {
  // Both style calls may return 0 without failing, so a failure is told by the last error, which
  // must start at 0.
  SetLastError(0);
  LONG style = GetWindowLongA(window, GWL_EXSTYLE);
  if (GetLastError() != 0) return false;
  // The other extended styles stay, so a tool window keeps out of the taskbar.
  DWORD layered = static_cast<DWORD>(style) | WS_EX_LAYERED;
  if (clickThrough) layered |= WS_EX_TRANSPARENT;
  SetWindowLongA(window, GWL_EXSTYLE, static_cast<LONG>(layered));
  if (GetLastError() != 0) return false;
  if (!bitmap) return false;
  TDibBitmap* dib = CreateDibBitmap(bitmap->Width, bitmap->Height, 32);
  dib->CopyFrom(bitmap);
  TFastDIB& pixels = *dib->DIB;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    auto* row = reinterpret_cast<uint8_t*>(pixels.ImageRow(y));
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      // The pixel's own alpha and the window's are merged: 128 at alpha 128 gives (16384 + 127) /
      // 255 = 64. A colour value of 200 then becomes (12800 + 127) / 255 = 50.
      uint8_t* p = row + static_cast<ptrdiff_t>(x) * 4;
      // Divided by 255 with rounding, so an opaque pixel at alpha 255 stays 255.
      uint32_t a = (uint32_t(p[3]) * alpha + 127) / 255;
      if (a < 255)
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((uint32_t(p[c]) * a + 127) / 255);
      p[3] = static_cast<uint8_t>(a);
    }
  }
  RECT r;
  bool placed = GetWindowRect(window, &r) != FALSE;
  HDC source = pixels.DC;
  bool ownDC = false;
  // A DIB without a device context gets a temporary one, which ownDC marks for deletion below.
  if (!source) {
    source = CreateCompatibleDC(nullptr);
    SelectObject(source, pixels.Handle);
    ownDC = true;
  }
  POINT position{r.left, r.top}, origin{0, 0};
  SIZE size{bitmap->Width, bitmap->Height};
  // The constant alpha is 255 because the alpha argument is already in the pixels; another value
  // would apply fading twice.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  bool updated = placed && ::UpdateLayeredWindow(window, nullptr, &position, &size, source, &origin, kNoColorKey,
                                                 &blend, ULW_ALPHA);
  // Saved before the clean-up calls, which may change the last error. Clean-up comes before the
  // raise so that nothing leaks.
  DWORD error = GetLastError();
  if (ownDC) DeleteDC(source);
  Free(dib);
  if (!updated) {
    SetLastError(error);
    RaiseLastSystemError();
  }
  return true;
}

bool SetDarkTitleBar(HWND window, bool on) {
  const auto& version = GetWindowsVersion();
  if (version.platformId != kPlatformWindowsNT || version.majorVersion < kDarkTitleMajor ||
      version.buildNumber < kDarkTitleBuild)
    return false;
  BOOL value = on ? TRUE : FALSE;
  // Where the library lacks the call the wrapper answers E_NOTIMPL, which comes out as false.
  return DwmSetWindowAttributeDyn(window, kDarkModeAttribute, &value, sizeof value) == S_OK;
}

}  // namespace cv
