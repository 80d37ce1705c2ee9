// The show's actions that reach outside the player: web and e-mail
// addresses, documents and programs opened through the shell behind the
// refusal list of system commands, the current picture printed, and the
// show's password asked before it starts. Nothing here runs through a shell.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "winport/wintypes.h"

namespace cv {

class TBitmap;
class TFormServices;
class TImage;
class TIniFile;
class TOrvShowLocator;
class TStream;

inline constexpr const char16_t* kProhibitedCommandText =
    u"Command line contains prohibited command and will not be performed.";
// Program names that a show may not run, lower-cased.
extern const std::span<const char16_t* const> ProhibitedCommands;

// Launcher show modes.
constexpr int32_t kShowModeHidden = 1;
constexpr int32_t kShowModeMaximized = 2;
constexpr int32_t kShowModeMinimized = 3;
// The longest command line RunProcess starts, with its terminating zero.
constexpr size_t kMaxCommandLineLength = 32768;

// Greys the form's caption while another program opens, then
// ShellOpenCommands on its window.
void OpenDocumentFromForm(TFormServices* form, const std::u16string& text, const std::u16string& baseFolder);
// Splits the text into commands at commas outside quotation marks, refuses
// the whole text when one command names a prohibited program (the message
// box over window), and executes each pair of file and parameters.
void ShellOpenCommands(const std::u16string& text, const std::u16string& baseFolder, HWND window);
// Web and e-mail actions: exactly one "http:", "https:" or "mailto:"
// address, percent-encoded and handed whole to the desktop's opener; any
// other text opens nothing. False when nothing was opened (logged).
bool OpenAddressFromForm(TFormServices* form, const std::u16string& address);
// Blanks, quotation marks, control and non-ASCII characters and the other
// characters that may not stand in an address as %XX of their UTF-8 bytes.
std::u16string EncodeAddress(const std::u16string& address);
bool IsOpenableAddress(const std::u16string& address);

// The shell's result code; a topmost window stays non-topmost after a
// successful call.
uintptr_t ShellExecuteFromWindow(HWND window, const char16_t* verb, const std::u16string& file,
                                 const std::u16string& parameters, const std::u16string& folder, int32_t show);

std::vector<std::u16string> SplitCommands(const std::u16string& text);
void SplitFileAndParameters(const std::u16string& command, std::u16string& file, std::u16string& parameters);
std::u16string NormalizeCommandName(const std::u16string& commandLine);
// False when the line's program name, or the name of the file it starts,
// is refused: one of the Windows names above or one of their counterparts
// on this platform (shells, interpreters, deletion and disk tools, rights
// and system control, network transfer).
bool IsCommandAllowed(const std::u16string& commandLine);

// False when the show has no project tree or its password is refused.
bool CanStartShow(TFormServices* owner, TOrvShowLocator* show);
// True when the show must not open.
bool AskShowPassword(TFormServices* owner, TIniFile* tree);

// The texts of the password prompt, from the project.
struct TPasswordPromptTexts {
  std::u16string Label;
  std::u16string Caption;
  std::u16string OkText;
  std::u16string CancelText;
};
// The dialogs fill it with their masked input box: true with the entered
// text for OK, false for Cancel.
using TPasswordPromptFunc = bool (*)(TFormServices* owner, const TPasswordPromptTexts& texts,
                                     std::u16string& entered);
TPasswordPromptFunc SetPasswordPrompt(TPasswordPromptFunc prompt);

// Writes the picture into the private print folder and hands it to the
// print spooler without waiting for it; the picture is removed once the
// spooler has ended.
void PrintPicture(TImage* picture);
// True when the spooler started on the file. With spooler, its process
// handle goes there (nil when the shell gives none) for the caller to wait
// on and close.
bool PrintFileWithShell(const std::u16string& file, HANDLE* spooler = nullptr);
// False for a pixel format of other than 16, 24 or 32 bits, or when the
// file cannot be written.
bool SaveBitmapAsBmp(TBitmap* bitmap, const std::u16string& fileName);
bool WriteBmp(TBitmap* bitmap, TStream* stream);

bool RunProcess(const std::u16string& commandLine, bool wait, int32_t showMode);
// The command lines run when the player ends; nothing here adds to it.
std::vector<std::u16string>& ExitCommands();
void RunExitCommands();

}  // namespace cv
