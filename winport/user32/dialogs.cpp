/*
 * Answers message boxes, either through the video layer or without a user by picking the default
 * button and writing the text to stderr.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "winport/internal/utf.h"
#include "winport/internal/video.h"
#include "winport/user32/user32_dialogs.h"

namespace {

constexpr const char* kAnswerBoxesVariable = "CV_ANSWER_BOXES";
constexpr const char* kOffscreenDriver = "offscreen";
constexpr int kDefaultButtonShift = 8;

// The buttons of a box type, left to right; empty for an unknown type.
std::vector<int> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {};
  }
}

// CR and LF as \r and \n, so the box stays one line.
std::string OneLine(const std::u16string& text) {
  std::string line;
  for (char c : winport::ToUtf8(text)) {
    if (c == '\r')
      line += "\\r";
    else if (c == '\n')
      line += "\\n";
    else
      line += c;
  }
  return line;
}

}  // namespace

namespace winport {

// Only the exact value 1 forces automatic answers. Otherwise boxes answer themselves when no video
// is active or the driver draws offscreen, where nobody could press a button.
bool BoxesAnswerThemselves() {
  const char* answer = std::getenv(kAnswerBoxesVariable);
  if (answer && std::strcmp(answer, "1") == 0) return true;
  return !video::Active() || video::DriverName() == kOffscreenDriver;
}

void ReportAnsweredBox(const std::u16string& caption, const std::u16string& text) {
  std::fprintf(stderr, "box: %s: %s\n", OneLine(caption).c_str(), OneLine(text).c_str());
  std::fflush(stderr);
}

}  // namespace winport

// Returns 0 for an unknown box type. If the video layer cannot show the box, control falls through
// to the automatic answer.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::vector<int> buttons = ButtonsOf(type);
  if (buttons.empty()) return 0;
  // The default button is stored as an index in bits 8 and up: MB_DEFBUTTON2 is 0x100 and gives 1.
  // An index past the last button, such as 2 for a Yes/No box, falls back to the first.
  size_t defaultIndex = (type & MB_DEFMASK) >> kDefaultButtonShift;
  int defaultButton = buttons[defaultIndex < buttons.size() ? defaultIndex : 0];
  std::u16string body = text ? std::u16string(text, winport::WideLength(text)) : std::u16string();
  // Windows shows "Error" for a box without a caption.
  std::u16string title = caption ? std::u16string(caption, winport::WideLength(caption)) : std::u16string(u"Error");
  if (!winport::BoxesAnswerThemselves()) {
    int answer;
    if (winport::video::MessageBox(owner, body, title, type, &answer)) return answer;
  }
  winport::ReportAnsweredBox(title, body);
  return defaultButton;
}
