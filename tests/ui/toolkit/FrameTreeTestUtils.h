// A frame device that records what the tree asks of its window, and frame
// handlers that record what the tree tells them, for the frame tree and
// control tests.
#pragma once

#include <string>
#include <vector>

#include "text/cvTextElement.h"
#include "ui/toolkit/cvDrawFrames.h"

namespace cv::frametest {

// Records calls as text, so that a test can compare a whole run of events with one string. The
// device stands in for the window: it keeps the rectangles to repaint, a count of layout requests
// and a log of animation switches. The handlers append to a string that the test owns, so several
// handlers given the same string show the order of events between them.
inline std::string RectText(const TRect& r) {
  return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom) + ")";
}

class TRecordingDevice : public TFrameDevice {
 public:
  TRecordingDevice() : TFrameDevice(96.0f, 96.0f) {}

  void SetAnimating(bool on) override { Log += on ? "anim:on " : "anim:off "; }
  TPoint GetScreenOrigin(TDrawFrame*) override { return ScreenOrigin; }
  // The zero rectangle counts as a request for layout, not as an area to repaint, so it never
  // shows up in Invalid.
  void InvalidateRect(const TRect& rect) override {
    if (SameRect(rect, kZeroRect))
      ++LayoutRequests;
    else
      Invalid.push_back(RectText(rect));
  }
  TTextElement* CreateTextElement(const std::u16string&, int32_t, int32_t, const TFontParams&, int32_t) override {
    return nullptr;
  }
  void GetFontMetrics(const TFontParams&, TTextFontMetrics& metrics) override { metrics = {9, 3, 12}; }

  // Emptying the list makes each call report only what came since the last one. LayoutRequests and
  // Log keep their contents.
  std::string TakeInvalid() {
    std::string text;
    for (const std::string& r : Invalid) text += r;
    Invalid.clear();
    return text;
  }

  std::vector<std::string> Invalid;
  int32_t LayoutRequests = 0;
  std::string Log;
  TPoint ScreenOrigin{100, 200};
};

// Paints and takes the mouse over its Area; logs under its name.
class TRecordingHandler : public TFrameHandler {
 public:
  // Only the pointer to the log is kept, so the string must outlive the handler.
  TRecordingHandler(std::string name, std::string* log, TRect area) : Name(std::move(name)), Log(log), Area(area) {}

  void ShowingChanged(bool showing) override { *Log += Name + (showing ? ":show " : ":hide "); }
  void GetPaintRect(TRect& rect) override { RectUnion(rect, Area); }
  void Paint(TDrawSurfaceEx*) override { *Log += Name + ":paint "; }
  // Right and bottom are exclusive: an Area of {0,0,10,10} takes (9,9) but not (10,10).
  int32_t AcceptsMouse(TMouseEx* mouse) override {
    const TPoint p = mouse->Pos;
    return Area.Left <= p.X && p.X < Area.Right && Area.Top <= p.Y && p.Y < Area.Bottom ? 1 : 0;
  }
  void MouseEvent(TMouseEx* mouse) override {
    // Kind is the index into this table, so the order of the words must follow its values.
    static const char* const kinds[] = {"move", "down", "up", "dbl", "wheel"};
    *Log += Name + ":" + kinds[mouse->Kind] + "(" + std::to_string(mouse->Pos.X) + "," +
            std::to_string(mouse->Pos.Y) + ")h" + std::to_string(mouse->Hit) + " ";
    mouse->Cursor = Cursor;
  }
  void MouseLeave() override { *Log += Name + ":leave "; }
  void AnimationTick() override {
    *Log += Name + ":tick ";
    // Again = 2 restarts the animation on two ticks; the third tick is logged and starts nothing.
    if (Again-- > 0) StartAnimation();
  }

  std::string Name;
  std::string* Log;
  TRect Area;
  int32_t Cursor = 0;
  int32_t Again = 0;
};

}  // namespace cv::frametest
