/*
 * Turns an action's text into a kind, a slide number and an argument. The lower-cased text is
 * compared with whole words first and with command prefixes after that, but the argument is cut
 * from the text as given, so its letter case survives. Text that matches neither table yields
 * ak_None and the empty record.
 */
#include "slides/ActionCommands.h"

#include "core/cvByteString.h"
#include "core/cxStringUtils.h"

namespace cv {

const TOrvActionInfo EmptyActionInfo = {ak_None, 0, u""};

namespace {
constexpr int32_t kBadSlideNumber = -1;
}  // namespace

namespace {

struct TWord {
  const char16_t* text;
  int32_t kind;
};

const TWord kWords[] = {
    {u"exit", ak_Exit},         {u"prevslide", ak_PrevSlide},   {u"nextslide", ak_NextSlide},
    {u"help", ak_Help},         {u"pause", ak_Pause},           {u"print", ak_Print},
    {u"gotofirstslide", ak_GotoSlide}, {u"stop", ak_Stop},      {u"closedialog", ak_CloseDialog},
    {u"saveslide", ak_SaveSlide}, {u"changeprinter", ak_ChangePrinter},
};

// Quoted forms lose the quotation mark after the parenthesis and the last
// two characters; the unquoted one only the last character.
struct TCommand {
  const char16_t* prefix;
  int32_t kind;
  bool quoted;
};

const TCommand kCommands[] = {
    {u"gotoslide(", ak_GotoSlide, false},
    {u"openwebsite(", ak_OpenWebsite, true},
    {u"writeemail(", ak_WriteEmail, true},
    {u"runapp(", ak_RunApp, true},
    {u"runappandexit(", ak_RunAppAndExit, true},
    {u"runpresentation(", ak_RunPresentation, true},
    {u"runpresentationandreturn(", ak_RunPresentationAndReturn, true},
    {u"opendialog(", ak_OpenDialog, true},
};

}  // namespace

int32_t ParseActionText(std::u16string_view text, std::u16string& argument) {
  argument.clear();
  const std::u16string lower = LowerCaseW(text);
  for (const TWord& w : kWords)
    if (lower == w.text) return w.kind;
  // Each prefix is compared with its parenthesis, so "runapp(" never takes
  // "runappandexit(".
  for (const TCommand& c : kCommands) {
    const std::u16string_view prefix = c.prefix;
    if (lower.size() < prefix.size() || std::u16string_view(lower).substr(0, prefix.size()) != prefix) continue;
    const size_t first = prefix.size() + (c.quoted ? 1 : 0);
    const size_t cut = c.quoted ? 2 : 1;
    // For openwebsite("abc") the prefix is 12 long, so first is 13, cut is 2 and 18 - 2 - 13 = 3
    // characters remain: abc. The test also keeps the unsigned subtraction from wrapping: a bare
    // "gotoslide(" has 10 characters, less than 10 + 1, and gives an empty argument.
    argument = first + cut <= text.size() ? std::u16string(text.substr(first, text.size() - cut - first)) : u"";
    return c.kind;
  }
  return ak_None;
}

TOrvActionInfo ActionToInfo(std::u16string_view text) {
  std::u16string argument;
  const int32_t kind = ParseActionText(text, argument);
  if (kind == ak_None) return EmptyActionInfo;
  TOrvActionInfo info = {kind, 0, u""};
  // The word gotofirstslide shares this kind but has no argument to parse; it keeps Number 0.
  if (kind == ak_GotoSlide && LowerCaseW(text) != u"gotofirstslide") {
    TByteString number;
    number.SetUnicode(argument);
    // Two defaults tell a number that does not parse from one that does.
    const int32_t n = number.ToIntDef(0);
    // "7" gives 7 twice and is kept; "abc" gives 0 and then 1, so it becomes -1.
    info.Number = n == number.ToIntDef(1) ? n : kBadSlideNumber;
    info.Text = argument;
  } else if ((kind >= ak_OpenWebsite && kind <= ak_RunPresentation) || kind == ak_RunPresentationAndReturn ||
             kind == ak_OpenDialog) {
    info.Text = argument;
  }
  return info;
}

}  // namespace cv
