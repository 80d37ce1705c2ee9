// The styles of the drawn controls: the styles text ("styles.txt" in the
// program folder, else the built-in copy) parsed once per theme into a
// store of style sections and visual states, with the theme's colours, the
// blend ramp between its min and max colours, state pictures per scale and
// the vector icons; and the standard colours and fonts of one store at one
// display scale that every control is handed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/SysObj.h"
#include "imaging/cvColorUtils.h"
#include "ui/toolkit/cvDrawFrameUtils.h"

namespace cv {

class TIniFile;
class TIniList;
class TIniSection;
class TIniObject;
class TList;
class TStream;
class TImage;
class TVectorIcon;
class TStageGenerator;
class TStageView;
class TStylesStore;

constexpr int32_t kLightTheme = 0;
constexpr int32_t kDarkTheme = 1;
constexpr uint8_t kStateBox = 0;
constexpr uint8_t kStateNinePatch = 1;

// The styles text used when no "styles.txt" is found (CR LF line ends).
const std::string& BuiltInStylesText();

// One named style section as the controls see it.
class TStyleItem : public TRefObject {
 public:
  TStyleItem(TStylesStore* store, std::u16string_view name, TIniList* section);

  class TStyleState* GetState(std::u16string_view name, float scale);
  // The per-scale style and theme objects of the controls, made on first
  // use; its objects are owned.
  TList* GetCache();

  std::u16string Name;
  TStylesStore* Store;
  // The section of that name, else "default".
  TIniList* Section;

 protected:
  void Dispose() override;

 private:
  TList* cache_;
};

// One visual state at one scale (0: not yet given one).
class TStyleState : public TRefObject {
 public:
  TStyleState(TStylesStore* store, float scale, TIniList* object);

  void Load();
  // The scale must be above 0; only box states have a generator.
  void CreateGenerator();
  // With one reference for the caller; nil for a state that draws nothing.
  TStageView* GetView(int32_t width, int32_t height);
  // Puts state's view of that size into view, releasing the one it held;
  // true when view changed. A nil state empties it.
  static bool UpdateView(TStageView*& view, TStyleState* state, int32_t width, int32_t height);

  TStylesStore* Store;
  float Scale;
  TIniList* Object;
  uint32_t Color;
  uint32_t Fone;
  uint32_t FrameColor;
  TFontParams Font;
  uint8_t Typ;
  TStageGenerator* Generator;

 protected:
  void Dispose() override;
};

class TStylesStore : public TRefObject {
 public:
  // Reads the styles text from the stream (which stays the caller's) with
  // the colour section of the theme.
  TStylesStore(TStream* stream, std::u16string_view colorSection);

  TStyleItem* GetItem(std::u16string_view name);
  TIniList* FindSectionOrDefault(std::u16string_view name);
  // Never fails: unknown names fall back to the section "default" and then
  // to default.def. The store owns the state.
  TStyleState* FindState(TIniList* section, std::u16string_view stateName, float scale);
  TStyleState* GetSectionState(std::u16string_view sectionName, std::u16string_view stateName, float scale);
  // The theme colour of that key, else the key itself as colour text.
  uint32_t GetColor(std::u16string_view key, uint32_t defaultColor);
  // "#RRGGBB[,alpha]", a blend number, or a theme colour name.
  uint32_t ParseColor(std::u16string_view text, uint32_t defaultColor);
  uint32_t BlendColor(float t) const;
  // nil when the icon is absent or does not load; the caller owns the image.
  TImage* GetIcon(std::u16string_view name, int32_t width, int32_t height, uint32_t color, int32_t rotation);

  TIniFile* Ini() const { return ini_; }
  TIniList* ColorSection() const { return colorSection_; }
  TIniList* DefaultSection() const { return defaultSection_; }
  TIniList* DefaultState() const { return defaultState_; }
  int32_t StateCount() const;

  uint32_t Min;
  uint32_t Max;
  uint32_t Color;
  uint32_t Fone;
  TFontParams DefaultFont;
  uint8_t Dark;
  uint32_t BlendTable[256];

 protected:
  void Dispose() override;

 private:
  uint32_t ParseColorAt(std::u16string_view text, uint32_t defaultColor, int32_t depth);
  TIniList* ResolveReference(const std::u16string& value);
  static uint32_t ResolveIconColor(void* data, const std::u16string& text, uint32_t defaultColor);

  TIniFile* ini_;
  TObjMapItemArray items_;
  TIniList* colorSection_;
  TIniList* defaultSection_;
  TIniList* defaultState_;
  TList* states_;
  TVectorIcon* icon_;
  // The state index of each (INI object, scale key) pair; kept beside the
  // tree, so that nothing a styles file holds can name a state.
  std::map<std::pair<const TIniList*, int64_t>, int32_t> stateIndex_;
};

// The store of a theme (0 light, 1 dark), made on first request. An
// assertion when it cannot be made.
TStylesStore* GetStylesStore(int32_t theme);
// A new store of the theme from "styles.txt", else from the built-in text.
TStylesStore* LoadStylesStore(int32_t theme);

class TColorStyles : public TRefObject {
 public:
  TColorStyles(TStylesStore* store, float scale);

  void Update(float scale);

  TStylesStore* Store;
  TStyleState* DefState;
  TStyleState* TxtState;
  TStyleState* SelState;
  TStyleState* InfoState;
  TFontParams DefFont;
  TFontParams TxtFont;
  TFontParams SelFont;
  TFontParams MutedFont;
  uint32_t DefFone;
  uint32_t TxtFone;
  uint32_t SelFone;
  uint32_t DefColor;
  uint32_t TxtColor;
  uint32_t SelColor;
  uint32_t Light3D;
  uint32_t HiLight3D;
  uint32_t Shadow3D;
  uint32_t DkShadow3D;
  uint32_t InfoFone;
  uint32_t DlgFone;
  uint32_t BlendMinus02;
  uint32_t BlendHalf;
};

class TControlStyles : public TColorStyles {
 public:
  TControlStyles(TStylesStore* store, float dpiX, float dpiY);

  TStyleItem* GetSection(std::u16string_view name);

  double ScaleX;
  double ScaleY;
};

}  // namespace cv
