// Message boxes. Where a display is shown through the video back end the
// box is SDL's message box; with no person to answer (the offscreen
// driver, no video at all, or CV_ANSWER_BOXES=1) it is answered at once
// with its default button and written to standard error as one line
// "box: <caption>: <text>" with CR and LF written as \r and \n.
#pragma once

#include <string>

#include "winport/user32/user32_windows.h"

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_DEFMASK = 0x00000F00;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The button pressed (closing the box gives IDCANCEL where there is one);
// 0 for an unknown box type.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace winport {

// True where no person answers a modal box: the offscreen driver, no video
// at all, or CV_ANSWER_BOXES=1. The drawn boxes of the system ask it too.
bool BoxesAnswerThemselves();
// The one line of a box answered without a person, on standard error.
void ReportAnsweredBox(const std::u16string& caption, const std::u16string& text);

}  // namespace winport
