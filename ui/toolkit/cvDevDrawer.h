// The drawer of a drawn window, the only part that touches its pixels and
// the window (a back buffer of system bitmaps, or the 3D device), and the
// surface over it that clips every paint operation to the area being
// repainted, runs a paint cycle through the form's callback and hands the
// painted area to the drawer to present.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvMethod.h"
#include "text/cvImageTextElement.h"
#include "ui/toolkit/cvDrawSurface.h"
#include "winport/wintypes.h"

namespace cv {

// Drawer kinds.
constexpr int32_t dk_Bitmap = 0;
constexpr int32_t dk_Device3D = 1;

// What a Present call shows; a platform adds what its window needs.
class TRefreshParams : public TRefObject {
 public:
  HWND Target;
  TRect Rect;
};

class TDevDrawer : public TRefObject {
 public:
  int32_t Left, Top;
  int32_t Width, Height;
  // The window it paints for.
  HWND Target;
  // Still to be painted and presented; all zero when nothing.
  TRect Invalid;

  virtual int32_t GetDrawerKind() { return dk_Bitmap; }
  virtual void SetBounds(HWND target, const TRect& rect);
  virtual void InvalidateRect(const TRect& rect);
  virtual void BeginPaint() {}
  // colour is 32-bit ARGB.
  virtual void FillRect(const TRect& rect, uint32_t color) = 0;
  virtual void DrawImage(TImage* image, const TRect& clip, TDrawTransform& transform) = 0;
  // Answers Invalid and empties it.
  virtual TRect EndPaint();
  virtual bool Present(TRefreshParams*) { return false; }
};

class TDevDrawSurface;
using TSurfacePaintCallback = TMethod<void(TDevDrawSurface* surface)>;

class TDevDrawSurface : public TDrawSurfaceEx {
 public:
  // Takes over the caller's reference to the drawer.
  explicit TDevDrawSurface(TDevDrawer* drawer);

  TDevDrawer* Drawer;
  // Used by DrawImageAt and for text.
  TDrawTransform Transform;
  TFontParams Font;
  // The form's paint operation.
  TSurfacePaintCallback PaintCallback;

  bool SetClip(const TRect& rect) override;
  void FillRect(const TRect& rect, uint32_t color) override;
  void DrawText(TTextElement* element, TPoint point, const TRect& clip) override;
  void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) override;
  void DrawImage(TImage* image, const TRect& clip, TDrawTransform& transform) override;

  virtual void Refresh(const TRect& rect);
  virtual void SetBounds(HWND target, const TRect& rect);
  virtual void GetFontMetrics(const TFontParams& font, TTextFontMetrics& metrics);
  // Nil when no text service is installed.
  virtual TTextElement* CreateTextElement(const std::u16string& text, int32_t start, int32_t length,
                                          const TFontParams& font, int32_t flags);
  // One paint cycle of rect (window coordinates).
  virtual void PaintArea(const TRect& rect);

  int32_t GetDrawerKind() const { return Drawer ? Drawer->GetDrawerKind() : dk_Bitmap; }
  // The drawer's Invalid within Clip.
  TRect PaintRect() const;

 protected:
  void Dispose() override;
};

// (red + green + blue) div 3 < 128 of an RGB or ARGB colour.
bool IsDarkColor(uint32_t color);
// The rectangle helper of the toolkit, defined with the other rectangle helpers.
bool IsRectEmpty(const TRect& r);

}  // namespace cv
