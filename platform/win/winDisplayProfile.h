// The file of the display's ICC colour profile, or of a standard colour
// space's profile, for colour management's "auto" choice. In this order:
// the file that the setting (or the environment variable CV_DISPLAY_PROFILE)
// names; the profile of the display (GDI's, which the video back end reads
// from SDL); the standard profile of the colour space through the colour
// management library "Mscms.dll". Installed into the platform's lookup slot
// at start-up.
#pragma once

#include <cstdint>
#include <string>

namespace cv {

constexpr const char* kDisplayProfileVariable = "CV_DISPLAY_PROFILE";

// Names the profile file to use before any other; empty clears it.
void SetDisplayProfileSetting(const std::u16string& fileName);

// The full file name of an existing ICC profile, or empty. Colour space 0
// is the display.
std::u16string GetDisplayProfileName(uint32_t colorSpace);
// The system's colour folder with a final separator, or empty; found once.
std::u16string GetColorDirectory();
// True when name is an existing file, or the colour folder joined with it
// is one (name then becomes the joined path).
bool FindProfileFile(std::u16string& name);

using TDisplayProfileLookup = std::u16string (*)(uint32_t colorSpace);
// The slot through which the start-up code asks.
TDisplayProfileLookup GetDisplayProfileLookup();

}  // namespace cv
