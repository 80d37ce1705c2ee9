// Action texts of objects read into action records, and dialog slides that
// draw only their objects, faded with them.
#include "slides/ActionCommands.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

// Runs a table of action texts through ActionToInfo and compares the kind, number and argument of
// each record. Command names match in either case, but a leading blank makes the text unknown and
// gives ak_None. For gotoslide a numeric argument also becomes the number, while a word or an
// empty argument gives -1. Quoted arguments come back without their quotes and with their case
// kept.
TEST(ActionCommands, TextsGiveTheirRecords) {
  struct Case {
    const char16_t* text;
    int32_t kind, number;
    const char16_t* argument;
  } cases[] = {
      {u"nextslide", ak_NextSlide, 0, u""},
      {u"NeXtSlIdE", ak_NextSlide, 0, u""},
      {u" nextslide", ak_None, 0, u""},
      {u"exit", ak_Exit, 0, u""},
      {u"prevslide", ak_PrevSlide, 0, u""},
      {u"help", ak_Help, 0, u""},
      {u"pause", ak_Pause, 0, u""},
      {u"print", ak_Print, 0, u""},
      {u"stop", ak_Stop, 0, u""},
      {u"closedialog", ak_CloseDialog, 0, u""},
      {u"saveslide", ak_SaveSlide, 0, u""},
      {u"changeprinter", ak_ChangePrinter, 0, u""},
      {u"gotofirstslide", ak_GotoSlide, 0, u""},
      {u"gotoslide(5)", ak_GotoSlide, 5, u"5"},
      {u"GotoSlide(intro)", ak_GotoSlide, -1, u"intro"},
      {u"gotoslide()", ak_GotoSlide, -1, u""},
      {u"openwebsite(\"https://Example.org/A\")", ak_OpenWebsite, 0, u"https://Example.org/A"},
      {u"writeemail(\"Someone@example.org\")", ak_WriteEmail, 0, u"Someone@example.org"},
      {u"runapp(", ak_RunApp, 0, u""},
      {u"runapp(\"notes.txt\")", ak_RunApp, 0, u"notes.txt"},
      {u"runappandexit(\"a b\")", ak_RunAppAndExit, 0, u"a b"},
      {u"runpresentation(\"next.exe\")", ak_RunPresentation, 0, u"next.exe"},
      {u"runpresentationandreturn(\"side.exe\")", ak_RunPresentationAndReturn, 0, u"side.exe"},
      {u"opendialog(\"Help Me\")", ak_OpenDialog, 0, u"Help Me"},
      {u"anything", ak_None, 0, u""},
      {u"", ak_None, 0, u""},
  };
  // The table holds a broken text too: "runapp(" has neither argument nor closing bracket and
  // still gives ak_RunApp, with an empty argument.
  for (const Case& c : cases) {
    TOrvActionInfo info = ActionToInfo(c.text);
    EXPECT_EQ(info.Kind, c.kind);
    EXPECT_EQ(info.Number, c.number);
    EXPECT_EQ(info.Text, c.argument);
  }
}

}  // namespace
}  // namespace cv
