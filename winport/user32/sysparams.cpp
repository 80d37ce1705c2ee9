/*
 * Answers queries about system parameters, colours and metrics from fixed 96 dpi values, the
 * monitor list, the ANSI code page and the installed fonts. SystemParametersInfoA reports failure
 * through SetLastError, while GetSysColor and GetSystemMetrics answer 0 for an index they do not
 * know. The only state kept here is the atomic screen saver flag; whether the saver is active is
 * kept behind winport::SetScreenSaverActive and ScreenSaverActive.
 */
#include <algorithm>
#include <atomic>
#include <cstring>

#include "winport/internal/font_engine.h"
#include "winport/internal/keep_awake.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_codepages.h"
#include "winport/user32/user32_sysparams.h"
#include "winport/user32/user32_monitors.h"

namespace {

// The menu bar's height and the width of a menu's check mark at 96 dpi.
constexpr int kMenuBarHeight = 20;
constexpr int kMenuCheckWidth = 15;
// The classic dialog face, matched to what is installed.
constexpr const char16_t* kMessageFace = u"Tahoma";
// 8 points at 96 dpi.
constexpr LONG kMessageFontHeight = -11;
// The size of the structure without its last field, iPaddedBorderWidth, which callers may also
// pass.
constexpr UINT kMetricsSizeWithoutPadding = 340;

constexpr int kBorderWidth = 1;
constexpr int kScrollSize = 17;
constexpr int kCaptionSize = 18;
constexpr int kSmallCaptionSize = 17;
// Reported in the non-client metrics only; SM_CYMENU answers kMenuBarHeight, 20, instead.
constexpr int kMenuSize = 19;
constexpr int kPaddedBorderWidth = 4;

// The frame, caption, cursor and double-click sizes of Windows at 96 dpi.
constexpr int kFrameSize = 4;
constexpr int kCaptionHeight = 23;
constexpr int kCursorSize = 32;
constexpr int kDoubleClickSize = 4;

constexpr UINT kHebrewCodePage = 1255;
constexpr UINT kArabicCodePage = 1256;

constexpr COLORREF kButtonFace = RGB(240, 240, 240);
constexpr COLORREF kButtonText = RGB(0, 0, 0);
constexpr COLORREF kHighlightText = RGB(255, 255, 255);
constexpr COLORREF kMenuHighlight = RGB(0, 120, 215);

void FillFont(LOGFONTA& font, const std::string& face) {
  font = {};
  font.lfHeight = kMessageFontHeight;
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  // Copies at most LF_FACESIZE - 1 bytes, so the zeroed structure always leaves a terminator after
  // a long name.
  std::memcpy(font.lfFaceName, face.data(), std::min<size_t>(face.size(), LF_FACESIZE - 1));
}

// Whether a screen saver runs in the session.
std::atomic<bool> screenSaverRunning{false};

}  // namespace

BOOL SystemParametersInfoA(UINT action, UINT uiParam, void* pvParam, UINT) {
  switch (action) {
    case SPI_GETNONCLIENTMETRICS:
      // The one action that leaves the switch; its answer is built below, while the other cases
      // return directly.
      break;
    case SPI_SETSCREENSAVEACTIVE:
      winport::SetScreenSaverActive(uiParam != 0);
      return TRUE;
    case SPI_SETSCREENSAVERRUNNING: {
      // exchange stores the new state and fetches the old one in a single step, so two threads
      // cannot both read the same previous value. The caller may pass null when it does not want
      // that value.
      const bool previous = screenSaverRunning.exchange(uiParam != 0);
      if (pvParam) *static_cast<BOOL*>(pvParam) = previous ? TRUE : FALSE;
      return TRUE;
    }
    case SPI_GETSCREENSAVEACTIVE:
    case SPI_GETSCREENSAVERRUNNING:
      if (!pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      *static_cast<BOOL*>(pvParam) =
          (action == SPI_GETSCREENSAVEACTIVE ? winport::ScreenSaverActive() : screenSaverRunning.load()) ? TRUE : FALSE;
      return TRUE;
    case SPI_GETWORKAREA:
      if (!pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      *static_cast<RECT*>(pvParam) = winport::CurrentMonitors().front().work;
      return TRUE;
    default:
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
  }
  auto* metrics = static_cast<NONCLIENTMETRICSA*>(pvParam);
  // The size must be one of the two known ones and agree with cbSize, which the caller fills in
  // beforehand; it later decides how many bytes are written.
  if (!metrics || (uiParam != sizeof(NONCLIENTMETRICSA) && uiParam != kMetricsSizeWithoutPadding) ||
      metrics->cbSize != uiParam) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string family = winport::gdi::MatchFamilyName(kMessageFace);
  if (family.empty()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The first call only measures. The length is given explicitly, so no terminator is counted, and
  // a failed conversion leaves the face name empty.
  int size = WideCharToMultiByte(CP_ACP, 0, family.data(), static_cast<int>(family.size()), nullptr, 0, nullptr,
                                 nullptr);
  std::string face(static_cast<size_t>(std::max(0, size)), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, family.data(), static_cast<int>(family.size()), face.data(), size, nullptr,
                        nullptr);
  NONCLIENTMETRICSA answer{};
  answer.cbSize = uiParam;
  answer.iBorderWidth = kBorderWidth;
  answer.iScrollWidth = kScrollSize;
  answer.iScrollHeight = kScrollSize;
  answer.iCaptionWidth = kCaptionSize;
  answer.iCaptionHeight = kCaptionSize;
  answer.iSmCaptionWidth = kSmallCaptionSize;
  answer.iSmCaptionHeight = kSmallCaptionSize;
  answer.iMenuWidth = kMenuSize;
  answer.iMenuHeight = kMenuSize;
  for (LOGFONTA* font : {&answer.lfCaptionFont, &answer.lfSmCaptionFont, &answer.lfMenuFont, &answer.lfStatusFont,
                         &answer.lfMessageFont})
    FillFont(*font, face);
  answer.iPaddedBorderWidth = kPaddedBorderWidth;
  // The full answer is built locally and only uiParam bytes are copied, so a caller with the
  // 340-byte form gets everything but the padded border and nothing is written past its structure.
  std::memcpy(metrics, &answer, uiParam);
  return TRUE;
}

DWORD GetSysColor(int index) {
  switch (index) {
    case COLOR_BTNFACE: return kButtonFace;
    case COLOR_BTNTEXT: return kButtonText;
    case COLOR_HIGHLIGHTTEXT: return kHighlightText;
    case COLOR_MENUHILIGHT: return kMenuHighlight;
    // Also the value of black, so an unknown index cannot be told from COLOR_BTNTEXT.
    default: return 0;
  }
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_DBCSENABLED: {
      CPINFO info;
      // Lead byte ranges are listed from the first entry and end with zeros, so a nonzero first
      // byte means a double-byte code page.
      return GetCPInfo(CP_ACP, &info) && info.LeadByte[0] != 0 ? 1 : 0;
    }
    case SM_MIDEASTENABLED: {
      UINT codePage = GetACP();
      return codePage == kHebrewCodePage || codePage == kArabicCodePage ? 1 : 0;
    }
    case SM_CXSCREEN: {
      // The first monitor in the list stands for the screen here and for the work area above; the
      // list must not be empty.
      RECT r = winport::CurrentMonitors().front().bounds;
      return r.right - r.left;
    }
    case SM_CYSCREEN: {
      RECT r = winport::CurrentMonitors().front().bounds;
      return r.bottom - r.top;
    }
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CYVIRTUALSCREEN: {
      auto monitors = winport::CurrentMonitors();
      // Grows from the first monitor to the box around all of them. With (0,0,1920,1080) and
      // (-1280,0,0,1024) the left edge is -1280, the width 3200 and the height 1080.
      RECT all = monitors.front().bounds;
      for (const auto& m : monitors)
        all = {std::min(all.left, m.bounds.left), std::min(all.top, m.bounds.top), std::max(all.right, m.bounds.right),
               std::max(all.bottom, m.bounds.bottom)};
      if (index == SM_XVIRTUALSCREEN) return all.left;
      if (index == SM_YVIRTUALSCREEN) return all.top;
      return index == SM_CXVIRTUALSCREEN ? all.right - all.left : all.bottom - all.top;
    }
    case SM_CMONITORS: return static_cast<int>(winport::CurrentMonitors().size());
    case SM_CXFRAME:
    case SM_CYFRAME: return kFrameSize;
    case SM_CYCAPTION: return kCaptionHeight;
    case SM_CXBORDER:
    case SM_CYBORDER: return kBorderWidth;
    case SM_CXCURSOR:
    case SM_CYCURSOR: return kCursorSize;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return kDoubleClickSize;
    case SM_CYMENU: return kMenuBarHeight;
    case SM_CXMENUCHECK: return kMenuCheckWidth;
    default: return 0;
  }
}
