/*
 * Turns the parameters stored in a project node into colour changes and runs them on a 32-bit
 * lookup bitmap. Static objects fill the registry at start-up; CreateObjectFilter finds a class by
 * the node's name and binds a new filter, and Bind calls Update, which works the parameters out
 * into a table or a few integers. Apply uses only those results and does not read the node again.
 * SetParamText changes the node and raises the revision, and the new values take effect when the
 * next Bind sees that revision and runs Update. Chains are linked newest first but applied oldest
 * first. Reads and writes of the tree take its lock, while the cached parameter descriptions have
 * a lock of their own.
 */
#include "slides/cvOrvObjectFilters.h"

#include <cmath>
#include <cstring>

#include "core/SysLock.h"
#include "core/cvCaseFolding.h"
#include "core/cvIni.h"
#include "core/cvTranslate.h"
#include "core/cvUTF8.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "imaging/CustomNavBar.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysRounding.h"
#include "imaging/cvColorUtils.h"
#include "show/cvProjectTreeLock.h"
#include "show/ColorGradeGenerator.h"

namespace cv {
namespace {

constexpr const char16_t* kUnit = u"cvOrvObjectFilters";
constexpr int32_t kTableSize = 256;
constexpr int32_t kChannelMax = 255;
constexpr float kPiSingle = 3.14159265358979f;
// Contrast 0 gives an angle of 100 * pi / 400 = pi / 4, whose cotangent is 1, so the picture stays
// as it is; contrast -100 gives about pi / 2 and a gain of about 0.
constexpr float kContrastAngleScale = 0.0025f;
// Contrast 99 still gives an angle of about 0.0079, so only contrast 100, with an angle of 0,
// falls below this limit and takes kMaxGain.
constexpr float kFlatContrastAngle = 0.001f;
constexpr float kMaxGain = 10000.0f;
constexpr int32_t kPercentRange = 100;
constexpr int32_t kHueRange = 180;
constexpr float kMinGamma = 0.1f;
constexpr float kMaxGamma = 10.0f;
// A full amount is 256, so that blending can stay in integers.
constexpr int32_t kAmountScale = 256;
// Luma weights of the colorization, in 1/65536: they sum to more than
// 65536, so white gives 265.
constexpr int32_t kLumaRed = 13933;
constexpr int32_t kLumaGreen = 46871;
constexpr int32_t kLumaBlue = 7471;
// Chains up to this length are walked oldest first without allocating.
constexpr int32_t kLocalChain = 16;

inline constexpr char16_t kKeyGain[] = u"k";
inline constexpr char16_t kKeyOffset[] = u"d";
inline constexpr char16_t kKeyBright[] = u"bright";
inline constexpr char16_t kKeyContrast[] = u"contrast";
inline constexpr char16_t kKeyMin[] = u"Min";
inline constexpr char16_t kKeyMed[] = u"Med";
inline constexpr char16_t kKeyMax[] = u"Max";
inline constexpr char16_t kKeyAmount[] = u"Amount";
inline constexpr char16_t kKeyColor[] = u"Color";
inline constexpr char16_t kKeyHue[] = u"Hue";
inline constexpr char16_t kKeySaturation[] = u"Saturation";
inline constexpr char16_t kKeyLightness[] = u"Lightness";
constexpr int32_t kFullCircle = 360;
// A shift of 100 percent becomes 256, which after the clamp takes any starting value to the end of
// the range.
constexpr double kPercentTo255 = 2.56;
inline constexpr char16_t kPresetSeparator[] = u": ";

// Truncated toward zero into 0..255; NaN gives 0.
uint8_t TruncChannel(double v) {
  // Written as a negated comparison because NaN fails every comparison and so leaves here too,
  // before the cast.
  if (!(v > 0.0)) return 0;
  if (v >= kChannelMax) return kChannelMax;
  return static_cast<uint8_t>(v);
}

uint8_t ClampChannel(int32_t v) { return static_cast<uint8_t>(ClampInt(v, 0, kChannelMax)); }

// The pointer and the pixel format are tested first, so the pixel size is asked only of a bitmap
// that has a format.
bool Is32BitLookup(TSysBitmap* lookup) { return lookup && lookup->PixelFormat && lookup->GetBytesPerPixel() == 4; }

// The rows below the changed ones become copies of row 0.
void CopyRowZero(TSysBitmap* lookup, int32_t width, int32_t rows) {
  if (lookup->Height < 1) return;
  const TFColorA* first = lookup->Lines32(0);
  for (int32_t y = rows; y < lookup->Height; ++y) {
    // Only the first width pixels are copied; in a wider bitmap the rest of the row stays as it
    // was.
    std::memcpy(lookup->Lines32(y), first, static_cast<size_t>(width) * sizeof(TFColorA));
  }
}

// The part of the bitmap that Apply may touch.
bool ClipLookup(TSysBitmap* lookup, int32_t& width, int32_t& rows) {
  CV_ASSERT(Is32BitLookup(lookup), u"", kUnit);
  // Both sizes are clipped in place, so the caller's loops and CopyRowZero run on the clipped
  // values. An empty width returns false and the caller stops.
  width = ClampInt(width, 0, lookup->Width);
  rows = ClampInt(rows, 0, lookup->Height);
  return width > 0;
}

// The three channels go through the same table independently. An index is a byte, so it cannot
// leave the 256 entries. Alpha becomes opaque whatever it was.
void ApplyChannelTable(const uint8_t* table, TSysBitmap* lookup, int32_t width, int32_t rows) {
  if (!ClipLookup(lookup, width, rows)) return;
  for (int32_t y = 0; y < rows; ++y) {
    TFColorA* p = lookup->Lines32(y);
    for (int32_t x = 0; x < width; ++x) {
      p[x].B = table[p[x].B];
      p[x].G = table[p[x].G];
      p[x].R = table[p[x].R];
      p[x].A = kChannelMax;
    }
  }
  CopyRowZero(lookup, width, rows);
}

TIniItem* NodeItem(TIniObject* node, std::u16string_view key) { return FindItem(node, key); }

int32_t ReadClampedInt(TIniObject* node, std::u16string_view key, int32_t defaultValue, int32_t low, int32_t high) {
  // An out-of-range stored number is limited rather than refused: 150 in a range of -100..100
  // reads as 100.
  return ClampInt(GetInteger(NodeItem(node, key), defaultValue), low, high);
}

// Calls f for each filter of a chain, the first added (the last linked)
// first.
template <class F>
void ForEachOldestFirst(TObjectFilter* chain, F f) {
  TObjectFilter* local[kLocalChain];
  int32_t n = 0;
  TObjectFilter* rest = chain;
  for (; rest && n < kLocalChain; rest = rest->Next) local[n++] = rest;
  // Something is left only when the chain has more than 16 filters; exactly 16 still fit. The long
  // chain is then collected again from its start.
  if (rest) {
    std::vector<TObjectFilter*> all;
    for (TObjectFilter* p = chain; p; p = p->Next) all.push_back(p);
    for (size_t i = all.size(); i-- > 0;) f(all[i]);
    return;
  }
  for (int32_t i = n - 1; i >= 0; --i) f(local[i]);
}

// ---- The registry and the shared descriptions of the filter classes.

struct FilterRegistry {
  TFilterInfo* Head = nullptr;
  // Guards Language, Generation and the cached descriptions. The list at Head is walked and
  // changed without it, so registration belongs to start-up.
  HANDLE InfoLock = nullptr;
  // What the translation hook answered for empty arguments, and a counter
  // that rises when the answer changes, so that cached descriptions are made
  // again in the new language.
  std::u16string Language;
  // Starts above the 0 of a new TParamInfoCache, so the first use of each cache builds it.
  int32_t Generation = 1;

  FilterRegistry() { CreateSysLock(InfoLock); }
  ~FilterRegistry() { Clear(); }
  void Clear() {
    while (Head) {
      TFilterInfo* next = Head->Next;
      delete Head;
      Head = next;
    }
  }
};

// Lower priorities are constructed first: the registry at 610 must exist before filtersUnit at 611
// adds its classes to it.
__attribute__((init_priority(610))) FilterRegistry registry;

// The descriptions of one filter class, made once per language.
struct TParamInfoCache {
  int32_t Generation = 0;
  TFilterParamInfoArray Infos;
};

template <class Build>
TFilterParamInfoArray CachedInfos(TParamInfoCache& cache, Build build) {
  // Runs before the lock is taken here, because it takes and leaves the same lock itself. If the
  // language has changed, it raises the generation that is compared below.
  ResetFilterParamInfos();
  EnterSysLock(registry.InfoLock);
  if (cache.Generation != registry.Generation) {
    cache.Infos.clear();
    build(cache.Infos);
    cache.Generation = registry.Generation;
  }
  // Copied under the lock, so the caller's list stays intact when another thread rebuilds the
  // cache later.
  TFilterParamInfoArray copy = cache.Infos;
  LeaveSysLock(registry.InfoLock);
  return copy;
}

void AddInfo(TFilterParamInfoArray& infos, std::u16string_view id, std::u16string_view caption, uint8_t type,
             double minimum, double maximum, double defaultValue) {
  infos.emplace_back();
  InitFilterParamInfo(infos.back(), id, caption, type, minimum, maximum, defaultValue);
}

TParamInfoCache brightContrastInfos;
TParamInfoCache levelsInfos;
TParamInfoCache colorizationInfos;
TParamInfoCache hslInfos;

template <class T>
TObjectFilter* MakeFilter() {
  return New<T>();
}

struct FiltersUnit {
  // The names are matched against node names in project trees, so renaming one here would leave
  // existing nodes without a filter.
  FiltersUnit() {
    RegisterObjectFilter(MakeFilter<TLevelsGenerator>, u"Levels", u"");
    RegisterObjectFilter(MakeFilter<TColorizationGenerator>, u"Colorization", u"");
    RegisterObjectFilter(MakeFilter<TBrightContrastGenerator>, u"BrightContrast", u"");
    RegisterObjectFilter(MakeFilter<THSLGenerator>, u"HSL", u"");
    RegisterObjectFilter(MakeFilter<TColorMultiply>, u"Colorisation2", u"");
    RegisterObjectFilter(MakeFilter<TDoubleColorMultiply>, u"Colorisation3", u"");
    RegisterObjectFilter(MakeFilter<TInvertColor>, u"Invert", u"");
  }
};

__attribute__((init_priority(611))) FiltersUnit filtersUnit;

}  // namespace

// ---- Writes into the project tree

TIniFile* ProjectTreeOf(const TIniItem* node) {
  if (!node) return nullptr;
  const TIniItem* top = node;
  while (top->Parent()) top = top->Parent();
  // A root that is not a TIniFile gives null. The const is cast away because the write scopes need
  // the file itself, even when the caller only has a const node.
  return dynamic_cast<TIniFile*>(const_cast<TIniItem*>(top));
}

void WriteProjectValue(TIniList* node, std::u16string_view key, const TByteString& value) {
  // Bind and SetParamText already hold a write scope on the same tree when they get here, so the
  // scope has to allow nesting on one thread.
  TProjectTreeWrite scope(ProjectTreeOf(node));
  SetValueBytes(FindOrAddItem(node, key), value);
}

TIniItem* FindOrAddProjectItem(TIniList* node, std::u16string_view key) {
  // The scope ends with the call; a caller that goes on using the returned item needs a scope of
  // its own around both.
  TProjectTreeWrite scope(ProjectTreeOf(node));
  return FindOrAddItem(node, key);
}

bool RemoveProjectKey(TIniList* node, std::u16string_view key) {
  TProjectTreeWrite scope(ProjectTreeOf(node));
  TIniItem* item = FindItem(node, key);
  // False for a missing key as well as for an item that could not be taken out. The item is freed
  // only once its parent no longer holds it.
  if (!item || !item->RemoveFromParent()) return false;
  item->Free();
  return true;
}

// ---- Parameter descriptions

void InitFilterParamInfo(TFilterParamInfo& entry, std::u16string_view id, std::u16string_view caption, uint8_t type,
                         double minimum, double maximum, double defaultValue) {
  entry.Id.SetUnicode(id);
  std::u16string name(caption.empty() ? id : caption);
  // The key is built from the caption, not the id: "Bright" with the caption "Brightness" is
  // looked up as "filteropt_Brightness".
  entry.Caption = TranslateText(kObjectsSection, kFilterOptKeyPrefix + name, name);
  entry.ParamType = type;
  entry.Minimum = minimum;
  entry.Maximum = maximum;
  entry.Default = defaultValue;
}

void ResetFilterParamInfos() {
  std::u16string answer = TranslateText(u"", u"", u"");
  EnterSysLock(registry.InfoLock);
  if (answer != registry.Language) {
    registry.Language = answer;
    // The caches are not emptied here. Their stored generation no longer matches, and CachedInfos
    // rebuilds each one when it is next asked for.
    ++registry.Generation;
  }
  LeaveSysLock(registry.InfoLock);
}

// ---- TObjectFilter

void TObjectFilter::Apply(TSysBitmap*, int32_t, int32_t) {}

double TObjectFilter::GetValue() { return 0.0; }

int32_t TObjectFilter::GetKind() { return kFilterKindChannel; }

int32_t TObjectFilter::GetParamCount() { return 0; }

TFilterParamInfoArray TObjectFilter::GetParamInfos() { return {}; }

std::u16string TObjectFilter::GetCaption() { return Caption; }

std::u16string TObjectFilter::GetParamText(int32_t index) {
  TFilterParamInfoArray infos = GetParamInfos();
  if (index < 0 || index >= static_cast<int32_t>(infos.size()) || !Node) return {};
  const TFilterParamInfo& info = infos[static_cast<size_t>(index)];
  std::u16string value;
  {
    // The lock covers only the reading; the value is a copy, so the search through the combo texts
    // below needs no lock.
    TProjectTreeRead scope(ProjectTreeOf(Node));
    // The cv:: is needed: inside the class the plain name would find the member GetValue, which
    // takes no arguments.
    value = cv::GetValue(Node->FindItemBytes(info.Id));
  }
  if (info.ParamType != kParamCombo) return value;
  for (size_t i = 0; i < info.Values.size() && i < info.Captions.size(); ++i) {
    if (info.Values[i] == value) return info.Captions[i];
  }
  return {};
}

bool TObjectFilter::SetParamText(int32_t index, const std::u16string& text) {
  // Held from the start, so that no other writer can come between the comparison with the old
  // value and the write.
  TProjectTreeWrite scope(ProjectTreeOf(Node));
  TFilterParamInfoArray infos = GetParamInfos();
  if (index < 0 || index >= static_cast<int32_t>(infos.size()) || !Node) return false;
  const TFilterParamInfo& info = infos[static_cast<size_t>(index)];
  std::u16string value = text;
  if (info.ParamType == kParamCombo) {
    size_t n = std::min(info.Values.size(), info.Captions.size());
    // Searches from the end, so i stays one above the match and 0 means none. With three captions
    // and a match at index 1, i goes from 3 to 2 and Values[1] is taken.
    size_t i = n;
    while (i > 0 && info.Captions[i - 1] != text) --i;
    if (i == 0) return false;
    value = info.Values[i - 1];
  }
  // Setting the same text again reports no change and leaves the revision alone, so nothing is
  // recomputed for it.
  if (cv::GetValue(Node->FindItemBytes(info.Id)) == value) return false;
  TByteString bytes;
  bytes.SetUnicode(value);
  WriteProjectValue(Node, info.Id.ToUnicode(), bytes);
  // Only marks the change: Update does not run here, so the filter keeps its old table until the
  // next Bind. The text is stored unchecked; the colour filters limit numbers when they read them.
  IncRevision();
  return true;
}

bool TObjectFilter::Bind(TIniObject* node) {
  if (!node) return false;
  TProjectTreeWrite scope(ProjectTreeOf(node));
  // An empty Id marks a filter that has not been bound yet.
  if (Id.IsEmpty()) {
    if (Caption.empty()) Caption = node->GetName();
    TIniItem* id = node->FindItem(kKeyId);
    if (!id || id->ValueBytes().IsEmpty()) {
      GUID guid;
      NewGuid(guid);
      TByteString text;
      text.SetUnicode(GuidToText(guid));
      WriteProjectValue(node, kKeyId, text);
      id = node->FindItem(kKeyId);
    }
    Id = id->ValueBytes();
    Node = node;
    Revision = GetInt64(node->FindItem(kKeyRevision), 0);
  } else {
    TIniItem* id = node->FindItem(kKeyId);
    // A bound filter refuses a node with another id or revision and stays unchanged, so the caller
    // knows that it needs a new filter.
    if (!id || !id->ValueBytes().EqualsRange(Id)) return false;
    if (GetInt64(node->FindItem(kKeyRevision), 0) != Revision) return false;
    // The same id and revision may sit in another node object, for example in a copy of the tree,
    // so the pointer is taken over each time.
    Node = node;
  }
  // Read at every successful bind, apart from the revision test below, so switching a filter off
  // needs no new revision.
  Disabled = GetBool(node->FindItem(kKeyDisable), false);
  // The 1 added keeps revision 0 apart from "none yet". A node without "$rev" has revision 0: the
  // first Bind compares 0 with 1 and runs Update, the second compares 1 with 1 and skips it.
  if (seenRevision_ != Revision + 1) {
    seenRevision_ = Revision + 1;
    // A failed Update does not make Bind return false; Invalid is where it shows.
    Invalid = !Update();
  }
  return true;
}

void TObjectFilter::IncRevision() {
  ++Revision;
  TByteStringBuilder text;
  text.AddInt64(-1, Revision);
  TByteString value;
  text.Finish(value);
  // Object and node rise together, or the next Bind would find different revisions and refuse the
  // node. Without a node only the object's counter rises.
  if (Node) WriteProjectValue(Node, kKeyRevision, value);
}

void TObjectFilter::Dispose() {
  FreeFilterChain(Next);
  Next = nullptr;
  TRefObject::Dispose();
}

// ---- Chains

TObjectFilter* LinkFilter(TObjectFilter* filter, TObjectFilter* chain) {
  // A null filter leaves the chain as it is, so the result of CreateObjectFilter can be passed in
  // unchecked.
  if (!filter) return chain;
  // Any Next the filter already had is overwritten without being released, so pass a single filter
  // here, not the head of another chain.
  filter->Next = chain;
  return filter;
}

// Relinks in place: A, B, C becomes C, B, A. The old head is now the last link, so the caller must
// go on with the returned one, which owns the rest.
TObjectFilter* ReverseFilterChain(TObjectFilter* chain) {
  TObjectFilter* reversed = nullptr;
  while (chain) {
    TObjectFilter* next = chain->Next;
    chain->Next = reversed;
    reversed = chain;
    chain = next;
  }
  return reversed;
}

TObjectFilter* DetachFilterNext(TObjectFilter* filter) {
  if (!filter) return nullptr;
  // Ownership of the rest passes to the caller, since the filter will no longer release it.
  TObjectFilter* rest = filter->Next;
  filter->Next = nullptr;
  return rest;
}

void FreeFilterChain(TObjectFilter* chain) {
  // Released one by one, so that a long chain does not recurse.
  while (chain) {
    // Must come before Free: Dispose releases Next itself, so a rest that was still linked could
    // be gone before the loop reached it.
    TObjectFilter* next = DetachFilterNext(chain);
    chain->Free();
    chain = next;
  }
}

int32_t GetFilterChainKind(TObjectFilter* chain) {
  int32_t kind = kFilterKindNone;
  bool valueSeen = false;
  for (TObjectFilter* f = chain; f; f = f->Next) {
    if (f->Disabled) continue;
    int32_t k = f->GetKind();
    CV_ASSERT(!(valueSeen && k > kFilterKindValue), kValueFiltersCombinedText, kUnit);
    if (k == kFilterKindValue) valueSeen = true;
    if (k > kind) kind = k;
    // No kind ranks above cross, so the answer cannot change any more.
    if (kind >= kFilterKindCross) break;
  }
  return kind;
}

std::u16string GetFilterChainKey(TObjectFilter* chain) {
  int64_t sum = 0;
  // Disabled filters count too. Revisions 2 and 3 give "5", and raising either one changes the key
  // to "6".
  for (TObjectFilter* f = chain; f; f = f->Next) sum += f->Revision;
  return sum < 1 ? std::u16string() : Int64ToDecStr(sum);
}

void ApplyFilterChain(TObjectFilter* chain, TSysBitmap* lookup, int32_t width, int32_t rows) {
  ForEachOldestFirst(chain, [&](TObjectFilter* f) {
    if (!f->Disabled) f->Apply(lookup, width, rows);
  });
}

void ApplyModChain(TObjectFilter* chain, double& value) {
  ForEachOldestFirst(chain, [&](TObjectFilter* f) {
    if (!f->Disabled) value = f->GetValue();
  });
}

void ApplyModChain(TObjectFilter* chain, float& value) {
  ForEachOldestFirst(chain, [&](TObjectFilter* f) {
    if (!f->Disabled) value = static_cast<float>(f->GetValue());
  });
}

// ---- Registry

void RegisterObjectFilter(TObjectFilterClass filterClass, std::u16string_view name, std::u16string_view caption) {
  auto* info = new TFilterInfo{registry.Head, std::u16string(name), std::u16string(caption.empty() ? name : caption),
                               filterClass};
  // New entries go in front and the search starts there, so a later registration of the same name
  // wins over an earlier one.
  registry.Head = info;
}

void ClearObjectFilterRegistry() { registry.Clear(); }

TObjectFilter* CreateObjectFilter(TIniObject* node) {
  if (!node) return nullptr;
  std::u16string name = node->GetName();
  for (TFilterInfo* info = registry.Head; info; info = info->Next) {
    if (!SameTextFolded(info->Name, name)) continue;
    TObjectFilter* filter = info->FilterClass();
    // Set before Bind, which would otherwise fill the empty caption with the bare node name.
    filter->Caption = TranslateText(kObjectsSection, kFilterKeyPrefix + name, info->Caption);
    filter->Bind(node);
    return filter;
  }
  return nullptr;
}

// ---- TLinearGenerator

void TLinearGenerator::SetLinear(float gain, float offset) {
  for (int32_t i = 0; i < kTableSize; ++i) {
    float v = static_cast<float>(i) * gain + offset;
    table_[i] = TruncChannel(v);
  }
}

void TLinearGenerator::Apply(TSysBitmap* lookup, int32_t width, int32_t rows) {
  ApplyChannelTable(table_, lookup, width, rows);
}

bool TLinearGenerator::Update() {
  float gain = static_cast<float>(GetFloat(NodeItem(Node, kKeyGain), 1.0));
  float d = static_cast<float>(GetFloat(NodeItem(Node, kKeyOffset), 0.0));
  // The stored offset is a fraction of the full range: with gain 1 and d 0.5 the offset is 127.5,
  // so 0 becomes 127 and values from 128 up become 255.
  SetLinear(gain, d * static_cast<float>(kChannelMax));
  return true;
}

// ---- TBrightContrastGenerator

bool TBrightContrastGenerator::Update() {
  int32_t bright = ReadClampedInt(Node, kKeyBright, 0, -kPercentRange, kPercentRange);
  int32_t contrast = ReadClampedInt(Node, kKeyContrast, 0, -kPercentRange, kPercentRange);
  float a = static_cast<float>(kPercentRange - contrast) * kPiSingle * kContrastAngleScale;
  float gain = kMaxGain;
  if (std::fabs(a) > kFlatContrastAngle) {
    gain = static_cast<float>(1.0 / std::tan(static_cast<double>(a)));
    // Near pi / 2 the cotangent is about 0 and can come out slightly negative, which would invert
    // the picture; the lower limit prevents that.
    gain = std::min(std::max(gain, 0.0f), kMaxGain);
  }
  const float full = static_cast<float>(kChannelMax);
  // Equal to bright * gain + 127.5 * (1 - gain), so without brightness the middle grey stays put.
  // Contrast 50 gives a gain of about 2.414 and an offset of about -180.3: 100 becomes 61 and 150
  // becomes 181.
  float offset = (static_cast<float>(bright) / full * gain + (1.0f - gain) * 0.5f) * full;
  Gain = gain;
  Offset = offset;
  SetLinear(gain, offset);
  return true;
}

// Counted from the list itself, so the number cannot drift from the descriptions when a parameter
// is added.
int32_t TBrightContrastGenerator::GetParamCount() { return static_cast<int32_t>(GetParamInfos().size()); }

TFilterParamInfoArray TBrightContrastGenerator::GetParamInfos() {
  return CachedInfos(brightContrastInfos, [](TFilterParamInfoArray& infos) {
    AddInfo(infos, u"Bright", u"Brightness", kParamInt, -kPercentRange, kPercentRange, 0);
    AddInfo(infos, u"Contrast", u"", kParamInt, -kPercentRange, kPercentRange, 0);
  });
}

// ---- TInvertColor

bool TInvertColor::Update() {
  // Each value becomes 255 minus itself: 0 gives 255 and 100 gives 155.
  SetLinear(-1.0f, static_cast<float>(kChannelMax));
  return true;
}

// ---- TLevelsGenerator

bool TLevelsGenerator::Update() {
  int32_t minimum = ReadClampedInt(Node, kKeyMin, 0, 0, kChannelMax);
  int32_t med = ReadClampedInt(Node, kKeyMed, 0, -kPercentRange, kPercentRange);
  int32_t maximum = ReadClampedInt(Node, kKeyMax, kChannelMax, 0, kChannelMax);
  // A maximum below the minimum would make the scale negative and every
  // power of it NaN: the range closes at the minimum instead.
  if (maximum < minimum) maximum = minimum;
  // An empty range would divide by zero. With scale 1 it becomes a hard step: for minimum and
  // maximum 100, 100 gives 0 and 101 gives 255.
  float scale = minimum == maximum ? 1.0f : 1.0f / static_cast<float>(maximum - minimum);
  // Med 0 gives gamma 1, a straight line; 50 gives 50 / 150, which brightens the middle; -50 gives
  // 150 / 50 = 3, which darkens it. Med -100 is taken apart because its divisor would be 0.
  float gamma = med == -kPercentRange ? kMaxGamma
                                      : static_cast<float>(kPercentRange - med) / static_cast<float>(med + kPercentRange);
  // Med 100 gives gamma 0, and 0 to the power 0 is 1, which would turn black into white; the lower
  // limit keeps black at 0.
  gamma = std::min(std::max(gamma, kMinGamma), kMaxGamma);
  const double lo = 0.0, hi = kChannelMax;
  for (int32_t i = 0; i < kTableSize; ++i) {
    // Values below the minimum count as 0; values above the maximum pass 1 and are cut to 255.
    // With 50..150 and med 0, 100 gives 0.5 and so 127, and 200 gives 255.
    float v = static_cast<float>(std::max(i - minimum, 0));
    double y = std::pow(static_cast<double>(v * scale), static_cast<double>(gamma));
    table_[i] = TruncChannel(lo + (hi - lo) * y);
  }
  return true;
}

void TLevelsGenerator::Apply(TSysBitmap* lookup, int32_t width, int32_t rows) {
  ApplyChannelTable(table_, lookup, width, rows);
}

int32_t TLevelsGenerator::GetParamCount() { return static_cast<int32_t>(GetParamInfos().size()); }

TFilterParamInfoArray TLevelsGenerator::GetParamInfos() {
  return CachedInfos(levelsInfos, [](TFilterParamInfoArray& infos) {
    AddInfo(infos, kKeyMin, u"", kParamInt, 0, kChannelMax, 0);
    AddInfo(infos, kKeyMed, u"", kParamInt, -kPercentRange, kPercentRange, 0);
    AddInfo(infos, kKeyMax, u"", kParamInt, 0, kChannelMax, kChannelMax);
  });
}

// ---- The colorization family

bool TColorizationGenerator::Update() {
  int32_t amount = ReadClampedInt(Node, kKeyAmount, kPercentRange, 0, kPercentRange);
  // Amount 50 becomes 128, and 100 becomes 256, a full replacement.
  amount_ = RoundInt(static_cast<double>(amount) / kPercentRange * kAmountScale);
  TIniItem* color = NodeItem(Node, kKeyColor);
  uint32_t c = ParseColor(color ? color->ValueBytes() : TByteString(), 0);
  // Blue is the low byte: 0x6B7E92 splits into blue 0x92, green 0x7E and red 0x6B.
  colorB_ = static_cast<uint8_t>(c);
  colorG_ = static_cast<uint8_t>(c >> 8);
  colorR_ = static_cast<uint8_t>(c >> 16);
  return true;
}

int32_t TColorizationGenerator::Channel(int32_t x, int32_t q, int32_t red, int32_t green, int32_t blue) const {
  int32_t y = (kLumaRed * red + kLumaGreen * green + kLumaBlue * blue) >> 16;
  // A colour byte of 128 keeps the brightness, and higher ones lift it up to almost double, past
  // 255 if need be; Apply clamps the result. A grey of 100 has y 104, so q 64 gives m 52, and with
  // amount_ 128 the result is 100 - 24 = 76.
  int32_t m = y * q / 128;
  return x + (m - x) * amount_ / kAmountScale;
}

int32_t TColorMultiply::Channel(int32_t x, int32_t q, int32_t, int32_t, int32_t) const {
  // Works on the channel alone, without the pixel's brightness. The shift divides by 256, so even
  // a colour byte of 255 darkens a little: 255 becomes 254.
  int32_t m = (x * q) >> 8;
  // For x 200, q 128 and amount_ 128, m is 100, d is -12800 and the step -50, giving 150. A d of
  // -100 gives a step of -1, where plain division would give 0.
  int32_t d = (m - x) * amount_;
  // Rounded down, also below zero.
  int32_t step = d >= 0 ? d / kAmountScale : -((-d + kAmountScale - 1) / kAmountScale);
  return x + step;
}

int32_t TDoubleColorMultiply::Channel(int32_t x, int32_t q, int32_t, int32_t, int32_t) const {
  // A colour byte of 128 leaves the channel unchanged and 255 almost doubles it: 100 becomes 199.
  // The cap applies before blending, so a partial amount moves towards 255 at most.
  int32_t m = std::min((x * q) >> 7, kChannelMax);
  return x + (m - x) * amount_ / kAmountScale;
}

void TColorizationGenerator::Apply(TSysBitmap* lookup, int32_t width, int32_t rows) {
  if (!ClipLookup(lookup, width, rows)) return;
  for (int32_t y = 0; y < rows; ++y) {
    TFColorA* p = lookup->Lines32(y);
    for (int32_t x = 0; x < width; ++x) {
      // Copied before anything is written: the brightness used for green and red must come from
      // the original pixel, not from the blue just stored. Derived classes change only Channel and
      // share this loop.
      int32_t r = p[x].R, g = p[x].G, b = p[x].B;
      p[x].B = ClampChannel(Channel(b, colorB_, r, g, b));
      p[x].G = ClampChannel(Channel(g, colorG_, r, g, b));
      p[x].R = ClampChannel(Channel(r, colorR_, r, g, b));
      p[x].A = kChannelMax;
    }
  }
  CopyRowZero(lookup, width, rows);
}

// A disabled filter asked directly answers for the filters behind it, or none at the end of the
// chain. GetFilterChainKind skips disabled filters before asking.
int32_t TColorizationGenerator::GetKind() { return Disabled ? GetFilterChainKind(Next) : kFilterKindCross; }

int32_t TColorizationGenerator::GetParamCount() { return static_cast<int32_t>(GetParamInfos().size()); }

TFilterParamInfoArray TColorizationGenerator::GetParamInfos() {
  // The two multiply classes inherit this method, so one cache serves the three of them.
  return CachedInfos(colorizationInfos, [](TFilterParamInfoArray& infos) {
    AddInfo(infos, kKeyColor, u"", kParamColor, 0, kPercentRange, 0);
    AddInfo(infos, kKeyAmount, u"", kParamInt, 0, kPercentRange, kPercentRange);
  });
}

std::u16string TColorizationGenerator::GetCaption() {
  std::u16string preset;
  {
    TProjectTreeRead scope(ProjectTreeOf(Node));
    preset = cv::GetValue(NodeItem(Node, kKeyPreset));
  }
  if (preset.empty()) return Caption;
  return Caption + kPresetSeparator + TranslateText(kColorCorrectSection, preset, preset);
}

bool TColorizationGenerator::SetParamText(int32_t index, const std::u16string& text) {
  // Spans both changes, so no reader holding the tree's lock can find the new colour still under
  // the old preset's name.
  TProjectTreeWrite scope(ProjectTreeOf(Node));
  if (!TObjectFilter::SetParamText(index, text)) return false;
  // Hand-edited values no longer match the preset, so its name goes and GetCaption shows the plain
  // caption again. An edit that changed nothing keeps it.
  RemoveProjectKey(Node, kKeyPreset);
  return true;
}

// ---- THSLGenerator

bool THSLGenerator::Update() {
  int32_t hue = ReadClampedInt(Node, kKeyHue, 0, -kHueRange, kHueRange);
  int32_t saturation = ReadClampedInt(Node, kKeySaturation, 0, -kPercentRange, kPercentRange);
  int32_t lightness = ReadClampedInt(Node, kKeyLightness, 0, -kPercentRange, kPercentRange);
  // The full circle is 256 steps: 90 degrees become 64 and -180 become -128.
  hue_ = RoundInt(static_cast<double>(hue) / kFullCircle * kTableSize);
  saturation_ = RoundInt(saturation * kPercentTo255);
  lightness_ = RoundInt(lightness * kPercentTo255);
  return true;
}

void THSLGenerator::Apply(TSysBitmap* lookup, int32_t width, int32_t rows) {
  if (!ClipLookup(lookup, width, rows)) return;
  for (int32_t y = 0; y < rows; ++y) {
    TFColorA* p = lookup->Lines32(y);
    for (int32_t x = 0; x < width; ++x) {
      // The converters work in place: the three variables go in as red, green and blue and come
      // out as hue, saturation and lightness.
      int32_t h = p[x].R, s = p[x].G, l = p[x].B;
      RgbToHsl255(h, s, l);
      h += hue_;
      // Hue is a circle, so it wraps instead of being clamped: 200 + 64 = 264 becomes 8. The shift
      // is at most 128 either way, so one correction is enough.
      if (h < 0) {
        h += kTableSize;
      } else if (h > kChannelMax) {
        h -= kTableSize;
      }
      s = ClampInt(s + saturation_, 0, kChannelMax);
      l = ClampInt(l + lightness_, 0, kChannelMax);
      HslToRgb255(h, s, l);
      // After the conversion back, h holds red, s green and l blue; the pixel is stored blue
      // first, hence the reversed order.
      p[x] = {ClampChannel(l), ClampChannel(s), ClampChannel(h), kChannelMax};
    }
  }
  CopyRowZero(lookup, width, rows);
}

int32_t THSLGenerator::GetKind() { return Disabled ? GetFilterChainKind(Next) : kFilterKindCross; }

int32_t THSLGenerator::GetParamCount() { return static_cast<int32_t>(GetParamInfos().size()); }

TFilterParamInfoArray THSLGenerator::GetParamInfos() {
  return CachedInfos(hslInfos, [](TFilterParamInfoArray& infos) {
    AddInfo(infos, kKeyHue, u"", kParamInt, -kHueRange, kHueRange, 0);
    AddInfo(infos, kKeySaturation, u"", kParamInt, -kPercentRange, kPercentRange, 0);
    AddInfo(infos, kKeyLightness, u"", kParamInt, -kPercentRange, kPercentRange, 0);
  });
}

std::vector<TColorPreset> GetColorizationPresets() {
  static constexpr const char16_t* kPresets[] = {u"GrayScale;#808080", u"Sepia;155,130,99", u"Cyan;#6B7E92",
                                                 u"Custom"};
  std::vector<TColorPreset> presets;
  for (const char16_t* text : kPresets) {
    std::u16string_view t(text);
    size_t split = t.find(u';');
    TColorPreset p;
    // Without a separator split is npos, and substr then takes the whole text as the name.
    p.Name = std::u16string(t.substr(0, split));
    // The test is needed because npos + 1 wraps to 0, which would copy the name into the colour.
    if (split != std::u16string_view::npos) p.Color = std::u16string(t.substr(split + 1));
    p.DisplayName = TranslateText(kColorCorrectSection, p.Name, p.Name);
    presets.push_back(std::move(p));
  }
  return presets;
}

}  // namespace cv

namespace cv {
namespace {

void FilterColorTable(TRefObject* chain, TSysBitmap* table, int32_t width, int32_t rows) {
  // The hook passes the chain as its base type, so it must really hold object filters. A null
  // chain leaves the table untouched.
  ApplyFilterChain(static_cast<TObjectFilter*>(chain), table, width, rows);
}

// The device lookup textures below this folder filter their tables here.
struct TInstallTableFilter {
  TInstallTableFilter() { SetColorTableFilter(&FilterColorTable); }
} installTableFilter;

}  // namespace
}  // namespace cv
