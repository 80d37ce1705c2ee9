/*
 * Presents the transitions of a project tree as cached entries. An entry wraps one tree node:
 * either a slide's effect, which names a definition through its ref, or a definition, and many
 * questions to a slide are answered by its definition. The manager creates entries on demand,
 * keeps them by index and adds built-in definitions that the tree lacks. The tree's lock is taken
 * before lock_. Until CompleteTree has run, reading may add missing nodes; afterwards that needs
 * the write lock, if the tree has a lock.
 */
#include "effects/OrvEffManager.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/SysLock.h"
#include "core/cvCaseFolding.h"
#include "core/cvIni.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "show/cvProjectTreeLock.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"OrvEffManager";
constexpr int kNoTreeLine = 289;
constexpr int kAssignNoDefinitionLine = 1003;

constexpr std::u16string_view kAnEffectType = u"AnEffect";
constexpr std::u16string_view kTheEffect = u"TheEffect";
constexpr std::u16string_view kMain = u"Main";
constexpr std::u16string_view kTimes = u"Times";
constexpr std::u16string_view kSlidesCount = u"opt_slidescount";
constexpr std::u16string_view kSlideSection = u"Slide";
constexpr std::u16string_view kWidthKey = u"opt_scr_width";
constexpr std::u16string_view kHeightKey = u"opt_scr_height";
constexpr std::u16string_view kRefKey = u"ref";
constexpr std::u16string_view kTimeKey = u"time";
constexpr std::u16string_view kCaptionKey = u"caption";
constexpr std::u16string_view kCheckKeysKey = u"key";
constexpr std::u16string_view kCheckedKey = u"checked";
constexpr std::u16string_view kStdIndexKey = u"stdidx";
constexpr std::u16string_view kSectionFieldKey = u"sectionfield";
constexpr std::u16string_view kUserPropsKey = u"userprops";
constexpr std::u16string_view kPropKey = u"prop";
constexpr std::u16string_view kCustomType = u"custom";
constexpr std::u16string_view kVariantItemPrefix = u"slide_";
constexpr std::u16string_view kOnlyVariantItem = u"slide_1";
constexpr std::u16string_view kEffectSectionPrefix = u"effect_";
constexpr std::u16string_view kContainerName = u"Container";
constexpr std::u16string_view kRootType = u"Root";
constexpr std::u16string_view kIdField = u"id";
constexpr uint8_t kListSeparator = ',';
constexpr uint8_t kPropSeparator = ';';

// Compared by plain equality with the folded text from GetRef, so these names must be spelled in
// folded form.
constexpr std::u16string_view kDefault = u"default";
constexpr std::u16string_view kDefOwnTime = u"defowntime";
constexpr std::u16string_view kQuick = u"quick";
constexpr int32_t kStdDefault = 0;
constexpr int32_t kStdDefOwnTime = 1;
constexpr int32_t kStdDissolve = 2;
constexpr int32_t kStdQuick = 3;
constexpr int32_t kNoStdIndex = -1;

constexpr int32_t kCheckNone = 0;
constexpr int32_t kCheckMixed = 1;
constexpr int32_t kCheckAll = 2;

struct TBuiltIn {
  std::u16string_view Name;
  std::u16string_view Group;
};
// The position here is the slot in builtIns_ and also sets the order in which GetDefinition lists
// the built-ins.
constexpr std::array<TBuiltIn, 3> kBuiltIns = {{
    {kDefault, u"GroupFromProjectOptions"},
    {kDefOwnTime, u"GroupFromProjectOptions"},
    {kQuick, u"GroupBasic"},
}};
constexpr std::u16string_view kGroupKey = u"group";
constexpr std::u16string_view kIsLocalKey = u"islocal";
constexpr std::u16string_view kIsLocalValue = u"1";

// Background keys of a slide-made transition.
constexpr std::u16string_view kBStyle = u"bstyle";
constexpr std::u16string_view kCustomEffBg = u"CustomEffBg";
constexpr std::u16string_view kTransparentBg = u"TransparentBg";
constexpr std::u16string_view kCoverMode = u"CoverMode";
constexpr int32_t kBStyleColour = 1;
constexpr int32_t kBStylePicture = 2;
constexpr int32_t kBStyleGradient = 3;
constexpr int32_t kBStyleCustom = 4;

TByteString Utf8Of(std::u16string_view text) {
  TByteString bytes;
  bytes.SetUnicode(text);
  return bytes;
}

std::u16string Folded(std::u16string_view text) {
  return FoldCaseRange(text, 1, static_cast<int32_t>(text.size()));
}

bool IsTimeKey(std::u16string_view key) { return SameTextFolded(key, kTimeKey); }

TIniItem* Lookup(TIniList* node, std::u16string_view key, bool create) {
  return create ? FindOrAddItem(node, key) : FindItem(node, key);
}

// The digit of the variant number for a key of flag length length, and
// the rest of the number.
int32_t TakeDigit(int32_t& variant, int32_t length) {
  // The length must not be 0, which callers test first. Variant 5 with length 3 gives digit 2 and
  // leaves 1.
  const int32_t digit = variant % length;
  variant /= length;
  return digit;
}

void CopyKey(TEffectProp* from, TIniList* target, std::u16string_view key, std::u16string_view fallback,
             bool withFallback) {
  // A stored item is copied under its own spelling of the name; the fallback uses the spelling
  // passed in.
  if (TIniItem* item = from->FindKey(key, false)) {
    WriteString(target, item->GetName(), cv::GetValue(item));
  } else if (withFallback) {
    WriteString(target, key, fallback);
  }
}

void CopyKey(TEffectProp* from, TIniList* target, std::u16string_view key, std::u16string_view fallback) {
  CopyKey(from, target, key, fallback, true);
}

// Holds the tree's lock for one operation of the manager or an entry: the
// write lock until the tree was completed (reading may still write), the
// read lock afterwards.
class TTreeScope {
 public:
  // Methods that hold a scope call others that open one again, so the lock must allow nested use
  // by one thread, including a read inside a write.
  explicit TTreeScope(TORVEffectManager* manager) {
    TIniFile* tree = manager->GetTree();
    if (manager->TreeCompleted()) {
      read_.emplace(tree);
    } else {
      write_.emplace(tree);
    }
  }

 private:
  std::optional<TProjectTreeRead> read_;
  std::optional<TProjectTreeWrite> write_;
};

}  // namespace

// "111" is all, "000" is none and "110" is mixed. A first character other than '1' counts as
// unset, and after a leading '1' just a '0' makes the text mixed.
int32_t FlagStringState(const TByteString& text) {
  if (text.IsEmpty()) return kCheckNone;
  const int32_t start = text.ByteAt(0) == '1' ? kCheckAll : kCheckNone;
  for (int32_t i = 1; i < text.Length(); ++i) {
    const uint8_t c = text.ByteAt(i);
    if (start == kCheckNone && c == '1') return kCheckMixed;
    if (start == kCheckAll && c == '0') return kCheckMixed;
  }
  return start;
}

// ---------------------------------------------------------------- entries

TEffectProp::TEffectProp(TIniObject* node, TORVEffectManager* manager) : manager_(manager), node_(node) {
  // The entry keeps its own reference, given back in Dispose. That is what lets GetBuiltInEntry
  // release a node right after wrapping it.
  cv::AddRef(node_);
  BuildKeyList();
}

void TEffectProp::Dispose() {
  cv::Free(std::exchange(node_, nullptr));
  TRefObject::Dispose();
}

// The answer is cached in kind_: 0 is not yet known, 1 a slide's effect, -1 anything else,
// including a missing node. SetNameAndType puts it back to 0.
bool TEffectProp::IsAnEffect() {
  TTreeScope scope(manager_);
  int32_t kind = kind_.load();
  if (kind == 0) {
    kind = node_ && SameTextFolded(node_->ValueBytes().ToUnicode(), kAnEffectType) ? 1 : -1;
    kind_.store(kind);
  }
  return kind > 0;
}

// A slide takes the key names from its definition. If its ref leads nowhere, the single key
// "checked" stands in.
void TEffectProp::BuildKeyList() {
  TEffectProp* source = IsAnEffect() ? RefDefinition() : this;
  if (!source) {
    keyList_.Split(Utf8Of(kCheckedKey), kListSeparator);
    return;
  }
  TIniItem* keys = source->FindKey(kCheckKeysKey, false);
  keyList_.Split(keys ? keys->ValueBytes() : TByteString(), kListSeparator);
}

// Null when the ref names neither a definition in the tree nor a built-in. The entry belongs to
// the manager, so callers must not free it.
TEffectProp* TEffectProp::RefDefinition() { return manager_->FindDefinition(GetRef()); }

// For a slide this is the name it refers to, for a definition its own name, so both forms lead
// FindDefinition to the definition.
std::u16string TEffectProp::GetRef() {
  TTreeScope scope(manager_);
  if (!node_) return std::u16string();
  if (IsAnEffect()) return Folded(cv::GetValue(FindItem(node_, kRefKey)));
  return Folded(node_->GetName());
}

// A slide whose ref is not in the tree yields the ref itself, unfolded. A reference to a built-in
// thus reports the built-in's name as its type.
std::u16string TEffectProp::GetTypeName() {
  TTreeScope scope(manager_);
  if (!node_) return std::u16string();
  if (!IsAnEffect()) return node_->ValueBytes().ToUnicode();
  const int32_t index = manager_->IndexOfDefinition(GetRef());
  if (index >= 0) return manager_->GetDefinition(index)->GetTypeName();
  return cv::GetValue(FindItem(node_, kRefKey));
}

TIniItem* TEffectProp::FindKey(std::u16string_view key, bool create) {
  TTreeScope scope(manager_);
  if (!node_) return nullptr;
  if (IsAnEffect() || !IsTimeKey(key)) return Lookup(node_, key, create);
  // A definition's time is its parent's; a built-in has none.
  return Lookup(node_->Parent(), key, create);
}

// For a slide the caption comes from the definition alone. Other keys are sought in the slide's
// node, then in a definition of the tree, and, if the ref is not in the tree, in the default
// effect node. A slide with ref "quick" and no value of its own therefore gets the project's
// default value.
TByteString TEffectProp::GetValueBytes(std::u16string_view key) {
  TTreeScope scope(manager_);
  if (!node_) return TByteString();
  if (IsAnEffect()) {
    if (SameTextFolded(key, kCaptionKey)) {
      TEffectProp* definition = RefDefinition();
      return definition ? definition->GetValueBytes(kCaptionKey) : TByteString();
    }
    if (TIniItem* own = FindItem(node_, key)) return own->ValueBytes();
    const int32_t index = manager_->IndexOfDefinition(GetRef());
    if (index >= 0) return manager_->GetDefinition(index)->GetValueBytes(key);
    TIniItem* fallback = FindItem(manager_->GetDefaultEffectNode(), key);
    return fallback ? fallback->ValueBytes() : TByteString();
  }
  // A built-in has no parent to ask, so "defowntime" goes straight to the default effect node.
  if (IsTimeKey(key)) {
    TIniItem* time = SameTextFolded(node_->GetName(), kDefOwnTime)
                         ? FindItem(manager_->GetDefaultEffectNode(), kTimeKey)
                         : FindItem(node_->Parent(), kTimeKey);
    return time ? time->ValueBytes() : TByteString();
  }
  TIniItem* own = FindItem(node_, key);
  return own ? own->ValueBytes() : TByteString();
}

std::u16string TEffectProp::GetValue(std::u16string_view key) { return GetValueBytes(key).ToUnicode(); }

// For a slide the ref decides: "default" follows the project time, "quick" is 0, "defowntime" has
// its own time that starts from the project's, and any other ref uses the time stored with the
// slide, or 0. The first and third give 0 when no definition is enabled.
int32_t TEffectProp::GetTime() {
  TTreeScope scope(manager_);
  if (!node_) return 0;
  if (!IsAnEffect()) {
    TIniItem* time = FindKey(kTimeKey, false);
    return time ? GetInteger(time, 0) : manager_->GetDefaultTime();
  }
  const std::u16string ref = GetRef();
  if (ref == kDefault) return manager_->HasEnabledDefinitions() ? manager_->GetDefaultTime() : 0;
  if (ref == kQuick) return 0;
  if (ref == kDefOwnTime) {
    if (!manager_->HasEnabledDefinitions()) return 0;
    if (TIniItem* own = FindItem(node_, kTimeKey)) return GetInteger(own, 0);
    // Without the right to write, the default is returned but not stored, so it can still follow
    // later changes.
    if (!manager_->MayWriteTree()) return manager_->GetDefaultTime();
    // The slide keeps the project default it first got.
    TIniItem* added = FindOrAddItem(node_, kTimeKey);
    SetValue(added, manager_->GetDefaultTimeText());
    return GetInteger(added, 0);
  }
  return GetInteger(FindItem(node_, kTimeKey), 0);
}

// The reference points into the definition's entry, which ClearCache frees, so it must not be
// kept.
const TCommaList& TEffectProp::GetKeyList() {
  if (!IsAnEffect()) return keyList_;
  static const TCommaList empty;
  TEffectProp* definition = RefDefinition();
  return definition ? definition->keyList_ : empty;
}

// One key without any set flag makes the whole state none, because each variant needs a set flag
// from every key. "111" with "010" is mixed; "111" with "000" is none.
int32_t TEffectProp::GetCheckState() {
  TTreeScope scope(manager_);
  if (keyList_.Count() == 0) return GetBool(FindKey(kCheckedKey, false), false) ? kCheckAll : kCheckNone;
  int32_t state = kCheckAll;
  for (int32_t i = 0; i < keyList_.Count(); ++i) {
    TIniItem* item = FindKey(keyList_.GetString(i), false);
    const int32_t flags = FlagStringState(item ? item->ValueBytes() : TByteString());
    if (flags == kCheckNone) return kCheckNone;
    if (flags == kCheckMixed) state = kCheckMixed;
  }
  return state;
}

// The tree is asked first, so a definition there that bears a built-in's name supplies its own
// index. A ref that is unknown altogether counts as dissolve.
int32_t TEffectProp::GetStdIndex() {
  TTreeScope scope(manager_);
  if (!node_) return kStdQuick;
  if (!IsAnEffect()) return GetInteger(FindItem(node_, kStdIndexKey), kNoStdIndex);
  const std::u16string ref = GetRef();
  const int32_t index = manager_->IndexOfDefinition(ref);
  if (index >= 0) return manager_->GetDefinition(index)->GetStdIndex();
  if (ref == kDefault) return kStdDefault;
  if (ref == kDefOwnTime) return kStdDefOwnTime;
  if (ref == kQuick) return kStdQuick;
  return kStdDissolve;
}

// The keys whose flags span the variants. They exist for the type "custom" alone, and a section
// field of "checked" means there are none.
TCommaList TEffectProp::GetCustomKeys() {
  TTreeScope scope(manager_);
  TCommaList keys;
  if (!node_) return keys;
  if (IsAnEffect()) {
    TEffectProp* definition = RefDefinition();
    return definition ? definition->GetCustomKeys() : keys;
  }
  if (!SameTextFolded(GetTypeName(), kCustomType)) return keys;
  TIniItem* field = FindItem(node_, kSectionFieldKey);
  if (!field || SameTextFolded(cv::GetValue(field), kCheckedKey)) return keys;
  keys.Split(field->ValueBytes(), kListSeparator);
  return keys;
}

// The count is the product of the flag lengths: keys of length 3 and 4 give 12 variants, and a
// custom definition without keys gives 1. An empty flag string makes it 0, while a missing key is
// left out.
int32_t TEffectProp::GetVariantCount() {
  TTreeScope scope(manager_);
  if (!SameTextFolded(GetTypeName(), kCustomType)) return 0;
  const TCommaList keys = GetCustomKeys();
  int64_t count = 1;
  for (int32_t i = 0; i < keys.Count(); ++i) {
    const std::u16string name = keys.GetString(i);
    if (name.empty()) continue;
    TIniItem* item = FindKey(name, false);
    if (!item) continue;
    const int32_t length = item->ValueBytes().Length();
    // Both limits are tested inside the loop, so each product stays bounded before the next
    // multiplication. Exceeding either one reports no variants at all.
    if (length > kMaxFlagStringLength) return 0;
    count *= length;
    if (count > kMaxVariantCount) return 0;
  }
  return static_cast<int32_t>(count);
}

// Reads the variant as a number whose last key changes fastest. With flags "10" and "011", variant
// 2 picks index 2 of the second and index 0 of the first, both '1', so it is enabled. Variant 4
// picks index 1 of each, and the '0' in "10" disables it.
bool TEffectProp::IsVariantEnabled(int32_t variant) {
  TTreeScope scope(manager_);
  if (!SameTextFolded(GetTypeName(), kCustomType)) return false;
  if (variant < 0 || variant >= GetVariantCount()) return false;
  const TCommaList keys = GetCustomKeys();
  // Without keys there is a single variant: a slide that refers to it has it enabled, a definition
  // goes by its check state.
  if (keys.Count() <= 1 && keys.GetString(0).empty()) return IsAnEffect() || GetCheckState() != kCheckNone;
  bool enabled = true;
  for (int32_t i = keys.Count() - 1; i >= 0; --i) {
    const std::u16string name = keys.GetString(i);
    if (name.empty()) continue;
    TIniItem* item = FindKey(name, false);
    if (!item) {
      enabled = variant == 0;
      continue;
    }
    const TByteString& flags = item->ValueBytes();
    if (flags.Length() == 0) return false;
    const int32_t digit = TakeDigit(variant, flags.Length());
    enabled = enabled && flags.ByteAt(digit) == '1';
  }
  return enabled;
}

// Finds the item that names a variant's data. Each key contributes a text with a single '1' at the
// chosen digit: for flag lengths 2 and 3, variant 4 gives "01" and "010", so the item is
// "slide_01_010". GetVariantDataSection turns its value into a section name.
TIniItem* TEffectProp::GetVariantItem(int32_t variant) {
  TTreeScope scope(manager_);
  if (!node_ || variant < 0) return nullptr;
  if (IsAnEffect()) {
    TEffectProp* definition = RefDefinition();
    return definition ? definition->GetVariantItem(variant) : nullptr;
  }
  const TCommaList keys = GetCustomKeys();
  if (keys.Count() == 0 || keys.GetString(0).empty()) {
    if (variant != 0) return nullptr;
    if (TIniItem* found = FindItem(node_, kOnlyVariantItem)) return found;
    // The item for a definition without keys may be added here, with the definition's own name as
    // its value.
    if (!manager_->MayWriteTree()) return nullptr;
    TIniItem* added = FindOrAddItem(node_, kOnlyVariantItem);
    SetValue(added, GetRef());
    return added;
  }
  std::u16string name;
  for (int32_t i = keys.Count() - 1; i >= 0; --i) {
    TIniItem* item = FindKey(keys.GetString(i), false);
    if (!item) return nullptr;
    const int32_t length = item->ValueBytes().Length();
    if (length == 0 || length > kMaxFlagStringLength) return nullptr;
    std::u16string oneHot(static_cast<size_t>(length), u'0');
    oneHot[static_cast<size_t>(TakeDigit(variant, length))] = u'1';
    // The loop runs from the last key, so each part goes in front to restore the order of the
    // keys.
    name = name.empty() ? oneHot : oneHot + u"_" + name;
  }
  return FindItem(node_, std::u16string(kVariantItemPrefix) + name);
}

// The section is "effect_" plus the item's value. A request to create quietly becomes a lookup
// when the tree may not be written, so null remains possible.
TIniSection* TEffectProp::GetVariantDataSection(int32_t variant, bool create) {
  TTreeScope scope(manager_);
  if (!node_) return nullptr;
  if (IsAnEffect()) {
    TEffectProp* definition = RefDefinition();
    return definition ? definition->GetVariantDataSection(variant, create) : nullptr;
  }
  TIniItem* item = GetVariantItem(variant);
  if (!item) return nullptr;
  const std::u16string name = std::u16string(kEffectSectionPrefix) + cv::GetValue(item);
  TIniFile* tree = manager_->GetTree();
  return create && manager_->MayWriteTree() ? FindOrAddSection(tree, name) : FindSection(tree, name);
}

TIniSection* TEffectProp::GetEffectSection(std::u16string_view name, bool create) {
  TTreeScope scope(manager_);
  if (!node_) return nullptr;
  if (IsAnEffect()) {
    TEffectProp* definition = RefDefinition();
    return definition ? definition->GetEffectSection(name, create) : nullptr;
  }
  const std::u16string section = std::u16string(kEffectSectionPrefix) + std::u16string(name);
  TIniFile* tree = manager_->GetTree();
  return create && manager_->MayWriteTree() ? FindOrAddSection(tree, section) : FindSection(tree, section);
}

// Returns a new section outside the tree that the caller has to free. The properties and the
// background go into this copy, so the stored section stays as it was.
TIniSection* TEffectProp::GetVariantSection(int32_t variant) {
  TTreeScope scope(manager_);
  TIniSection* data = GetVariantDataSection(variant, true);
  if (!data) return nullptr;
  auto* copy = New<TIniSection>();
  copy->Assign(data);
  copy->SetNameBytes(data->Key());
  MergeUserProps(copy);
  WriteBackground(copy);
  return copy;
}

// For each numbered property the container receives both its description and its current value
// under the property's id. Keys that select variants are skipped, as choosing the variant has
// already settled them.
void TEffectProp::MergeUserProps(TIniSection* section) {
  TTreeScope scope(manager_);
  TIniObject* container = section->FindObjectOfType(kContainerName, kRootType);
  if (!container) container = New<TIniObject>(section, kContainerName, kRootType);
  TCommaList variantKeys;
  if (TIniItem* field = FindKey(kSectionFieldKey, false)) variantKeys.Split(field->ValueBytes(), kListSeparator);
  auto isVariantKey = [&](const std::u16string& id) {
    for (int32_t i = 0; i < variantKeys.Count(); ++i)
      if (SameTextFolded(variantKeys.GetString(i), id)) return true;
    return false;
  };
  // The cap bounds the loop whatever count the project states; a negative count runs it not at
  // all.
  const int32_t count = std::min(GetInteger(FindKey(kUserPropsKey, false), 0), kMaxUserProps);
  const TByteString idField = Utf8Of(kIdField);
  for (int32_t i = 1; i <= count; ++i) {
    const std::u16string propName = std::u16string(kPropKey) + IntToDecStr(i);
    TIniItem* prop = FindKey(propName, false);
    if (!prop || prop->ValueBytes().IsEmpty()) continue;
    TCommaList fields;
    fields.Split(prop->ValueBytes(), kPropSeparator);
    const std::u16string id = FindKeyValueField(fields, idField).ToUnicode();
    // A property without an id names no key to write.
    if (id.empty() || isVariantKey(id)) continue;
    SetValueBytes(FindOrAddItem(container, propName), prop->ValueBytes());
    // Read through GetValueBytes, so a slide's own value wins and the definition's or default one
    // fills in.
    SetValueBytes(FindOrAddItem(container, id), GetValueBytes(id));
  }
}

void TEffectProp::WriteBackground(TIniList* target) {
  TTreeScope scope(manager_);
  if (!node_ || !target) return;
  if (IsAnEffect()) {
    if (TEffectProp* definition = RefDefinition()) definition->WriteBackground(target);
    return;
  }
  // Written first as the base value; the custom style below replaces it.
  WriteString(target, kCustomEffBg, u"0");
  switch (GetInteger(FindKey(kBStyle, false), 0)) {
    case kBStyleColour:
      WriteString(target, kBStyle, u"1");
      CopyKey(this, target, u"bcolor", u"0");
      break;
    case kBStylePicture:
      WriteString(target, kBStyle, u"2");
      // There is no sensible default for this key, so it is left out when the definition lacks it.
      CopyKey(this, target, u"bfn", u"", false);
      CopyKey(this, target, u"bsize", u"100");
      break;
    case kBStyleGradient:
      WriteString(target, kBStyle, u"3");
      CopyKey(this, target, u"bcolor1", u"16711680");
      CopyKey(this, target, u"bcolor2", u"0");
      CopyKey(this, target, u"bcolorStyle", u"1");
      break;
    case kBStyleCustom:
      WriteString(target, kBStyle, u"4");
      CopyKey(this, target, kCustomEffBg, u"3");
      break;
    // An unknown or absent style writes no style key, but the common keys below still follow.
    default:
      break;
  }
  CopyKey(this, target, kTransparentBg, u"0");
  WriteString(target, kCoverMode, u"1");
  WriteString(target, kWidthKey, IntToDecStr(manager_->GetWidth()));
  WriteString(target, kHeightKey, IntToDecStr(manager_->GetHeight()));
}

bool TEffectProp::Assign(TEffectProp* other, bool withVariants) {
  TProjectTreeWrite scope(manager_->GetTree());
  if (!other || other == this || !node_ || !other->node_) return false;
  node_->Assign(other->node_);
  if (IsAnEffect() && other->IsAnEffect()) {
    TEffectProp* definition = RefDefinition();
    if (!definition) AssertFailure(u"", kUnit, kAssignNoDefinitionLine);
    // The node's contents were just replaced, and with them the ref, so the key list is rebuilt
    // from the definition it now names.
    TIniItem* keys = definition->FindKey(kCheckKeysKey, false);
    keyList_.Split(keys ? keys->ValueBytes() : TByteString(), kListSeparator);
  } else if (!IsAnEffect() && !other->IsAnEffect()) {
    if (withVariants) {
      const int32_t count = other->GetVariantCount();
      for (int32_t v = 0; v < count; ++v) {
        if (!GetVariantItem(v)) break;
        TIniSection* source = other->GetVariantDataSection(v, false);
        if (source) GetVariantDataSection(v, true)->Assign(source);
      }
    }
    TIniItem* keys = FindKey(kCheckKeysKey, false);
    keyList_.Split(keys ? keys->ValueBytes() : TByteString(), kListSeparator);
  }
  // Just a changed definition is reported to the manager; a change to one slide is not.
  if (!IsAnEffect()) manager_->Changed();
  return false;
}

void TEffectProp::SetNameAndType(std::u16string_view name, std::u16string_view typeName) {
  TProjectTreeWrite scope(manager_->GetTree());
  if (!node_) return;
  // Taken before the node's value is replaced below, since the answer is derived from that value.
  const bool anEffect = IsAnEffect();
  if (anEffect)
    if (TEffectProp* definition = RefDefinition()) definition->SetNameAndType(name, typeName);
  node_->SetName(name);
  node_->StoreValue(Utf8Of(typeName));
  kind_.store(0);
  if (!anEffect) manager_->Changed();
}

// ---------------------------------------------------------------- manager

TORVEffectManager::TORVEffectManager(TIniFile* tree, int32_t width, int32_t height)
    : tree_(tree) {
  if (!tree_) AssertFailure(u"$There is no IniFile for EffectRuller", kUnit, kNoTreeLine);
  definitions_ = New<TList>();
  slides_ = New<TList>();
  lock_ = New<TCriticalSection>();
  // A size below 1 means not given: the project's stored size is used, or the default if there is
  // none.
  width_ = width < 1 ? IniReadInteger(tree_, kMain, kWidthKey, kDefaultWidth) : width;
  height_ = height < 1 ? IniReadInteger(tree_, kMain, kHeightKey, kDefaultHeight) : height;
}

TORVEffectManager* CreateEffectManager(TIniFile* tree, int32_t width, int32_t height) {
  return New<TORVEffectManager>(tree, width, height);
}

void TORVEffectManager::Dispose() {
  // The entries go before the lists that hold them, and the lock goes last.
  for (TEffectProp*& entry : builtIns_) cv::Free(std::exchange(entry, nullptr));
  if (definitions_) definitions_->FreeItems();
  if (slides_) slides_->FreeItems();
  cv::Free(std::exchange(definitions_, nullptr));
  cv::Free(std::exchange(slides_, nullptr));
  cv::Free(std::exchange(lock_, nullptr));
  TRefObject::Dispose();
}

// After completion the stored count answers without the tree's lock. A later edit of the count in
// the tree shows up once ClearCache or CompleteTree reads it again.
int32_t TORVEffectManager::GetSlideCount() {
  if (TreeCompleted()) return slideCount_.load();
  TTreeScope scope(this);
  return ReadSlideCount();
}

int32_t TORVEffectManager::ReadSlideCount() { return IniReadInteger(tree_, kTimes, kSlidesCount, 0); }

// The entry belongs to the manager and is reused on the next call. lock_ is held from the cache
// lookup to the store, so two threads cannot create two entries for one slide.
TEffectProp* TORVEffectManager::GetSlideEffect(int32_t slide) {
  TTreeScope scope(this);
  if (slide < 0 || slide >= kMaxSlideCount || slide >= GetSlideCount()) return nullptr;
  TLockScope<TCriticalSection> hold(lock_);
  if (slide < slides_->Count())
    if (auto* cached = static_cast<TEffectProp*>(slides_->GetItem(slide))) return cached;
  TEffectProp* entry = CreateSlideEffect(slide);
  if (!entry) return nullptr;
  // Growing the list can leave empty places for slides not asked for yet; they are filled when
  // first needed.
  if (slide >= slides_->Count()) slides_->SetCount(slide + 1);
  slides_->SetItem(slide, entry);
  return entry;
}

TEffectProp* TORVEffectManager::CreateSlideEffect(int32_t slide) {
  TTreeScope scope(this);
  // Slides count from 0 here and from 1 in the tree, so slide 0 reads "Slide1". The sum is 64-bit
  // so that the largest index cannot overflow.
  TIniSection* section = FindSection(tree_, std::u16string(kSlideSection) + Int64ToDecStr(int64_t{slide} + 1));
  if (!section) return nullptr;
  TLockScope<TCriticalSection> hold(lock_);
  TIniObject* node = section->FindObject(kTheEffect);
  if (!node) {
    if (!MayWriteTree()) return nullptr;
    node = New<TIniObject>(section, kTheEffect, kAnEffectType);
    // A slide without an effect starts out with the project's default transition.
    WriteString(node, kRefKey, kDefault);
  }
  return CreateEffectProp(node);
}

TEffectProp* TORVEffectManager::CreateEffectProp(TIniObject* node) { return New<TEffectProp>(node, this); }

// A negative slide asks for the project's default time; a slide past the end has time 0.
int32_t TORVEffectManager::GetTransitionTime(int32_t slide) {
  TTreeScope scope(this);
  if (slide < 0) return GetInteger(FindItem(GetDefaultEffectNode(), kTimeKey), 0);
  if (slide >= GetSlideCount()) return 0;
  TEffectProp* entry = GetSlideEffect(slide);
  return entry ? entry->GetTime() : 0;
}

// The node holds the default time and, as nested objects, the tree's definitions. Null is returned
// if it is absent and the tree may not be written.
TIniObject* TORVEffectManager::GetDefaultEffectNode() {
  TTreeScope scope(this);
  if (TIniSection* main = FindSection(tree_, kMain))
    if (TIniObject* node = main->FindObject(kTheEffect)) return node;
  if (!MayWriteTree()) return nullptr;
  TLockScope<TCriticalSection> hold(lock_);
  TIniSection* main = FindOrAddSection(tree_, kMain);
  // Looked up again now that lock_ is held, so that a node already there is used instead of adding
  // a second one.
  TIniObject* node = main->FindObject(kTheEffect);
  if (!node) {
    node = New<TIniObject>(main, kTheEffect, kAnEffectType);
    SetInteger(FindOrAddItem(node, kTimeKey), kNewProjectTime);
  }
  return node;
}

int32_t TORVEffectManager::GetDefaultTime() {
  TTreeScope scope(this);
  return GetInteger(FindItem(GetDefaultEffectNode(), kTimeKey), 0);
}

std::u16string TORVEffectManager::GetDefaultTimeText() {
  TTreeScope scope(this);
  return cv::GetValue(FindItem(GetDefaultEffectNode(), kTimeKey));
}

int32_t TORVEffectManager::NestedCount() {
  TIniObject* node = GetDefaultEffectNode();
  TObjectList* objects = node ? node->Objects() : nullptr;
  return objects ? objects->GetCount() : 0;
}

TIniObject* TORVEffectManager::NestedDefinition(int32_t index) {
  TIniObject* node = GetDefaultEffectNode();
  TObjectList* objects = node ? node->Objects() : nullptr;
  return objects ? objects->GetObject(index) : nullptr;
}

// Built-ins count just when the tree has no definition of that name: four nested ones, among them
// "quick", give 4 + 2 = 6.
int32_t TORVEffectManager::GetDefinitionCount() {
  TTreeScope scope(this);
  int32_t count = NestedCount();
  for (const TBuiltIn& builtIn : kBuiltIns)
    if (IndexOfDefinition(builtIn.Name) < 0) ++count;
  return count;
}

// The nested definitions come first, then the missing built-ins in table order. With four nested
// ones including "quick", index 4 is "default", 5 is "defowntime" and 6 gives null. Adding or
// removing a definition shifts the indices, so they should not be stored.
TEffectProp* TORVEffectManager::GetDefinition(int32_t index) {
  TTreeScope scope(this);
  if (index < 0) return nullptr;
  const int32_t nested = NestedCount();
  if (index < nested) {
    TLockScope<TCriticalSection> hold(lock_);
    if (index < definitions_->Count())
      if (auto* cached = static_cast<TEffectProp*>(definitions_->GetItem(index))) return cached;
    TIniObject* node = NestedDefinition(index);
    if (!node) return nullptr;
    TEffectProp* entry = CreateEffectProp(node);
    if (index >= definitions_->Count()) definitions_->SetCount(index + 1);
    definitions_->SetItem(index, entry);
    return entry;
  }
  int32_t missing = index - nested;
  for (int32_t which = 0; which < static_cast<int32_t>(kBuiltIns.size()); ++which) {
    if (IndexOfDefinition(kBuiltIns[static_cast<size_t>(which)].Name) >= 0) continue;
    if (missing-- == 0) return GetBuiltInEntry(which);
  }
  return nullptr;
}

// Built-in entries are made once and last until Dispose; ClearCache leaves them alone.
TEffectProp* TORVEffectManager::GetBuiltInEntry(int32_t which) {
  TTreeScope scope(this);
  if (which < 0 || which >= static_cast<int32_t>(kBuiltIns.size())) return nullptr;
  TLockScope<TCriticalSection> hold(lock_);
  TEffectProp*& entry = builtIns_[which];
  if (!entry) {
    const TBuiltIn& builtIn = kBuiltIns[static_cast<size_t>(which)];
    // The node stands outside the tree and has no parent. Its type equals its name.
    auto* node = New<TIniObject>(Utf8Of(builtIn.Name), Utf8Of(builtIn.Name));
    WriteString(node, kCaptionKey, builtIn.Name);
    WriteString(node, kGroupKey, builtIn.Group);
    WriteString(node, kIsLocalKey, kIsLocalValue);
    entry = CreateEffectProp(node);
    // Gives up the creator's reference; the entry holds its own.
    node->Free();
  }
  return entry;
}

// The index is the node's place among the default node's objects, the same one NestedDefinition
// and the cache use. Built-ins that are not in the tree give -1.
int32_t TORVEffectManager::IndexOfDefinition(std::u16string_view name) {
  TTreeScope scope(this);
  TIniObject* defaults = GetDefaultEffectNode();
  TIniObject* node = defaults ? defaults->FindObject(name) : nullptr;
  return node ? node->ListIndex() : -1;
}

// A definition in the tree takes precedence over a built-in of the same name. The built-in
// comparison is exact, so pass a folded name such as GetRef returns.
TEffectProp* TORVEffectManager::FindDefinition(std::u16string_view name) {
  TTreeScope scope(this);
  const int32_t index = IndexOfDefinition(name);
  if (index >= 0) return GetDefinition(index);
  for (int32_t which = 0; which < static_cast<int32_t>(kBuiltIns.size()); ++which)
    if (name == kBuiltIns[static_cast<size_t>(which)].Name) return GetBuiltInEntry(which);
  return nullptr;
}

// A partly checked definition is enough. GetTime uses this to give slides on default timing no
// time when nothing is enabled.
bool TORVEffectManager::HasEnabledDefinitions() {
  TTreeScope scope(this);
  const int32_t count = GetDefinitionCount();
  for (int32_t i = 0; i < count; ++i) {
    TEffectProp* definition = GetDefinition(i);
    if (definition && definition->GetCheckState() != kCheckNone) return true;
  }
  return false;
}

// Entries obtained earlier for slides and nested definitions are freed here and have to be fetched
// again.
void TORVEffectManager::ClearCache() {
  TTreeScope scope(this);
  TLockScope<TCriticalSection> hold(lock_);
  definitions_->FreeItems();
  definitions_->Clear();
  slides_->FreeItems();
  slides_->Clear();
  slideCount_.store(ReadSlideCount());
}

// Removes the definition the entry refers to, so passing a slide's entry removes that slide's
// definition. False is returned for a built-in that is not in the tree.
bool TORVEffectManager::ReleaseEffectProp(TEffectProp* entry) {
  TProjectTreeWrite scope(tree_);
  if (!entry) return false;
  TLockScope<TCriticalSection> hold(lock_);
  const int32_t index = IndexOfDefinition(entry->GetRef());
  if (index < 0) return false;
  TIniObject* node = NestedDefinition(index);
  TEffectProp* cached = nullptr;
  if (index < definitions_->Count()) {
    cached = static_cast<TEffectProp*>(definitions_->GetItem(index));
    // The tree's list closes up when the node leaves, so the cache has to drop the same index to
    // stay aligned.
    definitions_->Delete(index);
  }
  if (node && node->RemoveFromParent()) node->Free();
  // Freed last, because the cached entry may be the very one passed in.
  cv::Free(cached);
  return true;
}

// Before completion each TTreeScope holds the write lock, so adding nodes is allowed. Afterwards
// it takes a write lock already held, unless the tree has no lock at all.
bool TORVEffectManager::MayWriteTree() {
  if (!treeCompleted_.load()) return true;
  TProjectTreeLock* lock = FindProjectTreeLock(tree_);
  if (!lock) return true;
  const bool writing = lock->HeldForWriting();
  cv::Free(lock);
  return writing;
}

// Makes the additions that reading would otherwise make on demand: the default node, the slides'
// effects, their own times and the sections of enabled variants. Later readers can then share the
// read lock.
void TORVEffectManager::CompleteTree() {
  TProjectTreeWrite scope(tree_);
  TLockScope<TCriticalSection> hold(lock_);
  GetDefaultEffectNode();
  FindOrAddSection(tree_, kTimes);
  const int32_t definitions = GetDefinitionCount();
  for (int32_t d = 0; d < definitions; ++d) {
    TEffectProp* definition = GetDefinition(d);
    if (!definition) continue;
    const int32_t variants = definition->GetVariantCount();
    for (int32_t v = 0; v < variants; ++v)
      if (definition->IsVariantEnabled(v)) definition->GetVariantDataSection(v, true);
  }
  slideCount_.store(ReadSlideCount());
  const int32_t slides = std::min(slideCount_.load(), kMaxSlideCount);
  for (int32_t i = 0; i < slides; ++i) {
    TEffectProp* entry = GetSlideEffect(i);
    if (!entry) continue;
    // Called for its side effect: a "defowntime" slide without a time stores the project default
    // now.
    entry->GetTime();
    const int32_t variants = entry->GetVariantCount();
    for (int32_t v = 0; v < variants; ++v)
      if (entry->IsVariantEnabled(v)) {
        entry->GetVariantDataSection(v, true);
        // One section is enough for a slide, so the search ends at its first enabled variant.
        break;
      }
  }
  // Set last, because from here on other threads take just the read lock and expect the nodes to
  // be in place.
  treeCompleted_.store(true);
}

}  // namespace cv
