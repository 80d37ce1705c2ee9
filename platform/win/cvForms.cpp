/*
 * Implements forms independently of the window behind them, and turns window messages into mouse,
 * wheel and key calls. A form's setters ask its controller first; if the controller declines, the
 * form applies update records itself and notifies its subscribers. Modal runs link an owner's
 * controller to its modal child, and that link blocks closing and redirects activation. The list
 * of forms, the default colour, the controller factory and the wheel remainder are shared through
 * one FormsUnit. The translators take a handler and return whether the message was theirs.
 */
#include "platform/win/cvForms.h"

#include <cstdlib>
#include <utility>

#include "core/cxExceptions.h"
#include "platform/win/cvApplication.h"
#include "winport/kernel32/kernel32_codepages.h"
#include "winport/kernel32/kernel32_threads.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_placement.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvForms";
constexpr int32_t kEventBuckets = 16;
constexpr uint32_t kDefaultColorWhite = 0xFFFFFFu;
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr int32_t kWheelDelta = 120;

// The window messages the translators take.
constexpr UINT kWmKeyDown = 0x100;
constexpr UINT kWmKeyUp = 0x101;
constexpr UINT kWmChar = 0x102;
constexpr UINT kWmSysKeyDown = 0x104;
constexpr UINT kWmSysKeyUp = 0x105;
constexpr UINT kWmSysChar = 0x106;
constexpr UINT kWmMouseMove = 0x200;
constexpr UINT kWmLButtonDown = 0x201;
constexpr UINT kWmMButtonDblClk = 0x209;
constexpr UINT kWmMouseWheel = 0x20A;

// The Alt key's scan code, and the bit of a character made by releasing it.
constexpr uint32_t kAltScanCode = 0x38;
constexpr uint32_t kTransitionBit = 0x80000000u;
// Alt+numpad entry.
constexpr int32_t kAltIdle = 0;
// Alt went down and no digit has followed yet.
constexpr int32_t kAltPressed = 1;
// The first digit was 0, so the code is read in the ANSI code page.
constexpr int32_t kAltZeroFirst = 2;
// The first digit was not 0, so the code is read in the OEM code page.
constexpr int32_t kAltOtherFirst = 3;
constexpr uint32_t kMaxAltCode = 255;
// This platform's OEM code page.
constexpr UINT kOemCodePage = 437;

// The code page 437 glyphs of the control codes 1..31.
constexpr char16_t kControlGlyphs[32] = {
    0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

struct FormsUnit {
  TCvForm* first = nullptr;
  int32_t count = 0;
  TFormControllerFactory factory = nullptr;
  bool colorSet = false;
  uint32_t color = kDefaultColorWhite;
  int32_t wheel = 0;
  UINT wheelRollMessage = 0;
  // Registration returns 0 on failure, and TranslateWheelMessage then ignores this message.
  FormsUnit() { wheelRollMessage = RegisterWindowMessageW(reinterpret_cast<LPCWSTR>(u"MSWHEEL_ROLLMSG")); }
};

FormsUnit& Unit() {
  // Built on first use, so code running during static initialization can already reach it.
  static FormsUnit unit;
  return unit;
}

// The words are signed because coordinates and wheel deltas can be negative: 0xFFF6 becomes -10.
int16_t LowWord(uint64_t v) { return static_cast<int16_t>(v & 0xFFFF); }
int16_t HighWord(uint64_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

bool SameUpdateValue(const TCvForm& f, const TFormUpdate& u) {
  switch (u.Type) {
    case fu_Caption: return f.Caption == u.Caption;
    case fu_Cursor: return f.CursorKind == u.CursorKind;
    case fu_Visible: return f.Visible == u.Visible;
    case fu_Move: return f.Bounds.Left == u.X && f.Bounds.Top == u.Y;
    case fu_Resize: return f.GetWidth() == u.Width && f.GetHeight() == u.Height;
    case fu_ShowInTaskbar: return f.ShowInTaskbar == u.ShowInTaskbar;
    case fu_StayOnTop: return f.StayOnTop == u.StayOnTop;
    case fu_WindowState: return f.WindowState == u.WindowState;
    case fu_BorderStyle: return f.BorderStyle == u.BorderStyle;
    case fu_BorderIcons: return f.BorderIcons == u.BorderIcons;
    default: return false;
  }
}

TFormUpdate Update(int32_t type) {
  TFormUpdate u{};
  u.Type = type;
  return u;
}

// The keyboard's code page: one for the whole session here, the ANSI one.
UINT KeyboardCodePage() { return GetACP(); }

}  // namespace

// ---- the form ---------------------------------------------------------------

TCvForm::TCvForm(TFormControllerFactory factory) {
  // A factory passed in wins over the registered one.
  TFormControllerFactory use = factory ? factory : Unit().factory;
  if (!use) AssertFailure(u"", kUnit, __LINE__);
  items_ = New<TList>();
  events_ = New<TEvents>(this, kEventBuckets);
  CursorKind = 0;
  WindowState = 0;
  BorderStyle = 1;
  StayOnTop = false;
  BorderIcons = bi_SystemMenu | bi_Minimize | bi_Maximize;
  adjust_ = New<TAdjustBoundsData>();
  // The item list, events and bounds record exist before the factory runs, because the factory
  // receives this form and may call back into it.
  controller_ = use(this);
  if (!controller_) {
    // The form never comes to life: what it made so far goes now.
    cv::Free(std::exchange(items_, nullptr));
    cv::Free(std::exchange(events_, nullptr));
    cv::Free(std::exchange(adjust_, nullptr));
    AssertFailure(u"", kUnit, __LINE__);
  }
  Color = controller_->GetDefaultColor();
  // The form joins the global list only once it has a controller, so a failed construction is
  // neither listed nor counted.
  next_ = Unit().first;
  Unit().first = this;
  ++Unit().count;
}

void TCvForm::Dispose() {
  FormsUnit& unit = Unit();
  // Walking the links rather than the forms lets the first form be unlinked like any other. The
  // count drops only if this form was found.
  for (TCvForm** p = &unit.first; *p; p = &(*p)->next_) {
    if (*p == this) {
      *p = next_;
      --unit.count;
      break;
    }
  }
  // Subscribers hear of the end while the items and the controller still exist. The items go
  // before the controller, and the event list outlives both.
  if (events_) events_->Notify(fe_Destroying, nullptr);
  if (items_) items_->FreeItems();
  cv::Free(std::exchange(items_, nullptr));
  cv::Free(std::exchange(controller_, nullptr));
  cv::Free(std::exchange(events_, nullptr));
  cv::Free(std::exchange(key_, nullptr));
  cv::Free(std::exchange(mouse_, nullptr));
  cv::Free(std::exchange(wheel_, nullptr));
  cv::Free(std::exchange(adjust_, nullptr));
  TRefObject::Dispose();
}

// Returns whether the form's state really changed, which decides whether ApplyUpdates sends a
// notification.
bool TCvForm::ApplyOne(const TFormUpdate& u) {
  switch (u.Type) {
    case fu_Activated:
      if (Active) return false;
      // A form with a modal child does not become active: the child is activated and flashed
      // instead, and Active stays false.
      if (controller_ && controller_->ModalChild()) {
        TFormController* child = controller_->ModalChild();
        child->Activate();
        child->Flash();
        return false;
      }
      Active = true;
      return true;
    case fu_Deactivated:
      if (!Active) return false;
      Active = false;
      return true;
    case fu_NotAnUpdate: AssertFailure(u"", kUnit, __LINE__);
    default: break;
  }
  // From here on the type is a property update; anything outside the known range fails the
  // assertion.
  if (u.Type < 0 || u.Type > fu_BorderIcons) AssertFailure(u"", kUnit, __LINE__);
  if (SameUpdateValue(*this, u)) return false;
  switch (u.Type) {
    case fu_Caption: Caption = u.Caption; break;
    case fu_Cursor: CursorKind = u.CursorKind; break;
    case fu_Visible: Visible = u.Visible; break;
    case fu_Move: {
      // A move keeps the size: bounds of 10, 10, 110, 60 moved to 30, 40 become 30, 40, 130, 90. A
      // resize keeps the top left corner instead.
      int32_t w = GetWidth(), h = GetHeight();
      Bounds = {u.X, u.Y, u.X + w, u.Y + h};
      break;
    }
    case fu_Resize: Bounds = {Bounds.Left, Bounds.Top, Bounds.Left + u.Width, Bounds.Top + u.Height}; break;
    case fu_ShowInTaskbar: ShowInTaskbar = u.ShowInTaskbar; break;
    case fu_StayOnTop: StayOnTop = u.StayOnTop; break;
    case fu_WindowState: WindowState = u.WindowState; break;
    case fu_BorderStyle: BorderStyle = u.BorderStyle; break;
    case fu_BorderIcons: BorderIcons = u.BorderIcons; break;
    default: break;
  }
  return true;
}

// Takes at least one record. The whole batch is applied, last record first, before the
// notifications go out in record order, so a subscriber to the first change already sees the final
// state. For SetBounds this means the move is applied before the resize, but the resize is
// announced first.
void TCvForm::ApplyUpdates(const TFormUpdate* records, int32_t count) {
  if (count < 1) AssertFailure(u"", kUnit, __LINE__);
  std::vector<bool> changed(static_cast<size_t>(count));
  for (int32_t i = count - 1; i >= 0; --i) changed[static_cast<size_t>(i)] = ApplyOne(records[i]);
  for (int32_t i = 0; i < count; ++i)
    if (changed[static_cast<size_t>(i)]) Changed(records[i].Type);
}

void TCvForm::Changed(int32_t type) {
  // An update's event id is its type plus one. Realign comes after the subscribers have seen the
  // new size.
  events_->Notify(type + 1, nullptr);
  if (type == fu_Resize) Realign();
}

void TCvForm::DoAdjustBounds(TRect& rect) {
  // Subscribers edit the rectangle inside the shared record, and whatever they leave there becomes
  // the result.
  adjust_->Rect = rect;
  events_->Notify(fe_AdjustBounds, adjust_);
  rect = adjust_->Rect;
}

uint16_t TCvForm::DoKey(TShiftState shift, uint16_t key, int32_t kind) {
  if (!key_) key_ = New<TKeybordData>();
  key_->Shift = shift;
  key_->Key = key;
  key_->Kind = kind;
  events_->Notify(fe_Key, key_);
  // Subscribers may change the key in the record; the caller gets the value they left.
  return key_->Key;
}

void TCvForm::DoMouse(TShiftState shift, int32_t x, int32_t y, int32_t button, int32_t action) {
  if (!mouse_) mouse_ = New<cvForms::TMouseData>();
  mouse_->Shift = shift;
  mouse_->X = x;
  mouse_->Y = y;
  mouse_->Button = button;
  mouse_->Action = action;
  events_->Notify(fe_Mouse, mouse_);
}

void TCvForm::DoMouseWheel(TShiftState shift, int32_t x, int32_t y, int32_t) {
  if (!wheel_) wheel_ = New<TMouseWheelData>();
  wheel_->Shift = shift;
  wheel_->X = x;
  wheel_->Y = y;
  events_->Notify(fe_Wheel, wheel_);
}

void TCvForm::SetBounds(const TRect& rect) {
  // True from the controller means it has dealt with the request, so nothing is adjusted or
  // applied here. The other setters follow the same pattern.
  if (controller_->SetBounds(rect)) return;
  TRect r = rect;
  DoAdjustBounds(r);
  TFormUpdate u[2] = {Update(fu_Resize), Update(fu_Move)};
  u[0].Width = r.Right - r.Left;
  u[0].Height = r.Bottom - r.Top;
  u[1].X = r.Left;
  u[1].Y = r.Top;
  ApplyUpdates(u, 2);
}

void TCvForm::SetCaption(const std::u16string& caption) {
  if (controller_->SetCaption(caption)) return;
  TFormUpdate u = Update(fu_Caption);
  u.Caption = caption;
  ApplyUpdates(&u, 1);
}

void TCvForm::SetCursor(int32_t kind) {
  if (controller_->SetCursor(kind)) return;
  TFormUpdate u = Update(fu_Cursor);
  u.CursorKind = kind;
  ApplyUpdates(&u, 1);
}

void TCvForm::SetVisible(bool visible) {
  // An ordinary change of visibility clears the flag even if the controller handles the rest.
  ShownInactive = false;
  if (controller_->SetVisible(visible)) return;
  TFormUpdate u = Update(fu_Visible);
  u.Visible = visible;
  ApplyUpdates(&u, 1);
}

void TCvForm::SetShowInTaskbar(bool show) {
  if (controller_->SetShowInTaskbar(show)) return;
  TFormUpdate u = Update(fu_ShowInTaskbar);
  u.ShowInTaskbar = show;
  ApplyUpdates(&u, 1);
}

void TCvForm::SetStayOnTop(bool onTop) {
  if (controller_->SetStayOnTop(onTop)) return;
  TFormUpdate u = Update(fu_StayOnTop);
  u.StayOnTop = onTop;
  ApplyUpdates(&u, 1);
}

void TCvForm::SetWindowState(int32_t state) {
  if (controller_->SetWindowState(state)) return;
  TFormUpdate u = Update(fu_WindowState);
  u.WindowState = state;
  ApplyUpdates(&u, 1);
}

void TCvForm::SetBorderStyle(int32_t style) {
  if (controller_->SetBorderStyle(style)) return;
  TFormUpdate u = Update(fu_BorderStyle);
  u.BorderStyle = style;
  ApplyUpdates(&u, 1);
}

void TCvForm::SetBorderIcons(int32_t icons) {
  if (controller_->SetBorderIcons(icons)) return;
  TFormUpdate u = Update(fu_BorderIcons);
  u.BorderIcons = icons;
  ApplyUpdates(&u, 1);
}

void TCvForm::Close() {
  // A form with an open modal child ignores the request.
  if (!controller_->ModalChild()) controller_->Close();
}

bool TCvForm::IsActiveWindow() { return controller_->IsForeground(); }
bool TCvForm::HasMouseCapture() { return controller_->HasCapture(); }
TRect TCvForm::GetClientRect() { return controller_->GetClientRect(); }
TSize TCvForm::GetClientSize() {
  TRect r = GetClientRect();
  return {r.Right - r.Left, r.Bottom - r.Top};
}
TPoint TCvForm::ClientToScreen(TPoint p) { return controller_->ClientToScreen(p); }
TPoint TCvForm::ScreenToClient(TPoint p) { return controller_->ScreenToClient(p); }
bool TCvForm::IsPointOnForm(int32_t x, int32_t y) { return controller_->IsPointOnForm({x, y}); }
void TCvForm::Activate() { controller_->Activate(); }

void TCvForm::ShowModal(TCvForm* owner) {
  // A form that is already visible cannot start a modal run.
  if (Visible) return;
  ShownInactive = false;
  // A form that frees itself on closing is freed from inside its own modal
  // run; this share keeps it, its controller and its window until the run
  // has unwound.
  AddRef();
  struct TLetGo {
    TCvForm* form;
    // Being a destructor, this gives the share back on an exception as well.
    ~TLetGo() { form->Free(); }
  } letGo{this};
  controller_->ShowModal(owner ? owner->controller_ : nullptr);
}

void TCvForm::ShowInactive(TCvForm* owner) {
  if (Visible) return;
  controller_->ShowInactive(owner ? owner->controller_ : nullptr);
  // Set after the controller call, because a SetVisible during that call would clear it.
  ShownInactive = true;
}

// ---- the controller ---------------------------------------------------------

TFormController::TFormController(TCvForm* form) : form_(form) {
  if (!form) AssertFailure(u"", kUnit, __LINE__);
  // The link is made before the factory returns, so a derived constructor that calls the form
  // already finds its controller there.
  form->controller_ = this;
}

bool TFormController::IsPointOnForm(TPoint screen) {
  TPoint p = ScreenToClient(screen);
  TRect r = GetClientRect();
  // Right and bottom are exclusive: in a client area 100 wide, x = 99 is inside and x = 100 is
  // not.
  return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom;
}

// Adds the opaque alpha byte to the colour: 0x102030 gives 0xFF102030.
uint32_t TFormController::GetDefaultColor() { return kOpaque | (Unit().colorSet ? Unit().color : kDefaultColorWhite); }

// While a modal child is open the answer is to do nothing, and the form's own close handling is
// not asked.
int32_t TFormController::AskCloseAction() { return modalChild_ ? ca_None : form_->DoClose(); }

void TFormController::ShowModal(TFormController* owner) {
  if (owner) {
    // An owner has one modal child at a time; a second request returns without showing the form.
    if (owner->modalChild_) return;
    owner->modalChild_ = this;
  }
  struct Restore {
    TFormController* owner;
    ~Restore() {
      if (!owner) return;
      // The link is cleared before the owner is activated, since ApplyOne would otherwise pass the
      // activation on to the child. As a destructor it runs on each way out, exceptions included.
      owner->modalChild_ = nullptr;
      owner->Activate();
    }
  } restore{owner};
  form_->SetVisible(true);
  // The run ends when the form is hidden, or when the application is gone or terminating. Messages
  // are handled here because the caller is blocked meanwhile, and the short sleep keeps the loop
  // from spinning.
  while (form_->Visible) {
    TApplication* app = GetApplication();
    if (!app || app->Terminating()) break;
    app->ProcessMessages();
    Sleep(1);
  }
}

// ---- globals ----------------------------------------------------------------

void RegisterFormControllerFactory(TFormControllerFactory factory) {
  // A second registration fails the assertion unless ResetFormControllerFactory came first.
  if (Unit().factory) AssertFailure(u"", kUnit, __LINE__);
  Unit().factory = factory;
}
void ResetFormControllerFactory() { Unit().factory = nullptr; }
int32_t GetFormCount() { return Unit().count; }
TCvForm* FirstForm() { return Unit().first; }
uint32_t GetDefaultFormColor() { return Unit().colorSet ? Unit().color : kDefaultColorWhite; }
bool IsDefaultFormColorSet() { return Unit().colorSet; }
void SetDefaultFormColor(uint32_t rgb) {
  // A separate flag tells a chosen white from no choice at all. The mask drops the top byte,
  // leaving room for the alpha that GetDefaultColor adds.
  Unit().colorSet = true;
  Unit().color = rgb & 0xFFFFFFu;
}
uint32_t MsWheelRollMessage() { return Unit().wheelRollMessage; }
void ResetWheelAccumulator() { Unit().wheel = 0; }

// ---- translators ------------------------------------------------------------

bool TranslateMouseMessage(const MSG& m, const TFormMouseHandler& handler) {
  if (m.message < kWmMouseMove || m.message > kWmMButtonDblClk) return false;
  TShiftState shift = ShiftStateFromMouseFlags(m.wParam);
  int32_t x = LowWord(static_cast<uint64_t>(m.lParam)), y = HighWord(static_cast<uint64_t>(m.lParam));
  if (m.message == kWmMouseMove) {
    handler(shift, x, y, mb_None, ma_Move);
    return true;
  }
  static constexpr int32_t kButtons[3] = {mb_Left, mb_Right, mb_Middle};
  UINT offset = m.message - kWmLButtonDown;
  // The button messages come in threes (down, up, double click) for left, right and middle.
  // Message 0x205 has offset 4, which gives button 4 / 3 = 1, the right one, and action 4 % 3 + 1
  // = 2. This needs the action constants to be numbered from 1 in that order.
  int32_t button = kButtons[offset / 3];
  int32_t action = static_cast<int32_t>(offset % 3) + 1;
  // Windows sends the double click in place of the second press, so the press is delivered first
  // to keep downs and ups paired.
  if (action == ma_DoubleClick) handler(shift, x, y, button, ma_Down);
  handler(shift, x, y, button, action);
  return true;
}

bool TranslateWheelMessage(HWND window, const MSG& m, const TFormWheelHandler& handler) {
  if (m.message != kWmMouseWheel && (Unit().wheelRollMessage == 0 || m.message != Unit().wheelRollMessage))
    return false;
  POINT p{LowWord(static_cast<uint64_t>(m.lParam)), HighWord(static_cast<uint64_t>(m.lParam))};
  // Wheel messages carry screen coordinates, unlike the other mouse messages; without a window
  // they stay that way.
  if (window) ScreenToClient(window, &p);
  int32_t delta = HighWord(static_cast<uint64_t>(m.wParam));
  int32_t& acc = Unit().wheel;
  // Fine wheels send deltas below 120, so they are summed across messages. Two deltas of 80 make
  // 160: one step is reported and 40 remains. A sum of -250 gives -2 steps and leaves -10. The
  // message counts as handled even when no full step is reached.
  acc += delta;
  if (std::abs(acc) >= kWheelDelta) {
    int32_t steps = acc / kWheelDelta;
    // The remainder is stored before the handler runs, so a wheel message handled inside it starts
    // from the right sum.
    acc -= steps * kWheelDelta;
    // The low word alone holds the key and button flags; the high word is the delta.
    handler(ShiftStateFromMouseFlags(static_cast<WPARAM>(static_cast<uint16_t>(m.wParam & 0xFFFF))), p.x, p.y,
            steps);
  }
  return true;
}

char16_t AltCodeCharacter(uint32_t code, bool ansi) {
  // Zero means no character, for codes outside 1 to 255 and also for a failed conversion.
  if (code == 0 || code > kMaxAltCode) return 0;
  // Control codes give their glyph whichever page is asked for: code 3 is the heart, U+2665.
  if (code < 32) return kControlGlyphs[code];
  if (code == 32) return u' ';
  // Above the control codes the glyph flag changes nothing, so a plain
  // conversion gives the same characters.
  char byte = static_cast<char>(code);
  char16_t wide[2] = {};
  // The page decides the result above 127: code 130 is U+00E9 in page 437 but usually something
  // else in an ANSI page.
  UINT page = ansi ? KeyboardCodePage() : kOemCodePage;
  if (MultiByteToWideChar(page, 0, &byte, 1, reinterpret_cast<LPWSTR>(wide), 2) != 1) return 0;
  return static_cast<char16_t>(wide[0]);
}

bool TranslateKeyMessage(const MSG& m, const TFormKeyHandler& handler, TAltNumpadState& state, bool unicodeWindow) {
  auto deliver = [&](uint16_t value, int32_t kind) {
    TShiftState shift = ShiftStateFromKeyData(m.lParam);
    // A handler returning 0 has swallowed the key. The outcome is kept in the state, because the
    // character belonging to a key press arrives as a later message.
    uint16_t back = handler(shift, value, kind);
    state.LastKind = kind;
    state.LastSwallowed = back == 0;
    return shift;
  };
  switch (m.message) {
    case kWmKeyDown:
    case kWmSysKeyDown: {
      uint16_t key = static_cast<uint16_t>(m.wParam & 0xFFFF);
      TShiftState shift = deliver(key, kk_Down);
      // Alt entry follows presses made with Alt as the sole modifier; a swallowed press or another
      // combination leaves the entry as it was.
      if (state.LastSwallowed || KeyModifiers(shift) != ssAlt) return true;
      int digit = -1;
      if (key >= VK_NUMPAD0 && key <= VK_NUMPAD0 + 9) {
        digit = key - VK_NUMPAD0;
      } else if (!(GetKeyState(VK_NUMLOCK) & 1)) {
        // With Num Lock off the numeric pad sends navigation keys, so these are mapped back to
        // their digits, for example Home to 7.
        static constexpr struct {
          int vk, digit;
        } kNumLockOff[] = {{VK_INSERT, 0}, {VK_END, 1},   {VK_DOWN, 2}, {VK_NEXT, 3}, {VK_LEFT, 4},
                           {VK_CLEAR, 5},  {VK_RIGHT, 6}, {VK_HOME, 7}, {VK_UP, 8},   {VK_PRIOR, 9}};
        for (const auto& e : kNumLockOff)
          if (key == e.vk) digit = e.digit;
      }
      if (key == VK_MENU) {
        // Pressing Alt starts a fresh entry and forgets the digits collected before.
        state.Mode = kAltPressed;
        state.Code = 0;
      } else if (digit >= 0 && state.Mode != kAltIdle) {
        // The first digit fixes the code page for the whole entry. Alt+0233 collects 233 to be
        // read in the ANSI page, while Alt+130 collects 130 to be read in the OEM page.
        if (state.Mode == kAltPressed) state.Mode = digit == 0 ? kAltZeroFirst : kAltOtherFirst;
        // A long run of digits stays a large code instead of wrapping.
        state.Code = state.Code > kMaxAltCode ? state.Code : state.Code * 10 + static_cast<uint32_t>(digit);
      } else {
        // A key that is no digit, or a digit without a preceding Alt press, ends the entry.
        state.Mode = kAltIdle;
      }
      return true;
    }
    case kWmKeyUp:
    case kWmSysKeyUp: deliver(static_cast<uint16_t>(m.wParam & 0xFFFF), kk_Up); return true;
    case kWmChar:
    case kWmSysChar: {
      uint32_t data = static_cast<uint32_t>(m.lParam);
      // Bits 16 to 23 hold the scan code and bit 31 marks a release, so this character comes from
      // letting go of Alt.
      if (((data >> 16) & 0xFF) == kAltScanCode && (data & kTransitionBit)) {
        if (state.Mode == kAltZeroFirst || state.Mode == kAltOtherFirst) {
          char16_t c = AltCodeCharacter(state.Code, state.Mode == kAltZeroFirst);
          // The test drops the 0 that stands for no character; the control code glyphs all lie
          // above it.
          if (c >= 0x20) deliver(c, kk_Char);
        }
        state.Mode = kAltIdle;
        // The character that came with the message is not delivered in this case, whether or not
        // the digits gave one.
        return true;
      }
      uint64_t w = static_cast<uint64_t>(m.wParam);
      // In a Unicode window a low word of 0xFF with a non-zero high word means that the high word
      // is the character: 0x044F00FF delivers 0x044F.
      bool highWordChar = unicodeWindow && (w & 0xFFFF) == 0xFF && ((w >> 16) & 0xFFFF) != 0;
      // When the handler swallowed the key press, the character that follows it is dropped too.
      // High-word characters are exempt from this.
      if (!highWordChar && state.LastKind == kk_Down && state.LastSwallowed) return true;
      uint16_t c;
      if (highWordChar) {
        c = static_cast<uint16_t>((w >> 16) & 0xFFFF);
      } else if (unicodeWindow) {
        c = static_cast<uint16_t>(w & 0xFFFF);
      } else {
        char byte = static_cast<char>(w & 0xFF);
        char16_t wide[2] = {};
        // A window that is not Unicode gets a single byte, converted through the keyboard's code
        // page; if that fails, the byte's own value is used.
        c = MultiByteToWideChar(KeyboardCodePage(), 0, &byte, 1, reinterpret_cast<LPWSTR>(wide), 2) == 1
                ? static_cast<uint16_t>(wide[0])
                : static_cast<uint16_t>(byte);
      }
      deliver(c, kk_Char);
      return true;
    }
    default: return false;
  }
}

}  // namespace cv
