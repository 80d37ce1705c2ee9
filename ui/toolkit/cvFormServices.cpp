/*
 * Links drawn controls to the window that hosts them and places that window on the screen.
 * SetRootControl hangs a tag on the root control, and GetFormServices goes from a control to its
 * root and reads the tag back. The services and the root's tag list each hold a reference to the
 * tag, and whichever of tag and services goes first clears the other's pointer to it. Placement
 * works through GetFormBounds and SetFormBounds, which the concrete window supplies. AllocForm
 * needs a function registered through SetAllocFormFunc beforehand.
 */
#include "ui/toolkit/cvFormServices.h"

#include <algorithm>
#include <utility>

#include "core/cxExceptions.h"
#include "imaging/cvImage.h"
#include "imaging/SysRounding.h"
#include "platform/win/cxScreen.h"
#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvMenuServices.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvFormServices";
// The default window leaves these parts of the work area free at each side.
constexpr double kDefaultInsetX = 0.15;
constexpr double kDefaultInsetY = 0.10;

uint8_t currentTheme = 1;
uint8_t newFormDrawerKind = 1;
TAllocFormFunc allocFormFunc = nullptr;
int32_t liveServices = 0;

TRect RectOf(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

TRect WorkArea() {
  RECT work{};
  if (!GetScreen()->GetWorkArea(work)) return kZeroRect;
  return RectOf(work);
}

int64_t AreaOf(const TRect& r) {
  return static_cast<int64_t>(r.Right - r.Left) * static_cast<int64_t>(r.Bottom - r.Top);
}

// The new left (or top) edge that brings the window's span into the work
// area's span: centred when it does not fit.
int32_t FitSpan(int32_t start, int32_t end, int32_t workStart, int32_t workEnd) {
  const int32_t size = end - start;
  // In a work span of 0..1920, a window at 1800..2200 moves to 1520, while one 2000 wide starts at
  // -40 and sticks out equally at both ends.
  if (size >= workEnd - workStart) return (workStart + workEnd - size) / 2;
  if (start < workStart) return workStart;
  if (workEnd < end) return workEnd - size;
  return start;
}

}  // namespace

uint8_t GetCurrentTheme() { return currentTheme; }
void SetCurrentTheme(uint8_t theme) { currentTheme = theme; }
uint8_t GetNewFormDrawerKind() { return newFormDrawerKind; }
void SetNewFormDrawerKind(uint8_t kind) { newFormDrawerKind = kind; }

// Returns the function registered before, so that a caller can put it back.
TAllocFormFunc SetAllocFormFunc(TAllocFormFunc func) { return std::exchange(allocFormFunc, func); }

TFormServices* AllocForm(int32_t kind, bool applyDefaultBounds) {
  CV_ASSERT(allocFormFunc, u"AllocFormFunc not Assigned", kUnit);
  const uint32_t background = GetStylesStore(currentTheme)->BlendColor(0);
  TFormServices* services = allocFormFunc(kind, background);
  CV_ASSERT(services, u"FormServices not Allocated", kUnit);
  if (applyDefaultBounds) services->SetDefaultBounds();
  return services;
}

TFormServices* GetFormServices(TFrameControl* control) {
  if (!control) return nullptr;
  TRootTag* tag = control->GetRootControl()->FindTag<TRootTag>();
  return tag ? tag->Services : nullptr;
}

void TRootTag::Dispose() {
  if (Services && Services->RootTag == this) Services->RootTag = nullptr;
  Services = nullptr;
  TRefObject::Dispose();
}

TFormServices::TFormServices(int32_t kind) : Kind(static_cast<uint8_t>(kind)) {
  // Read before the count is raised: only services made while no others are live get the flag.
  FreeOnClose = liveServices == 0;
  ++liveServices;
}

void TFormServices::Dispose() {
  SetRootControl(nullptr);
  --liveServices;
  TRefObject::Dispose();
}

void TFormServices::SetRootControl(TFrameControl* control) {
  // The old root's list held a reference of its own, which is released only if the tag was still
  // in that list.
  if (RootTag && RootControl) {
    TList* tags = RootControl->GetTags();
    if (tags->Remove(RootTag) >= 0) RootTag->Free();
  }
  RootControl = control;
  if (control) {
    // The services keep the reference from New and the list gets the added one, so the same tag
    // moves from root to root.
    if (!RootTag) RootTag = New<TRootTag>(this);
    RootTag->AddRef();
    control->GetTags()->Add(RootTag);
  } else if (TRootTag* tag = std::exchange(RootTag, nullptr)) {
    // Cut before the release, so that a tag still held elsewhere yields no services and its
    // Dispose does not reach back here.
    tag->Services = nullptr;
    tag->Free();
  }
}

void TFormServices::SetDefaultBounds() {
  const TRect work = WorkArea();
  // A work area of 1920 × 1040 at (0, 0) gives insets of 288 and 104, so the window spans
  // 288..1632 by 104..936.
  const int32_t dx = RoundInt((work.Right - work.Left) * kDefaultInsetX);
  const int32_t dy = RoundInt((work.Bottom - work.Top) * kDefaultInsetY);
  SetFormBounds({work.Left + dx, work.Top + dy, work.Right - dx, work.Bottom - dy});
}

void TFormServices::MoveTo(int32_t x, int32_t y) {
  TRect r{};
  GetFormBounds(r);
  SetFormBounds({x, y, x + (r.Right - r.Left), y + (r.Bottom - r.Top)});
}

void TFormServices::SetSize(int32_t w, int32_t h) {
  TRect r{};
  GetFormBounds(r);
  SetFormBounds({r.Left, r.Top, r.Left + w, r.Top + h});
}

void TFormServices::SetClientSize(int32_t w, int32_t h) {
  TRect r{};
  GetFormBounds(r);
  // The frame around the client area is kept by changing the window by the difference: an 820 ×
  // 640 window whose root is 800 × 600, asked for 1000 × 700, becomes 1020 × 740. Without a root
  // the whole window counts as client area.
  const int32_t clientW = RootControl ? RootControl->Width : r.Right - r.Left;
  const int32_t clientH = RootControl ? RootControl->Height : r.Bottom - r.Top;
  SetFormBounds({r.Left, r.Top, r.Right + (w - clientW), r.Bottom + (h - clientH)});
}

void TFormServices::CenterInRect(const TRect& rect) {
  TRect target = rect;
  if (IsRectEmpty(target)) {
    target = WorkArea();
    if (IsRectEmpty(target)) return;
  }
  TRect r{};
  GetFormBounds(r);
  const int32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
  const int32_t left = (target.Left + target.Right - w) / 2, top = (target.Top + target.Bottom - h) / 2;
  SetFormBounds({left, top, left + w, top + h});
}

void TFormServices::CenterOnWorkArea() { CenterInRect(WorkArea()); }

void TFormServices::FitToMonitors(bool center) {
  TRect r{};
  GetFormBounds(r);
  const int64_t whole = AreaOf(r);
  TScreen* screen = GetScreen();
  int64_t best = 0;
  TRect bestWork = kZeroRect;
  for (int32_t i = 0; i < screen->GetMonitorCount(); ++i) {
    const TRect work = RectOf(screen->GetMonitor(i)->GetWorkAreaRect());
    TRect common = r;
    if (!IntersectRectVar(common, work)) continue;
    const int64_t area = AreaOf(common);
    if (area <= best) continue;
    // A monitor that holds the whole window ends the search with nothing moved, even when center
    // is asked for. Otherwise the largest overlap wins, and the earlier monitor on a tie.
    if (area == whole) return;
    best = area;
    bestWork = work;
  }
  if (best == 0) {
    CenterOnWorkArea();
    return;
  }
  if (center) {
    CenterInRect(bestWork);
    return;
  }
  const int32_t left = FitSpan(r.Left, r.Right, bestWork.Left, bestWork.Right);
  const int32_t top = FitSpan(r.Top, r.Bottom, bestWork.Top, bestWork.Bottom);
  // An oversized window that is already centred comes out where it was, so no bounds are set.
  if (left == r.Left && top == r.Top) return;
  SetFormBounds({left, top, left + (r.Right - r.Left), top + (r.Bottom - r.Top)});
}

void TFormServices::UpdateLayered(TImage* image, double, bool owned) {
  if (owned) cv::Free(image);
}

TFormServices* TFormServices::Show() {
  SetFormOption(kFormVisible, true);
  return this;
}

void TFormServices::SetFullScreen(bool on) {
  if (GetFullScreen() != on) SetFormOption(kFormFullScreen, on);
}

uint8_t TFormServices::ExecuteModal(TFormServices* owner) {
  ModalOwner = owner;
  // Services freed with their form on closing stay until the run has ended.
  const TRef<TFormServices> hold(this);
  // Declared after hold and therefore destroyed before it: ModalOwner is cleared while the
  // services are still alive, also when ShowModal throws.
  struct TClear {
    TFormServices* services;
    ~TClear() { services->ModalOwner = nullptr; }
  } clear{this};
  return ShowModal(owner);
}

TRect TFormServices::GetBounds(TFormServices* services) {
  TRect r = kZeroRect;
  if (services) services->GetFormBounds(r);
  return r;
}

bool TFormServices::PopupMenu(TFormServices* services, TMenuDesc* menu, int32_t x, int32_t y, bool ownsMenu) {
  // With menu services found, ownsMenu is passed on and the menu is not released here.
  TMenuServices* menus = services && menu ? services->GetMenuServices() : nullptr;
  if (!menus) {
    if (ownsMenu) cv::Free(menu);
    return false;
  }
  return menus->PopupLater(x, y, menu, ownsMenu);
}

// Services is looked up once, so the owner should already hang under a tagged root; a root set
// later is not noticed.
TFormComponent::TFormComponent(TFrameControl* owner)
    : TFrameControl(owner->CreateChildFrame()), Owner(owner), Services(GetFormServices(owner)) {}

void TFormComponent::SetAlignToOwner(bool on) {
  if ((AlignToOwner != 0) == on) return;
  AlignToOwner = on;
  if (on) {
    Owner->GetEvents()->Subscribe(kCtrlResized, this);
    FitToOwner();
  } else if (Owner->GetEvents()) {
    Owner->GetEvents()->Unsubscribe(kCtrlResized, this);
  }
}

void TFormComponent::FitToOwner() {
  // An owner of 400 × 300 with margins of 10 gives 10..390 by 10..290.
  SetBoundsRect({Margins.Left, Margins.Top, Owner->Width - Margins.Right, Owner->Height - Margins.Bottom});
}

void TFormComponent::HandleEvent(TRefObject* owner, int32_t tag, void*) {
  if (tag == kCtrlResized && owner == Owner) FitToOwner();
}

}  // namespace cv
