/*
 * Carries out what a show asks of the system: opening files and addresses through the shell,
 * starting programs, printing pictures and asking for the show's password. A command text is split
 * at its commas, each command is checked by its written name and by the file it resolves to, and
 * only then is the first one started. Printing writes a temporary BMP, hands it to the shell and
 * leaves its removal to a background job. The state kept between calls is the password prompt, the
 * list of commands to run at exit, the print folder and the running print jobs.
 */
#include "engine/cvOrvDialogUtils.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/cvIni.h"
#include "core/cvLog.h"
#include "core/cvUTF8.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxFileStream.h"
#include "core/cxStringUtils.h"
#include "core/cxThreads2.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvImage.h"
#include "show/cvOrvLoader2.h"
#include "show/cvProjectTreeLock.h"
#include "show/cvTempManager.h"
#include "ui/controls/cvFrameInputBox.h"
#include "ui/toolkit/cvDrawFormServices.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_process.h"
#include "winport/kernel32/kernel32_sync.h"
#include "winport/shell/shell.h"
#include "winport/user32/user32_dialogs.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_windows.h"

namespace cv {

namespace {

// Names are compared after normalising, so an entry must be lower-case, without folder or
// extension. The entry ">" matches what NormalizeCommandName returns for a line with a
// redirection. The array size must equal the number of entries, since a missing one would be a
// null pointer.
constexpr std::array<const char16_t*, 37> kProhibited = {
    u">",      u"at",     u"attrib",  u"call",    u"cmd",      u"command",  u"copy",   u"del",
    u"deltree", u"erase", u"for",     u"format",  u"fdisk",    u"runonce",  u"move",   u"net",
    u"runas",  u"net1",   u"ren",     u"rename",  u"replace",  u"rmdir",    u"rd",     u"recover",
    u"regedit", u"rundll", u"qstart", u"start",   u"sys",      u"type",     u"xcopy",  u"regsrv",
    u"regedt32", u"regsvr32", u"rcp", u"ftp",     u"tftp"};

// The same kinds of program as they are named here: shells and command
// interpreters, script interpreters, deletion, copying, moving and disk
// tools, rights and system control, network transfer. A name ending in "*"
// refuses every name it begins ("python3"); "mkfs.ext4" is "mkfs" once the
// name is cut before its first dot.
constexpr std::array<const char16_t*, 79> kProhibitedHere = {
    u"sh", u"bash", u"dash", u"zsh", u"ksh", u"mksh", u"csh", u"tcsh", u"fish", u"busybox", u"env", u"xargs",
    u"nohup", u"setsid", u"timeout", u"nice", u"stdbuf",
    u"python*", u"perl", u"ruby", u"node", u"nodejs", u"php", u"lua", u"tclsh", u"awk", u"gawk", u"mawk", u"nawk",
    u"sed",
    u"rm", u"rmdir", u"shred", u"unlink", u"mv", u"cp", u"dd", u"install", u"ln", u"truncate", u"mkfs", u"fdisk",
    u"sfdisk", u"parted", u"wipefs", u"mount", u"umount",
    u"sudo", u"su", u"doas", u"pkexec", u"chmod", u"chown", u"chattr", u"crontab", u"at", u"batch", u"systemctl",
    u"service",
    u"shutdown", u"reboot", u"poweroff", u"halt", u"init", u"kill", u"pkill", u"killall",
    u"ftp", u"tftp", u"sftp", u"scp", u"ssh", u"rsync", u"curl", u"wget", u"nc", u"ncat", u"socat", u"telnet"};

constexpr const char16_t* kAddressPrefixes[] = {u"http://", u"https://", u"mailto:"};
constexpr int32_t kShowWindowNormal = 5;
constexpr size_t kQuoteStripMinLength = 5;
constexpr size_t kDriveRootLength = 3;
// ShellExecuteW reports success by a value above 32; smaller ones are error codes.
constexpr uintptr_t kLastShellError = 32;
// How often a print job's watch looks whether the spooler has ended, and
// so how soon it leaves when told to stop.
constexpr DWORD kSpoolerPollMs = 100;

// Written low byte first, this gives the letters "BM".
constexpr uint16_t kBmpSignature = 0x4D42;
constexpr uint32_t kBmpFileHeaderSize = 14;
constexpr uint32_t kBmpInfoHeaderSize = 40;
constexpr uint32_t kBmpRgb = 0;
constexpr uint32_t kBmpBitFields = 3;
constexpr uint32_t kBmpMaskBytes = 12;

// The show's password is asked in the masked input box of the dialogs.
bool AskInInputBox(TFormServices* owner, const TPasswordPromptTexts& texts, std::u16string& entered) {
  entered.clear();
  return FrameInputBox(owner, entered, u"", texts.Label, texts.Caption, texts.OkText, texts.CancelText, true);
}

// May be null after SetPasswordPrompt; AskShowPassword then refuses a show that wants a password.
TPasswordPromptFunc passwordPrompt = &AskInInputBox;
// Made before the runner below and so released after it.
std::vector<std::u16string> exitCommands;

void Log(const std::u16string& line) { GetCurrentLog()->WriteText(line); }

// Expects a name already lower-cased and cut by NormalizeCommandName, because the comparison is
// exact.
bool IsProhibitedName(const std::u16string& name) {
  auto matches = [&](const char16_t* entry) {
    std::u16string_view e(entry);
    if (!e.empty() && e.back() == u'*') return name.starts_with(e.substr(0, e.size() - 1));
    return name == e;
  };
  return std::any_of(kProhibited.begin(), kProhibited.end(), matches) ||
         std::any_of(kProhibitedHere.begin(), kProhibitedHere.end(), matches);
}

// The name a program file or path is refused by: its last component, cut
// before its first dot, lower-cased, as NormalizeCommandName takes it from
// one quoted token.
std::u16string ProgramName(const std::u16string& file) {
  // The inner quotes are removed and one pair is put round the whole, so that a blank in a path
  // does not end the token: /opt/my tool.sh becomes "my_tool" and not "my".
  std::u16string bare;
  for (char16_t c : file)
    if (c != u'"') bare += c;
  return LowerCaseW(NormalizeCommandName(u"\"" + bare + u"\""));
}

std::string NativeProgramPath(const std::u16string& file) {
  std::string path;
  // Working on single UTF-8 bytes is sound here, because bytes of multi-byte characters are never
  // equal to a quote or a backslash.
  for (char c : Utf16ToUtf8(file))
    if (c != '"') path += c == '\\' ? '/' : c;
  return path;
}

// The file a link or a name found on PATH finally is, or empty.
std::string ResolvedProgram(const std::string& path) {
  std::string found = path;
  // Only a bare name is searched on PATH, where the first executable match wins; a path with a
  // slash is resolved as it stands.
  if (path.find('/') == std::string::npos) {
    found.clear();
    const char* search = std::getenv("PATH");
    for (std::string_view rest = search ? search : ""; found.empty() && !rest.empty();) {
      size_t colon = rest.find(':');
      std::string folder(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      // An empty entry in PATH stands for the current folder.
      std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + path;
      if (::access(candidate.c_str(), X_OK) == 0) found = candidate;
    }
    if (found.empty()) return {};
  }
  char resolved[PATH_MAX];
  // The call follows links and fails for a file that does not exist, which comes back as an empty
  // string.
  return ::realpath(found.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A link that leads to a refused program is refused as that program: the
// file of the command as given, found on PATH or in the base folder, where
// the shell looks for it.
bool IsStartedProgramAllowed(const std::u16string& command, const std::u16string& baseFolder) {
  std::u16string file, parameters;
  SplitFileAndParameters(command, file, parameters);
  // ShellOpenCommands starts nothing for an empty file name, so there is nothing to refuse.
  if (file.empty()) return true;
  std::string given = NativeProgramPath(file);
  std::string folder = NativeProgramPath(baseFolder);
  // The candidates follow the attempts of ExecutePair: the file as given, its last component in
  // the base folder, and the given path below the base folder. A new attempt there needs its
  // candidate here.
  std::vector<std::string> candidates = {given};
  if (!folder.empty()) {
    candidates.push_back(folder + "/" + NativeProgramPath(GetLastPathComponent(file)));
    candidates.push_back(folder + "/" + given);
  }
  for (const std::string& candidate : candidates) {
    std::string resolved = ResolvedProgram(candidate);
    // A link tool that leads to /usr/bin/python3.11 is checked as "python3", which the entry
    // "python*" matches. A candidate that resolves to nothing is passed over.
    if (!resolved.empty() && IsProhibitedName(ProgramName(Utf8ToUtf16(resolved)))) return false;
  }
  return true;
}

// Control characters count as blanks too, so tabs and line ends are trimmed as well.
bool IsBlank(char16_t c) { return c <= u' '; }

std::u16string Trimmed(const std::u16string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Only A to Z are folded, which is enough for the address prefixes and does not depend on a
// locale.
bool StartsWithAsciiNoCase(const std::u16string& text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i];
    char16_t b = prefix[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

// One leading and one trailing quotation mark off a text longer than five.
std::u16string WithoutQuotes(std::u16string text) {
  // The two ends are treated separately, so a lone quotation mark goes as well. A text of five
  // characters such as "a b" with its quotes is left alone.
  if (text.size() > kQuoteStripMinLength) {
    if (text.front() == u'"') text.erase(0, 1);
    if (!text.empty() && text.back() == u'"') text.pop_back();
  }
  return text;
}

bool IsPathError(uintptr_t result) { return result == SE_ERR_FNF || result == SE_ERR_PNF; }

// Returns null for a form that has no window yet or is of another kind; the callers then go on
// without an owner window.
HWND GetFormWindowHandle(TFormServices* form) {
  auto* services = dynamic_cast<TDrawFormServices*>(form);
  if (!services || !services->Form || !services->Form->Controller()) return nullptr;
  return services->Form->Controller()->GetHandle();
}

// Tries a file in several places, going on only when the shell reports that file or path was not
// found. For docs\a.pdf with base folder C:\show these are docs\a.pdf, then a.pdf started in
// C:\show, then C:\show\docs\a.pdf. With parameters there is one retry, without the outer quotes
// and without the base folder. The last failure is logged and not passed to the caller.
void ExecutePair(const std::u16string& file, const std::u16string& parameters, const std::u16string& baseFolder,
                 HWND window) {
  uintptr_t result;
  if (parameters.empty()) {
    result = ShellExecuteFromWindow(window, nullptr, file, u"", u"", kShowWindowNormal);
    if (IsPathError(result)) {
      std::u16string bare = WithoutQuotes(file);
      result = ShellExecuteFromWindow(window, nullptr, GetLastPathComponent(bare), u"", baseFolder, kShowWindowNormal);
      if (IsPathError(result)) {
        std::u16string folder = baseFolder;
        if (folder.size() > kDriveRootLength && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
        result = ShellExecuteFromWindow(window, nullptr, folder + u"\\" + bare, u"", u"", kShowWindowNormal);
      }
    }
  } else {
    result = ShellExecuteFromWindow(window, nullptr, file, parameters, u"", kShowWindowNormal);
    if (IsPathError(result))
      result = ShellExecuteFromWindow(window, nullptr, WithoutQuotes(file), WithoutQuotes(parameters), u"",
                                      kShowWindowNormal);
  }
  if (result <= kLastShellError)
    Log(u"Show action failed: " + file + u" (shell error " + IntToDecStr(static_cast<int32_t>(result)) + u")");
}

void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  // The BMP fields are little-endian whatever the machine: 54 in four bytes gives 36 00 00 00 in
  // hexadecimal.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The channel masks of a 16-bit format, lowest bits first as its parts are.
bool SixteenBitMasks(TPixelFormat* format, uint32_t& red, uint32_t& green, uint32_t& blue) {
  auto* common = dynamic_cast<TCommonPixelFormat*>(format);
  if (!common) return false;
  red = green = blue = 0;
  int32_t shift = 0;
  // For parts of 5 blue, 6 green and 5 red bits the masks become 0x001F, 0x07E0 and 0xF800. Parts
  // of other kinds set no mask but still move the shift.
  for (const TPixelPart& part : common->Parts.Items) {
    uint32_t mask = ((1u << part.Bits) - 1u) << shift;
    if (part.Kind == kPartRed) red = mask;
    if (part.Kind == kPartGreen) green = mask;
    if (part.Kind == kPartBlue) blue = mask;
    shift += part.Bits;
  }
  // A format without all three colours cannot be described by the masks, so WriteBmp refuses it.
  return red && green && blue;
}

// Row y as the bitmap stores it: from its own row storage where it has
// one, else through its pixel readers.
const uint8_t* RowBytes(TBitmap* bitmap, int32_t y, std::vector<uint8_t>& buffer) {
  // The result points into the bitmap or into buffer, so it is to be used before the next call
  // with the same buffer.
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) return sys->ScanLines[static_cast<size_t>(y)];
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) {
    size_t row = static_cast<size_t>(y);
    switch (bitmap->GetBytesPerPixel()) {
      case 2:
        return reinterpret_cast<const uint8_t*>(direct->Rows16[row].data());
      case 3:
        return reinterpret_cast<const uint8_t*>(direct->Rows24[row].data());
      case 4:
        return reinterpret_cast<const uint8_t*>(direct->Rows32[row].data());
      default:
        return direct->Rows8[row].data();
    }
  }
  bitmap->GetPixels(buffer, 0, 0, y, bitmap->Width);
  return buffer.data();
}

}  // namespace

// Shows the first list only; the names in kProhibitedHere are refused as well but not listed here.
const std::span<const char16_t* const> ProhibitedCommands(kProhibited.data(), kProhibited.size());

// A topmost window would cover the program it opens, so it gives up that place before the call. It
// gets the place back only if the start fails, which also lets a retry begin from the same state.
uintptr_t ShellExecuteFromWindow(HWND window, const char16_t* verb, const std::u16string& file,
                                 const std::u16string& parameters, const std::u16string& folder, int32_t show) {
  bool wasTopmost = window && (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  constexpr UINT kKeepPlace = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  if (wasTopmost) SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, kKeepPlace);
  uintptr_t result = reinterpret_cast<uintptr_t>(
      ShellExecuteW(window, verb ? verb : u"", file.c_str(), parameters.c_str(), folder.c_str(), show));
  if (result <= kLastShellError && wasTopmost) SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, kKeepPlace);
  return result;
}

std::vector<std::u16string> SplitCommands(const std::u16string& text) {
  // A text without a comma is returned as it is, untrimmed.
  if (text.find(u',') == std::u16string::npos) return {text};
  std::vector<std::u16string> commands;
  std::u16string current;
  bool quoted = false;
  // The added comma flushes the last command. Commas inside quotes do not split: a.exe, "b,c.txt"
  // gives a.exe and "b,c.txt".
  for (char16_t c : text + u",") {
    if (c == u'"') quoted = !quoted;
    if (c == u',' && !quoted) {
      commands.push_back(Trimmed(current));
      current.clear();
    } else {
      current += c;
    }
  }
  return commands;
}

// Cuts at the closing quote if the command begins with one, else at the first space. Quotes inside
// the parameters are dropped and one pair is put round them all: x "a b" c gives the file x and
// the parameters "a b c".
void SplitFileAndParameters(const std::u16string& command, std::u16string& file, std::u16string& parameters) {
  file.clear();
  parameters.clear();
  bool beginsQuoted = !command.empty() && command[0] == u'"';
  bool split = false;
  bool parametersQuoted = false;
  for (size_t i = 0; i < command.size(); ++i) {
    char16_t c = command[i];
    if (!split) {
      // The test on i keeps the opening quote from being taken for the closing one.
      if (i > 0 && ((beginsQuoted && c == u'"') || (!beginsQuoted && c == u' '))) {
        split = true;
        if (c == u' ') file += c;
        continue;
      }
      if (c != u'"') file += c;
    } else if (c == u'"') {
      parametersQuoted = true;
    } else {
      parameters += c;
    }
  }
  file = Trimmed(file);
  parameters = Trimmed(parameters);
  if (beginsQuoted) file = u"\"" + file + u"\"";
  if (parametersQuoted) parameters = u"\"" + parameters + u"\"";
}

// Reduces a command line to the bare name of its program. @"C:\My Tools\Run.exe" /q is cleaned to
// C:\My_Tools\Run.exe /q, its first token is lower-cased, and cutting folder and extension leaves
// "run".
std::u16string NormalizeCommandName(const std::u16string& commandLine) {
  // A redirection anywhere in the line, even among the parameters or in quotes, gives the refused
  // name ">".
  if (commandLine.find(u'>') != std::u16string::npos) return u">";
  std::u16string cleaned;
  bool quoted = false;
  for (char16_t c : commandLine) {
    if (c == u'"') {
      quoted = !quoted;
      continue;
    }
    if (c == u'@' || c == u'|') continue;
    // Quoted blanks become underscores so that the token does not end in the middle of a path.
    if (quoted && (c == u' ' || c == u'\t')) c = u'_';
    cleaned += c;
  }
  size_t start = 0;
  while (start < cleaned.size() && (cleaned[start] == u' ' || cleaned[start] == u'\t')) ++start;
  size_t end = start;
  while (end < cleaned.size() && cleaned[end] != u' ' && cleaned[end] != u'\t') ++end;
  std::u16string token = cleaned.substr(start, end - start);
  for (char16_t& c : token)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (token.empty()) return token;
  size_t slash = token.rfind(u'\\');
  if (slash != std::u16string::npos) token.erase(0, slash + 1);
  slash = token.rfind(u'/');
  if (slash != std::u16string::npos) token.erase(0, slash + 1);
  size_t dot = token.find(u'.');
  if (dot != std::u16string::npos) token.erase(dot);
  return token;
}

// Looks at two names, because the line can be cut in two ways. For "/bin/rm"-rf the first test
// sees "rm-rf", which is in no list, and the second sees "rm". LowerCaseW also folds letters
// beyond A to Z, which NormalizeCommandName leaves.
bool IsCommandAllowed(const std::u16string& commandLine) {
  if (IsProhibitedName(LowerCaseW(NormalizeCommandName(commandLine)))) return false;
  // The name of the program that is started, which the command line's
  // first token need not show ("/bin/rm"-rf runs /bin/rm).
  std::u16string file, parameters;
  SplitFileAndParameters(commandLine, file, parameters);
  return !IsProhibitedName(ProgramName(file));
}

void ShellOpenCommands(const std::u16string& text, const std::u16string& baseFolder, HWND window) {
  std::vector<std::u16string> commands = SplitCommands(text);
  // The whole list is checked before anything starts, so one refused command stops those before it
  // too: viewer a.txt, rm b.txt opens nothing.
  for (const std::u16string& command : commands) {
    if (!IsCommandAllowed(command) || !IsStartedProgramAllowed(command, baseFolder)) {
      Log(u"Show action refused: " + command);
      MessageBoxW(window, kProhibitedCommandText, u"", MB_OK);
      return;
    }
  }
  for (const std::u16string& command : commands) {
    std::u16string file, parameters;
    SplitFileAndParameters(command, file, parameters);
    // Two commas in a row leave an empty command, which is skipped.
    if (!file.empty()) ExecutePair(file, parameters, baseFolder, window);
  }
}

void OpenDocumentFromForm(TFormServices* form, const std::u16string& text, const std::u16string& baseFolder) {
  HWND window = GetFormWindowHandle(form);
  // Makes the window draw its title bar as inactive before another program comes to the front.
  if (window) SendMessageW(window, WM_NCACTIVATE, FALSE, 0);
  ShellOpenCommands(text, baseFolder, window);
}

bool IsOpenableAddress(const std::u16string& address) {
  for (const char16_t* prefix : kAddressPrefixes) {
    std::u16string_view p(prefix);
    if (address.size() > p.size() && StartsWithAsciiNoCase(address, p)) return true;
  }
  return false;
}

// Escapes the UTF-8 bytes that are blanks, control or non-ASCII bytes, or listed in kUnsafe: é
// becomes %C3%A9. The percent sign is left alone, so an address that is already escaped is not
// escaped twice.
std::u16string EncodeAddress(const std::u16string& address) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kUnsafe = " \"<>\\^`{|}";
  std::string bytes = Utf16ToUtf8(address);
  std::u16string encoded;
  for (unsigned char c : bytes) {
    if (c <= 0x20 || c >= 0x7F || kUnsafe.find(static_cast<char>(c)) != std::string_view::npos) {
      encoded += u'%';
      encoded += static_cast<char16_t>(kHex[c >> 4]);
      encoded += static_cast<char16_t>(kHex[c & 15]);
    } else {
      encoded += static_cast<char16_t>(c);
    }
  }
  return encoded;
}

bool OpenAddressFromForm(TFormServices* form, const std::u16string& address) {
  // Tested on the address as written, before encoding, so other schemes never reach the shell.
  if (!IsOpenableAddress(address)) {
    Log(u"Show action refused: not a web or e-mail address: " + address);
    return false;
  }
  HWND window = GetFormWindowHandle(form);
  if (window) SendMessageW(window, WM_NCACTIVATE, FALSE, 0);
  std::u16string encoded = EncodeAddress(address);
  uintptr_t result = ShellExecuteFromWindow(window, u"open", encoded, u"", u"", kShowWindowNormal);
  if (result > kLastShellError) return true;
  Log(u"Show action failed: " + encoded + u" (shell error " + IntToDecStr(static_cast<int32_t>(result)) + u")");
  return false;
}

// Returns the prompt that was set before, so that a caller can put it back.
TPasswordPromptFunc SetPasswordPrompt(TPasswordPromptFunc prompt) {
  TPasswordPromptFunc previous = passwordPrompt;
  passwordPrompt = prompt;
  return previous;
}

// Returns true when the show must stay closed: the prompt was cancelled, is absent, or the entry
// does not match. False means that no password is wanted or the right one was entered.
bool AskShowPassword(TFormServices* owner, TIniFile* tree) {
  TPasswordPromptTexts texts;
  std::u16string password;
  bool hasPassword;
  {
    // Everything needed from the tree is read inside this block, so the read scope has ended
    // before the prompt waits for the user.
    TProjectTreeRead scope(tree);
    if (!IniReadBool(tree, u"Main", u"opt_usepass", false)) return false;
    IniReadString(tree, texts.Label, u"Main", u"opt_lng_password_label", u"Enter password:");
    IniReadString(tree, texts.Caption, u"Main", u"opt_lng_password_caption", u"Password required");
    IniReadString(tree, texts.OkText, u"Main", u"opt_lng_button_ok", u"OK");
    IniReadString(tree, texts.CancelText, u"Main", u"opt_lng_button_cancel", u"Cancel");
    // Two different defaults tell an absent password from any written one.
    std::u16string other;
    IniReadString(tree, password, u"Main", u"opt_pass", u"a");
    IniReadString(tree, other, u"Main", u"opt_pass", u"b");
    // With no password in the tree the reads give "a" and "b", which differ, and then no entry can
    // open the show.
    hasPassword = password == other;
  }
  if (!passwordPrompt) {
    Log(u"The show asks for a password and this player has no password prompt: the show stays closed");
    return true;
  }
  std::u16string entered;
  bool confirmed = passwordPrompt(owner, texts, entered);
  bool refused = !confirmed || !hasPassword || entered != password;
  // The texts are overwritten before their memory is given back.
  std::fill(entered.begin(), entered.end(), u'\0');
  std::fill(password.begin(), password.end(), u'\0');
  return refused;
}

bool CanStartShow(TFormServices* owner, TOrvShowLocator* show) {
  // Tested first, because the password settings are read from the tree.
  if (!show || !show->ProjectTree) return false;
  return !AskShowPassword(owner, show->ProjectTree);
}

// Writes an uncompressed BMP: file header, info header, masks for 16 bits, then the rows from the
// bottom up. False means that the format or size is not supported, and it is returned before the
// first byte is written; write errors are not caught here.
bool WriteBmp(TBitmap* bitmap, TStream* stream) {
  int32_t bits = bitmap->PixelFormat->BitsPerPixel;
  int32_t bytesPerPixel = bitmap->GetBytesPerPixel();
  if ((bits != 16 && bits != 24 && bits != 32) || bitmap->Width <= 0 || bitmap->Height <= 0) return false;
  // A 16-bit bitmap says which bits are which colour: without the masks a
  // reader takes 5-5-5 and shows other colours.
  uint32_t red = 0, green = 0, blue = 0;
  bool withMasks = bits == 16;
  if (withMasks && !SixteenBitMasks(bitmap->PixelFormat, red, green, blue)) return false;
  uint64_t rowBytes = static_cast<uint64_t>(bitmap->Width) * static_cast<uint64_t>(bytesPerPixel);
  // BMP rows end on a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and are padded to
  // 16.
  uint64_t paddedRow = (rowBytes + 3) & ~uint64_t(3);
  uint64_t imageSize = paddedRow * static_cast<uint64_t>(bitmap->Height);
  // The pixels begin at 54, or at 66 when the three masks stand in between.
  uint32_t offset = kBmpFileHeaderSize + kBmpInfoHeaderSize + (withMasks ? kBmpMaskBytes : 0);
  // The file size has a 32-bit field, so a larger picture is refused instead of being written with
  // a wrapped size.
  if (imageSize + offset > UINT32_MAX) return false;
  std::vector<uint8_t> header;
  PutLE(header, kBmpSignature, 2);
  PutLE(header, static_cast<uint32_t>(offset + imageSize), 4);
  PutLE(header, 0, 4);
  PutLE(header, offset, 4);
  PutLE(header, kBmpInfoHeaderSize, 4);
  PutLE(header, static_cast<uint32_t>(bitmap->Width), 4);
  // A positive height announces rows stored bottom up, which the loop below must match.
  PutLE(header, static_cast<uint32_t>(bitmap->Height), 4);
  PutLE(header, 1, 2);
  PutLE(header, static_cast<uint32_t>(bits), 2);
  PutLE(header, withMasks ? kBmpBitFields : kBmpRgb, 4);
  PutLE(header, static_cast<uint32_t>(imageSize), 4);
  // Resolution in both directions and the two colour counts, left zero; they complete the 40 bytes
  // of the info header.
  for (int i = 0; i < 4; ++i) PutLE(header, 0, 4);
  if (withMasks) {
    PutLE(header, red, 4);
    PutLE(header, green, 4);
    PutLE(header, blue, 4);
  }
  stream->WriteData(header.data(), static_cast<int32_t>(header.size()));
  std::vector<uint8_t> buffer(static_cast<size_t>(rowBytes));
  static constexpr uint8_t kPadding[3] = {0, 0, 0};
  for (int32_t y = bitmap->Height - 1; y >= 0; --y) {
    stream->WriteData(RowBytes(bitmap, y, buffer), static_cast<int32_t>(rowBytes));
    if (paddedRow > rowBytes) stream->WriteData(kPadding, static_cast<int32_t>(paddedRow - rowBytes));
  }
  return true;
}

bool SaveBitmapAsBmp(TBitmap* bitmap, const std::u16string& fileName) {
  if (!bitmap) return false;
  int32_t bits = bitmap->PixelFormat->BitsPerPixel;
  // Tested before the file is created, since CREATE_ALWAYS would empty an existing file for a
  // bitmap that cannot be written.
  if (bits != 16 && bits != 24 && bits != 32) return false;
  TFileStream* stream = nullptr;
  bool ok = false;
  try {
    stream = New<TFileStream>(fileName, GENERIC_WRITE, 0u, CREATE_ALWAYS);
    ok = WriteBmp(bitmap, stream);
  } catch (const Exception& e) {
    Log(u"Picture not written: " + fileName + u": " + e.Message());
  }
  // Reached after a caught exception too. The stream is still null if the file could not be
  // opened, and a partly written file is left to the caller.
  Free(stream);
  return ok;
}

namespace {

// A print job: waits on a thread of its own for the spooler to end, then
// removes the picture it was given, so that neither the window nor the
// picture waits on the spooler. Told to stop, it leaves the picture for the
// start that sweeps the temporary folders.
class TPrintJob : public TThread {
 public:
  TPrintJob(HANDLE spooler, std::u16string file) : spooler_(spooler), file_(std::move(file)) {}

 protected:
  void Execute() override {
    while (!Terminated()) {
      // The short wait lets the loop look at Terminated about ten times a second while the spooler
      // is still running.
      if (WaitForSingleObject(spooler_, kSpoolerPollMs) == WAIT_TIMEOUT) continue;
      DWORD code = 0;
      // A failing spooler is only logged; the picture is removed either way.
      if (GetExitCodeProcess(spooler_, &code) && code != 0)
        Log(u"Print failed: the print spooler ended with " + IntToDecStr(static_cast<int32_t>(code)));
      DeleteFileW(file_.c_str());
      return;
    }
  }
  // Execute leaves the handle open on both its ways out, so it is closed here.
  void ReleaseThreadObjects() override { CloseHandle(spooler_); }

 private:
  HANDLE spooler_;
  std::u16string file_;
};

// The print jobs of the process; ended ones go when the next one comes, the
// rest are stopped when the unit ends.
struct TPrintJobs {
  std::mutex lock;
  std::vector<TRef<TPrintJob>> jobs;

  void Add(TRef<TPrintJob> job) {
    std::lock_guard<std::mutex> guard(lock);
    // Ended jobs are dropped on each addition, which keeps the list from growing with every print.
    // A job must therefore be started before it is added.
    std::erase_if(jobs, [](const TRef<TPrintJob>& j) { return !j->IsRunning(); });
    jobs.push_back(std::move(job));
  }
  ~TPrintJobs() {
    // All jobs are told to stop before the first reference is dropped, so that they can wind down
    // side by side.
    for (TRef<TPrintJob>& job : jobs) job->Terminate();
    jobs.clear();
  }
};

TPrintJobs& PrintJobs() {
  // Made on first use and destroyed at program exit, which is when jobs still running are stopped.
  static TPrintJobs jobs;
  return jobs;
}

// Removes the file once the spooler has ended; the handle belongs to the
// job from this call on.
void RemoveWhenSpooled(HANDLE spooler, const std::u16string& file) {
  TRef<TPrintJob> job = TRef<TPrintJob>::Adopt(New<TPrintJob>(spooler, file));
  // If the thread does not start, the job is dropped on return and nobody removes the picture in
  // this run.
  if (!job->Start()) {
    Log(u"Print: the picture stays until the next start: " + file);
    return;
  }
  PrintJobs().Add(std::move(job));
}

}  // namespace

// Prints through the "print" verb of the program registered for the file. A caller that passes
// spooler gets the process handle and must close it.
bool PrintFileWithShell(const std::u16string& file, HANDLE* spooler) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = spooler ? SEE_MASK_NOCLOSEPROCESS : 0;
  info.lpVerb = u"print";
  info.lpFile = file.c_str();
  info.nShow = kShowWindowNormal;
  // Cleared first, so that the caller finds null after a failure.
  if (spooler) *spooler = nullptr;
  if (!ShellExecuteExW(&info)) {
    Log(u"Print failed: " + file + u" (shell error " +
        IntToDecStr(static_cast<int32_t>(reinterpret_cast<uintptr_t>(info.hInstApp))) + u")");
    return false;
  }
  // Can be null even on success, since the shell may serve the request without starting a process.
  if (spooler) *spooler = info.hProcess;
  return true;
}

void PrintPicture(TImage* picture) {
  if (!picture) return;
  // One folder serves all prints of the process and is made at the first one.
  static std::u16string printFolder;
  if (printFolder.empty()) {
    try {
      CreateTempFolder(printFolder, true);
    } catch (const Exception& e) {
      Log(u"Print failed: no print folder: " + e.Message());
      // Emptied again so that the next print tries to make the folder instead of using a half-set
      // path.
      printFolder.clear();
      return;
    }
  }
  GUID guid;
  NewGuid(guid);
  // A fresh name for each print keeps a new picture from overwriting one that a spooler is still
  // reading.
  std::u16string file = printFolder + GuidToText(guid) + u".bmp";
  if (!SaveBitmapAsBmp(picture->GetBitmap(), file)) {
    Log(u"Print failed: the picture could not be written");
    // The failed write may have left part of a file behind.
    DeleteFileW(file.c_str());
    return;
  }
  HANDLE spooler = nullptr;
  if (!PrintFileWithShell(file, &spooler)) {
    DeleteFileW(file.c_str());
    return;
  }
  // Without a handle there is no telling when the spooler has read the
  // file: it stays for the start that sweeps the temporary folders.
  if (spooler) RemoveWhenSpooled(spooler, file);
}

bool RunProcess(const std::u16string& commandLine, bool wait, int32_t showMode) {
  // The limit includes the terminating null, hence the added one.
  if (commandLine.size() + 1 > kMaxCommandLineLength) {
    Log(u"Program not started: its command line is too long");
    return false;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  switch (showMode) {
    case kShowModeHidden:
      startup.dwFlags = STARTF_USESHOWWINDOW;
      startup.wShowWindow = SW_HIDE;
      break;
    case kShowModeMaximized:
      startup.dwFlags = STARTF_USESHOWWINDOW;
      startup.wShowWindow = SW_SHOWMAXIMIZED;
      break;
    case kShowModeMinimized:
      startup.dwFlags = STARTF_USESHOWWINDOW;
      startup.wShowWindow = SW_SHOWMINIMIZED;
      break;
    // Other values leave dwFlags zero, so wShowWindow is ignored and the program chooses how it
    // appears.
    default:
      break;
  }
  // CreateProcessW may write into the command line it is given, so it gets a copy of its own.
  std::u16string line = commandLine;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                      &startup, &info)) {
    Log(u"Program not started: " + commandLine);
    return false;
  }
  // Waits without a time limit, so the calling thread stands still until the program ends. Its
  // exit code is not looked at: true means only that it was started.
  if (wait) WaitForSingleObject(info.hProcess, INFINITE);
  // Closing the handles does not end the program; it only gives up this process's hold on it.
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return true;
}

// Gives out the list itself, not a copy, so what callers add is what RunExitCommands starts.
std::vector<std::u16string>& ExitCommands() { return exitCommands; }

void RunExitCommands() {
  // Nothing is waited for, and a command that cannot be started is logged without stopping the
  // rest.
  for (const std::u16string& line : ExitCommands()) RunProcess(line, false, 0);
  // Emptied so that the call made at shutdown does not start the same commands again after an
  // earlier one.
  ExitCommands().clear();
}

namespace {

// The launcher's finalisation: the exit list runs when the program's
// shutdown steps run.
struct TExitCommandsRunner {
  ~TExitCommandsRunner() { RunExitCommands(); }
} exitCommandsRunner;

}  // namespace

}  // namespace cv
