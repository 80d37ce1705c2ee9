/*
 * Turns a styles text into the colours, fonts, box frames and icons of drawn controls, with one
 * store per theme. GetStylesStore loads a store on first use, from the styles file or else from
 * the built-in text. The store reads the theme's Min and Max colours first, because numeric
 * colours are blends between them, and then serves states through FindState, which caches them by
 * ini object and scale. A state missing from a section is looked up in the default section and
 * finally becomes the default state. TStyleItem and TColorStyles sit on top of a store and fetch
 * their states from it.
 */
#include "ui/toolkit/cvControlStyles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "core/cvByteString.h"
#include "core/cvIni.h"
#include "core/cvLists.h"
#include "core/cvLog.h"
#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "core/cxFileUtils.h"
#include "imaging/SysRounding.h"
#include "platform/win/cxFileUtilsEx.h"
#include "text/cvTextServices.h"
#include "ui/toolkit/cvStageGenerators.h"
#include "ui/toolkit/cvVectorIcons.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvControlStyles";
// The section, state and key names below are matched against the styles text. Renaming one here
// without changing kBuiltInLines makes its lookup fall back to a default.
constexpr std::u16string_view kStylesFileName = u"styles.txt";
constexpr std::u16string_view kLightColors = u"lightcolors";
constexpr std::u16string_view kDarkColors = u"darkcolors";
constexpr std::u16string_view kDefaultSection = u"default";
constexpr std::u16string_view kDefaultStateName = u"def";
constexpr std::u16string_view kIconsSection = u"icons";
constexpr std::u16string_view kTxtSection = u"txt";
constexpr std::u16string_view kSelState = u"sel";
constexpr std::u16string_view kInfoState = u"info";
constexpr std::u16string_view kDlgState = u"dlg";
constexpr std::u16string_view kMinKey = u"min";
constexpr std::u16string_view kMaxKey = u"max";
constexpr std::u16string_view kFoneKey = u"fone";
constexpr std::u16string_view kColorKey = u"color";
constexpr std::u16string_view kFrameColorKey = u"framecolor";
constexpr std::u16string_view kFrameKey = u"frame";
constexpr std::u16string_view kRoundKey = u"round";
constexpr std::u16string_view kTypKey = u"typ";
constexpr std::u16string_view kBoxType = u"box";
constexpr std::u16string_view kNinePatchType = u"9patch";
constexpr std::u16string_view k3DLight = u"3DLight";
constexpr std::u16string_view k3DHiLight = u"3DHiLight";
constexpr std::u16string_view k3DShadow = u"3DShadow";
constexpr std::u16string_view k3DDkShadow = u"3DDkShadow";
constexpr char16_t kPathDot = u'.';
constexpr char16_t kHexMark = u'#';

// White and black serve as Min and Max when the theme's colour section does not define them.
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFF;
constexpr uint32_t kOpaqueBlack = 0xFF000000;
constexpr int32_t kDarkLimit = 128;
constexpr float kBlendMinus = -0.2f;
constexpr float kBlendHalf = 0.5f;
// The muted text lies 96/256 of the way from the selection background to
// the default text colour.
constexpr int32_t kMutedWeight = 96;
constexpr int32_t kMutedDivisor = 256;
constexpr float kPercent = 100.0f;
// A theme colour may name another one; a chain longer than this (a cycle
// in a styles file) gives the default.
constexpr int32_t kMaxColorChain = 16;
// A styles text is a few kilobytes; a larger file is not a styles text.
constexpr int64_t kMaxStylesFileSize = 1 << 20;
// The scale key of exactly 1, apart from every rounded scale.
constexpr int64_t kUnitScaleKey = std::numeric_limits<int64_t>::min();

// Comments and spacing are ours; sections, keys, values and the order of
// the states are the system's.
constexpr std::string_view kBuiltInLines[] = {
    "; Styles of the drawn controls: colours, frames, corner radii, sizes and icons.",
    "; Colour values: #RRGGBB[,alpha], a number from 0 (min) to 1 (max), or a name",
    "; of the theme's colour section.",
    "",
    "[lightcolors]",
    "min = #F0F0F0",
    "max = #101010",
    "selfone = #1080C0",
    "selcolor = #F0F0F0",
    "3DLight = 0.8",
    "3DHiLight = 0.7",
    "3DShadow = 0.4",
    "3DDkShadow = 0.3",
    "",
    "[darkcolors]",
    "min = #383838",
    "max = #F0F0F0",
    "selfone = #0078d7",
    "selcolor = #F0F0F0",
    "3DLight = 0.8",
    "3DHiLight = 0.7",
    "3DShadow = 0.4",
    "3DDkShadow = 0.3",
    "",
    "[icons]",
    "object Arrow:vi",
    "  size = 5,9",
    "  color =",
    "  object layer1:vl",
    "    pen =",
    "    color =",
    "    pos = 0,0",
    "    scale = 1,1",
    "    path = m 0,0 l 5,4.5 l -5,4.5 l 0,-9",
    "  end",
    "end",
    "object CheckBox:vi",
    "  size = 13,13",
    "  object layer1:vl",
    "    path = m0,0 l13,0 l0,13 l-13,0 l0,-13 m1,1 l0,11 l11,0 l0,-11 l-11,0",
    "  end",
    "end",
    "object Check:vi",
    "  size = 13,13",
    "  object layer1:vl",
    "    path = M3,5 L5.5,8 L10,3 L10,5.5 L5.5,10 L3,7.5",
    "  end",
    "end",
    "object CheckNet:vi",
    "  size = 13,13",
    "  object layer1:vl",
    "    path = m 3,3 l 7,0 l 0,7 l -7,0 l 0,-7",
    "  end",
    "end",
    "object CheckOpt:vi",
    "  size = 13,13",
    "  object layer1:vl",
    "    path = m 10,6.5 c 0,1.932 -1.932,1.568 -1.568,0 c -1.932,0 -1.568,-1.568 0,-1.932 c 0,-1.932 "
    "1.568,-1.568 1.932,0 c 1.932,0 1.568,1.569 0,1.932",
    "  end",
    "end",
    "object DropDown:vi",
    "  size = 16,21",
    "  object layer1:vl",
    "    pos = 0,0",
    "    scale = 1,1",
    "    color = 0.5",
    "    path = m 0,0 l 0,21 l 1,0 l 0,-21 l -1,0",
    "  end",
    "  object layer2:vl",
    "    pos = 0,0",
    "    scale = 1,1",
    "    path = m 4,9 l 3.5,4 l 3.5,-4 l -7,0",
    "  end",
    "end",
    "",
    "; The states of every control, and the fallback of every lookup.",
    "[default]",
    "object def",
    "  fone = 0",
    "  color = 1",
    "  frame = 1",
    "  round = 2",
    "end",
    "object hot",
    "  fone = 0.2",
    "  color = selfone",
    "  frame = 2",
    "  round = 3",
    "  ani_t = 500,300",
    "end",
    "object focused",
    "  color = selfone",
    "  frame = 2",
    "  round = 3",
    "end",
    "object down",
    "  fone = 0.3",
    "  color = 1",
    "  frame = 0",
    "  round = 3",
    "  offs = 1",
    "end",
    "object disabled",
    "  fone = 0.2",
    "  color = 0.5",
    "  frame = 1",
    "  round = 2",
    "end",
    "object info",
    "  fone = #FFFFE0",
    "  color = #101010",
    "  typ = box",
    "end",
    "object dlg",
    "  fone = -0.05",
    "  color = 1",
    "end",
    "",
    "[edit]",
    "",
    "[txt]",
    "object def",
    "  fone = -0.1",
    "  color = 1",
    "  framecolor = 0.8",
    "end",
    "object sel",
    "  fone = selfone",
    "  color = selcolor",
    "end",
    "",
    "[btn]",
    "def_w = 85",
    "content_marg = 10,6,10,6",
    "",
    "[spdbtn]",
    "def_w = 29",
    "def_h = 27",
    "drop_w = 16",
    "content_marg = 10,6,10,6",
    "",
    "[scroll]",
    "object disabled",
    "  fone = 0",
    "  color = 0",
    "  frame = 0",
    "  round = 2",
    "end",
    "object press",
    "  fone = 0.5",
    "  color = 0",
    "  frame = 0",
    "  round = 2",
    "end",
    "object def",
    "  fone = 0.3",
    "  color = 0",
    "  frame = 0",
    "  round = 2",
    "  ani_t = 500,300",
    "end",
    "object hot",
    "  fone = 0.5",
    "  color = 0",
    "  frame = 0",
    "  round = 2",
    "  ani_t = 500,300",
    "end",
    "object down",
    "  fone = 0.6",
    "  color = 0",
    "  frame = 0",
    "  round = 2",
    "  ani_t = 500,300",
    "end",
    "",
    "[checkbox]",
    "object def",
    "  frame = 1.5",
    "end",
    "",
    "[radiobtn]",
    "press = radiobtn.hot",
    "object def",
    "  fone = 0",
    "  frame = 1.2",
    "  round = 100",
    "end",
    "object hot",
    "  frame = 1.4",
    "  round = 100",
    "  fone = 0",
    "  color = selfone",
    "end;",
    "object down",
    "  frame = 0",
    "  round = 100",
    "  fone = 0.2",
    "end",
};

// Joins the lines into one text, so the built-in styles pass through the same ini parser as a
// file.
std::string JoinBuiltInText() {
  std::string text;
  for (std::string_view line : kBuiltInLines) {
    text.append(line);
    text.append("\r\n");
  }
  return text;
}

// Beyond this any blend clamps to min or max; keeps the single-precision
// conversion of a far number defined.
constexpr double kFarBlend = 1e30;

// NaN becomes 0, so a bad number in the styles text acts like a missing one.
float SingleOf(double v) { return static_cast<float>(std::isnan(v) ? 0.0 : std::clamp(v, -kFarBlend, kFarBlend)); }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The leading "-digits.digits" of the text; what follows is ignored.
float LeadingNumber(std::u16string_view text) {
  // Collects nothing but a minus, digits and a dot, so narrowing to char loses nothing. "-0.2abc"
  // gives -0.2 and "2,5" gives 2.
  std::string ascii;
  size_t i = 0;
  if (i < text.size() && text[i] == u'-') ascii.push_back(static_cast<char>(text[i++]));
  while (i < text.size() && IsDigit(text[i])) ascii.push_back(static_cast<char>(text[i++]));
  // The dot is taken when a digit follows it, so "5." reads as 5.
  if (i + 1 < text.size() && text[i] == u'.' && IsDigit(text[i + 1])) {
    ascii.push_back(static_cast<char>(text[i++]));
    while (i < text.size() && IsDigit(text[i])) ascii.push_back(static_cast<char>(text[i++]));
  }
  // from_chars leaves the value untouched when it fails, so a lone "-" or a number beyond the
  // range of double gives 0.
  double value = 0;
  std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  return SingleOf(value);
}

// Shift 0 is blue, 8 green, 16 red and 24 alpha.
int32_t ChannelOf(uint32_t color, int shift) { return static_cast<int32_t>((color >> shift) & 0xFF); }

// The alpha byte is dropped, since fonts carry plain RGB.
TFColor RgbOf(uint32_t color) {
  return MakeFColor(static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color));
}

uint32_t ColorOfFColor(TFColor c) { return MakeColor32(c.R, c.G, c.B, 0xFF); }

std::u16string ValueOf(TIniList* list, std::u16string_view key) { return GetValue(FindItem(list, key)); }

// Scales are compared in whole percents: 1.251 and 1.254 both give 125 and share a state. Exactly
// 1 has its own key, so 1.004, which rounds to 100, is not mistaken for it.
int64_t ScaleKeyOf(float scale) {
  if (scale == 1.0f) return kUnitScaleKey;
  return RoundInt(static_cast<double>(scale) * kPercent);
}

void DefaultFontOfService(TFontParams& font) {
  // Reset first, so that without a font service the caller still gets defined values.
  font = TFontParams{};
  if (TFontUtils* service = GetFontUtils()) service->GetDefaultFont(font);
}

// Holds one store per theme, indexed by the theme number, and frees them when the program's static
// objects are destroyed. The made flag records that loading was tried, whether or not it gave a
// store.
struct TStoreSlots {
  TStylesStore* stores[2] = {};
  bool made[2] = {};
  ~TStoreSlots() {
    for (TStylesStore*& store : stores) cv::Free(std::exchange(store, nullptr));
  }
} storeSlots;

}  // namespace

const std::string& BuiltInStylesText() {
  // Joined once, on the first call; callers share the same string.
  static const std::string text = JoinBuiltInText();
  return text;
}

TStyleItem::TStyleItem(TStylesStore* store, std::u16string_view name, TIniList* section)
    : Name(name), Store(store), Section(section) {}

// Goes through the store's cache, so two items that reach the same ini object at the same scale
// get the same state.
TStyleState* TStyleItem::GetState(std::u16string_view name, float scale) {
  return Store->FindState(Section, name, scale);
}

// Made on first use. Dispose frees the objects in the list as well, so whoever adds one hands it
// over.
TList* TStyleItem::GetCache() {
  if (!cache_) cache_ = New<TList>();
  return cache_;
}

void TStyleItem::Dispose() {
  // The contents go first; once the list is released they could no longer be reached.
  if (cache_) cache_->FreeItems();
  cv::Free(std::exchange(cache_, nullptr));
  TRefObject::Dispose();
}

// Records its sources but parses nothing; Load has to follow before the colours and the font are
// used, as FindState does.
TStyleState::TStyleState(TStylesStore* store, float scale, TIniList* object)
    : Store(store), Scale(scale), Object(object) {}

void TStyleState::Load() {
  // A missing or empty key takes the store's default, so an object may name just the values that
  // differ.
  Color = Store->ParseColor(ValueOf(Object, kColorKey), Store->Color);
  Fone = Store->ParseColor(ValueOf(Object, kFoneKey), Store->Fone);
  Font = Store->DefaultFont;
  Font.Color = RgbOf(Color);
  Font.BkColor = RgbOf(Fone);
  Font.Transparent = true;
  // The frame follows this state's own text colour unless it is given, so Color has to be set
  // before this line.
  FrameColor = Store->ParseColor(ValueOf(Object, kFrameColorKey), Color);
  Typ = kStateBox;
  const std::u16string typ = ValueOf(Object, kTypKey);
  TByteString bytes;
  bytes.SetUnicode(typ);
  // Any other value of typ, including an empty one, leaves the state a box.
  if (!typ.empty() && bytes.CompareText(kNinePatchType) == 0) Typ = kStateNinePatch;
}

void TStyleState::CreateGenerator() {
  CV_ASSERT(Scale > 0, u"TStyleState.Scale=0", kUnit);
  // Repeated calls keep the first generator. A nine-patch state gets none here, so its GetView
  // returns null.
  if (Generator || Typ != kStateBox) return;
  const float frame = SingleOf(GetFloat(FindItem(Object, kFrameKey), 0));
  const float radius = SingleOf(GetFloat(FindItem(Object, kRoundKey), 0));
  Generator = New<TBoxGenerator>(Scale, Fone, FrameColor, frame, radius);
}

// Gives null for a state that has no scale yet. The result is a reference that the caller
// releases, as UpdateView does.
TStageView* TStyleState::GetView(int32_t width, int32_t height) {
  if (!Generator && Scale > 0) CreateGenerator();
  return Generator ? Generator->GetView(width, height) : nullptr;
}

// Brings the caller's held view up to date and tells whether it changed, so a repaint can be
// skipped. A null state clears the view.
bool TStyleState::UpdateView(TStageView*& view, TStyleState* state, int32_t width, int32_t height) {
  TStageView* next = state ? state->GetView(width, height) : nullptr;
  if (next == view) {
    // GetView handed out a further reference to the view already held, so the extra one is given
    // back.
    cv::Free(next);
    return false;
  }
  cv::Free(std::exchange(view, next));
  return true;
}

void TStyleState::Dispose() {
  cv::Free(std::exchange(Generator, nullptr));
  TRefObject::Dispose();
}

TStylesStore::TStylesStore(TStream* stream, std::u16string_view colorSection) {
  ini_ = New<TIniFile>();
  states_ = New<TList>();
  if (stream) ini_->LoadFromStream(stream);
  // Missing sections are added, so both section pointers can be used even when there is no stream.
  colorSection_ = ini_->FindOrAddSection(colorSection);
  defaultSection_ = ini_->FindOrAddSection(kDefaultSection);
  defaultState_ = defaultSection_->FindObject(kDefaultStateName);
  // FindState uses this object as its last resort, so an empty one is made when the styles text
  // has no default state.
  if (!defaultState_) defaultState_ = New<TIniObject>(defaultSection_, kDefaultStateName, std::u16string_view());
  DefaultFontOfService(DefaultFont);
  // Min and Max come before Fone and Color, because a numeric value such as "fone = 0" is blended
  // between them.
  Min = GetColor(kMinKey, kOpaqueWhite);
  Max = GetColor(kMaxKey, kOpaqueBlack);
  Fone = ParseColor(ValueOf(defaultState_, kFoneKey), Min);
  Color = ParseColor(ValueOf(defaultState_, kColorKey), Max);
  // A theme is dark when the mean of Min's channels is below 128: #383838 averages 56 and is dark,
  // #F0F0F0 averages 240 and is not.
  Dark = (ChannelOf(Min, 0) + ChannelOf(Min, 8) + ChannelOf(Min, 16)) / 3 < kDarkLimit;
  // Ready-made blends for byte weights: entry 0 is Min and entry 255 is Max.
  for (int32_t i = 0; i < 256; ++i) BlendTable[i] = BlendColor(static_cast<float>(i) * (1.0f / 255.0f));
}

void TStylesStore::Dispose() {
  // Items and states point into the ini tree, so they are released before ini_.
  FreeObjMap(items_);
  if (states_) states_->FreeItems();
  cv::Free(std::exchange(states_, nullptr));
  cv::Free(std::exchange(icon_, nullptr));
  cv::Free(std::exchange(ini_, nullptr));
  TRefObject::Dispose();
}

int32_t TStylesStore::StateCount() const { return states_->Count(); }

TIniList* TStylesStore::FindSectionOrDefault(std::u16string_view name) {
  TIniList* section = ini_->FindSection(name);
  // A control without a section of its own behaves as the default section describes.
  return section ? section : defaultSection_;
}

TStyleItem* TStylesStore::GetItem(std::u16string_view name) {
  // One item is kept per name, so repeated requests share it together with its cache.
  if (TRefObject* found = ObjMapFind(items_, name, true)) return static_cast<TStyleItem*>(found);
  TStyleItem* item = New<TStyleItem>(this, name, FindSectionOrDefault(name));
  ObjMapAdd(items_, name, item);
  return item;
}

TIniList* TStylesStore::ResolveReference(const std::u16string& value) {
  // The first dot parts section from object: "radiobtn.hot" is object hot in section radiobtn,
  // while a name without a dot is sought in the default section. The target has to be an object,
  // so a reference to another reference is not followed.
  const size_t dot = value.find(kPathDot);
  if (dot == std::u16string::npos) return defaultSection_->FindObject(value);
  TIniList* section = ini_->FindSection(std::u16string_view(value).substr(0, dot));
  return section ? section->FindObject(std::u16string_view(value).substr(dot + 1)) : nullptr;
}

// Finds or makes the state for a name and a scale. The result is not null, because defaultState_
// ends the search, and it stays owned by states_.
TStyleState* TStylesStore::FindState(TIniList* section, std::u16string_view stateName, float scale) {
  auto lookIn = [&](TIniList* list) -> TIniList* {
    if (!list) return nullptr;
    // A key wins over an object of the same name. If its reference leads nowhere, the search moves
    // on to the default section.
    if (TIniItem* key = list->FindItem(stateName)) return ResolveReference(GetValue(key));
    return list->FindObject(stateName);
  };
  TIniList* object = lookIn(section);
  if (!object) object = lookIn(defaultSection_);
  if (!object) object = defaultState_;

  // Keyed by the object found, not by the name asked for: press and hot of radiobtn lead to the
  // same object and so share one state.
  const auto key = std::make_pair(static_cast<const TIniList*>(object), ScaleKeyOf(scale));
  // The index stores positions in states_, so entries there must not be removed or reordered.
  if (auto found = stateIndex_.find(key); found != stateIndex_.end())
    return static_cast<TStyleState*>(states_->GetItem(found->second));
  const auto unscaledKey = std::make_pair(static_cast<const TIniList*>(object), ScaleKeyOf(0));
  auto unscaled = stateIndex_.find(unscaledKey);
  if (scale > 0 && unscaled != stateIndex_.end()) {
    TStyleState* state = static_cast<TStyleState*>(states_->GetItem(unscaled->second));
    // A state first asked for without a scale adopts the first real one, so pointers already
    // handed out gain a generator too. After requests at 0 and then 1.25, both keys lead to one
    // state; a later 1.5 makes a new one.
    if (state->Scale == 0) {
      state->Scale = scale;
      state->CreateGenerator();
      stateIndex_[key] = unscaled->second;
      return state;
    }
  }
  TStyleState* state = New<TStyleState>(this, scale, object);
  // Load has to precede CreateGenerator, which takes Fone and FrameColor from the state.
  state->Load();
  if (scale > 0) state->CreateGenerator();
  const int32_t index = states_->Add(state);
  CV_ASSERT(index >= 0, u"", kUnit);
  stateIndex_[key] = index;
  // The first state made for an object also answers requests without a scale, whatever its own
  // scale is.
  if (unscaled == stateIndex_.end()) stateIndex_[unscaledKey] = index;
  return state;
}

TStyleState* TStylesStore::GetSectionState(std::u16string_view sectionName, std::u16string_view stateName,
                                           float scale) {
  return FindState(FindSectionOrDefault(sectionName), stateName, scale);
}

uint32_t TStylesStore::GetColor(std::u16string_view key, uint32_t defaultColor) {
  // The colour section is searched before the text is read as a value. This is what finds names
  // such as 3DLight, which ParseColor would take for the number 3.
  if (TIniItem* item = FindItem(colorSection_, key)) return ParseColor(GetValue(item), defaultColor);
  return ParseColor(key, defaultColor);
}

uint32_t TStylesStore::ParseColor(std::u16string_view text, uint32_t defaultColor) {
  return ParseColorAt(text, defaultColor, 0);
}

// The first character picks the form: "#" is a literal colour, a minus or digit a blend between
// Min and Max, and the rest is a name in the colour section. In the light theme "selfone" leads to
// "#1080C0".
uint32_t TStylesStore::ParseColorAt(std::u16string_view text, uint32_t defaultColor, int32_t depth) {
  if (text.empty()) return defaultColor;
  const char16_t first = text[0];
  if (first == kHexMark) {
    TByteString bytes;
    bytes.SetUnicode(text);
    return cv::ParseColor(bytes, defaultColor);
  }
  if (first == u'-' || IsDigit(first)) return BlendColor(LeadingNumber(text));
  // Depth counts the names followed so far, so "a = b" with "b = a" ends here after 16 steps.
  if (depth >= kMaxColorChain) {
    GetCurrentLog()->AddLine(u"styles: colour name chain too long at \"" + std::u16string(text) + u"\"");
    return defaultColor;
  }
  TIniItem* item = FindItem(colorSection_, text);
  if (!item) return defaultColor;
  return ParseColorAt(GetValue(item), defaultColor, depth + 1);
}

uint32_t TStylesStore::BlendColor(float t) const {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int32_t a = ChannelOf(Min, shift), b = ChannelOf(Max, shift);
    const float product = static_cast<float>(b - a) * t;
    // An infinite or undefined blend from a styles file clamps like a far one.
    const int64_t step = std::isnan(product) ? 0 : RoundInt(std::clamp(product, -1024.0f, 1024.0f));
    out |= static_cast<uint32_t>(std::clamp<int64_t>(a + step, 0, 255)) << shift;
  }
  return out;
}

// Callback for the vector icon; data has to be the store that GetIcon put into ResolverData.
uint32_t TStylesStore::ResolveIconColor(void* data, const std::u16string& text, uint32_t defaultColor) {
  return static_cast<TStylesStore*>(data)->GetColor(text, defaultColor);
}

TImage* TStylesStore::GetIcon(std::u16string_view name, int32_t width, int32_t height, uint32_t color,
                              int32_t rotation) {
  TIniSection* icons = ini_->FindSection(kIconsSection);
  TIniObject* object = icons ? icons->FindObject(name) : nullptr;
  if (!object) return nullptr;
  // One icon object serves all requests and is loaded afresh for each, so a render has to follow
  // its own Load before the next name is loaded.
  if (!icon_) {
    icon_ = New<TVectorIcon>();
    icon_->Resolver = &TStylesStore::ResolveIconColor;
    icon_->ResolverData = this;
  }
  if (!icon_->Load(object)) return nullptr;
  return icon_->Render(width, height, color, rotation);
}

TStylesStore* LoadStylesStore(int32_t theme) {
  // Themes other than the dark one read the light colours.
  const std::u16string_view section = theme == kDarkTheme ? kDarkColors : kLightColors;
  std::u16string path(kStylesFileName);
  ExpandPath(path);
  if (IsFilePresent(path)) {
    if (TStream* stream = cvStream::ReadFile(path)) {
      TStylesStore* store = nullptr;
      // Checked before parsing, so an oversized file is not read into the ini tree.
      if (stream->GetSize() <= kMaxStylesFileSize) {
        try {
          store = New<TStylesStore>(stream, section);
        } catch (...) {
          // The stream is released by hand, so a throwing constructor needs this path. The
          // exception goes on to the caller and does not lead to the built-in styles.
          stream->Free();
          throw;
        }
      } else {
        GetCurrentLog()->AddLine(u"styles: \"" + path + u"\" is too large, the built-in styles are used");
      }
      stream->Free();
      if (store) return store;
    }
  }
  // Reached when the file is absent, cannot be opened or is too large.
  TStringStream* stream = New<TStringStream>(BuiltInStylesText());
  TStylesStore* store = nullptr;
  try {
    store = New<TStylesStore>(stream, section);
  } catch (...) {
    stream->Free();
    throw;
  }
  stream->Free();
  return store;
}

// The store stays owned by storeSlots, so callers must not free it.
TStylesStore* GetStylesStore(int32_t theme) {
  if (theme == kLightTheme || theme == kDarkTheme) {
    // The theme number is the array index, so the two theme constants have to be 0 and 1.
    const size_t slot = static_cast<size_t>(theme);
    if (!storeSlots.made[slot]) {
      // Set before loading, so a load that throws is not repeated; later calls for that theme end
      // in the assertion below.
      storeSlots.made[slot] = true;
      storeSlots.stores[slot] = LoadStylesStore(theme);
    }
    if (storeSlots.stores[slot]) return storeSlots.stores[slot];
  }
  AssertFailure(u"\"" + std::u16string(kStylesFileName) + u"\" not found!", kUnit, __LINE__);
}

TColorStyles::TColorStyles(TStylesStore* store, float scale) : Store(store) { Update(scale); }

// Copies the values out of the states, so it has to run again when the scale changes.
void TColorStyles::Update(float scale) {
  DefState = Store->GetSectionState(kDefaultSection, kDefaultStateName, scale);
  TxtState = Store->GetSectionState(kTxtSection, kDefaultStateName, scale);
  SelState = Store->GetSectionState(kTxtSection, kSelState, scale);
  InfoState = Store->GetSectionState(kDefaultSection, kInfoState, scale);
  // The dialog state supplies just its background, used for DlgFone and the muted font.
  TStyleState* dlg = Store->GetSectionState(kDefaultSection, kDlgState, scale);
  DefFont = DefState->Font;
  TxtFont = TxtState->Font;
  SelFont = SelState->Font;
  MutedFont = DefState->Font;
  DefFone = DefState->Fone;
  TxtFone = TxtState->Fone;
  SelFone = SelState->Fone;
  DefColor = DefState->Color;
  TxtColor = TxtState->Color;
  SelColor = SelState->Color;
  InfoFone = InfoState->Fone;
  DlgFone = dlg->Fone;
  BlendMinus02 = Store->BlendColor(kBlendMinus);
  BlendHalf = Store->BlendColor(kBlendHalf);
  // Fetched with GetColor because these names begin with a digit; a theme without them uses the
  // default text colour.
  Light3D = Store->GetColor(k3DLight, DefColor);
  HiLight3D = Store->GetColor(k3DHiLight, DefColor);
  Shadow3D = Store->GetColor(k3DShadow, DefColor);
  DkShadow3D = Store->GetColor(k3DDkShadow, DefColor);
  uint32_t muted = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) {
    const int32_t a = ChannelOf(SelFone, shift), b = ChannelOf(DefColor, shift);
    // In the light theme SelFone is #1080C0 and DefColor #101010, so green becomes 128 + 96 * (16
    // - 128) / 256 = 86 and blue 192 - 66 = 126. The result lies between the two ends, so no
    // clamping is needed.
    muted |= static_cast<uint32_t>(a + kMutedWeight * (b - a) / kMutedDivisor) << shift;
  }
  MutedFont.Color = RgbOf(muted);
  MutedFont.BkColor = RgbOf(DlgFone);
}

// 96 dpi is scale 1, so 120 dpi gives 1.25. The states are built for the horizontal scale; ScaleY
// is kept beside it.
TControlStyles::TControlStyles(TStylesStore* store, float dpiX, float dpiY)
    : TColorStyles(store, static_cast<float>(dpiX / 96.0)), ScaleX(dpiX / 96.0), ScaleY(dpiY / 96.0) {}

TStyleItem* TControlStyles::GetSection(std::u16string_view name) { return Store->GetItem(name); }

}  // namespace cv
