// Key presses and mouse clicks of the player's window turned into show
// actions: a default key table switched by the project's options, three
// mouse gestures bound by option texts, and in screen-saver mode every key,
// click and (with a move detector) every move ends the show.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "slides/ActionCommands.h"
#include "ui/toolkit/cvDrawFrameUtils.h"

namespace cv {

class TIniFile;
class TMouseMoveDetector;

// One key binding, an element of a chain; it owns its successor.
class TKeyMap : public TRefObject {
 public:
  // The first entry of the chain from this one whose event kind equals
  // eventKind and whose (shift AND mask) equals its value; nil at the end.
  TKeyMap* Find(uint32_t shift, int32_t eventKind);

  TKeyMap* Next;
  int32_t Mask;
  int32_t Value;
  int32_t EventKind;
  TOrvActionInfo Action;

 protected:
  void Dispose() override;
};

// Shift-state bits, mouse kinds and buttons are the toolkit's
// (cvDrawFrameUtils). Shift, Alt and Ctrl take part in every default binding; a held Windows
// key never prevents a match.
constexpr int32_t kDefaultKeyMask = 14;
constexpr int32_t kKeyChainCount = 256;

class TInputMappingClass : public TRefObject {
 public:
  explicit TInputMappingClass(TIniFile* tree);

  // A new entry in front of the key's chain (key modulo 256); the caller
  // may set its number.
  TKeyMap* AddKey(int32_t kind, int32_t key, int32_t eventKind, int32_t value, int32_t mask);
  TKeyMap* FindKey(uint32_t shift, int32_t key, int32_t eventKind);
  TOrvActionInfo GetMouseAction(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t gesture);

  TKeyMap* Chains[kKeyChainCount];
  TOrvActionInfo LeftClick;
  TOrvActionInfo RightClick;
  TOrvActionInfo DoubleClick;
  TMouseMoveDetector* MoveDetector;
  bool SynchronisedControl;
  bool ScreenSaverMode;
  TKeyMap* CatchAll;

 protected:
  void Dispose() override;
};

// "Exit", "Prev. slide", "Next slide", "Help", "Pause", "Go to first",
// compared exactly; anything else gives no action.
TOrvActionInfo ParseMouseActionOption(const std::u16string& text);

}  // namespace cv
