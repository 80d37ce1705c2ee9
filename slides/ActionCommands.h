// Show actions as objects carry them in their "Action" key: the command
// text read into a record of kind, slide number and argument, which the
// player carries out. Only parsing happens here; nothing is run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cv {

enum : int32_t {
  ak_None = 0,
  ak_Exit = 1,
  ak_PrevSlide = 2,
  ak_NextSlide = 3,
  ak_Help = 4,
  ak_Pause = 5,
  ak_Print = 6,
  ak_GotoSlide = 7,
  ak_OpenWebsite = 8,
  ak_WriteEmail = 9,
  ak_RunApp = 10,
  ak_RunAppAndExit = 11,
  ak_RunPresentation = 12,
  ak_Stop = 13,
  ak_RunPresentationAndReturn = 14,
  ak_OpenDialog = 15,
  ak_CloseDialog = 16,
  ak_SaveSlide = 17,
  ak_ChangePrinter = 18,
  // A mouse event the navigation panel used without an action.
  ak_PanelMouse = 20,
};

struct TOrvActionInfo {
  int32_t Kind;
  // The slide of ak_GotoSlide, -1 when its argument is not an integer.
  int32_t Number;
  std::u16string Text;
};

extern const TOrvActionInfo EmptyActionInfo;

// The kind of the text and the argument of its command form.
int32_t ParseActionText(std::u16string_view text, std::u16string& argument);
TOrvActionInfo ActionToInfo(std::u16string_view text);

}  // namespace cv
