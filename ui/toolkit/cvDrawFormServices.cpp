/*
 * Joins a window, its control tree and its popups behind the form services. The constructor makes
 * the form and the root control and wires keys, size and moves to them. Form and services point at
 * each other and either may be disposed first, so each clears the other's pointer before releasing
 * it. An owner lists its open popups in Popups: the last one gets the keys, and a mouse press, an
 * activation change or hiding the owner closes them. Full screen and popup shadows are kept as
 * state here and on the form.
 */
#include "ui/toolkit/cvDrawFormServices.h"

#include <algorithm>
#include <utility>

#include "core/cvLists.h"
#include "core/cxExceptions.h"
#include "imaging/SysRounding.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvImage.h"
#include "imaging/cvPixelFormat.h"
#include "platform/win/cxScreen.h"
#include "platform/win/winDesktopHook.h"
#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvFormsUtils.h"
#include "ui/toolkit/cvMenuServices.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvDrawFormServices";
constexpr float kBaseDpi = 96.0f;
constexpr uint32_t kOpaqueAlpha = 255;
constexpr int32_t kRampMiddle = 128;
constexpr int32_t kAlphaSteps = 256;
constexpr uint32_t kShadowColor = 0xFF000000;
// Closing popups on any mouse event while some are open: off.
constexpr bool kCloseOnAnyMouse = false;
constexpr bool kPopupShadow = true;
// The drawer kind of new windows by the byte of the form services.
constexpr int32_t kDrawerKinds[] = {dk_Bitmap, dk_Device3D};
constexpr int32_t kNoMinimizeBox = ~bi_Minimize;
constexpr int32_t kDialogBorder = 6;
constexpr int32_t kToolBorder = 4;
constexpr int32_t kSystemMenuOnly = bi_SystemMenu;
constexpr int32_t kSystemMenuAndMaximize = bi_SystemMenu | bi_Maximize;

// One set of styles per theme, shared by the root controls. The slot holds a reference of its own
// until the program ends, and each root adds another.
struct TThemeStyles {
  TControlStyles* slots[2] = {};
  ~TThemeStyles() {
    for (TControlStyles*& styles : slots) cv::Free(std::exchange(styles, nullptr));
  }
} themeStyles;

// An S-shaped curve for 0 to 255 from two parabolas that meet at 128: 64 gives 64 * 64 / 128 = 32,
// 128 gives 128, and 191 mirrors 64 to give 255 - 32 = 223.
int32_t Ramp(int32_t f) {
  if (f <= kRampMiddle) return RoundInt(static_cast<double>(f) * f / kRampMiddle);
  const int32_t g = 255 - f;
  return 255 - RoundInt(static_cast<double>(g) * g / kRampMiddle);
}

TRect RectOf(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

TDrawFormServices* DrawServicesOf(TFormServices* services) { return dynamic_cast<TDrawFormServices*>(services); }

// The constructor of this static object registers the maker of form services during start-up.
struct TAllocRegistration {
  TAllocRegistration() { SetAllocFormFunc(&AllocDrawFormServices); }
} allocRegistration;

}  // namespace

// Makes a picture of one colour whose alpha rises over d pixels from 0 at the border to full
// inside. The alpha of a column is worked out once in row, then scaled down for the rows near the
// top and bottom. The caller owns the bitmap.
TDirectBitmap* MakeShadowBitmap(int32_t width, int32_t height, int32_t d, uint32_t color) {
  TDirectBitmap* bitmap = New<TDirectBitmap>(width, height, A8R8G8B8);
  const uint8_t r = static_cast<uint8_t>(color >> 16), g = static_cast<uint8_t>(color >> 8),
                b = static_cast<uint8_t>(color);
  auto pixel = [&](uint32_t alpha) { return TFColorA{b, g, r, static_cast<uint8_t>(alpha)}; };
  // Without a soft edge the whole picture is opaque; this also keeps d from being a zero divisor
  // below.
  if (d < 1) {
    bitmap->FillRect({0, 0, width, height}, (kOpaqueAlpha << 24) | (color & 0xFFFFFF));
    return bitmap;
  }
  std::vector<uint32_t> row(static_cast<size_t>(std::max(width, 0)), kOpaqueAlpha);
  // Half the width at most, so that the ramps from the left and right do not run into each other
  // in a narrow picture.
  const int32_t across = std::min(d, width / 2);
  // With d = 10, column 5 gives 5 * 255 / 10 = 127, which Ramp turns into 126.
  for (int32_t i = 0; i < across; ++i)
    row[static_cast<size_t>(i)] = row[static_cast<size_t>(width - 1 - i)] = static_cast<uint32_t>(Ramp(i * 255 / d));
  const int32_t down = std::min(d, height / 2);
  for (int32_t y = 0; y < height; ++y) {
    TFColorALine& line = bitmap->Rows32[static_cast<size_t>(y)];
    // The distance to the nearer of the top and bottom borders, or -1 for the rows between the two
    // ramps.
    const int32_t edge = y < down ? y : (y >= height - down ? height - 1 - y : -1);
    if (edge >= 0) {
      // The edge is below d, so the argument stays within 255. With d = 10, row 5 gives 128, and a
      // full column alpha of 255 becomes 255 * 128 / 256 = 127.
      const uint32_t factor = static_cast<uint32_t>(Ramp(edge * kAlphaSteps / d));
      for (int32_t x = 0; x < width; ++x) line[static_cast<size_t>(x)] = pixel(row[static_cast<size_t>(x)] * factor / kAlphaSteps);
    } else {
      // Between the ramps just the side columns are written. In ShowPopup the columns left out lie
      // within the popup's own bounds.
      for (int32_t x = 0; x < across; ++x) {
        line[static_cast<size_t>(x)] = pixel(row[static_cast<size_t>(x)]);
        line[static_cast<size_t>(width - 1 - x)] = pixel(row[static_cast<size_t>(width - 1 - x)]);
      }
    }
  }
  return bitmap;
}

TFormServices* AllocDrawFormServices(int32_t kind, uint32_t color) {
  // Has to come before the services are made: their form may get a surface at once, and that picks
  // its text colours by the default form colour.
  SetDefaultFormColor(color & 0xFFFFFF);
  return New<TDrawFormServices>(kind);
}

// The root control.

TRootControl::TRootControl(TDrawFrame* frame, uint8_t theme) : TFrameControl(frame), Theme(theme) {}

void TRootControl::GetPaintRect(TRect&) {}

TControlStyles* TRootControl::GetStyles() {
  if (Styles) return Styles;
  // Any theme other than the dark one uses the light slot.
  const size_t slot = Theme == kDarkTheme ? 1 : 0;
  if (!themeStyles.slots[slot]) {
    TFrameDevice* device = Frame ? Frame->Device : nullptr;
    // The device of the root that asks first gives the scale for its theme's slot; a root without
    // a device counts as 96 dpi.
    themeStyles.slots[slot] = New<TControlStyles>(GetStylesStore(static_cast<int32_t>(slot)),
                                                  device ? device->DpiX : kBaseDpi, device ? device->DpiY : kBaseDpi);
  }
  Styles = themeStyles.slots[slot];
  // The root's own share, given back when the root or its form is disposed; the slot keeps its
  // own.
  Styles->AddRef();
  return Styles;
}

void TRootControl::Dispose() {
  cv::Free(std::exchange(Styles, nullptr));
  TFrameControl::Dispose();
}

// The form.

void TServiceForm::Changed(int32_t type) {
  Lock(1);
  struct TUnlock {
    TServiceForm* form;
    ~TUnlock() { form->Unlock(); }
  } unlock{this};
  // Popups close before the base class handles the change, also for a press on the window's frame.
  if (Services && (type == fu_Activated || type == fu_Deactivated || type == fu_NonClientDown)) Services->ClosePopups();
  if (Services && type == fu_Visible && !Visible) Services->PopupHidden();
  TDrawFrameForm::Changed(type);
}

// Enforces the minimum size by moving the edge that is being dragged and holding the opposite one.
// With a minimum width of 200 and Bounds.Left at 100, a proposal from 180 to 300 becomes 100 to
// 300, while one from 100 to 200 becomes 100 to 300 by its right edge.
void TServiceForm::DoAdjustBounds(TRect& rect) {
  TDrawFrameForm::DoAdjustBounds(rect);
  if (!Services) return;
  const TSize min = Services->MinSize;
  if (rect.Right - rect.Left < min.cx) {
    if (Bounds.Left < rect.Left)
      rect.Left = rect.Right - min.cx;
    else
      rect.Right = rect.Left + min.cx;
  }
  if (rect.Bottom - rect.Top < min.cy) {
    if (Bounds.Top < rect.Top)
      rect.Top = rect.Bottom - min.cy;
    else
      rect.Bottom = rect.Top + min.cy;
  }
}

int32_t TServiceForm::DoClose() {
  if (!Services) return TDrawFrameForm::DoClose();
  // A close query that answers false keeps the window open, whatever FreeOnClose says.
  if (Services->OnCloseQuery.Assigned() && !Services->OnCloseQuery(Services)) return ca_None;
  switch (Services->FreeOnClose) {
    case 0: return ca_Hide;
    case 1: return ca_Free;
    default: AssertFailure(u"TServiceForm.DoClose: FreeOnClose", kUnit, __LINE__);
  }
}

void TServiceForm::DoMouse(TShiftState shift, int32_t x, int32_t y, int32_t button, int32_t action) {
  if (Services && Services->PopupCount() > 0) {
    // The press closes the popups and still goes on to the control under it, as kCloseOnAnyMouse
    // is off.
    if (action == ma_Down) Services->ClosePopups();
    if (kCloseOnAnyMouse) return;
  }
  TDrawFrameForm::DoMouse(shift, x, y, button, action);
}

// Popups and child controls go while services and root are still linked. The services' Form is
// cleared before they are freed, so that their own Dispose does not release this form a second
// time.
void TServiceForm::Dispose() {
  if (Services) Services->ClosePopups();
  if (RootControl) {
    RootControl->ClearChildren();
    if (Services) Services->SetRootControl(nullptr);
    cv::Free(std::exchange(RootControl->Styles, nullptr));
  }
  if (TDrawFormServices* services = std::exchange(Services, nullptr)) {
    services->Form = nullptr;
    services->Free();
  }
  cv::Free(std::exchange(RootControl, nullptr));
  cv::Free(std::exchange(ShadowForm, nullptr));
  TDrawFrameForm::Dispose();
}

// The services.

TDrawFormServices::TDrawFormServices(int32_t kind) : TFormServices(kind) {
  const uint8_t drawer = GetNewFormDrawerKind();
  // A drawer byte beyond the table falls back to the bitmap drawer.
  Form = New<TServiceForm>(kDrawerKinds[drawer < std::size(kDrawerKinds) ? drawer : 0]);
  bool taskbar = true;
  // Kinds 3 to 6 stay out of the taskbar; a kind not listed keeps the form's default border and
  // icons.
  switch (kind) {
    case 1: Form->SetBorderIcons(Form->BorderIcons & kNoMinimizeBox); break;
    case 2: Form->SetBorderStyle(kDialogBorder); break;
    case 3:
      Form->SetBorderStyle(kDialogBorder);
      Form->SetBorderIcons(kSystemMenuOnly);
      taskbar = false;
      break;
    case 4:
      Form->SetBorderIcons(kSystemMenuAndMaximize);
      taskbar = false;
      break;
    case 5:
    case 6:
      Form->SetBorderStyle(kToolBorder);
      taskbar = false;
      break;
    default: break;
  }
  PosHelper = New<TFormPosHelper>(Form);
  Form->SetShowInTaskbar(taskbar);
  auto* root = New<TRootControl>(Form->Root, GetCurrentTheme());
  KeyHandler = TMethod<void(TKeyboardData*)>::Of<&TFrameControl::DispatchKey>(static_cast<TFrameControl*>(root));
  // Keys go through RouteKey and not straight to the root, so that an open popup can take them
  // first.
  Form->OnKey = TMethod<void(TKeyboardData*)>::Of<&TDrawFormServices::RouteKey>(this);
  using TSetSize = void (TFrameControl::*)(int32_t, int32_t);
  // SetSize is overloaded, and the cast to TSetSize picks the version with width and height.
  Form->OnResize = TMethod<void(int32_t, int32_t)>::Of<static_cast<TSetSize>(&TFrameControl::SetSize)>(
      static_cast<TFrameControl*>(root));
  Form->OnMoved = TMethod<void()>::Of<&TFrameControl::PositionChanged>(static_cast<TFrameControl*>(root));
  const TSize client = Form->GetClientSize();
  // The window already has a size before the handler above hears of any resize, so the root is
  // given it by hand.
  root->SetSize(client.cx, client.cy);
  SetRootControl(root);
  Form->RootControl = root;
  // Linked last: the window changes made above reach the form while its Services is still nil,
  // which is why its handlers test for it.
  Form->Services = this;
  DesktopHook = New<TDesktopChangeHook>(TDesktopChangeMethod::Of<&TDrawFormServices::DesktopChanged>(this));
}

void TDrawFormServices::Dispose() {
  // The hook goes first, so that a desktop change cannot call into services that are half taken
  // down.
  cv::Free(std::exchange(DesktopHook, nullptr));
  cv::Free(std::exchange(MenuServices, nullptr));
  cv::Free(std::exchange(PosHelper, nullptr));
  // Takes these services off the owner's list, or the owner would later try to close a popup that
  // is gone.
  if (OwnerServices && OwnerServices->Popups) OwnerServices->Popups->Remove(this);
  OwnerServices = nullptr;
  if (TServiceForm* form = Form) {
    ClosePopups();
    if (form->RootControl) {
      form->RootControl->ClearChildren();
      SetRootControl(nullptr);
    }
    // Unlinked before the form is freed, because the form's Dispose would otherwise free these
    // services again.
    form->Services = nullptr;
    Form = nullptr;
    form->Free();
  }
  cv::Free(std::exchange(Popups, nullptr));
  TFormServices::Dispose();
}

std::u16string TDrawFormServices::GetCaption() { return Form ? Form->Caption : std::u16string(); }

void TDrawFormServices::SetCaption(const std::u16string& caption) {
  if (Form) Form->SetCaption(caption);
}

bool TDrawFormServices::GetFormOption(int32_t option) {
  if (!Form) return false;
  switch (option) {
    case kFormVisible: return Form->Visible;
    case kFormMinimized: return (Form->WindowState & ws_Minimized) != 0;
    case kFormMaximized: return (Form->WindowState & ws_Maximized) != 0;
    case kFormFullScreen: return FullScreen != 0;
    case kFormDrawn3D: return Form->GetDrawerKind() == dk_Device3D;
    default: return false;
  }
}

void TDrawFormServices::SetFormOption(int32_t option, bool value) {
  if (!Form) return;
  // Sets or clears one bit of the window state and keeps the others, so a minimized window can
  // stay marked as maximized.
  auto setStateBit = [&](int32_t bit) {
    Form->SetWindowState(value ? Form->WindowState | bit : Form->WindowState & ~bit);
  };
  switch (option) {
    case kFormVisible:
      if (Form->Visible != value) Form->SetVisible(value);
      break;
    case kFormMinimized: setStateBit(ws_Minimized); break;
    case kFormMaximized: setStateBit(ws_Maximized); break;
    case kFormFullScreen: SetFullScreenState(value); break;
    case kFormDrawn3D: Form->SetDrawerKind(value ? dk_Device3D : dk_Bitmap); break;
    default: break;
  }
}

void TDrawFormServices::SetFullScreenState(bool on) {
  // Without this test a second request to turn it on would overwrite the saved bounds with those
  // of the full screen.
  if (on == (FullScreen != 0)) return;
  if (on) {
    const TRect bounds = Form->Bounds;
    const RECT r{bounds.Left, bounds.Top, bounds.Right, bounds.Bottom};
    cxScreen::TMonitor* monitor = GetScreen()->MonitorFromRect(r);
    // Nothing has been changed yet at this point, so a form without a monitor just stays as it is.
    if (!monitor) return;
    SavedBounds = bounds;
    SavedBorderStyle = Form->BorderStyle;
    SavedMaximized = (Form->WindowState & ws_Maximized) != 0;
    Form->SetBorderStyle(0);
    // The window model maximizes into the work area and lets a maximized
    // window go when it is moved: the bounds come first, and again when the
    // maximized window does not cover the whole monitor.
    const TRect screen = RectOf(monitor->GetMonitorRect());
    Form->SetBounds(screen);
    Form->SetWindowState(Form->WindowState | ws_Maximized);
    if (!SameRect(Form->Bounds, screen)) Form->SetBounds(screen);
    FullScreen = 1;
  } else {
    // The maximized state is dropped unless the window had it before full screen; border and
    // bounds then return to the saved ones.
    if (!SavedMaximized) Form->SetWindowState(Form->WindowState & ~ws_Maximized);
    Form->SetBorderStyle(SavedBorderStyle);
    Form->SetBounds(SavedBounds);
    FullScreen = 0;
  }
}

void TDrawFormServices::GetFormBounds(TRect& rect) { rect = Form ? Form->Bounds : kZeroRect; }

void TDrawFormServices::SetFormBounds(const TRect& rect) {
  if (Form) Form->SetBounds(rect);
}

bool TDrawFormServices::IsForeground() { return Form && Form->Controller() && Form->Controller()->IsForeground(); }

TMenuServices* TDrawFormServices::GetMenuServices() {
  if (MenuServices || !Form) return MenuServices;
  TMenuServicesFactory factory = GetMenuServicesFactory();
  // With no factory the answer is nil and nothing is remembered, so a later call asks again.
  if (!factory) return nullptr;
  HWND window = Form->Controller() ? Form->Controller()->GetHandle() : nullptr;
  MenuServices = factory(window, Form->RootControl ? Form->RootControl->GetStyles() : nullptr);
  if (MenuServices) MenuServices->OnChange = TMethod<void(TMenuServices*)>::Of<&TDrawFormServices::MenuChanged>(this);
  return MenuServices;
}

void TDrawFormServices::MenuChanged(TMenuServices*) {
  if (Form) Form->UpdateSurface(Form->Visible);
}

void TDrawFormServices::SetCursor(int32_t kind) {
  TFormServices::SetCursor(kind);
  if (Form) Form->DefaultCursor = kind;
}

uint8_t TDrawFormServices::ShowModal(TFormServices* owner) {
  ModalResult = 0;
  if (!Form) return 0;
  TDrawFormServices* drawOwner = DrawServicesOf(owner);
  // A form freed on closing frees these services with it; the result is
  // read from the share held here.
  const TRef<TDrawFormServices> hold(this);
  Form->ShowModal(drawOwner ? drawOwner->Form : nullptr);
  return static_cast<uint8_t>(ModalResult);
}

void TDrawFormServices::EndModal(uint8_t result) {
  if (!Form) {
    ModalResult = 0;
    return;
  }
  Form->Close();
  // Stored after Close(), so it replaces whatever a close handler put there. During ShowModal the
  // share held there keeps these services alive even if closing frees the form.
  ModalResult = result;
}

void TDrawFormServices::Update() {
  if (!Form) return;
  // Nothing is done between the two calls; the effect of Update is what the form does when its
  // lock is released.
  Form->Lock(1);
  Form->Unlock();
}

int32_t TDrawFormServices::PopupCount() const { return Popups ? Popups->Count() : 0; }

// False means there is no form or it is already showing. Without a drawn owner the popup appears
// without a shadow and on no list, so ClosePopups does not reach it.
bool TDrawFormServices::ShowPopup(TFormServices* owner) {
  if (!Form || Form->Visible) return false;
  TDrawFormServices* drawOwner = DrawServicesOf(owner);
  if (!drawOwner || !drawOwner->Form) {
    Form->ShowInactive(nullptr);
    return true;
  }
  OwnerServices = drawOwner;
  if (!drawOwner->Popups) drawOwner->Popups = New<TList>();
  Form->ShowInactive(drawOwner->Form);
  // The form can be hidden again while it is being shown; it then gets no shadow and no place on
  // the list.
  if (!Form->Visible) return true;
  if (kPopupShadow) {
    ReleaseShadow();
    TCvForm* shadow = New<TCvForm>();
    Form->ShadowForm = shadow;
    shadow->SetBorderStyle(0);
    // The bounds are read after showing, so the shadow follows the place the popup really took.
    // Were the shadow 8 wide, a popup at {100,100,300,200} would get a shadow window at
    // {92,92,308,208}.
    const TRect b = Form->Bounds;
    const TRect grown{b.Left - kPopupShadowWidth, b.Top - kPopupShadowWidth, b.Right + kPopupShadowWidth,
                      b.Bottom + kPopupShadowWidth};
    shadow->SetBounds(grown);
    TDirectBitmap* bitmap =
        MakeShadowBitmap(grown.Right - grown.Left, grown.Bottom - grown.Top, kPopupShadowWidth, kShadowColor);
    if (shadow->Controller()) shadow->Controller()->UpdateLayered(bitmap, kPopupShadowOpacity);
    bitmap->Free();
    shadow->ShowInactive(drawOwner->Form);
  }
  // Added last, so that an activation change of the owner while popup and shadow appear does not
  // close this popup.
  drawOwner->Popups->Add(this);
  return true;
}

void TDrawFormServices::ReleaseShadow() {
  if (!Form) return;
  if (TCvForm* shadow = std::exchange(Form->ShadowForm, nullptr)) {
    shadow->Hide();
    shadow->Free();
  }
}

// Closes from the newest to the oldest and answers whether there were any. Each popup leaves the
// list and loses its owner before Close(), so PopupHidden, which hiding can call, finds no list to
// change; the count is read anew each round.
bool TDrawFormServices::ClosePopups() {
  bool any = false;
  while (Popups && Popups->Count() > 0) {
    auto* popup = static_cast<TDrawFormServices*>(Popups->Extract(Popups->Count() - 1));
    any = true;
    popup->OwnerServices = nullptr;
    popup->ReleaseShadow();
    if (popup->Form) popup->Form->Close();
  }
  return any;
}

// Runs when any form of these services hides, popup or not: its shadow and its own popups go with
// it, and it leaves the owner's list if it is still on one.
void TDrawFormServices::PopupHidden() {
  ReleaseShadow();
  ClosePopups();
  if (OwnerServices && OwnerServices->Popups) OwnerServices->Popups->Remove(this);
  OwnerServices = nullptr;
}

// Popups are shown without being activated, so their keys arrive at the owner's window. The popup
// opened last gets them in place of the owner's root control.
void TDrawFormServices::RouteKey(TKeyboardData* key) {
  auto* popup = PopupCount() > 0 ? static_cast<TDrawFormServices*>(Popups->Last()) : nullptr;
  if (popup && popup->Form && popup->KeyHandler.Assigned()) {
    popup->Form->Lock(1);
    struct TUnlock {
      TServiceForm* form;
      ~TUnlock() { form->Unlock(); }
    } unlock{popup->Form};
    popup->KeyHandler(key);
    return;
  }
  if (KeyHandler.Assigned()) KeyHandler(key);
}

// Marks the root's child controls for repainting, then lets Update carry it out.
void TDrawFormServices::DesktopChanged(TDesktopChangeHook*) {
  if (Form && Form->RootControl)
    for (TFrameControl* child : Form->RootControl->Children) child->Invalidate();
  Update();
}

void TDrawFormServices::GetRestoredBounds(TRect& rect) {
  if (PosHelper)
    rect = PosHelper->NormalBounds;
  else
    GetFormBounds(rect);
}

bool TDrawFormServices::IsKeyDown(int32_t virtualKey) {
  return Form && Form->Controller() && Form->Controller()->IsKeyDown(virtualKey);
}

void TDrawFormServices::SetProgress(int32_t kind, double value) {
  if (Form && Form->Controller()) Form->Controller()->SetProgress(kind, value);
}

void TDrawFormServices::SetInputMethod(bool focused, TPoint screenPoint, const TFontParams& font) {
  if (!Form || !Form->Controller()) return;
  TImeInfo info{};
  info.Valid = focused;
  if (focused && RootControl) {
    info.Position = RootControl->ScreenToClient(screenPoint.X, screenPoint.Y);
    info.Font = font;
  }
  // Sent without focus too, with Valid false and the rest zero, so the controller learns that
  // input has ended.
  Form->Controller()->SetImeInfo(info);
}

void TDrawFormServices::UpdateLayered(TImage* image, double opacity, bool owned) {
  if (image && Form && Form->Controller()) {
    // The controller takes an 8-bit opacity: 256 steps stop at 255.
    const int32_t alpha = std::clamp(RoundInt(opacity * kAlphaSteps), 0, static_cast<int32_t>(kOpaqueAlpha));
    Form->Controller()->UpdateLayered(image->GetBitmap(), static_cast<uint8_t>(alpha));
  }
  // An image handed over is freed even when there is no window to show it.
  if (owned) cv::Free(image);
}

}  // namespace cv
