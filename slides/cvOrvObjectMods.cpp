/*
 * Compiles the formulas that modify keyframes and keeps the chains those modifiers live in. Update
 * turns the node's formula text into commands and, while parsing, calls back into ResolveName,
 * which maps names to functions, variables or constants; GetValue later runs the commands.
 * Parameter descriptions are read from the node on first request and then cached. The chain list
 * stores modifiers by a small index and keeps a byte range beside the array, so users can walk the
 * occupied part without scanning the rest.
 */
#include "slides/cvOrvObjectMods.h"

#include <algorithm>

#include "core/cvByteStringLists.h"
#include "core/cvIni.h"
#include "core/cvTranslate.h"
#include "core/cxExceptions.h"
#include "show/cvCalcSplines.h"
#include "show/cvProjectTreeLock.h"

namespace cv {
namespace {

constexpr const char16_t* kUnit = u"cvOrvObjectMods";
constexpr uint8_t kDot = '.';
constexpr uint8_t kInfoKeySeparator = ':';
constexpr uint8_t kInfoItemSeparator = ';';
constexpr uint8_t kRangeSeparator = ',';
constexpr char16_t kPresetContextMark = u'#';
inline constexpr char16_t kValueName[] = u"value";
inline constexpr char16_t kCaptionSeparator[] = u": ";
constexpr double kDefaultRangeMax = 100.0;

// The slots of a "pinfo" text, in the order its items must come.
constexpr int32_t kInfoName = 0;
constexpr int32_t kInfoId = 1;
constexpr int32_t kInfoType = 2;
constexpr int32_t kInfoRange = 3;

// Built on the first call. A key's place in this list is the slot of its value after parsing, so
// the order must match the kInfo constants.
const TByteStringList& InfoKeys() {
  static const TByteStringList keys = [] {
    TByteStringList list;
    for (const char* key : {"name", "id", "type", "range"}) list.Add(TByteString(key));
    return list;
  }();
  return keys;
}

// The index of the parameter type, or -1.
int32_t ParamTypeOf(const TByteString& text) {
  // The index found here is stored as ParamType and compared with kParamInt and kParamFloat, so
  // the order must match those constants.
  static constexpr const char16_t* kTypeNames[] = {u"String", u"Int", u"Float", u"Color", u"Combo"};
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kTypeNames)); ++i) {
    if (!text.IsEmpty() && text.CompareText(kTypeNames[i]) == 0) return i;
  }
  return -1;
}

bool IsTimeLetter(uint8_t c) { return c == 'T' || c == 't'; }

// A preset text "context#name" is translated in that context.
std::u16string PresetDisplay(const std::u16string& preset) {
  size_t mark = preset.find(kPresetContextMark);
  if (mark == std::u16string::npos) return preset;
  std::u16string name = preset.substr(mark + 1);
  return TranslateText(preset.substr(0, mark), name, name);
}

std::u16string FilterCaption(const std::u16string& name) {
  return TranslateText(kObjectsSection, kFilterKeyPrefix + name, name);
}

struct ModsUnit {
  ModsUnit() { RegisterQSplineGraph(kQSplineGraphName); }
};

__attribute__((init_priority(620))) ModsUnit modsUnit;

}  // namespace

// ---- Index ranges, the chains by index, dots

TIndexRange UnionIndexRange(TIndexRange a, TIndexRange b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  // Ranges {2, 3} and {5, 6} give {2, 6}, so a united range can cover slots that hold no chain.
  return {std::min(a.First, b.First), std::max(a.End, b.End)};
}

bool InIndexRange(TIndexRange range, int32_t index) { return index >= range.First && index < range.End; }

void TModList::SetMod(int32_t index, TObjectFilter* mod) {
  // The limit keeps index + 1 within a byte: 254 gives an End of 255, while 255 would wrap to 0.
  CV_ASSERT(index >= 0 && index <= kMaxIndex, u"", kUnit);
  if (index >= Capacity()) {
    if (items_.empty()) Range = TIndexRange();
    // Capacity doubles until the index fits: index 5 in an empty list goes from 4 to 8 slots.
    size_t capacity = items_.empty() ? kFirstCapacity : items_.size();
    while (capacity < static_cast<size_t>(index) + 1) capacity *= 2;
    items_.resize(capacity, nullptr);
  }
  Range = UnionIndexRange(Range, {static_cast<uint8_t>(index), static_cast<uint8_t>(index + 1)});
  TObjectFilter*& slot = items_[static_cast<size_t>(index)];
  slot = LinkFilter(mod, slot);
}

TObjectFilter* TModList::GetMod(int32_t index) const {
  if (index < 0 || index >= Capacity()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

TObjectFilter* TModList::ExtractMod(int32_t index) {
  if (index < 0 || index >= Capacity()) return nullptr;
  TObjectFilter* chain = items_[static_cast<size_t>(index)];
  items_[static_cast<size_t>(index)] = nullptr;
  return chain;
}

// Range is not widened here, and Clear frees chains just inside Range, so the slot has to be one
// that SetMod has filled before.
void TModList::PutChain(int32_t index, TObjectFilter* chain) {
  CV_ASSERT(index >= 0 && index < Capacity() && !items_[static_cast<size_t>(index)], u"", kUnit);
  items_[static_cast<size_t>(index)] = chain;
}

void TModList::Swap(TModList& other) {
  items_.swap(other.items_);
  std::swap(Range, other.Range);
}

void TModList::Clear() {
  for (int32_t i = Range.First; i < Range.End && i < Capacity(); ++i) {
    FreeFilterChain(items_[static_cast<size_t>(i)]);
  }
  items_.clear();
  Range = TIndexRange();
}

int32_t FindLastDot(const TByteString& text, int32_t start, int32_t count) {
  int32_t length = text.Length();
  start = std::clamp(start, 0, length);
  count = std::clamp(count, 0, length - start);
  // The result counts from the start of the text, not of the range: "Pos.X" gives 3, and "Blur"
  // gives 4, its length.
  for (int32_t i = start + count - 1; i >= start; --i) {
    if (text.ByteAt(i) == kDot) return i;
  }
  return start + count;
}

// ---- TOrvObjectMod

void TOrvObjectMod::ForgetTimeVariable() {
  cv::Free(timeVariable_);
  timeVariable_ = nullptr;
}

bool TOrvObjectMod::Update() {
  // The cached time variable belongs to the old destination, so it goes before Dst is read again.
  ForgetTimeVariable();
  cmds_.Clear();
  TIniItem* formula = FindItem(Node, kKeyFormula);
  TIniItem* destination = FindItem(Node, kKeyDestination);
  Dst = destination ? destination->ValueBytes() : TByteString();
  TByteString text = formula ? formula->ValueBytes() : TByteString();
  if (Dst.IsEmpty() || text.IsEmpty() || text.Length() > kMaxFormulaBytes) return false;
  TExpressionParser parser;
  parser.Text = text;
  bool ok = ParseExpression(parser, 0, text.Length(), TCalcResolver::Of<&TOrvObjectMod::ResolveName>(this));
  cmds_ = std::move(parser.Cmds);
  return ok;
}

TCalcFunc* TOrvObjectMod::ResolveName(const TByteString& text, int32_t start, int32_t count) {
  if (TCalcFunc* function = FindCalcFunctionRange(text, start, count)) return function;
  if (count >= 1 && IsTimeLetter(text.ByteAt(start + count - 1))) {
    if (count == 1) {
      if (!timeVariable_ && resolver_.Assigned()) {
        // A lone T means the time of the destination's own group: in "Pos.X" the last dot is at 3,
        // so the group text is "Pos".
        timeVariable_ = resolver_(Dst, 0, FindLastDot(Dst, 0, Dst.Length()), true);
      }
      if (timeVariable_) {
        // The cache keeps one reference and the caller gets another, so several uses of T in one
        // formula share one variable.
        timeVariable_->AddRef();
        return timeVariable_;
      }
    } else if (count >= 3 && text.ByteAt(start + count - 2) == kDot && resolver_.Assigned()) {
      // For "Scale.T" the last two bytes are cut off and "Scale" is asked for as a group. If that
      // fails, the text goes on to the lookups below.
      if (TParamGetter* time = resolver_(text, start, count - 2, true)) return time;
    }
  }
  if (!resolvingValue_ && text.CompareTextRange(start, count, kValueName, 1, kWholeString) == 0) {
    // "value" is the destination itself; the flag keeps a destination
    // named "value" from resolving forever.
    resolvingValue_ = true;
    TCalcFunc* target = ResolveName(Dst, 0, Dst.Length());
    resolvingValue_ = false;
    return target;
  }
  if (Node) {
    if (TIniItem* key = Node->FindItemBytes(text, start, count)) {
      // A key of the node becomes a constant with the value it has at compile time, and it hides
      // an object parameter of the same name.
      return New<TMathConst>(key->GetName(), key->ValueBytes().ToFloatDef(0.0));
    }
  }
  return resolver_.Assigned() ? resolver_(text, start, count, false) : nullptr;
}

double TOrvObjectMod::GetValue() {
  // The stack outlives the call, so what the last run left on it must go first.
  stack_.Count = 0;
  ExecuteCalcCmds(cmds_, stack_);
  return stack_.Count == 1 ? stack_.Top : 0.0;
}

int32_t TOrvObjectMod::GetKind() { return kFilterKindValue; }

void TOrvObjectMod::LoadParamInfos() {
  // Set before the node is checked, so a modifier without a node or descriptions is not read again
  // on later requests.
  paramInfosLoaded_ = true;
  paramInfos_.clear();
  if (!Node) return;
  TProjectTreeRead scope(ProjectTreeOf(Node));
  // Every description is a key of its own, so the node's size bounds the
  // count whatever "pcount" claims.
  int32_t count = std::min(GetInteger(Node->FindItem(kKeyParamCount), 0), Node->Count());
  TByteStringList values;
  for (int32_t n = 0; n < count; ++n) {
    TIniItem* item = Node->FindItemNumbered(kKeyParamInfo, n);
    if (!item) continue;
    if (ParseKeyValueList(InfoKeys(), values, item->ValueBytes(), kInfoKeySeparator, kInfoItemSeparator) < 0) {
      continue;
    }
    int32_t type = ParamTypeOf(values.Item(kInfoType));
    if (type < 0) continue;
    TFilterParamInfo info;
    info.Id = values.Item(kInfoId);
    info.Caption = values.Item(kInfoName).ToUnicode();
    info.ParamType = static_cast<uint8_t>(type);
    if (type == kParamInt || type == kParamFloat) {
      TCommaList range;
      // With "range:0,10,5" the minimum is 0, the maximum 10 and the default 5; items left out
      // fall back to 0, 100 and 0.
      range.Split(values.Item(kInfoRange), kRangeSeparator);
      info.Minimum = range.GetFloat(0, 0.0);
      info.Maximum = range.GetFloat(1, kDefaultRangeMax);
      info.Default = range.GetFloat(2, 0.0);
    }
    paramInfos_.push_back(std::move(info));
  }
}

int32_t TOrvObjectMod::GetParamCount() {
  if (!paramInfosLoaded_) LoadParamInfos();
  return static_cast<int32_t>(paramInfos_.size());
}

TFilterParamInfoArray TOrvObjectMod::GetParamInfos() {
  if (!paramInfosLoaded_) LoadParamInfos();
  return paramInfos_;
}

// Both changes run under one write lock. The preset name goes because the parameters no longer
// match it; a refused text leaves it in place.
bool TOrvObjectMod::SetParamText(int32_t index, const std::u16string& text) {
  TProjectTreeWrite scope(ProjectTreeOf(Node));
  if (!TObjectFilter::SetParamText(index, text)) return false;
  RemoveProjectKey(Node, kKeyPreset);
  return true;
}

std::u16string TOrvObjectMod::GetCaption() {
  // For "Pos.X" the caption starts with "X", for "Opacity" with its translated name. A time
  // destination such as "Pos.T", or an empty one, gives the modifier's own caption followed by its
  // preset.
  int32_t dot = FindLastDot(Dst, 0, Dst.Length());
  std::u16string part = dot < Dst.Length() ? Dst.ToUnicode(dot + 1) : Dst.ToUnicode();
  if (part.empty() || part == u"T" || part == u"t") {
    std::u16string caption = FilterCaption(Caption);
    std::u16string preset;
    {
      TProjectTreeRead scope(ProjectTreeOf(Node));
      preset = cv::GetValue(FindItem(Node, kKeyPreset));
    }
    if (!preset.empty()) caption += kCaptionSeparator + PresetDisplay(preset);
    return caption;
  }
  std::u16string target = part.size() == 1 ? part : FilterCaption(part);
  return target + kCaptionSeparator + FilterCaption(Caption);
}

void TOrvObjectMod::Dispose() {
  ForgetTimeVariable();
  cmds_.Clear();
  TObjectFilter::Dispose();
}

}  // namespace cv
