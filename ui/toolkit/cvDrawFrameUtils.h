// What the frame tree, the controls and the styles store share: the
// rectangle helpers of the drawn toolkit, the shared clip rectangle, the
// name-hashed object map, and the mouse and keyboard records handed to the
// controls.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/SysObj.h"
#include "core/cvByteString.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

// Right and bottom are exclusive; a rectangle is empty unless left < right
// and top < bottom.
constexpr TRect kZeroRect = {0, 0, 0, 0};
// What an intersection that leaves nothing gives.
constexpr TRect kInvertedEmptyRect = {2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

bool IsRectEmpty(const TRect& r);
// a := a ∩ b; an empty result becomes kInvertedEmptyRect and answers false.
bool IntersectRectVar(TRect& a, const TRect& b);
// Empty rectangles are neutral.
void RectUnion(TRect& a, const TRect& b);
TRect OffsetRectBy(const TRect& r, TPoint p);
bool SameRect(const TRect& a, const TRect& b);
TRect ZeroRect();
void SetRectValues(TRect& r, int32_t left, int32_t top, int32_t right, int32_t bottom);
// The bytes before the first zero; 0 for nil.
int32_t PCharLength(const char* text);

// A clip rectangle in window coordinates shared by the frames of a subtree;
// each frame that stores it holds one reference.
class TClipRef : public TRefObject {
 public:
  explicit TClipRef(const TRect& rect) : Rect(rect) {}
  TRect Rect;
};

// False for nil; true when the rectangles are equal or both empty.
bool SameClipRect(const TClipRef* clipRef, const TRect& r);

// The name-hashed object map: entry 0 is the header (its Head counts the
// entries in use), entries 1.. hold the data; the length is 2^n + 1 and
// the head of bucket k sits in entry k + 1; 0 ends a chain.
struct TObjMapItem {
  TByteString Key;
  TRefObject* Object = nullptr;
  int32_t Next = 0;
  int32_t Head = 0;
};
using TObjMapItemArray = std::vector<TObjMapItem>;

TRefObject* ObjMapFind(const TObjMapItemArray& map, std::u16string_view name, bool ignoreCase);
// Takes over the caller's reference of object. Duplicates are not looked
// for: the later one is found first.
void ObjMapAdd(TObjMapItemArray& map, std::u16string_view name, TRefObject* object);
// Reserves the next entry, growing the map when every entry is in use.
int32_t ObjMapAddSlot(TObjMapItemArray& map);
int32_t ObjMapCount(const TObjMapItemArray& map);
void FreeObjMap(TObjMapItemArray& map);

// Mouse record kinds, buttons and the shift bits of the drawn toolkit.
constexpr int32_t kMouseMove = 0;
constexpr int32_t kMouseDown = 1;
constexpr int32_t kMouseUp = 2;
constexpr int32_t kMouseDoubleClick = 3;
constexpr int32_t kMouseWheel = 4;
constexpr int32_t kButtonNone = 0;
constexpr int32_t kButtonLeft = 1;
constexpr int32_t kButtonRight = 4;
constexpr int32_t kButtonMiddle = 5;
constexpr uint32_t kShiftWin = 1;
constexpr uint32_t kShiftShift = 2;
constexpr uint32_t kShiftAlt = 4;
constexpr uint32_t kShiftCtrl = 8;
constexpr uint32_t kShiftLeftButton = 0x10;
constexpr uint32_t kShiftRightButton = 0x20;
constexpr uint32_t kShiftMiddleButton = 0x40;
constexpr uint32_t kShiftButtons = 0x70;

// The toolkit's own mouse record, not the form model's one of this name.
class TMouseData : public TRefObject {
 public:
  int32_t Kind;
  uint32_t Shift;
  int32_t Button;
  int32_t WheelDelta;
  // In the coordinates of the frame whose handler receives the record.
  TPoint Pos;
  TPoint ScreenPos;
  int32_t Hit;
  uint8_t Captured;
  int32_t CapturedButton;
  int32_t CapturedHit;
  // The cursor kind that the receiving handler asks for.
  int32_t Cursor;
};

constexpr int32_t kKeyUp = 0;
constexpr int32_t kKeyDown = 1;
constexpr int32_t kKeyChar = 2;

class TKeyboardData : public TRefObject {
 public:
  // A virtual key for key up and down, a character for kKeyChar.
  uint16_t Code;
  uint32_t Shift;
  int32_t Kind;
  uint8_t Handled;
};

}  // namespace cv
