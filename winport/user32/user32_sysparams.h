// System settings the system reads: the metrics and fonts of the non-client
// area, the system colours, and what the text support of the ANSI code
// page is. Declared with the Windows names, layouts
// and results.
#pragma once

#include "winport/gdi32/gdi32_fonts.h"

constexpr UINT SPI_GETSCREENSAVEACTIVE = 0x0010;
constexpr UINT SPI_SETSCREENSAVEACTIVE = 0x0011;
constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr UINT SPI_GETNONCLIENTMETRICS = 0x0029;
constexpr UINT SPI_SETSCREENSAVERRUNNING = 0x0061;
constexpr UINT SPI_GETSCREENSAVERRUNNING = 0x0072;

constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_MENUHILIGHT = 29;

struct NONCLIENTMETRICSA {
  UINT cbSize;
  int iBorderWidth;
  int iScrollWidth;
  int iScrollHeight;
  int iCaptionWidth;
  int iCaptionHeight;
  LOGFONTA lfCaptionFont;
  int iSmCaptionWidth;
  int iSmCaptionHeight;
  LOGFONTA lfSmCaptionFont;
  int iMenuWidth;
  int iMenuHeight;
  LOGFONTA lfMenuFont;
  LOGFONTA lfStatusFont;
  LOGFONTA lfMessageFont;
  int iPaddedBorderWidth;
};
static_assert(sizeof(NONCLIENTMETRICSA) == 344);

// SPI_GETNONCLIENTMETRICS, with uiParam and cbSize both the size of the
// structure (344, or 340 without iPaddedBorderWidth): the fonts are those
// of the installed family closest to the classic dialog face, at 8 points
// of 96 dpi; FALSE with ERROR_NOT_SUPPORTED when no face is installed.
// SPI_SETSCREENSAVEACTIVE (uiParam 0 or 1) and SPI_SETSCREENSAVERRUNNING
// (uiParam 0 or 1, the previous state into a BOOL at pvParam when given)
// set the screen-saver state of the session, which the GET actions read
// into the BOOL at pvParam; the session starts with the screen saver
// active and not running. While it is not active, the desktop's screen
// saver and display sleep are held off (through the window system, once it
// runs). SPI_GETWORKAREA writes the primary monitor's
// work area into the RECT at pvParam. Other actions fail with ERROR_NOT_SUPPORTED.
BOOL SystemParametersInfoA(UINT action, UINT uiParam, void* pvParam, UINT winIni);

// COLOR_BTNFACE, COLOR_BTNTEXT, COLOR_HIGHLIGHTTEXT and COLOR_MENUHILIGHT,
// the standard scheme's colours; 0 for other indexes.
DWORD GetSysColor(int index);

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CYMENU = 15;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXCURSOR = 13;
constexpr int SM_CYCURSOR = 14;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_DBCSENABLED = 42;
constexpr int SM_MIDEASTENABLED = 74;
constexpr int SM_XVIRTUALSCREEN = 76;
constexpr int SM_YVIRTUALSCREEN = 77;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;
constexpr int SM_CXMENUCHECK = 71;
constexpr int SM_CMONITORS = 80;

// SM_DBCSENABLED: 1 when the ANSI code page is a double-byte one (it has
// lead bytes). SM_MIDEASTENABLED: 1 when it is the Hebrew (1255) or the
// Arabic (1256) one. SM_CXSCREEN, SM_CYSCREEN: the primary monitor;
// the virtual screen: the union of the monitors; SM_CMONITORS their count;
// the frame, caption, border, cursor and double-click sizes, the menu
// bar's height and the width of a menu's check mark are the Windows
// defaults at 96 dpi. 0 for other indexes.
int GetSystemMetrics(int index);
