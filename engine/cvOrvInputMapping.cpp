/*
 * Builds the key and mouse bindings of a show once, from the options in the project tree, and then
 * answers each input event with an action. Key bindings lie in 256 chains indexed by key code. An
 * entry does not hold its own key, so a lookup picks the chain first and then compares only event
 * kind and shift state within it. Mouse gestures bypass the chains and use three actions parsed
 * from option texts. Screen-saver mode short-circuits both paths: keys get one shared exit entry,
 * and mouse events are tested for exit before any gesture is considered.
 */
#include "engine/cvOrvInputMapping.h"

#include "core/cvIni.h"
#include "engine/MouseMoveDetection.h"
#include "show/cvProjectTreeLock.h"

namespace cv {

namespace {

struct TMouseOption {
  const char16_t* Text;
  int32_t Kind;
};

constexpr TMouseOption kMouseOptions[] = {
    {u"Exit", ak_Exit},   {u"Prev. slide", ak_PrevSlide}, {u"Next slide", ak_NextSlide},
    {u"Help", ak_Help},   {u"Pause", ak_Pause},           {u"Go to first", ak_GotoSlide},
};

constexpr int32_t kVkPause = 19;
constexpr int32_t kVkEscape = 27;
constexpr int32_t kVkSpace = 32;
constexpr int32_t kVkPageUp = 33;
constexpr int32_t kVkPageDown = 34;
constexpr int32_t kVkEnd = 35;
constexpr int32_t kVkHome = 36;
constexpr int32_t kVkLeft = 37;
constexpr int32_t kVkUp = 38;
constexpr int32_t kVkRight = 39;
constexpr int32_t kVkDown = 40;
constexpr int32_t kVkP = 80;
constexpr int32_t kVkF1 = 112;
constexpr int32_t kVkBrowserBack = 166;
constexpr int32_t kVkBrowserForward = 167;
constexpr int32_t kVkMediaNextTrack = 176;
constexpr int32_t kVkMediaPrevTrack = 177;
constexpr int32_t kVkMediaStop = 178;
constexpr int32_t kVkMediaPlayPause = 179;

// Value is the shift state the key demands after masking with kDefaultKeyMask: 0 means that none
// of the masked modifiers is held, so plain P does not pause but Ctrl+P does.
struct TDefaultKey {
  int32_t Key;
  int32_t Value;
  int32_t Kind;
};

// In the order they are added, after Escape; all need synchronised control.
constexpr TDefaultKey kControlKeys[] = {
    {kVkSpace, 0, ak_Pause},
    {kVkPause, 0, ak_Pause},
    {kVkP, static_cast<int32_t>(kShiftCtrl), ak_Pause},
    {kVkMediaPlayPause, 0, ak_Pause},
    {kVkMediaStop, 0, ak_Stop},
    {kVkLeft, 0, ak_PrevSlide},
    {kVkPageUp, 0, ak_PrevSlide},
    {kVkBrowserBack, 0, ak_PrevSlide},
    {kVkMediaPrevTrack, 0, ak_PrevSlide},
    {kVkUp, 0, ak_PrevSlide},
    {kVkRight, 0, ak_NextSlide},
    {kVkPageDown, 0, ak_NextSlide},
    {kVkBrowserForward, 0, ak_NextSlide},
    {kVkMediaNextTrack, 0, ak_NextSlide},
    {kVkDown, 0, ak_NextSlide},
    {kVkHome, 0, ak_GotoSlide},
};

TOrvActionInfo ActionOfKind(int32_t kind, int32_t number = 0) { return TOrvActionInfo{kind, number, u""}; }

std::u16string ReadOption(TIniFile* tree, const char16_t* section, const char16_t* key) {
  std::u16string text;
  IniReadString(tree, text, section, key, u"");
  return text;
}

}  // namespace

// Bits outside the entry's mask are dropped before the comparison. With mask 14 and value 0, a
// shift state of 16 matches (16 AND 14 is 0), while 2 does not.
TKeyMap* TKeyMap::Find(uint32_t shift, int32_t eventKind) {
  for (TKeyMap* entry = this; entry; entry = entry->Next)
    if (entry->EventKind == eventKind && static_cast<int32_t>(shift & static_cast<uint32_t>(entry->Mask)) == entry->Value)
      return entry;
  return nullptr;
}

void TKeyMap::Dispose() {
  // The chain is released from the front without recursion, so a long one
  // does not run deep.
  TKeyMap* next = Next;
  // Each entry is cut from its successor before it is freed, so its own Dispose finds an empty
  // Next and stops there. The successor is read first, because the entry may be gone after Free.
  Next = nullptr;
  while (next) {
    TKeyMap* after = next->Next;
    next->Next = nullptr;
    next->Free();
    next = after;
  }
  TRefObject::Dispose();
}

// The comparison is case-sensitive: "Pause" gives ak_Pause, "pause" gives ak_None. "Go to first"
// carries number 0, as the Home key does.
TOrvActionInfo ParseMouseActionOption(const std::u16string& text) {
  for (const TMouseOption& option : kMouseOptions)
    if (text == option.Text) return ActionOfKind(option.Kind);
  return ActionOfKind(ak_None);
}

TInputMappingClass::TInputMappingClass(TIniFile* tree) {
  // The read scope lasts to the end of the constructor, so every option below is read under it.
  TProjectTreeRead scope(tree);
  LeftClick = ParseMouseActionOption(ReadOption(tree, u"main", u"opt_leftmouse"));
  RightClick = ParseMouseActionOption(ReadOption(tree, u"main", u"opt_rightmouse"));
  DoubleClick = ParseMouseActionOption(ReadOption(tree, u"main", u"opt_dblclick"));
  ScreenSaverMode = IniReadBool(tree, u"main", u"opt_ssaver", false);
  bool exitOnMove = IniReadBool(tree, u"main", u"opt_exitonmove", false);
  SynchronisedControl = IniReadBool(tree, u"main", u"opt_synchpermitcontrol", true);
  bool lockF1 = IniReadBool(tree, u"Main", u"opt_lockf1", false);
  int32_t slideCount = IniReadInteger(tree, u"Times", u"opt_slidescount", 0);
  if (ScreenSaverMode) {
    CatchAll = New<TKeyMap>();
    CatchAll->Action = ActionOfKind(ak_Exit);
  }
  // Either option alone is enough for a detector; GetMouseAction takes its mere presence as the
  // order to exit on movement.
  if (ScreenSaverMode || exitOnMove) MoveDetector = New<TMouseMoveDetector>();
  AddKey(ak_Exit, kVkEscape, kKeyDown, 0, kDefaultKeyMask);
  if (SynchronisedControl) {
    for (const TDefaultKey& key : kControlKeys) AddKey(key.Kind, key.Key, kKeyDown, key.Value, kDefaultKeyMask);
    // End shares its action kind with Home and differs only in the number: with 12 slides End
    // carries 12 and Home 0. The number is set on the returned entry because AddKey leaves it at
    // 0.
    AddKey(ak_GotoSlide, kVkEnd, kKeyDown, 0, kDefaultKeyMask)->Action.Number = slideCount;
  }
  if (!lockF1) AddKey(ak_Help, kVkF1, kKeyDown, 0, kDefaultKeyMask);
}

void TInputMappingClass::Dispose() {
  for (TKeyMap*& chain : Chains) {
    cv::Free(chain);
    chain = nullptr;
  }
  cv::Free(MoveDetector);
  MoveDetector = nullptr;
  cv::Free(CatchAll);
  CatchAll = nullptr;
  TRefObject::Dispose();
}

// The new entry becomes the head of its chain, and Find stops at the first match, so a binding
// added later wins over an earlier one with the same key, event kind and shift state.
TKeyMap* TInputMappingClass::AddKey(int32_t kind, int32_t key, int32_t eventKind, int32_t value, int32_t mask) {
  TKeyMap*& head = Chains[static_cast<uint32_t>(key) % kKeyChainCount];
  TKeyMap* entry = New<TKeyMap>();
  entry->Next = head;
  entry->Mask = mask;
  entry->Value = value;
  entry->EventKind = eventKind;
  entry->Action = ActionOfKind(kind);
  head = entry;
  return entry;
}

TKeyMap* TInputMappingClass::FindKey(uint32_t shift, int32_t key, int32_t eventKind) {
  // The catch-all entry is returned without looking at key, shift state or event kind, so a key
  // release ends the show as well as a press.
  if (ScreenSaverMode) return CatchAll;
  if (key < 0 || key >= kKeyChainCount) return nullptr;
  TKeyMap* chain = Chains[key];
  return chain ? chain->Find(shift, eventKind) : nullptr;
}

TOrvActionInfo TInputMappingClass::GetMouseAction(uint32_t shift, int32_t x, int32_t y, int32_t button,
                                                  int32_t gesture) {
  // The detector is asked about every event that gets past the first test, clicks included, so a
  // click at a moved position exits instead of running its bound action. Single clicks act on the
  // button's release, and a press alone gives no action.
  if (ScreenSaverMode && shift != 0) return ActionOfKind(ak_Exit);
  if (MoveDetector && MoveDetector->Moved(x, y)) return ActionOfKind(ak_Exit);
  if (gesture == kMouseUp) {
    if (button == kButtonLeft) return LeftClick;
    if (button == kButtonRight) return RightClick;
    return ActionOfKind(ak_None);
  }
  if (gesture == kMouseDoubleClick && button == kButtonLeft) return DoubleClick;
  return ActionOfKind(ak_None);
}

}  // namespace cv
