/*
 * Loads the animated properties of slide objects from a project node tree and works out their
 * values for a given time. Loading walks the nodes recursively, reuses objects, keyframes and
 * modifiers of the previous load where they still match, and ends with an evaluation at time 0.
 * Evaluation keeps a cursor for each parameter group that remembers the surrounding keyframes, so
 * a small step in time needs little searching. Time modifiers change a cursor's fraction before
 * the rows are interpolated, and value modifiers change the results after. A static parameter
 * table drives both halves and is checked at start-up. Changes to keyframes raise a counter, which
 * makes the next evaluation rebuild the cursors and modifier ranges.
 */
#include "slides/cvOrvObjectProps.h"

#include <algorithm>
#include <cmath>

#include "core/cvIni.h"
#include "core/cvLog.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "show/cvProjectTreeLock.h"

namespace cv {
namespace {

constexpr const char16_t* kUnit = u"cvOrvObjectProps";
// Intervals up to this length count as zero when a fraction is formed, and the pan or zoom values
// of two keyframes count as equal within it.
constexpr double kTimeEpsilon = 0.0001;
constexpr double kMinScaleFactor = 0.0001;
constexpr float kAspectUnit = 0.01f;
// One bit for each of the eight groups: a keyframe without the key sets them all, before the
// object type takes some away.
constexpr int32_t kDefaultGroupMask = 255;
constexpr int32_t kOwnKeyDecimals = 6;
constexpr int32_t kListItemDecimals = 16;
// With at most this many set-aside children left, a GUID is looked for by
// comparing them in turn instead of through the hash index.
constexpr int32_t kLinearGuidSearch = 3;
constexpr int32_t kFirstChildCapacity = 4;
constexpr uint8_t kTimeFractionDot = '.';
constexpr uint8_t kListSeparator = ',';

inline constexpr char16_t kKeyPointType[] = u"KeyPoint";
inline constexpr char16_t kKeyGuid[] = u"GUID";
inline constexpr char16_t kKeyAnimEnable[] = u"AnimEnable";
inline constexpr char16_t kKeyDeltaTime1[] = u"DeltaTime1";
inline constexpr char16_t kKeyDeltaTime2[] = u"DeltaTime2";
inline constexpr char16_t kKeyTreeNode[] = u"TreeNode";
inline constexpr char16_t kKeyGroups[] = u"grps";
inline constexpr char16_t kKeyOrigin[] = u"Origin";
inline constexpr char16_t kKeyTime[] = u"Time";
inline constexpr char16_t kKeyEnableAspect[] = u"EnableAspect";
inline constexpr char16_t kKeyAspect[] = u"Aspect";
inline constexpr char16_t kGuidMissingText[] = u"OrvObject GUID not Assigned";
inline constexpr char16_t kIndexMismatchText[] = u"Index mismatch";

// The position in this list becomes Origin, so the order must match the kOrigin constants.
const std::u16string_view kOriginNames[] = {u"SlideBegin", u"PrevEffectEnd", u"NextEffectBegin", u"SlideEnd"};

// The canonical names by type; type 5 has none.
const char16_t* const kTypeNames[kObjectTypeCount] = {
    nullptr, u"Frame", u"Box", u"Splitter", u"Image", nullptr, u"Text", u"Button", u"Video", u"ViewPort",
    u"MaskStencil", u"MaskContent"};

struct TTypeText {
  const char16_t* Text;
  TOrvObjectType Type;
};
// Holds one text more than the canonical names, "AniImage". "Viewport" here and "ViewPort" above
// still match, because case is ignored.
const TTypeText kTypeTexts[] = {
    {u"Frame", pot_Frame},       {u"Box", pot_Box},           {u"Splitter", pot_Splitter},
    {u"Image", pot_StaticImage}, {u"AniImage", pot_AniImage}, {u"Text", pot_Text},
    {u"Button", pot_Button},     {u"Video", pot_Video},       {u"Viewport", pot_MaskRoot},
    {u"MaskStencil", pot_MaskStencil}, {u"MaskContent", pot_MaskContent}};

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameTypeText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsTypeOf(const TIniItem* node, std::u16string_view type) {
  return node->ValueBytes().CompareText(type) == 0;
}

// Types whose keyframes set no group at all.
bool IsPassiveType(TOrvObjectType type) {
  return type == pot_Splitter || type == pot_MaskStencil || type == pot_MaskContent;
}

// Gives 8 for 5 and 4 for 4; anything up to 1 gives 1.
int32_t NextPowerOfTwo(int32_t n) {
  int32_t p = 1;
  while (p < n) p *= 2;
  return p;
}

uint32_t GroupBit(int32_t group) { return 1u << group; }

int32_t GroupOfRow(int32_t row) { return AnimatedFieldDesk[row].Group; }

// The group of this name, or -1.
int32_t FindGroup(const TByteString& text, int32_t start, int32_t count) {
  for (int32_t g = 0; g < kGroupCount; ++g) {
    if (text.CompareTextRange(start, count, ParamGroupNames[g], 1, kWholeString) == 0) return g;
  }
  return -1;
}

// The row of this name in the group, or -1.
int32_t FindRowInGroup(int32_t group, const TByteString& text, int32_t start, int32_t count) {
  const TAnimatedFieldTables& tables = AnimatedFields();
  for (int32_t row = tables.GroupFirst[group]; row < tables.GroupEnd[group]; ++row) {
    // The text is compared with the full row name, group included: "Pos.Y" is looked for in rows 1
    // to 3 and found at 2.
    if (text.CompareTextRange(start, count, AnimatedFieldDesk[row].Name, 1, kWholeString) == 0) return row;
  }
  return -1;
}

TByteString FloatText(double value, int32_t decimals) {
  TByteStringBuilder builder;
  builder.AddFloat(-1, value, decimals);
  TByteString text;
  builder.Finish(text);
  return text;
}

TByteString IntText(int32_t value) {
  TByteStringBuilder builder;
  builder.AddInt(-1, value);
  TByteString text;
  builder.Finish(text);
  return text;
}

// The set-aside children of a reload, found by GUID: an index over an
// array whose length is a power of two. Entry L + (hash and (L - 1)) heads
// a bucket, entry i links the entry after i; entries are indexes + 1.
class TGuidLookup {
 public:
  explicit TGuidLookup(std::vector<TOrvObjectProps*>& aside) : aside_(aside) {}

  // From here on, lookups cover the entries from start onwards; the earlier ones were matched in
  // order and are already null.
  void SetAside(int32_t start) {
    active_ = true;
    start_ = start;
  }
  bool Active() const { return active_; }

  // Hands out the object with this GUID and clears its slot, so a second node with the same GUID
  // cannot get the same object. Empty slots at the front are skipped first, which narrows the
  // search until the last few entries are simply compared.
  TOrvObjectProps* Take(const TByteString& guid) {
    const int32_t length = static_cast<int32_t>(aside_.size());
    while (start_ < length && !aside_[static_cast<size_t>(start_)]) ++start_;
    if (length - start_ <= kLinearGuidSearch) {
      for (int32_t i = start_; i < length; ++i) {
        if (Matches(i, guid)) return TakeAt(i);
      }
      return nullptr;
    }
    if (index_.empty()) Build();
    const uint32_t mask = static_cast<uint32_t>(length - 1);
    // With 8 slots and a hash of 13 the bucket is 13 & 7 = 5, and its head sits at entry 13. A
    // value j stands for slot j - 1, and 0 ends the bucket.
    for (int32_t j = index_[static_cast<size_t>(length) + (guid.Hash() & mask)]; j != 0;
         j = index_[static_cast<size_t>(j - 1)]) {
      if (Matches(j - 1, guid)) return TakeAt(j - 1);
    }
    return nullptr;
  }

 private:
  bool Matches(int32_t i, const TByteString& guid) const {
    TOrvObjectProps* p = aside_[static_cast<size_t>(i)];
    // Taken slots stay linked in the index, so a null has to be passed over here.
    return p && p->Guid.EqualsRange(guid);
  }
  TOrvObjectProps* TakeAt(int32_t i) {
    TOrvObjectProps* p = aside_[static_cast<size_t>(i)];
    aside_[static_cast<size_t>(i)] = nullptr;
    return p;
  }
  void Build() {
    const int32_t length = static_cast<int32_t>(aside_.size());
    // The mask reaches every bucket only if the length is a power of two.
    CV_ASSERT(length > 0 && (length & (length - 1)) == 0, u"", kUnit);
    index_.assign(static_cast<size_t>(length) * 2, 0);
    const uint32_t mask = static_cast<uint32_t>(length - 1);
    for (int32_t i = start_; i < length; ++i) {
      TOrvObjectProps* p = aside_[static_cast<size_t>(i)];
      if (!p) continue;
      int32_t& head = index_[static_cast<size_t>(length) + (p->Guid.Hash() & mask)];
      // New entries go in front, so the old head becomes this entry's link.
      index_[static_cast<size_t>(i)] = head;
      head = i + 1;
    }
  }

  std::vector<TOrvObjectProps*>& aside_;
  std::vector<int32_t> index_;
  int32_t start_ = 0;
  bool active_ = false;
};

// The derived tables of the parameter table, checked when the unit starts.
struct PropsUnit {
  TAnimatedFieldTables Tables;
  PropsUnit() {
    ValidateAnimatedFields(AnimatedFieldDesk, Tables);
    for (int32_t type = 0; type < kObjectTypeCount; ++type) {
      const char16_t* name = kTypeNames[type];
      // Each canonical name has to parse back to its own type, so the two name tables cannot drift
      // apart unnoticed.
      CV_ASSERT(!name || ParseObjectType(name) == type, u"", kUnit);
    }
  }
};

// Lower priorities start first, so the tables are ready for start-up code with a number above 630.
__attribute__((init_priority(630))) PropsUnit propsUnit;

}  // namespace

// ---- The parameter table

const char16_t* const ParamGroupNames[kGroupCount] = {u"Opacity", u"Pos",  u"Scale", u"Angle",
                                                      u"Center",  u"Blur", u"Color", u"Frame"};

// The columns are group, index, name, key, link, multiplier and default. A linked row has no key
// of its own: it is the second item of the list under the key above, as in "Position" holding
// "10,20" for Pos.X and Pos.Y. Rows of a group must stand together, since a group is stored as one
// range, and Frame.S must precede Frame.X and Frame.Y, whose interpolation reads the zoom just
// computed. Group 6 has no rows.
const TAnimatedFieldDesk AnimatedFieldDesk[kRowCount + 1] = {
    {0, 0, u"Opacity", u"Opacity", 0, 0.01, 100.0f},
    {1, 1, u"Pos.X", u"Position", 0, 0.01, 0.0f},
    {1, 2, u"Pos.Y", nullptr, 1, 0.01, 0.0f},
    {1, 3, u"Pos.Z", u"ZPos", 0, 0.01, 0.0f},
    {2, 4, u"Scale.X", u"ScaleX", 0, 0.01, 100.0f},
    {2, 5, u"Scale.Y", u"ScaleY", 0, 0.01, 100.0f},
    {3, 6, u"Angle", u"Angle", 0, 1.0 / 360, 0.0f},
    {3, 7, u"Angle.X", u"AngleX", 0, 1.0 / 360, 0.0f},
    {3, 8, u"Angle.Y", u"AngleY", 0, 1.0 / 360, 0.0f},
    {4, 9, u"Center.X", u"CenterPos", 0, 0.01, 0.0f},
    {4, 10, u"Center.Y", nullptr, 1, 0.01, 0.0f},
    {5, 11, u"Blur", u"Blur", 0, 0.01, 0.0f},
    {7, 12, u"Frame.S", u"Zoom", 0, 0.01, 100.0f},
    {7, 13, u"Frame.X", u"OffsX", 0, 0.01, 0.0f},
    {7, 14, u"Frame.Y", u"OffsY", 0, 0.01, 0.0f},
    {kEndOfTableGroup, 0, nullptr, nullptr, 0, 0.0, 0.0f},
};

// Derives the group ranges and the pair tables in one pass. The Pos rows 1 to 3 give a first of 1
// and an end of 4; a group without rows keeps 0 and 0, an empty range.
void ValidateAnimatedFields(const TAnimatedFieldDesk* table, TAnimatedFieldTables& out) {
  for (int32_t g = 0; g < kGroupCount; ++g) {
    out.GroupFirst[g] = 0;
    out.GroupEnd[g] = 0;
  }
  int32_t pairs = 0;
  int32_t row = 0;
  for (; table[row].Group != kEndOfTableGroup; ++row) {
    const TAnimatedFieldDesk& d = table[row];
    CV_ASSERT(row < kRowCount && d.Index == row, u"Invalid orv keyframe param index", kUnit);
    CV_ASSERT(d.Multiplier != 0.0, u"Invalid keyframe Value multiplier", kUnit);
    CV_ASSERT(d.Group < kGroupCount, u"Invalid Group Range", kUnit);
    if (out.GroupFirst[d.Group] >= out.GroupEnd[d.Group]) out.GroupFirst[d.Group] = static_cast<uint8_t>(row);
    out.GroupEnd[d.Group] = static_cast<uint8_t>(row + 1);
    // Rows start out unpaired, and a linked row then overwrites this for itself and the row
    // before. Pos.X and Pos.Y share head 1 and pair 0, Center.X and Center.Y head 9 and pair 1.
    out.PairHead[row] = -1;
    out.PairNumber[row] = 0;
    if (d.Link != 0) {
      CV_ASSERT(row > 0 && table[row - 1].Key != nullptr && d.Key == nullptr, u"", kUnit);
      CV_ASSERT(pairs < kPairCount, u"", kUnit);
      out.PairHead[row - 1] = static_cast<int8_t>(row - 1);
      out.PairHead[row] = static_cast<int8_t>(row - 1);
      out.PairNumber[row - 1] = static_cast<uint8_t>(pairs);
      out.PairNumber[row] = static_cast<uint8_t>(pairs);
      out.PairHeads[pairs++] = static_cast<uint8_t>(row - 1);
    }
  }
  CV_ASSERT(row == kRowCount, u"Invalid orv keyframe param index", kUnit);
  CV_ASSERT(pairs == kPairCount, u"", kUnit);
}

const TAnimatedFieldTables& AnimatedFields() { return propsUnit.Tables; }

// ---- Object types

TOrvObjectType ParseObjectType(std::u16string_view text) {
  if (text.empty()) return pot_Unknown;
  const char16_t first = LowerAscii(text[0]);
  for (const TTypeText& t : kTypeTexts) {
    if (LowerAscii(t.Text[0]) == first && SameTypeText(text, t.Text)) return t.Type;
  }
  return pot_Unknown;
}

const char16_t* ObjectTypeName(TOrvObjectType type) {
  // The result can be null inside the range too, for types without a canonical name.
  return type < kObjectTypeCount ? kTypeNames[type] : nullptr;
}

// ---- TOrvKeyFrame

bool TOrvKeyFrame::GetRowValue(int32_t row, float& value) const {
  CV_ASSERT(row >= 0 && row < kRowCount, u"", kUnit);
  if (!SetsGroup(GroupOfRow(row))) {
    // The default is handed out along with false, so callers that ignore the result still get a
    // defined value.
    value = AnimatedFieldDesk[row].Default;
    return false;
  }
  value = rowValues_[row];
  return true;
}

void TOrvKeyFrame::ReadRowValues() {
  const TAnimatedFieldTables& tables = AnimatedFields();
  for (int32_t row = 0; row < kRowCount; ++row) {
    const TAnimatedFieldDesk& d = AnimatedFieldDesk[row];
    int32_t head = tables.PairHead[row];
    if (head >= 0) {
      // The distance from the head row picks item 0 or 1, so Pairs must have been split before
      // this runs.
      rowValues_[row] = static_cast<float>(Pairs[tables.PairNumber[row]].GetFloat(row - head, d.Default));
    } else {
      rowValues_[row] = static_cast<float>(GetFloat(FindItem(Node, d.Key), d.Default));
    }
  }
}

// Writes a value to the node, then brings the group mask, the cached rows and the owner's counter
// in line with it. Without an owner or node, or for a passive type, nothing happens.
void TOrvKeyFrame::SetRowValue(int32_t row, double value) {
  CV_ASSERT(row >= 0 && row < kRowCount, u"", kUnit);
  if (!Owner || !Node || IsPassiveType(Owner->Type)) return;
  TProjectTreeWrite scope(ProjectTreeOf(Node));
  const TAnimatedFieldTables& tables = AnimatedFields();
  int32_t head = tables.PairHead[row];
  if (head < 0) {
    WriteProjectValue(Node, AnimatedFieldDesk[row].Key, FloatText(value, kOwnKeyDecimals));
  } else {
    TCommaList& list = Pairs[tables.PairNumber[row]];
    const int32_t item = row - head;
    // A missing first item is written as empty text so that the second keeps its place, and items
    // beyond the pair survive. In "10,20", setting Pos.X replaces the 10 and copies the 20 byte
    // for byte.
    const int32_t count = std::max(list.Count(), item + 1);
    TByteStringBuilder builder;
    for (int32_t i = 0; i < count; ++i) {
      if (i > 0) builder.AddUnicode(-1, u",");
      if (i == item) {
        builder.AddFloat(-1, value, kListItemDecimals);
      } else if (i < list.Count()) {
        builder.AddBytes(-1, list.GetBytes(i));
      }
    }
    TByteString text;
    builder.Finish(text);
    WriteProjectValue(Node, AnimatedFieldDesk[head].Key, text);
    // ReadRowValues takes paired rows from this list and not from the node, so it must be split
    // again first.
    list.Split(text, kListSeparator);
  }
  // A row's value counts just when its group is set, so the bit is added and stored along with it.
  GroupMask |= static_cast<int32_t>(GroupBit(GroupOfRow(row)));
  WriteProjectValue(Node, kKeyGroups, IntText(GroupMask));
  ReadRowValues();
  ++Owner->ChangeCounter;
}

// A modifier has two references, one through its chain and one through Mods; both are given back
// here.
void TOrvKeyFrame::ReleaseMods() {
  for (TObjectFilter* mod : Mods) mod->Free();
  Mods.clear();
  GroupMods.Clear();
  ValueMods.Clear();
}

void TOrvKeyFrame::Dispose() {
  // Takes the keyframe out of the owner's array, which would otherwise keep a dead pointer. After
  // DeleteKeyFrame the owner is already null and this step is skipped.
  if (Owner) Owner->DetachKeyFrame(this);
  ReleaseMods();
  FreeFilterChain(Filters);
  Filters = nullptr;
  TRefObject::Dispose();
}

// Fills a new or reused keyframe from its node. The owner's type and times must be set before,
// because the group mask and the absolute time depend on them.
void LoadKeyFrame(TOrvKeyFrame* kf, TIniObject* node) {
  TOrvObjectProps* owner = kf->Owner;
  const TOrvObjectType type = owner->Type;
  kf->Node = node;

  if (IsPassiveType(type)) {
    kf->GroupMask = 0;
  } else {
    int32_t mask = GetInteger(node->FindItem(kKeyGroups), kDefaultGroupMask);
    if (type == pot_AniImage || type == pot_Text || type == pot_Button) mask &= ~static_cast<int32_t>(GroupBit(kGroupFrame));
    // Types outside the span from image to video lose both the colour and the frame group, while
    // text and buttons, inside it, lose the frame group alone.
    if (type < pot_StaticImage || type > pot_Video) {
      mask &= ~static_cast<int32_t>(GroupBit(kGroupColor) | GroupBit(kGroupFrame));
    }
    kf->GroupMask = mask;
  }

  TIniItem* origin = node->FindItem(kKeyOrigin);
  kf->Origin = static_cast<uint8_t>(IndexOfValue(origin, kOriginNames, true, kOriginSlideBegin));

  // Whole milliseconds: the fraction of the text is dropped.
  TIniItem* timeItem = node->FindItem(kKeyTime);
  double time = 0.0;
  if (timeItem) {
    const TByteString& text = timeItem->ValueBytes();
    int32_t dot = 0;
    while (dot < text.Length() && text.ByteAt(dot) != kTimeFractionDot) ++dot;
    time = text.ToIntDef(0, 0, dot);
  }
  const TOrvTimes& times = owner->Times;
  // The stored time is relative to its origin and becomes absolute here. With a Span of 5000 and
  // an OutLength of 1000, a time of 200 from NextEffectBegin gives 4200.
  switch (kf->Origin) {
    case kOriginPrevEffectEnd: time += times.InLength; break;
    case kOriginNextEffectBegin: time += static_cast<double>(times.Span) - times.OutLength; break;
    case kOriginSlideEnd: time += times.Span; break;
    default: break;
  }
  kf->Time = time;

  const TAnimatedFieldTables& tables = AnimatedFields();
  for (int32_t pair = 0; pair < kPairCount; ++pair) {
    TIniItem* item = node->FindItem(AnimatedFieldDesk[tables.PairHeads[pair]].Key);
    kf->Pairs[pair].Split(item ? item->ValueBytes() : TByteString(), kListSeparator);
  }
  kf->ReadRowValues();

  // Modifiers: those of the last load keep their place while their node
  // is unchanged.
  TModList oldGroup, oldValue;
  // The new chains start from empty lists while the old ones go on owning their modifiers, so
  // freeing Mods below drops just the second reference.
  oldGroup.Swap(kf->GroupMods);
  oldValue.Swap(kf->ValueMods);
  for (TObjectFilter* mod : kf->Mods) mod->Free();
  kf->Mods.clear();

  TObjectFilter* oldFilters = kf->Filters;
  kf->Filters = nullptr;

  for (TIniObject* child = node->FirstObject(); child; child = node->NextObject(child)) {
    if (IsTypeOf(child, kModNodeType)) {
      TIniItem* dstItem = child->FindItem(kKeyDestination);
      TByteString dst = dstItem ? dstItem->ValueBytes() : TByteString();
      const int32_t length = dst.Length();
      // In "Pos.X" the dot is at 3, so the group is "Pos". Without a dot the whole text is the
      // group, which lets "Opacity" and "Blur" name a group and its row at once.
      const int32_t dot = FindLastDot(dst, 0, length);
      const int32_t group = FindGroup(dst, 0, dot);
      if (group < 0) continue;
      // A single T after the dot targets the group's time, so the slot is the group index;
      // otherwise it is the row index.
      bool isTime = dot == length - 2 && (dst.ByteAt(length - 1) == 'T' || dst.ByteAt(length - 1) == 't');
      int32_t slot = group;
      if (!isTime) {
        slot = FindRowInGroup(group, dst, 0, length);
        if (slot < 0) continue;
      }
      TModList& old = isTime ? oldGroup : oldValue;
      TObjectFilter* mod = nullptr;
      TObjectFilter* prev = nullptr;
      for (TObjectFilter* m = old.GetMod(slot); m; prev = m, m = m->Next) {
        if (!m->Bind(child)) continue;
        // Unlinked from the old chain, which then ends where it did.
        TObjectFilter* rest = DetachFilterNext(m);
        if (prev) {
          prev->Next = rest;
        } else {
          // PutChain demands an empty slot, so the head is taken out before the rest goes back.
          old.ExtractMod(slot);
          if (rest) old.PutChain(slot, rest);
        }
        mod = m;
        break;
      }
      if (!mod) {
        auto* fresh = New<TOrvObjectMod>(owner->Resolver());
        fresh->ParamIndex = slot;
        fresh->IsTimeMod = isTime;
        if (!fresh->Bind(child)) {
          fresh->Free();
          continue;
        }
        mod = fresh;
      }
      (isTime ? kf->GroupMods : kf->ValueMods).SetMod(slot, mod);
      mod->AddRef();
      kf->Mods.push_back(mod);
    } else if (IsTypeOf(child, kFilterNodeType)) {
      TObjectFilter* filter = nullptr;
      TObjectFilter* prev = nullptr;
      for (TObjectFilter* f = oldFilters; f; prev = f, f = f->Next) {
        if (!f->Bind(child)) continue;
        TObjectFilter* rest = DetachFilterNext(f);
        if (prev) {
          prev->Next = rest;
        } else {
          oldFilters = rest;
        }
        filter = f;
        break;
      }
      if (!filter) filter = CreateObjectFilter(child);
      // Adding at the front turns the order round: the filter of the last node comes first.
      kf->Filters = LinkFilter(filter, kf->Filters);
    }
  }
  // What is left in the old chains matched no node and is freed.
  oldGroup.Clear();
  oldValue.Clear();
  FreeFilterChain(oldFilters);
}

// ---- TOrvObjectProps

TOrvKeyFrame* TOrvObjectProps::AddKeyFrame() {
  // The new keyframe goes to the end whatever its time will be, so the caller has to sort once the
  // times are set.
  if (keyFrames_.capacity() == 0) keyFrames_.reserve(kFirstKeyFrameCapacity);
  if (keyFrames_.size() == keyFrames_.capacity()) keyFrames_.reserve(keyFrames_.capacity() * 2);
  auto* kf = New<TOrvKeyFrame>();
  kf->Owner = this;
  kf->Index = KeyFrameCount();
  keyFrames_.push_back(kf);
  ++ChangeCounter;
  return kf;
}

void TOrvObjectProps::DeleteKeyFrame(int32_t index) {
  CV_ASSERT(index >= 0 && index < KeyFrameCount(), u"", kUnit);
  TOrvKeyFrame* kf = keyFrames_[static_cast<size_t>(index)];
  DetachKeyFrame(kf);
  kf->Free();
}

void TOrvObjectProps::DetachKeyFrame(TOrvKeyFrame* kf) {
  const int32_t index = kf->Index;
  CV_ASSERT(index >= 0 && index < KeyFrameCount() && keyFrames_[static_cast<size_t>(index)] == kf,
            kIndexMismatchText, kUnit);
  keyFrames_.erase(keyFrames_.begin() + index);
  kf->Owner = nullptr;
  // Later keyframes move down one place and need a new Index, since the check above compares it
  // with the real position.
  for (int32_t i = index; i < KeyFrameCount(); ++i) keyFrames_[static_cast<size_t>(i)]->Index = i;
  ++ChangeCounter;
  // With two or more left, the raised counter makes evaluation rebuild the cursors. With fewer,
  // that branch does not run, and old keyframe indexes would stay behind.
  if (KeyFrameCount() <= 1) ResetCursors();
}

void TOrvObjectProps::SortKeyFrames() {
  // The sort is stable, so keyframes with equal times keep their previous order.
  std::stable_sort(keyFrames_.begin(), keyFrames_.end(),
                   [](const TOrvKeyFrame* a, const TOrvKeyFrame* b) { return a->Time < b->Time; });
  for (int32_t i = 0; i < KeyFrameCount(); ++i) keyFrames_[static_cast<size_t>(i)]->Index = i;
  ++ChangeCounter;
}

void TOrvObjectProps::ResetCursors() {
  for (TGroupCursor& c : Cursors) c = TGroupCursor();
  cursorsStale_ = true;
}

void TOrvObjectProps::RecomputeModRanges() {
  GroupModRange = TIndexRange();
  ValueModRange = TIndexRange();
  for (TOrvKeyFrame* kf : keyFrames_) {
    GroupModRange = UnionIndexRange(GroupModRange, kf->GroupMods.Range);
    ValueModRange = UnionIndexRange(ValueModRange, kf->ValueMods.Range);
  }
}

void TOrvObjectProps::ScaleTimes(const TOrvTimes& times, double factor, bool recurse) {
  Times = times;
  // Zero, negative and tiny factors would crowd the keyframes together or reverse them, so the
  // times are then just rounded.
  if (factor < kMinScaleFactor) factor = 1.0;
  DeltaTime1 = std::nearbyint(DeltaTime1 * factor);
  DeltaTime2 = std::nearbyint(DeltaTime2 * factor);
  bool ascending = true;
  for (int32_t i = 0; i < KeyFrameCount(); ++i) {
    TOrvKeyFrame* kf = keyFrames_[static_cast<size_t>(i)];
    kf->Time = std::nearbyint(kf->Time * factor);
    if (i > 0 && kf->Time < keyFrames_[static_cast<size_t>(i - 1)]->Time) ascending = false;
  }
  // Sorting raises the counter, so the state is noted before it. An object whose counters agreed
  // still agrees after scaling, and one that had changed is raised once more.
  const bool changedBefore = ChangeCounter != SavedCounter;
  if (!ascending) SortKeyFrames();
  if (changedBefore) {
    ++ChangeCounter;
  } else {
    SavedCounter = ChangeCounter;
  }
  ResetCursors();
  if (recurse) {
    for (TOrvObjectProps* child : children_) child->ScaleTimes(times, factor, true);
  }
}

void TOrvObjectProps::ApplyAspect(double width, double height) {
  AspectX = kAspectUnit;
  AspectY = kAspectUnit;
  double a = 0.0;
  {
    TProjectTreeRead scope(ProjectTreeOf(Node));
    if (!GetBool(FindNodeItem(kKeyEnableAspect), false)) return;
    a = GetFloat(FindNodeItem(kKeyAspect), 0.0);
  }
  // The negated comparisons also turn away NaN, which a test for <= 0 would let through.
  if (!(a > 0.0) || !(width > 0.0) || !(height > 0.0)) return;
  // A size of 200 by 100 with an aspect of 1 gives an AspectX of 0.02; with an aspect of 4,
  // AspectY becomes 0.02 instead. The other axis stays at 0.01.
  if (a < width / height) {
    AspectX = static_cast<float>(kAspectUnit * width / (height * a));
  } else {
    AspectY = static_cast<float>(kAspectUnit * height * a / width);
  }
}

void TOrvObjectProps::SetValue(int32_t row, float value) {
  CV_ASSERT(row >= 0 && row < kRowCount, u"", kUnit);
  Values[row] = value;
}

TIniItem* TOrvObjectProps::FindNodeItem(std::u16string_view key) const { return FindItem(Node, key); }

std::u16string TOrvObjectProps::ReadNodeText(std::u16string_view key, std::u16string_view defaultValue) const {
  TProjectTreeRead scope(ProjectTreeOf(Node));
  TIniItem* item = FindNodeItem(key);
  return item ? cv::GetValue(item) : std::u16string(defaultValue);
}

TIniItem* TOrvObjectProps::FindOrAddNodeItem(std::u16string_view key) { return FindOrAddProjectItem(Node, key); }

TParamGetter* TOrvObjectProps::ResolveVariable(const TByteString& text, int32_t start, int32_t count, bool time) {
  std::u16string name = text.ToUnicode(start, count);
  if (time) {
    int32_t group = FindGroup(text, start, count);
    return group < 0 ? nullptr : New<TTimeGetter>(name, this, group);
  }
  int32_t dot = FindLastDot(text, start, count);
  // FindLastDot gives a position in the text, so start is taken off to get a length. "Pos.X" is
  // cut to "Pos" for the group, then compared whole for the row.
  int32_t group = FindGroup(text, start, dot - start);
  if (group < 0) return nullptr;
  int32_t row = FindRowInGroup(group, text, start, count);
  return row < 0 ? nullptr : New<TFieldGetter>(name, this, row);
}

void TOrvObjectProps::Dispose() {
  if (TRefObject* object = Object) {
    // Cleared before Free, so code run by the release finds no object here.
    Object = nullptr;
    object->Free();
  }
  for (TOrvObjectProps* child : children_) {
    // A child may live on through another reference, so its pointer back to this object is cut
    // first.
    child->Parent = nullptr;
    child->Free();
  }
  children_.clear();
  while (!keyFrames_.empty()) DeleteKeyFrame(KeyFrameCount() - 1);
  TRefObject::Dispose();
}

// Reads keyframes and child objects in one walk over the node. Keyframes are reused by position
// and children by GUID, so a child that moved among its siblings keeps its object. The caller
// removes the keyframes beyond keyFramesRead.
void TOrvObjectProps::LoadChildren(TIniObject* node, const TOrvTimes& times, int32_t& keyFramesRead) {
  // The children of the last load, in a power-of-two array so that the GUID
  // index can be laid over it whatever number of them is set aside.
  std::vector<TOrvObjectProps*> old = std::move(children_);
  children_.clear();
  old.resize(static_cast<size_t>(NextPowerOfTwo(std::max(static_cast<int32_t>(old.size()), 1))), nullptr);
  children_.reserve(static_cast<size_t>(std::max(kFirstChildCapacity, static_cast<int32_t>(old.size()))));
  TGuidLookup aside(old);
  int32_t inOrder = 0;

  for (TIniObject* child = node->FirstObject(); child; child = node->NextObject(child)) {
    if (IsTypeOf(child, kKeyPointType)) {
      TOrvKeyFrame* kf = keyFramesRead < KeyFrameCount() ? KeyFrame(keyFramesRead) : AddKeyFrame();
      LoadKeyFrame(kf, child);
      // Noted here and sorted after the walk, because the walk addresses keyframes by position.
      if (keyFramesRead > 0 && kf->Time < KeyFrame(keyFramesRead - 1)->Time) Reordered = true;
      ++keyFramesRead;
      continue;
    }
    TIniItem* guidItem = child->FindItem(kKeyGuid);
    TByteString guid = guidItem ? guidItem->ValueBytes() : TByteString();
    if (guid.IsEmpty()) {
      // One object without identity must not cost the whole slide.
      GetCurrentLog()->AddLine(std::u16string(kGuidMissingText) + u": " + child->GetName());
      continue;
    }
    TOrvObjectProps* props = nullptr;
    if (!aside.Active()) {
      // While the nodes come in the old order, one comparison finds each child. The first mismatch
      // hands the remaining objects to the GUID lookup for the rest of the walk.
      TOrvObjectProps* candidate = old[static_cast<size_t>(inOrder)];
      if (candidate && candidate->Guid.EqualsRange(guid)) {
        props = candidate;
        old[static_cast<size_t>(inOrder)] = nullptr;
        ++inOrder;
        // If the old children fill the array exactly, no null entry ends the ordered matching, so
        // it has to stop here before inOrder runs past the end.
        if (inOrder >= static_cast<int32_t>(old.size())) aside.SetAside(inOrder);
      } else {
        aside.SetAside(inOrder);
      }
    }
    if (!props) props = aside.Take(guid);
    if (!props) {
      props = New<TOrvObjectProps>();
      props->Guid = guid;
    }
    if (children_.size() == children_.capacity()) children_.reserve(children_.capacity() * 2);
    props->Parent = this;
    props->ParentIndex = ChildCount();
    children_.push_back(props);
    props->LoadFrom(child, times);
  }
  for (TOrvObjectProps* left : old) {
    if (!left) continue;
    left->Parent = nullptr;
    left->Free();
  }
}

void LoadObjectProps(TOrvObjectProps* props, TIniObject* node, const TOrvTimes& times) {
  // Loading binds filters and modifiers, which may give their nodes ids:
  // a writer from the start.
  TProjectTreeWrite scope(ProjectTreeOf(node));
  props->LoadFrom(node, times);
}

// The order matters: type and times are set before the children are read, since keyframes use
// them, and surplus keyframes go before sorting, so that none from the last load is mixed in.
void TOrvObjectProps::LoadFrom(TIniObject* node, const TOrvTimes& times) {
  TOrvObjectProps* props = this;
  props->Node = node;
  props->NodeName = node->Key();
  TOrvObjectType type = ParseObjectType(node->ValueBytes().ToUnicode());
  if (type == pot_StaticImage && GetBool(node->FindItem(kKeyAnimEnable), false)) type = pot_AniImage;
  props->Type = type;
  props->Times = times;
  props->DeltaTime1 = GetInteger(node->FindItem(kKeyDeltaTime1), 0);
  props->DeltaTime2 = GetInteger(node->FindItem(kKeyDeltaTime2), 0);
  props->TreeNode = GetInteger(node->FindItem(kKeyTreeNode), 1);

  props->Reordered = false;
  int32_t keyFramesRead = 0;
  props->LoadChildren(node, times, keyFramesRead);
  while (props->KeyFrameCount() > keyFramesRead) props->DeleteKeyFrame(props->KeyFrameCount() - 1);
  if (props->Reordered) props->SortKeyFrames();
  props->Reordered = false;

  props->ChangeCounter = 1;
  props->SavedCounter = 0;
  // ChangeCounter restarts at 1, which may equal the value seen by the last evaluation, so the
  // stale flag set here is what guarantees the rebuild.
  props->ResetCursors();
  props->RecomputeModRanges();
  for (int32_t row = 0; row < kRowCount; ++row) {
    float value = AnimatedFieldDesk[row].Default;
    if (props->KeyFrameCount() > 0) props->KeyFrame(0)->GetRowValue(row, value);
    props->Values[row] = value;
  }
  props->LastTime = -1.0;
  // Children were evaluated in their own LoadFrom, so there is no need to recurse.
  EvaluateObjectProps(props, 0.0, false);
}

// ---- Evaluation

void TOrvObjectProps::InitCursors() {
  for (int32_t g = 0; g < kGroupCount; ++g) {
    TGroupCursor c;
    int32_t first = -1, last = -1;
    for (int32_t k = 0; k < KeyFrameCount(); ++k) {
      if (!keyFrames_[static_cast<size_t>(k)]->SetsGroup(g)) continue;
      if (first < 0) first = k;
      last = k;
    }
    if (first >= 0) {
      // The cursor begins on the first keyframe that sets the group, and AdvanceGroupCursor walks
      // on from there.
      c.First = first;
      c.Last = last;
      c.Start = first;
      c.End = first;
    }
    Cursors[g] = c;
  }
}

// Moves Start and End to the group's keyframes around the given time and sets Fraction. The search
// begins at the last position, and keyframes that do not set the group are stepped over, so an
// interval can bridge them. Before the first and after the last keyframe, Start equals End.
void TOrvObjectProps::AdvanceGroupCursor(int32_t group, double t) {
  TGroupCursor& c = Cursors[group];
  if (c.Last < 0) return;
  const double span = Times.Span;
  auto time = [this](int32_t k) { return keyFrames_[static_cast<size_t>(k)]->Time; };
  auto sets = [this, group](int32_t k) { return keyFrames_[static_cast<size_t>(k)]->SetsGroup(group); };
  // Gives 0 for an empty interval, so two keyframes at the same time lead to a fraction of 0 and
  // not to a division by zero.
  auto inverse = [](double d) { return d > kTimeEpsilon ? 1.0 / d : 0.0; };

  if (c.First >= c.Last) {
    c.Start = c.End = c.First;
    const double t0 = time(c.First);
    if (t < t0) {
      c.Inverse = 0.0;
      c.Fraction = 0.0;
    } else {
      // The value of a lone keyframe stays constant, but the fraction still runs to the end of the
      // span for the time modifiers.
      c.Inverse = inverse(span - t0);
      c.Fraction = (t - t0) * c.Inverse;
    }
    return;
  }

  const double ts = time(c.Start);
  const double te = time(c.End);
  if (t >= ts && t >= te) {
    if (c.End < c.Last) {
      // Take keyframes at 0, 1000 and 3000, a cursor on the first and a time of 1500: Start moves
      // to 1000, the walk stops at 3000, Inverse is 1/2000 and Fraction 0.25.
      c.Start = c.End;
      int32_t k = c.End;
      while (k < c.Last) {
        ++k;
        if (!sets(k)) continue;
        if (t < time(k)) break;
        c.Start = k;
      }
      c.End = k;
      c.Inverse = c.Start < c.End ? inverse(time(c.End) - time(c.Start)) : inverse(span - time(c.Last));
    } else if (c.Start != c.End) {
      // After the last keyframe the fraction runs to the end of the span: from 3000 with a span of
      // 5000, time 4000 gives 0.5.
      c.Start = c.End;
      c.Inverse = inverse(span - time(c.Last));
    }
  } else if (t < ts) {
    if (c.Start > c.First) {
      // Going back from the interval 1000 to 3000 to time 500, End becomes 1000, Start 0 and
      // Fraction 0.5. If even the first keyframe is later, both ends stop on it and Inverse is 0.
      c.End = c.Start;
      int32_t k = c.Start;
      while (k > c.First) {
        --k;
        if (!sets(k)) continue;
        if (time(k) <= t) break;
        c.End = k;
      }
      c.Start = k;
      c.Inverse = c.Start < c.End ? inverse(time(c.End) - time(c.Start)) : 0.0;
    } else if (c.End != c.Start) {
      c.End = c.Start;
      c.Inverse = 0.0;
    }
  }
  c.Fraction = (t - time(c.Start)) * c.Inverse;
}

float TOrvObjectProps::InterpolateRow(int32_t row, const TGroupCursor& c) const {
  if (c.Last < 0) return AnimatedFieldDesk[row].Default;
  float a, b;
  const TOrvKeyFrame* ka = keyFrames_[static_cast<size_t>(c.Start)];
  ka->GetRowValue(row, a);
  if (c.Start >= c.End) return a;
  const TOrvKeyFrame* kb = keyFrames_[static_cast<size_t>(c.End)];
  kb->GetRowValue(row, b);
  if ((row == kRowFrameX || row == kRowFrameY) && std::fabs(a - b) > kTimeEpsilon) {
    float za, zb;
    ka->GetRowValue(kRowFrameS, za);
    kb->GetRowValue(kRowFrameS, zb);
    if (std::fabs(za - zb) > kTimeEpsilon) {
      // The picture point under the frame's centre stays put while the zoom
      // changes; the formula holds only while the zoomed picture is larger
      // than its frame, else the pan goes linearly.
      const double f = row == kRowFrameX ? AspectX : AspectY;
      // Rows are computed in ascending order, so Values already holds this pass's zoom, before its
      // value modifiers.
      const double l = static_cast<double>(Values[kRowFrameS]) * f - 1.0;
      if (l > 0.0) {
        const double ea = za * f - 1.0, eb = zb * f - 1.0;
        // A zoom from 200 to 400 with a factor of 0.01 gives ea = 1 and eb = 3. For a pan from 0
        // to 50 at fraction 0.5 the zoom is 300 and l is 2, so the result is 150 * 0.5 / 2 = 37.5,
        // where a linear pan gives 25.
        return static_cast<float>(((eb * b - ea * a) * c.Fraction + ea * a) / l);
      }
    }
  }
  return static_cast<float>(a + (static_cast<double>(b) - a) * c.Fraction);
}

// Two or more keyframes are interpolated through the cursors, a single one supplies its values
// directly, and without keyframes the values stay as they are.
void EvaluateObjectProps(TOrvObjectProps* p, double time, bool recurse) {
  p->LastTime = time;
  double t = time;
  const bool changed = p->ChangeCounter != p->SeenCounter || p->cursorsStale_;
  p->SeenCounter = p->ChangeCounter;
  const int32_t count = p->KeyFrameCount();

  if (count >= 2) {
    if (changed) {
      p->RecomputeModRanges();
      p->InitCursors();
      p->cursorsStale_ = false;
    }
    const double span = p->Times.Span;
    if (t > span) t = span;
    // Written as a negation so that NaN, which fails both comparisons, also becomes 0.
    if (!(t >= 0.0)) t = 0.0;
    for (int32_t g = 0; g < kGroupCount; ++g) p->AdvanceGroupCursor(g, t);
    for (int32_t g = p->GroupModRange.First; g < p->GroupModRange.End; ++g) {
      TGroupCursor& c = p->Cursors[g];
      // The modifiers come from the keyframe that starts the interval, and they must run before
      // the rows use the fraction.
      if (TObjectFilter* chain = p->KeyFrame(c.Start)->GroupMods.GetMod(g)) ApplyModChain(chain, c.Fraction);
    }
    for (int32_t row = 0; row < kRowCount; ++row) {
      p->Values[row] = p->InterpolateRow(row, p->Cursors[GroupOfRow(row)]);
    }
    for (int32_t row = p->ValueModRange.First; row < p->ValueModRange.End; ++row) {
      const TGroupCursor& c = p->Cursors[GroupOfRow(row)];
      if (TObjectFilter* chain = p->KeyFrame(c.Start)->ValueMods.GetMod(row)) ApplyModChain(chain, p->Values[row]);
    }
  } else if (count == 1) {
    TOrvKeyFrame* k = p->KeyFrame(0);
    const double t0 = k->Time;
    const double rest = static_cast<double>(p->Times.Span) - t0;
    // Without modifiers a single keyframe gives constant values, so they are copied just after a
    // change and not on each call.
    const bool followOn = k->HasMods() && rest > kTimeEpsilon;
    if (changed || followOn) {
      p->cursorsStale_ = false;
      // This group has no row to carry a value, so Last alone records whether the keyframe sets
      // it.
      p->Cursors[kGroupColor].Last = k->SetsGroup(kGroupColor) ? 0 : -1;
      if (!followOn || t <= t0) {
        for (int32_t row = 0; row < kRowCount; ++row) k->GetRowValue(row, p->Values[row]);
      } else {
        // For a keyframe at 1000, a span of 5000 and a time of 2000 this is 1000 / 4000 = 0.25.
        const double fraction = (t - t0) / rest;
        for (int32_t g = 0; g < kGroupCount; ++g) {
          if (!k->SetsGroup(g)) continue;
          p->Cursors[g].Fraction = fraction;
          if (TObjectFilter* chain = k->GroupMods.GetMod(g)) ApplyModChain(chain, p->Cursors[g].Fraction);
        }
        // Restores the keyframe's own values first; otherwise a value modifier would start from
        // its own last result.
        for (int32_t row = 0; row < kRowCount; ++row) k->GetRowValue(row, p->Values[row]);
        for (int32_t row = 0; row < kRowCount; ++row) {
          if (!k->SetsGroup(GroupOfRow(row))) continue;
          if (TObjectFilter* chain = k->ValueMods.GetMod(row)) ApplyModChain(chain, p->Values[row]);
        }
      }
    }
  }

  if (recurse) {
    // Children get the time as it came in, since they limit it by their own span.
    for (TOrvObjectProps* child : p->children_) EvaluateObjectProps(child, time, true);
  }
}

}  // namespace cv
