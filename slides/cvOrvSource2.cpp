/*
 * Reads a parsed project tree into a show source: slide spans, end actions, show options and the
 * transition records used to build slides. CreateOrvSource runs Build, which completes the tree,
 * writes the screen-saver options, then loads the default transitions and the slide times; the
 * queries work on what Build stored. ReadSlideTransition handles one slide at a time and either
 * calls the reader named by the slide's reference or asks the source for a shuffled default. Both
 * ways lead to the same Read...Effect functions, which return a record with at least one variant
 * or nil. The pick counter, the alternation flag and the shared random generator carry state from
 * one pick to the next, so picks depend on call order.
 */
#include "slides/cvOrvSource2.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <string_view>
#include <utility>

#include "core/cvCaseFolding.h"
#include "core/cvIni.h"
#include "core/cvSharedRandom.h"
#include "core/cxExceptions.h"
#include "core/cxFileUtils.h"
#include "core/cxStringUtils.h"
#include "imaging/cvColorUtils.h"
#include "show/cvOrvFileAccessor2.h"
#include "show/cvOrvLoader2.h"
#include "show/cvOrvSlideRandom.h"
#include "show/cvProjectTreeLock.h"
#include "winport/kernel32/kernel32_ticks.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvOrvSource2";

constexpr std::u16string_view kMain = u"Main";
constexpr std::u16string_view kTimes = u"Times";
constexpr std::u16string_view kWidthKey = u"opt_scr_width";
constexpr std::u16string_view kHeightKey = u"opt_scr_height";
constexpr std::u16string_view kRepeatKey = u"opt_repeat";
constexpr std::u16string_view kPauseWhenInactiveKey = u"opt_pausewheninactive";
constexpr std::u16string_view kSlidesCountKey = u"opt_slidescount";
constexpr std::u16string_view kSynchPosKey = u"opt_synchpos";
constexpr std::u16string_view kHiderColorKey = u"opt_scr_hidercolor";
constexpr std::u16string_view kUnsharpKey = u"opt_scr_unsharpamount";
constexpr std::u16string_view kMotionBlurFramesKey = u"opt_motion_blur_frames";
constexpr std::u16string_view kMotionBlurFadeKey = u"opt_motion_blur_fade";
constexpr std::u16string_view kManualShowKey = u"opt_manualshow";
constexpr std::u16string_view kEndActionKey = u"Pers_EndAction";
constexpr std::u16string_view kRunAppKey = u"Pers_RunApp";
constexpr std::u16string_view kRunAppFileKey = u"RunAppFN";
constexpr std::u16string_view kSlideIdKey = u"slideid";
constexpr std::u16string_view kPictureKey = u"Picture";
constexpr std::u16string_view kScreenSaverExtension = u".scr";

struct TSaverOption {
  std::u16string_view Key;
  std::u16string_view Value;
};
// Build writes these over the project's own values when the show runs as a screen saver. The
// repeat entry must be written before the repeat mode is read, as that is what makes a saver loop
// whatever the project says.
constexpr std::array<TSaverOption, 5> kSaverOptions = {{
    {u"opt_ssaver", u"1"},
    {u"opt_fcp", u"0"},
    {u"opt_hidecursor", u"1"},
    {u"opt_scr_full", u"1"},
    {kRepeatKey, u"repeat"},
}};
constexpr TSaverOption kNoSaver = {u"opt_ssaver", u"0"};

// A name's position here becomes the repeat mode number, so the order must agree with the
// kRepeatMode constants.
constexpr std::array<std::u16string_view, 3> kRepeatNames = {u"repeat", u"close", u"stop"};
// These three numbers are positions in kEndActionNames and must move together with it.
constexpr int32_t kEndTimer = 0;
constexpr int32_t kEndPause = 1;
constexpr int32_t kEndLoop = 2;
constexpr std::array<std::u16string_view, 3> kEndActionNames = {u"timer", u"pause", u"loop"};

constexpr int32_t kMosaicSeedRange = 4096;
// Apart from the tick count, each shuffle's seed moves on by this odd step.
constexpr uint32_t kShuffleSeedStep = 0x9E3779B9u;
// The mosaic reader fills slots 0 to 2 with columns, rows and appearance; ReadSlideTransition adds
// the seed after them.
constexpr size_t kMosaicSeedSlot = 3;

// Default transitions of slide-made variants copy a data section each; a
// damaged project could point every variant at one huge section, so the
// copies stop at this many nodes in all.
constexpr int64_t kMaxCopiedNodes = int64_t{1} << 20;

// Transition names of a slide's "ref" and their readers.
constexpr std::u16string_view kRefDefault = u"default";
constexpr std::u16string_view kRefDefOwnTime = u"defowntime";
constexpr std::u16string_view kRefQuick = u"quick";

// Standard indexes of definitions.
constexpr int32_t kStdDefault = 0;
constexpr int32_t kStdDefOwnTime = 1;
constexpr int32_t kStdQuick = 3;

TByteString Utf8Of(std::u16string_view text) {
  TByteString bytes;
  bytes.SetUnicode(text);
  return bytes;
}

// A flag character (1-based position) counts only as "1"; past the end it
// is not set.
bool FlagAt(const TByteString& text, int32_t position) {
  // The length test makes short flag texts harmless: for "01", position 2 is set, while position 3
  // and position 0 both read as not set.
  return position >= 1 && position <= text.Length() && text.ByteAt(position - 1) == '1';
}

TByteString OwnBytes(TEffectProp* entry, std::u16string_view key) {
  TIniItem* item = entry->FindKey(key, false);
  return item ? item->ValueBytes() : TByteString();
}

int32_t IntValue(TEffectProp* entry, std::u16string_view key, int32_t defaultValue) {
  return entry->GetValueBytes(key).ToIntDef(defaultValue);
}

float FloatValue(TEffectProp* entry, std::u16string_view key, double defaultValue) {
  return static_cast<float>(entry->GetValueBytes(key).ToFloatDef(defaultValue));
}

// Counts the half-open range first .. end - 1, so neighbouring groups of flags can share a bound,
// as in 0, 2 and 2, 11.
int32_t CountSet(const TOrvEffect& e, int32_t first, int32_t end) {
  int32_t count = 0;
  for (int32_t i = first; i < end; ++i)
    if (e.Flag(i)) ++count;
  return count;
}

// Releases a record that ended with no variant.
TOrvEffect* Finished(TOrvEffect* effect) {
  // A record without variants must not reach the default list, because PickDefaultEffect asserts a
  // count of at least 1 and draws a random number below it.
  if (effect->VariantCount >= 1) return effect;
  effect->Free();
  return nullptr;
}

TOrvEffect* NewEffect(int32_t effectType, size_t flagCount) {
  auto* effect = New<TOrvEffect>(effectType);
  effect->Flags.assign(flagCount, 0);
  return effect;
}

// Characters first .. first + count - 1 of the text into Flags[at ...].
void ReadFlags(TOrvEffect* e, const TByteString& text, int32_t first, int32_t count, size_t at) {
  // Flags must already be sized to hold at + count entries; only the text side is checked for
  // length.
  for (int32_t k = 0; k < count; ++k) e->Flags[at + static_cast<size_t>(k)] = FlagAt(text, first + k);
}

void ReadActions(TOrvEffect* e, TEffectProp* entry) { ReadFlags(e, entry->GetValueBytes(u"action"), 1, 2, 0); }

// The second character lands first: characters 2, 1, 3, 4.
void ReadSideFlags(TOrvEffect* e, const TByteString& direction) {
  // The text "1000" therefore sets Flags[1], not Flags[0].
  constexpr std::array<int32_t, 4> kCharacters = {2, 1, 3, 4};
  for (size_t k = 0; k < kCharacters.size(); ++k) e->Flags[k] = FlagAt(direction, kCharacters[k]);
}

void SetSoftnessFromOwnKey(TOrvEffect* e, TEffectProp* entry, double defaultValue) {
  e->SetSoftness(OwnBytes(entry, u"smoothline").ToFloatDef(defaultValue));
}

int64_t NodeCount(TIniList* node) {
  // The list counts itself as one node, so an empty section still adds 1 and a section with two
  // plain items adds 3.
  int64_t count = 1;
  for (int32_t i = 0; i < node->Count(); ++i) {
    TIniItem* child = node->Child(i);
    auto* list = dynamic_cast<TIniList*>(child);
    count += list ? NodeCount(list) : 1;
  }
  return count;
}

// The single set flag and the count of 1 hold even when the section is nil, so a slide-made record
// always passes as having a variant. The section pointer is stored as given; no reference is taken
// here.
TOrvEffect* SlideMadeRecord(TIniSection* customEffect) {
  TOrvEffect* effect = NewEffect(kEffectSlideMade, 1);
  effect->Flags[0] = 1;
  effect->VariantCount = 1;
  effect->CustomEffect = customEffect;
  return effect;
}

// Keeps, among Flags[0 .. count - 1], only the set flag numbered variant.
void KeepNumberedFlag(TOrvEffect* e, size_t count, int32_t variant) {
  // The number goes up only on set flags. With flags 1, 0, 1, 1 and variant 1, the flag at index 2
  // stays and the others are cleared. Flags from count onwards are left as they are.
  int32_t number = 0;
  for (size_t i = 0; i < count && i < e->Flags.size(); ++i)
    if (e->Flags[i]) e->Flags[i] = number++ == variant;
}

// Variants of the action-and-direction types are the pairs of a set action
// flag and a set direction flag, actions first.
void KeepActionPair(TOrvEffect* e, size_t directionsEnd, int32_t variant) {
  std::vector<size_t> actions, directions;
  for (size_t i = 0; i < 2 && i < e->Flags.size(); ++i)
    if (e->Flags[i]) actions.push_back(i);
  for (size_t i = 2; i < directionsEnd && i < e->Flags.size(); ++i)
    if (e->Flags[i]) directions.push_back(i);
  // An empty group or a variant out of range leaves the flags unreduced. The test also keeps the
  // division below from dividing by zero.
  const size_t pairs = actions.size() * directions.size();
  if (pairs == 0 || variant < 0 || static_cast<size_t>(variant) >= pairs) return;
  // With actions {0, 1} and directions {3, 5} there are four pairs; variant 2 gives action 2 / 2 =
  // 1 and direction 2 % 2 = 0, so only Flags[1] and Flags[3] stay set.
  const size_t action = actions[static_cast<size_t>(variant) / directions.size()];
  const size_t direction = directions[static_cast<size_t>(variant) % directions.size()];
  for (size_t i = 0; i < directionsEnd && i < e->Flags.size(); ++i) e->Flags[i] = i == action || i == direction;
}

// Leaves one concrete choice set in a record. The bounds stop before flags that are options, not
// variants: curling keeps its flags 10 and 11, flip its flags 4 and 5. A new type with such option
// flags needs its own case, since the default case clears them.
void ReduceToVariant(TOrvEffect* e, int32_t variant) {
  switch (e->EffectType) {
    case kEffectHourHand:
      KeepActionPair(e, 11, variant);
      break;
    case kEffectShapes:
      KeepActionPair(e, 5, variant);
      break;
    case kEffectCurling:
      KeepActionPair(e, 10, variant);
      break;
    case kEffectFlip:
      KeepNumberedFlag(e, 4, variant);
      break;
    default:
      KeepNumberedFlag(e, e->Flags.size(), variant);
      break;
  }
}

// The case numbers must match the indexes in kNamedReaders, because slides come here by name and
// definitions by index. An index without a case is read as a slide-made transition.
TOrvEffect* ReadByStdIndex(int32_t stdIndex, TEffectProp* entry) {
  switch (stdIndex) {
    case 2:
      return ReadDissolveEffect(entry);
    case 4:
      return ReadHourHandEffect(entry);
    case 5:
      return ReadShapesEffect(entry);
    case 6:
      return ReadLinesEffect(kEffectGates, entry);
    case 7:
      return ReadLinesEffect(kEffectPage, entry);
    case 8:
      return ReadMosaicEffect(entry);
    case 9:
      return ReadPushEffect(kEffectPush, entry);
    case 10:
      return ReadPushEffect(kEffectSlide, entry);
    case 11:
      return ReadCurlingEffect(entry);
    case 12:
      return ReadFlipEffect(entry);
    case 13:
      return ReadSwapEffect(entry);
    default:
      return ReadSlideMadeEffect(entry);
  }
}

struct TNamedReader {
  std::u16string_view Name;
  int32_t StdIndex;
};
constexpr std::array<TNamedReader, 11> kNamedReaders = {{
    {u"dissolve", 2},
    {u"hourhand", 4},
    {u"shapes", 5},
    {u"gates", 6},
    {u"page", 7},
    {u"mosaic", 8},
    {u"push", 9},
    {u"slide", 10},
    {u"curling", 11},
    {u"flip", 12},
    {u"swap", 13},
}};

}  // namespace

// What is left of a span after its incoming transition: a span from 2000 to 7000 with a transition
// of 1000 gives 4000.
double SlideSpanRestLength(const TSlideSpan& span) { return span.End - span.Start - span.InTransition; }

// The extension is lowered first, so "SHOW.SCR" counts as a screen saver too.
bool IsScreenSaverFileName(const std::u16string& fileName) {
  return LowerCaseW(ExtractExtension(fileName)) == kScreenSaverExtension;
}

// ---------------------------------------------------------------- source

TOrvSource::TOrvSource(TFileAccessor* accessor, TIniFile* tree, bool screenSaver)
    : tree_(tree), accessor_(accessor), screenSaver_(screenSaver) {}

TOrvSource* CreateOrvSource(TFileAccessor* accessor, TIniFile* tree, bool ownsTree, bool screenSaver) {
  CV_ASSERT(accessor, u"", kUnit);
  CV_ASSERT(tree, u"", kUnit);
  TRef<TOrvSource> source = TRef<TOrvSource>::Adopt(New<TOrvSource>(accessor, tree, screenSaver));
  source->Build();
  // Set only after Build has succeeded. If Build throws, the half-built source is released without
  // freeing the tree, which then still belongs to the caller.
  source->ownsTree_ = ownsTree;
  return source.Detach();
}

TOrvSource* CreateOrvSource(TFileAccessor* accessor, TIniFile* tree, bool ownsTree) {
  return CreateOrvSource(accessor, tree, ownsTree, IsScreenSaverFileName(ExeFileName()));
}

namespace {

// Passes false for ownership, so the tree stays with the caller and must outlive the source.
TRefObject* MakeShowSource(TFileAccessor* accessor, TIniFile* projectTree) {
  return CreateOrvSource(accessor, projectTree, false);
}

// The show locator makes its show source through this factory.
const bool sourceFactoryInstalled = (SetShowSourceFactory(&MakeShowSource), true);

}  // namespace

void TOrvSource::Build() {
  // Write access is needed because the lookups below may add items and the saver options are
  // written into the tree. LoadDefaultEffects opens a read scope inside this one, so the lock has
  // to allow that on the same thread.
  TProjectTreeWrite scope(tree_);
  main_ = FindOrAddSection(tree_, kMain);
  const int32_t height = GetInteger(FindOrAddItem(main_, kHeightKey), TORVEffectManager::kDefaultHeight);
  const int32_t width = GetInteger(FindOrAddItem(main_, kWidthKey), TORVEffectManager::kDefaultWidth);
  effectManager_ = CreateEffectManager(tree_, width, height);
  effectManager_->CompleteTree();
  times_ = FindSection(tree_, kTimes);

  if (screenSaver_) {
    for (const TSaverOption& option : kSaverOptions) WriteString(main_, option.Key, option.Value);
  } else {
    // Outside a saver only this one option is forced; the project's other options stay as they
    // are.
    WriteString(main_, kNoSaver.Key, kNoSaver.Value);
  }

  pauseWhenInactive_ = ReadBool(main_, kPauseWhenInactiveKey, true);
  repeatMode_ = IndexOfValue(FindItem(main_, kRepeatKey), kRepeatNames, true, kRepeatModeRepeat);
  const int32_t count = GetInteger(FindItem(times_, kSlidesCountKey), 0);
  // Larger counts name no slides the effect manager answers for.
  CV_ASSERT(count <= TORVEffectManager::kMaxSlideCount, u"Incorrect slide count", kUnit);
  // A negative count is treated as a show without slides; it must not reach the resize below,
  // where it would turn into a huge size.
  slideCount_ = std::max(count, 0);
  hiderColor_ = ColorRefToFColor(static_cast<uint32_t>(GetInteger(FindItem(main_, kHiderColorKey), 0)));
  unsharpAmount_ = static_cast<float>(GetFloat(FindItem(main_, kUnsharpKey), 0));
  motionBlurFrames_ = GetInteger(FindItem(main_, kMotionBlurFramesKey), 0);
  motionBlurFade_ = GetInteger(FindItem(main_, kMotionBlurFadeKey), 0);

  // The order matters from here: ReadSlideTimes fills these entries by index and needs the effect
  // manager, the repeat mode and the slide count for the transition lengths.
  slides_.resize(static_cast<size_t>(slideCount_));
  LoadDefaultEffects();
  ReadSlideTimes();
}

void TOrvSource::Dispose() {
  // The records go first, while the tree sections that slide-made ones point to still exist; the
  // manager goes before the tree it was created on.
  ClearDefaultEffects();
  cv::Free(std::exchange(effectManager_, nullptr));
  if (ownsTree_) cv::Free(tree_);
  tree_ = nullptr;
  if (ownsAccessor_) cv::Free(accessor_);
  accessor_ = nullptr;
  TRefObject::Dispose();
}

void TOrvSource::ClearDefaultEffects() {
  for (TOrvEffect* effect : defaultEffects_) cv::Free(effect);
  defaultEffects_.clear();
  defaultOrder_.clear();
}

void TOrvSource::ReadSlideTimes() {
  double previousEnd = 0;
  // A slide's incoming transition is the previous slide's next one, so
  // each is asked for once.
  double next = slideCount_ >= 1 ? GetTransitionLength(0) : 0;
  for (int32_t i = 0; i < slideCount_; ++i) {
    // The stored positions are slide ends, numbered from 1; each slide starts where the one before
    // it ended.
    const double t = GetInteger(times_ ? times_->FindItemNumbered(kSynchPosKey, i + 1) : nullptr, 0);
    // Ends may repeat, which gives a slide of length 0, but may not go back. FindSlideAtTime
    // relies on this order for its binary search.
    if (t < previousEnd) AssertFailure(u"Incorrect time", kUnit, __LINE__);
    TSlideInfo& slide = slides_[static_cast<size_t>(i)];
    slide.Start = previousEnd;
    slide.End = t;
    slide.InTransition = next;
    next = GetTransitionLength(i + 1);
    slide.NextTransition = next;
    // The transition cannot last longer than the slide it leads into. A slide from 2000 to 2500
    // with a transition of 800 gets 500, while the previous slide's NextTransition keeps 800.
    if (slide.End - slide.Start < slide.InTransition) slide.InTransition = slide.End - slide.Start;
    showLength_ = t;
    previousEnd = t;

    TIniSection* node = GetSlideNode(tree_, i);
    slide.SlideId = cv::GetValue(FindItem(node, kSlideIdKey));
    // Without an id the slide is named after its picture, less folder and extension:
    // "images/sea.jpg" gives "sea".
    if (slide.SlideId.empty() && node)
      slide.SlideId = ReplaceExtension(GetLastPathComponent(cv::GetValue(FindItem(node, kPictureKey))), u"");
  }
}

double TOrvSource::GetTransitionLength(int32_t index) const {
  // After the last slide only a repeating show has a transition, the one into slide 0; the
  // remainder below supplies it, as index 3 of 3 slides becomes 0.
  if (repeatMode_ != kRepeatModeRepeat && index >= slideCount_) return 0;
  CV_ASSERT(slideCount_ >= 1, u"", kUnit);
  return effectManager_->GetTransitionTime(index % slideCount_);
}

// Returns the repetition number and fills the span; -1 stands for the time before the show. The
// repeat mode is not looked at, so indexes count on past the last slide in every mode.
int32_t TOrvSource::GetSlideSpan(int32_t index, TSlideSpan& span) const {
  if (index == -1) {
    span = {kBeforeShowStart, 0, 0, slideCount_ >= 1 ? slides_[0].InTransition : 0};
    return -1;
  }
  if (index < -1) {
    span = {kLongBeforeShowStart, kBeforeShowStart, 0, 0};
    return -1;
  }
  // A show without slides is one empty span at its end.
  if (slideCount_ < 1) {
    span = {showLength_, showLength_, 0, 0};
    return 0;
  }
  if (index < slideCount_) {
    span = slides_[static_cast<size_t>(index)];
    return 0;
  }
  // With 3 slides and a show length of 9000, index 7 is slide 1 in repetition 2, so its start and
  // end move by 18000. The transition lengths are not shifted.
  const int32_t loop = index / slideCount_;
  span = slides_[static_cast<size_t>(index % slideCount_)];
  IncDouble(span.Start, loop * showLength_);
  IncDouble(span.End, loop * showLength_);
  return loop;
}

// Finds the first slide whose end is not before the time, so an end belongs to the slide that
// finishes there and slides of length 0 are passed over. With ends 3000, 6000 and 9000, time 9000
// gives index 2 and time 12000 gives repetition 1, slide 0, index 3.
int32_t TOrvSource::FindSlideAtTime(double time) const {
  // The span before the first slide ends at 0 and holds every earlier time.
  if (!(time > 0) || slideCount_ < 1) return -1;
  // No span of a show of length 0 holds a later time: it stays at its end.
  if (!(showLength_ > 0)) return slideCount_ - 1;
  const double count = slideCount_;
  const double lastLoop = std::floor(static_cast<double>(INT32_MAX) / count);
  // The repetition k with k x length < time <= (k + 1) x length, computed
  // and then checked against the spans' own sums.
  const double estimate = std::ceil(time / showLength_) - 1;
  // Must come before the cast, since converting a double outside the integer's range is undefined.
  // An infinite time also fails the comparison and gives INT32_MAX.
  if (!(estimate <= lastLoop)) return INT32_MAX;
  int64_t loop = std::max<int64_t>(0, static_cast<int64_t>(estimate));
  auto endIn = [&](int64_t k, size_t j) { return slides_[j].End + static_cast<double>(k) * showLength_; };
  const size_t last = slides_.size() - 1;
  // Rounding in the division can put the estimate one repetition off near a boundary; these two
  // tests move it back or forward by one, using the same sums as the search.
  if (loop > 0 && endIn(loop - 1, last) >= time) --loop;
  if (endIn(loop, last) < time) ++loop;
  size_t first = 0, end = slides_.size();
  while (first < end) {
    const size_t mid = first + (end - first) / 2;
    if (endIn(loop, mid) >= time) {
      end = mid;
    } else {
      first = mid + 1;
    }
  }
  // The minimum keeps the index valid if rounding leaves no end at or after the time. The product
  // is made in 64 bits because the last repetition can pass INT32_MAX.
  const int64_t index = loop * slideCount_ + static_cast<int64_t>(std::min(first, last));
  return index > INT32_MAX ? INT32_MAX : static_cast<int32_t>(index);
}

bool TOrvSource::GetEndAction(int32_t index, double& value) const {
  value = 0;
  TProjectTreeRead scope(tree_);
  TIniSection* node = GetSlideNode(tree_, index);
  // The slide's own action wins over the show's manual option: "timer" returns false even in a
  // manual show, and only a missing or unknown action falls through to that option.
  switch (IndexOfValue(FindItem(node, kEndActionKey), kEndActionNames, true, -1)) {
    case kEndPause:
      return true;
    case kEndLoop: {
      TSlideSpan span;
      GetSlideSpan(index, span);
      // Both ends of the span are shifted by the same repetition, so the rest length does not
      // depend on which repetition the index is in.
      value = SlideSpanRestLength(span);
      return true;
    }
    case kEndTimer:
      return false;
    default:
      return ReadBool(main_, kManualShowKey, false);
  }
}

bool TOrvSource::GetRunApp(int32_t index, std::u16string& fileName) const {
  fileName.clear();
  TProjectTreeRead scope(tree_);
  TIniSection* node = GetSlideNode(tree_, index);
  if (!GetBool(FindItem(node, kRunAppKey), false)) return false;
  fileName = cv::GetValue(FindItem(node, kRunAppFileKey));
  // An enabled option without a file name counts as nothing to run, so true always comes with a
  // name.
  return !fileName.empty();
}

// Rebuilds the list of transitions that PickDefaultEffect draws from. A built-in definition gives
// one record holding all its variants, while a custom one gives a separate record for each enabled
// variant.
void TOrvSource::LoadDefaultEffects() {
  TProjectTreeRead scope(tree_);
  ClearDefaultEffects();
  defaultLength_ = Utf8Of(effectManager_->GetDefaultTimeText()).ToFloatDef(0);
  int64_t copiedNodes = 0;
  const int32_t definitions = effectManager_->GetDefinitionCount();
  for (int32_t d = 0; d < definitions; ++d) {
    TEffectProp* definition = effectManager_->GetDefinition(d);
    if (!definition || definition->GetCheckState() == 0) continue;
    if (!SameTextFolded(definition->GetTypeName(), u"custom")) {
      if (TOrvEffect* effect = EffectFromDefinition(this, definition)) defaultEffects_.push_back(effect);
      continue;
    }
    const int32_t variants = definition->GetVariantCount();
    for (int32_t v = 0; v < variants; ++v) {
      if (!definition->IsVariantEnabled(v) || !definition->GetVariantItem(v)) continue;
      TIniSection* data = definition->GetVariantDataSection(v, true);
      copiedNodes += data ? NodeCount(data) : 0;
      // Leaves only the variant loop. The sum stays above the limit, so later custom definitions
      // add no records, but later built-in ones are still read.
      if (copiedNodes > kMaxCopiedNodes) break;
      defaultEffects_.push_back(SlideMadeRecord(definition->GetVariantSection(v)));
    }
  }
  const int32_t count = static_cast<int32_t>(defaultEffects_.size());
  defaultOrder_.resize(defaultEffects_.size());
  for (int32_t i = 0; i < count; ++i) defaultOrder_[static_cast<size_t>(i)] = i;
  ShuffleIndices(defaultOrder_, count);
}

// Deals the defaults like a pack of cards: the order is shuffled when k is 0, then each entry is
// used once before the next shuffle. The caller owns the returned copy; the listed record stays
// unchanged for later picks.
TOrvEffect* TOrvSource::PickDefaultEffect(int32_t /*index*/) {
  if (defaultEffects_.empty()) return nullptr;
  const int32_t size = static_cast<int32_t>(defaultEffects_.size());
  const int32_t k = pickCounter_ % size;
  // The counter wraps through unsigned arithmetic on very long shows.
  pickCounter_ = static_cast<int32_t>((static_cast<uint32_t>(pickCounter_) + 1) & INT32_MAX);
  if (k == 0) ShuffleIndices(defaultOrder_, size);
  const TOrvEffect* candidate = defaultEffects_[static_cast<size_t>(defaultOrder_[static_cast<size_t>(k)])];
  CV_ASSERT(candidate->VariantCount >= 1, u"", kUnit);
  int32_t variant = RandomInt(candidate->VariantCount);
  // Successive picks aim in turn for odd and even variants. When the drawn number has the wrong
  // parity the next one is taken, and past the end it wraps to 0, so a transition with one variant
  // always keeps variant 0.
  if ((variant % 2 == 0) != alternation_) {
    ++variant;
    if (variant >= candidate->VariantCount) variant = 0;
  }
  alternation_ = !alternation_;
  TOrvEffect* copy = CloneOrvEffect(candidate);
  ReduceToVariant(copy, variant);
  return copy;
}

// ---------------------------------------------------------------- readers

TOrvEffect* ReadSlideTransition(TOrvSource* source, int32_t index, double& length, float& softness) {
  length = 0;
  softness = 0;
  TProjectTreeRead scope(source->GetTree());
  const int32_t count = source->GetSlideCount();
  if (index >= count) {
    CV_ASSERT(count >= 1, u"", kUnit);
    index %= count;
  }
  TEffectProp* entry = source->GetEffectManager()->GetSlideEffect(index);
  if (entry) {
    length = entry->GetValueBytes(u"time").ToFloatDef(0);
    softness = static_cast<float>(entry->GetValueBytes(u"smoothline").ToFloatDef(0));
  }
  const std::u16string ref = entry ? entry->GetRef() : std::u16string();
  TOrvEffect* effect = nullptr;
  if (ref == kRefDefault || ref == kRefDefOwnTime) {
    effect = source->PickDefaultEffect(index);
    // Both references draw from the defaults, but only "default" takes the show's common length;
    // "defowntime" keeps the time read from the slide's entry.
    if (ref == kRefDefault) length = source->GetDefaultLength();
    softness = effect ? static_cast<float>(effect->Softness) : 0;
  } else if (ref != kRefQuick) {
    auto named = std::find_if(kNamedReaders.begin(), kNamedReaders.end(),
                              [&](const TNamedReader& reader) { return reader.Name == ref; });
    // A name not in the table is taken as a slide-made transition. A nil entry also comes this
    // way, with an empty reference, and the reader returns nil for it.
    effect = named != kNamedReaders.end() ? ReadByStdIndex(named->StdIndex, entry) : ReadSlideMadeEffect(entry);
  }
  if (!effect) {
    length = 0;
    return nullptr;
  }
  if (effect->EffectType == kEffectMosaic) {
    // Done here for the slide's own mosaics and for default ones alike, so each read gets a new
    // pattern and the shared default record never holds a seed.
    effect->IntParams.resize(kMosaicSeedSlot + 1);
    effect->IntParams[kMosaicSeedSlot] = NewMosaicSeed();
  }
  // A length that is not a number is no length either.
  if (!(length != 0 && std::isfinite(length))) {
    // Freeing is safe for the default list, because the effect is either newly read or a clone.
    effect->Free();
    length = 0;
    return nullptr;
  }
  return effect;
}

TOrvEffect* EffectFromDefinition(TOrvSource* /*source*/, TEffectProp* definition) {
  if (!definition) return nullptr;
  const int32_t stdIndex = definition->GetStdIndex();
  // These three kinds only refer to another transition or to none, so they cannot be defaults
  // themselves.
  if (stdIndex == kStdDefault || stdIndex == kStdDefOwnTime || stdIndex == kStdQuick) return nullptr;
  return ReadByStdIndex(stdIndex, definition);
}

TOrvEffect* ReadDissolveEffect(TEffectProp* entry) {
  if (!entry) return nullptr;
  TOrvEffect* e = NewEffect(kEffectDissolve, 1);
  e->Flags[0] = GetBool(entry->FindKey(u"checked", false), true);
  e->VariantCount = e->Flags[0] ? 1 : 0;
  return Finished(e);
}

TOrvEffect* ReadHourHandEffect(TEffectProp* entry) {
  if (!entry) return nullptr;
  TOrvEffect* e = NewEffect(kEffectHourHand, 11);
  ReadActions(e, entry);
  ReadFlags(e, entry->GetValueBytes(u"direction"), 1, 9, 2);
  e->FloatParams = {FloatValue(entry, u"offset", 0)};
  SetSoftnessFromOwnKey(e, entry, 0.35);
  // Each set action combines with each set direction: 2 actions and 3 directions make 6 variants,
  // and if either group is empty the product is 0 and the record is dropped.
  e->VariantCount = CountSet(*e, 0, 2) * CountSet(*e, 2, 11);
  return Finished(e);
}

TOrvEffect* ReadShapesEffect(TEffectProp* entry) {
  if (!entry) return nullptr;
  TOrvEffect* e = NewEffect(kEffectShapes, 5);
  ReadActions(e, entry);
  ReadFlags(e, entry->GetValueBytes(u"direction"), 1, 3, 2);
  e->IntParams = {IntValue(entry, u"centerx", 50), IntValue(entry, u"centery", 50)};
  SetSoftnessFromOwnKey(e, entry, 0);
  e->VariantCount = CountSet(*e, 0, 2) * CountSet(*e, 2, 5);
  return Finished(e);
}

TOrvEffect* ReadLinesEffect(int32_t effectType, TEffectProp* entry) {
  if (!entry) return nullptr;
  TOrvEffect* e = NewEffect(effectType, 8);
  ReadFlags(e, entry->GetValueBytes(u"direction"), 1, 8, 0);
  SetSoftnessFromOwnKey(e, entry, 0);
  e->VariantCount = CountSet(*e, 0, 8);
  return Finished(e);
}

TOrvEffect* ReadMosaicEffect(TEffectProp* entry) {
  if (!entry) return nullptr;
  TOrvEffect* e = NewEffect(kEffectMosaic, 1);
  e->Flags[0] = GetBool(entry->FindKey(u"checked", false), true);
  e->IntParams = {IntValue(entry, u"cols", 1), IntValue(entry, u"rows", 1), IntValue(entry, u"appearence", 0)};
  e->VariantCount = e->Flags[0] ? 1 : 0;
  return Finished(e);
}

TOrvEffect* ReadPushEffect(int32_t effectType, TEffectProp* entry) {
  if (!entry) return nullptr;
  TOrvEffect* e = NewEffect(effectType, 4);
  ReadSideFlags(e, entry->GetValueBytes(u"direction"));
  e->VariantCount = CountSet(*e, 0, 4);
  return Finished(e);
}

TOrvEffect* ReadCurlingEffect(TEffectProp* entry) {
  if (!entry) return nullptr;
  TOrvEffect* e = NewEffect(kEffectCurling, 12);
  ReadActions(e, entry);
  const TByteString direction = OwnBytes(entry, u"direction");
  // Characters 8 down to 1 land in Flags[2 .. 9].
  for (int32_t k = 0; k < 8; ++k) e->Flags[2 + static_cast<size_t>(k)] = FlagAt(direction, 8 - k);
  e->Flags[10] = entry->GetValueBytes(u"usecolor").ToBool();
  e->Flags[11] = entry->GetValueBytes(u"usevolume").ToBool();
  const uint32_t colour = ByteTextToColor(entry->GetValueBytes(u"color"));
  // The colour is taken apart into bytes and rebuilt as a COLORREF, which keeps red in its lowest
  // byte.
  const TFColor rgb = MakeFColor(static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                                 static_cast<uint8_t>(colour));
  e->IntParams = {IntValue(entry, u"pipe", 1), static_cast<int32_t>(FColorToColorRef(rgb))};
  e->FloatParams = {FloatValue(entry, u"radius", 0), FloatValue(entry, u"3dvolume", 0.125)};
  // The count stops at flag 10, as the colour and volume flags are settings; KeepActionPair is
  // given the same bound.
  e->VariantCount = CountSet(*e, 0, 2) * CountSet(*e, 2, 10);
  return Finished(e);
}

TOrvEffect* ReadFlipEffect(TEffectProp* entry) {
  if (!entry) return nullptr;
  TOrvEffect* e = NewEffect(kEffectFlip, 6);
  ReadSideFlags(e, entry->GetValueBytes(u"direction"));
  e->Flags[4] = entry->GetValueBytes(u"spin_center").ToBool();
  e->Flags[5] = entry->GetValueBytes(u"nonlinear_speed").ToBool();
  e->FloatParams = {FloatValue(entry, u"3dvolume", 0.5)};
  e->VariantCount = CountSet(*e, 0, 4);
  return Finished(e);
}

TOrvEffect* ReadSwapEffect(TEffectProp* entry) {
  if (!entry) return nullptr;
  TOrvEffect* e = NewEffect(kEffectSwap, 4);
  ReadSideFlags(e, entry->GetValueBytes(u"direction"));
  e->FloatParams = {FloatValue(entry, u"depth", 4.0), FloatValue(entry, u"distance", 1.0),
                    FloatValue(entry, u"angle", 60.0)};
  e->VariantCount = CountSet(*e, 0, 4);
  return Finished(e);
}

TOrvEffect* ReadSlideMadeEffect(TEffectProp* entry) {
  if (!entry) return nullptr;
  TIniSection* section = nullptr;
  const int32_t variants = entry->GetVariantCount();
  // Takes the first enabled variant that has a section. If none has one, a record is still
  // returned with a nil section, for which TSlideProducer::CreateEffectSlide gives no slide.
  for (int32_t v = 0; v < variants && !section; ++v)
    if (entry->IsVariantEnabled(v)) section = entry->GetVariantSection(v);
  return SlideMadeRecord(section);
}

TOrvEffect* CloneOrvEffect(const TOrvEffect* effect) {
  auto* copy = New<TOrvEffect>(effect->EffectType);
  copy->IntParams = effect->IntParams;
  copy->FloatParams = effect->FloatParams;
  copy->Flags = effect->Flags;
  copy->Name = effect->Name;
  // VariantCount is not copied; PickDefaultEffect takes the count from the listed record, not from
  // the clone.
  copy->SetSoftness(effect->Softness);
  copy->CustomEffect = effect->CustomEffect;
  // The copy shares the section with the original, so it takes a reference of its own.
  cv::AddRef(copy->CustomEffect);
  return copy;
}

void ShuffleIndices(std::vector<int32_t>& indices, int32_t count) {
  // The slide loader builds several slides within one tick, and a list of
  // one transition is shuffled for every pick: seeded from the tick alone,
  // those picks would all draw the same variant.
  static std::atomic<uint32_t> shuffles{0};
  // Reseeds the shared generator, so the variant drawn right after a shuffle depends on this seed
  // too. The sum wraps as unsigned, and an odd step goes through all 2^32 values before one comes
  // back.
  RandomSeed(GetTickCount() + shuffles.fetch_add(kShuffleSeedStep));
  // Entries beyond count keep their places. The loop only swaps, so every index stays in the list
  // exactly once.
  count = std::min(count, static_cast<int32_t>(indices.size()));
  for (int32_t i = 0; i + 1 < count; ++i) {
    const int32_t j = RandomInt(count - i);
    if (indices[static_cast<size_t>(i)] != indices[static_cast<size_t>(j)])
      std::swap(indices[static_cast<size_t>(i)], indices[static_cast<size_t>(j)]);
  }
}

int32_t NewMosaicSeed() {
  // Drawn in its own statement because the order of two calls within one expression is not fixed,
  // and the same random sequence should give the same seed. Draws of 3 and 5 give 3 x 4096 + 5 =
  // 12293; the largest result is 16777215.
  const int32_t high = RandomInt(kMosaicSeedRange);
  return high * kMosaicSeedRange + RandomInt(kMosaicSeedRange);
}

}  // namespace cv
