// Colour filters of keyframes: the filter base that expression modifiers
// share, the chains a keyframe keeps, the registry of filter classes by
// name, the seven colour filters (run on a colour lookup table, never on
// pixels) and the descriptions of their editable parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/SysObj.h"
#include "core/cvByteString.h"

namespace cv {

class TIniFile;
class TIniItem;
class TIniList;
class TIniObject;
class TSysBitmap;

// Kinds of GetKind.
constexpr int32_t kFilterKindNone = 0;
constexpr int32_t kFilterKindValue = 1;
constexpr int32_t kFilterKindChannel = 2;
constexpr int32_t kFilterKindCross = 3;

// Parameter types, with the names "pinfo" texts use.
constexpr uint8_t kParamString = 0;
constexpr uint8_t kParamInt = 1;
constexpr uint8_t kParamFloat = 2;
constexpr uint8_t kParamColor = 3;
constexpr uint8_t kParamCombo = 4;

inline constexpr char16_t kObjectsSection[] = u"Objects";
inline constexpr char16_t kColorCorrectSection[] = u"ColorCorrect";
inline constexpr char16_t kFilterKeyPrefix[] = u"filter_";
inline constexpr char16_t kFilterOptKeyPrefix[] = u"filteropt_";
inline constexpr char16_t kFilterNodeType[] = u"Filter";
inline constexpr char16_t kKeyId[] = u"id";
inline constexpr char16_t kKeyRevision[] = u"$rev";
inline constexpr char16_t kKeyDisable[] = u"Disable";
inline constexpr char16_t kKeyPreset[] = u"Preset";
inline constexpr char16_t kValueFiltersCombinedText[] = u"Error: Value filters can`t be combined";

// One editable parameter of a filter.
struct TFilterParamInfo {
  TByteString Id;
  std::u16string Caption;
  uint8_t ParamType = kParamString;
  double Minimum = 0.0;
  double Maximum = 0.0;
  double Default = 0.0;
  // A Combo's stored values and their display texts.
  std::vector<std::u16string> Values;
  std::vector<std::u16string> Captions;
};
using TFilterParamInfoArray = std::vector<TFilterParamInfo>;

// The caption (the id when none is given) is translated in section
// "Objects" under "filteropt_" + caption.
void InitFilterParamInfo(TFilterParamInfo& entry, std::u16string_view id, std::u16string_view caption, uint8_t type,
                         double minimum, double maximum, double defaultValue);

// A filter or a modifier of one node of a keyframe. A filter owns the rest
// of its chain: disposing it releases Next.
class TObjectFilter : public TRefObject {
 public:
  TByteString Id;
  TIniObject* Node = nullptr;
  TObjectFilter* Next = nullptr;
  // The node's "$rev" when bound.
  int64_t Revision = 0;
  std::u16string Caption;
  // The last Update failed.
  bool Invalid = false;
  bool Disabled = false;

  // Changes the first rows rows (width pixels each, bytes blue, green, red,
  // alpha) of a 32-bit lookup bitmap, then copies row 0 over every row
  // below them. Nothing in the base.
  virtual void Apply(TSysBitmap* lookup, int32_t width, int32_t rows);
  // What a modifier computes; colour filters give 0.
  virtual double GetValue();
  // Reads the parameters from Node; False when the filter cannot be used.
  virtual bool Update() = 0;
  virtual int32_t GetKind();
  virtual int32_t GetParamCount();
  virtual TFilterParamInfoArray GetParamInfos();
  virtual std::u16string GetCaption();
  virtual std::u16string GetParamText(int32_t index);
  // True when the node changed.
  virtual bool SetParamText(int32_t index, const std::u16string& text);

  // True when this object serves the node; a fresh filter takes it (and
  // gives it an "id" when it has none), a bound one only a node of its own
  // id and revision. A new revision runs Update.
  bool Bind(TIniObject* node);
  // Revision + 1, written to the node's "$rev".
  void IncRevision();

 protected:
  void Dispose() override;

 private:
  // The revision last seen by Bind, plus one (0: none yet).
  int64_t seenRevision_ = 0;
};

// The chain in order of addition: each new filter goes in front.
TObjectFilter* LinkFilter(TObjectFilter* filter, TObjectFilter* chain);
TObjectFilter* ReverseFilterChain(TObjectFilter* chain);
// Unlinks and returns the rest of the chain after filter.
TObjectFilter* DetachFilterNext(TObjectFilter* filter);
void FreeFilterChain(TObjectFilter* chain);
// The highest kind among the enabled filters (0 for none); a value
// modifier followed by a colour filter fails an assertion.
int32_t GetFilterChainKind(TObjectFilter* chain);
// The sum of the revisions as decimal text; empty below 1.
std::u16string GetFilterChainKey(TObjectFilter* chain);
// The enabled filters, the first added first.
void ApplyFilterChain(TObjectFilter* chain, TSysBitmap* lookup, int32_t width, int32_t rows);
// The enabled modifiers of a chain, oldest first, each replacing value
// with its own: the value is written back before the next one runs, since
// formulas read it through their variables.
void ApplyModChain(TObjectFilter* chain, double& value);
void ApplyModChain(TObjectFilter* chain, float& value);

// Drops the cached parameter descriptions of every filter class when the
// translation hook answers differently than before.
void ResetFilterParamInfos();

using TObjectFilterClass = TObjectFilter* (*)();

struct TFilterInfo {
  TFilterInfo* Next;
  std::u16string Name;
  std::u16string Caption;
  TObjectFilterClass FilterClass;
};

// At the head of the registry; the caption is the name when empty. Meant
// for start-up, before other threads create filters.
void RegisterObjectFilter(TObjectFilterClass filterClass, std::u16string_view name, std::u16string_view caption);
void ClearObjectFilterRegistry();
// The filter for a node whose object name is a registered name (compared
// without regard to case), bound to the node; nil otherwise.
TObjectFilter* CreateObjectFilter(TIniObject* node);

// The project tree a node lies in (nil for a node outside any file). The
// keyframe, modifier and filter units hold that tree's lock: shared while
// they read it, exclusively from the start of every operation that may
// write, so that a read never has to turn into a write.
TIniFile* ProjectTreeOf(const TIniItem* node);

// Every write of these units into the project tree goes through these
// three, each under the tree's write lock.
void WriteProjectValue(TIniList* node, std::u16string_view key, const TByteString& value);
bool RemoveProjectKey(TIniList* node, std::u16string_view key);
TIniItem* FindOrAddProjectItem(TIniList* node, std::u16string_view key);

// Gain k and offset d * 255 per channel, in single precision.
class TLinearGenerator : public TObjectFilter {
 public:
  void Apply(TSysBitmap* lookup, int32_t width, int32_t rows) override;
  bool Update() override;

 protected:
  void SetLinear(float gain, float offset);
  uint8_t table_[256];
};

class TBrightContrastGenerator : public TLinearGenerator {
 public:
  bool Update() override;
  int32_t GetParamCount() override;
  TFilterParamInfoArray GetParamInfos() override;
  float Gain = 0.0f;
  float Offset = 0.0f;
};

class TInvertColor : public TLinearGenerator {
 public:
  bool Update() override;
};

class TLevelsGenerator : public TObjectFilter {
 public:
  void Apply(TSysBitmap* lookup, int32_t width, int32_t rows) override;
  bool Update() override;
  int32_t GetParamCount() override;
  TFilterParamInfoArray GetParamInfos() override;

 private:
  uint8_t table_[256];
};

// The colorization family: a colour and an amount; kind 3.
class TColorizationGenerator : public TObjectFilter {
 public:
  void Apply(TSysBitmap* lookup, int32_t width, int32_t rows) override;
  bool Update() override;
  int32_t GetKind() override;
  int32_t GetParamCount() override;
  TFilterParamInfoArray GetParamInfos() override;
  std::u16string GetCaption() override;
  bool SetParamText(int32_t index, const std::u16string& text) override;

 protected:
  // One channel x of a pixel whose red, green and blue are given, towards
  // the colour byte q of that channel.
  virtual int32_t Channel(int32_t x, int32_t q, int32_t red, int32_t green, int32_t blue) const;
  // Amount / 100 * 256, halves to even.
  int32_t amount_ = 0;
  uint8_t colorB_ = 0, colorG_ = 0, colorR_ = 0;
};

class TColorMultiply : public TColorizationGenerator {
 protected:
  int32_t Channel(int32_t x, int32_t q, int32_t red, int32_t green, int32_t blue) const override;
};

class TDoubleColorMultiply : public TColorizationGenerator {
 protected:
  int32_t Channel(int32_t x, int32_t q, int32_t red, int32_t green, int32_t blue) const override;
};

// Hue, saturation and lightness shifted on the 0..255 scale of the skin
// tints; kind 3.
class THSLGenerator : public TObjectFilter {
 public:
  void Apply(TSysBitmap* lookup, int32_t width, int32_t rows) override;
  bool Update() override;
  int32_t GetKind() override;
  int32_t GetParamCount() override;
  TFilterParamInfoArray GetParamInfos() override;

 private:
  int32_t hue_ = 0, saturation_ = 0, lightness_ = 0;
};

// A colorization preset: its name, colour text (empty for "Custom") and
// display name from section "ColorCorrect".
struct TColorPreset {
  std::u16string Name;
  std::u16string Color;
  std::u16string DisplayName;
};
std::vector<TColorPreset> GetColorizationPresets();

}  // namespace cv
