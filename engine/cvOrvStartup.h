// What the player's start prepares before a show opens: the switches of
// the command line, the log and colour management they choose, the FFmpeg
// libraries, exclusive full screen, where a packed show file is, the start
// position, the error box and the process exit code.
#pragma once

#include <cstdint>
#include <string>

namespace cv {

class TCommandsStorage;
class TFormServices;
class TOrvShowLocator;

inline constexpr const char16_t* kErrorBoxCaption = u"Slideshow Error";
inline constexpr const char16_t* kLowColorDepthText =
    u"Currently you have 256 or 16 colors display mode.\rSet True color or High color display mode.";
constexpr int32_t kMinDisplayBitsPerPixel = 16;
// SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX.
constexpr uint32_t kStartupErrorMode = 0x8001;
// The exclamation icon of the low-colour box.
constexpr uint32_t kLowColorBoxType = 0x30;
// The project section of the FFmpeg libraries a show carries.
inline constexpr const char16_t* kShowFFmpegSection = u"ffmpegdlls64";

// Exit codes: a show that cannot be opened and action 16 end with 1.
constexpr int32_t kExitOk = 0;
constexpr int32_t kExitFailure = 1;
int32_t PlayerExitCode();
void SetPlayerExitCode(int32_t code);

// The cover switch, read by the main form and handed to the slide loader.
bool PlayerCover();
void SetPlayerCover(bool cover);

// A box on the form with the caption "Slideshow Error" and one OK button.
void ShowErrorBox(TFormServices* form, const std::u16string& text);
// False (after its box) when the display has fewer than 16 bits per pixel.
bool CheckDisplayColorDepth();

void SetUpLogAndColour();
void ChooseColorManagement();

// Some command-line token equals text exactly.
bool HasRawArgument(const std::u16string& text);
// Value index of the switch; false when the switch or the value is missing.
bool GetSwitchValue(const std::u16string& name, int32_t index, std::u16string& text);
bool GetSwitchValueOf(TCommandsStorage* storage, const std::u16string& name, int32_t index, std::u16string& text);
// The start from "slide" (a slide index) or else "time" (ms): the number
// minus 1 for a valid integer of at least 1, else 0.
void GetStartPosition(int32_t& start, bool& isTime);
void GetStartPositionOf(TCommandsStorage* storage, int32_t& start, bool& isTime);

std::u16string NormalizeSlashes(const std::u16string& path);
// A bundle (".app") names its "slideshow.dat", else the ".ovshow" beside it.
std::u16string LocateShowFile(const std::u16string& name);

// FFmpeg always comes from the system: a show's own libraries are never
// written out nor loaded. The first call loads the system's libraries, on a
// thread of their own once ReleaseFFmpegLoad is called (a user of FFmpeg
// before then loads them itself).
void PrepareFFmpegFolder(TOrvShowLocator* locator);
// The show's first frame is on the screen: the FFmpeg libraries load now.
void ReleaseFFmpegLoad();
// PrepareFFmpegFolder, then whether the device may take the screen
// exclusively.
void PrepareShowEnvironment(TOrvShowLocator* locator);

}  // namespace cv
