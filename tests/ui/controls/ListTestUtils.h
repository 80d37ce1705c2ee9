// What the list, list box, popup and combo tests share: a styled control
// tree on the fixed-width text service, key and mouse scripts, and an event
// log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/toolkit/ControlTestUtils.h"
#include "ui/controls/cvFrameList.h"

namespace cv::listtest {

// The fixed font's line height plus the item margins.
constexpr int32_t kItemHeight = 21;

class TEventLog : public TEventHandler {
 public:
  void HandleEvent(TRefObject* owner, int32_t tag, void*) override { events.push_back({owner, tag}); }
  int Count(int32_t tag, TRefObject* owner = nullptr) const {
    int n = 0;
    for (const auto& e : events) n += e.tag == tag && (!owner || e.owner == owner);
    return n;
  }
  struct Event {
    TRefObject* owner;
    int32_t tag;
  };
  std::vector<Event> events;
};

struct StyledTree {
  controltest::TFontUtilsScope fonts{New<controltest::TFixedFontUtils>()};
  controltest::ControlTree tree;
  TRef<TEventLog> log = Own(New<TEventLog>());
  TRef<TMouseEx> mouse = Own(New<TMouseEx>());

  StyledTree(int32_t w, int32_t h, int32_t theme = kLightTheme) : tree(w, h) { tree.root->SetStyles(theme, 1); }

  bool Key(int32_t kind, uint16_t code, uint32_t shift = 0) {
    TRef<TKeyboardData> key = Own(New<TKeyboardData>());
    key->Kind = kind;
    key->Code = code;
    key->Shift = shift;
    tree.root->DispatchKey(key.Get());
    return key->Handled != 0;
  }
  bool Down(uint16_t code, uint32_t shift = 0) { return Key(kKeyDown, code, shift); }
  // x and y in c's coordinates.
  void Mouse(TFrameControl* c, int32_t kind, int32_t x, int32_t y, uint32_t shift = 0, int32_t delta = 0) {
    mouse->Kind = kind;
    mouse->Button = kind == kMouseMove || kind == kMouseWheel ? kButtonNone : kButtonLeft;
    mouse->Pos = {x, y};
    mouse->ScreenPos = c->ClientToScreen(x, y);
    mouse->Captured = kind == kMouseUp;
    mouse->CapturedButton = kind == kMouseUp ? kButtonLeft : kButtonNone;
    mouse->Shift = shift;
    mouse->WheelDelta = delta;
    c->MouseEvent(mouse.Get());
  }
};

inline int32_t FocusedIndex(TFrameList* list) {
  TFrameListItem* item = list->FocusedItem();
  return item ? item->ListIndex : -1;
}

// "0 2" for items 0 and 2 selected.
inline std::string SelectedText(TFrameList* list) {
  std::string text;
  for (int32_t i = 0; i < list->Count(); ++i)
    if (list->GetItem(i)->Selected) text += (text.empty() ? "" : " ") + std::to_string(i);
  return text;
}

}  // namespace cv::listtest
