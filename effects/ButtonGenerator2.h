// Buttons generated from themes: a theme ("btn.ini" in the theme's folder)
// names, for each of three states, nine rectangles of theme pictures; a
// button picture is composed from them at the width it needs and tinted.
// Buttons are asked for as "Button: " pseudo file names, which carry every
// parameter and so are also the pictures' cache keys.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "core/cvMethod.h"
#include "imaging/cvImage.h"
#include "imaging/cvPixelFormat.h"

namespace cv {

class TIniFile;
class TStream;
class TTextProducer;

namespace effects {

inline constexpr char16_t kButtonPrefix[] = u"Button: ";
// Fields are read from this character on (1-based), after the prefix.
inline constexpr int32_t kButtonFieldStart = 9;
inline constexpr char16_t kThemeFileName[] = u"btn.ini";
inline constexpr char16_t kDefaultTheme[] = u"aqua";
inline constexpr char16_t kFileOpenErrorText[] = u"FileOpenError";
inline constexpr char16_t kIncorrectImageText[] = u"Incorrect Image: ";
// Themes and names come from shows: no button and no theme picture is
// wider or higher than this.
inline constexpr int32_t kMaxButtonSide = 4096;
inline constexpr int32_t kButtonCacheBuckets = 200;

enum TButtonState : uint8_t { bs_Normal = 0, bs_Hover = 1, bs_Click = 2 };
inline constexpr int32_t kButtonStateCount = 3;

enum TBtnPart : int32_t {
  bp_LeftTop,
  bp_Top,
  bp_RightTop,
  bp_Right,
  bp_RightBottom,
  bp_Bottom,
  bp_LeftBottom,
  bp_Left,
  bp_Center,
};
inline constexpr int32_t kBtnPartCount = 9;

// One part of a state: a rectangle of a theme picture, right and bottom
// exclusive.
struct TBtnIniString {
  std::u16string FileName;
  int32_t Left, Top, Right, Bottom;
};

struct TBtnIniSection {
  TBtnIniString Parts[kBtnPartCount];
};

struct TBtnIniFile {
  TBtnIniSection States[kButtonStateCount];
};

// The INI section and key names of the states and parts.
extern const char16_t* const kBtnStateSections[kButtonStateCount];
extern const char16_t* const kBtnPartKeys[kBtnPartCount];

// "file,left,top,right,bottom": the file as written, numbers that are not
// integers 0, missing fields 0.
void ParseBtnIniString(const std::u16string& value, TBtnIniString& part);

std::u16string MakeButtonName(const std::u16string& theme, uint8_t state, int32_t width, int32_t hue,
                              int32_t saturation, int32_t lightness);
void ParseButtonName(const std::u16string& name, std::u16string& theme, uint8_t& state, int32_t& width, int32_t& hue,
                     int32_t& saturation, int32_t& lightness);

// A theme name or a theme picture's file name from a show stays inside the
// folder it is joined to: no "..", no root, no drive.
bool IsSafeThemePath(const std::u16string& name);

class TButtonProducer;

// Opens a picture by its name under the folder of the themes (the caller's
// reference, or nil).
using TButtonPictureLoader = TMethod<TImage*(const std::u16string& name)>;
using TButtonProgress = TMethod<void(TButtonProducer* producer, bool& abort)>;

class TButtonProducer : public TRefObject {
 public:
  TButtonProducer();

  TBtnIniFile parts;
  TFColor textColor;
  float buttonOffset;
  float minWidth;
  // 0 nearest, 1 bilinear, 2 default.
  uint8_t filtering;
  // The size of every theme picture; pictureHeight is also every button's.
  int32_t pictureWidth, pictureHeight;
  std::u16string themeName;
  TTextProducer* textProducer;
  bool loaded;
  TButtonPictureLoader pictureLoader;
  TButtonProgress progress;

  // The stream stays the caller's; the last call wins.
  void LoadTheme(TStream* stream, const std::u16string& theme);
  // A nil INI is an assertion failure.
  void ReadTheme(TIniFile* ini);
  // The button picture or an error picture (the caller's reference).
  TImage* RenderButton(uint8_t state, int32_t width, int32_t hue, int32_t saturation, int32_t lightness);
  // The error picture of a text: yellow on blue.
  TImage* RenderText(const std::u16string& text);

 protected:
  void Dispose() override;

 private:
  bool AskToStop();
};

class TButtonProducerHost : public TRefObject {
 public:
  TButtonProducerHost();

  // Owned.
  TList* producers;
  TButtonPictureLoader pictureLoader;
  TButtonProgress progress;

  // The newest producer of exactly that theme name, else a new one (not
  // loaded yet).
  TButtonProducer* GetProducer(const std::u16string& theme);

 protected:
  void Dispose() override;
};

}  // namespace effects
}  // namespace cv
