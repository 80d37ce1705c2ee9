#include "ui/toolkit/cvStyledControls.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "core/SysLock.h"
#include "core/cvIni.h"
#include "imaging/SysRounding.h"
#include "imaging/cvImage.h"
#include "text/cvTextElement.h"
#include "ui/toolkit/cvFrameCaption.h"
#include "ui/toolkit/cvDrawSurface.h"
#include "ui/toolkit/cvStageGenerators.h"

namespace cv {

namespace {

constexpr std::u16string_view kDefState = u"def";
constexpr std::u16string_view kHotState = u"hot";
constexpr std::u16string_view kDownState = u"down";
constexpr std::u16string_view kPressState = u"press";
constexpr std::u16string_view kFocusedState = u"focused";
constexpr std::u16string_view kDisabledState = u"disabled";
constexpr std::u16string_view kHitTestState = u"hittest";
constexpr std::u16string_view kDefaultSection = u"default";

constexpr float kDefaultMargin = 5;
constexpr int32_t kButtonDefW = 85;
constexpr int32_t kSpeedDefW = 32;
constexpr int32_t kSpeedDefH = 32;
constexpr int32_t kSpeedDropW = 16;
constexpr double kCheckBoxSide = 13;
constexpr double kCheckBoxGap = 6;

// The numbers of a key's value separated by commas; what does not read as
// a number is missing.
std::vector<double> NumbersOf(TIniList* section, std::u16string_view key) {
  std::vector<double> numbers;
  TIniItem* item = section ? section->FindItem(key) : nullptr;
  if (!item) return numbers;
  const std::u16string text = GetValue(item);
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find(u',', i);
    if (end == std::u16string::npos) end = text.size();
    std::string ascii;
    for (size_t k = i; k < end; ++k)
      if (text[k] != u' ' && text[k] < 128) ascii.push_back(static_cast<char>(text[k]));
    double value = 0;
    auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    numbers.push_back(ec == std::errc() && ptr == ascii.data() + ascii.size() && !ascii.empty() ? value : NAN);
    i = end + 1;
  }
  return numbers;
}

double NumberOf(TIniList* section, std::u16string_view key, double fallback) {
  std::vector<double> n = NumbersOf(section, key);
  return !n.empty() && std::isfinite(n[0]) ? n[0] : fallback;
}

// Four margins, each defaulting when missing.
void MarginsOf(TIniList* section, double fallback, double out[4]) {
  std::vector<double> n = NumbersOf(section, u"content_marg");
  for (size_t i = 0; i < 4; ++i) out[i] = i < n.size() && std::isfinite(n[i]) ? n[i] : fallback;
}

bool Contains(const TRect& r, int32_t x, int32_t y) {
  return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

bool IsLeftPress(TMouseEx* mouse) {
  return mouse->Kind == kMouseDown && mouse->Button == kButtonLeft && !mouse->Captured;
}

bool IsLeftRelease(TMouseEx* mouse) { return mouse->Kind == kMouseUp && mouse->Button == kButtonLeft; }

void DropView(TStageView*& view) { cv::Free(std::exchange(view, nullptr)); }

void DrawView(TStageView* view, TDrawSurfaceEx* surface, int32_t x, int32_t y, const TRect& clip) {
  if (view) view->Draw(surface, x, y, clip);
}

void DrawPicture(TImage* image, TDrawSurfaceEx* surface, int32_t x, int32_t y, const TRect& clip) {
  if (image) surface->DrawImageAt(image, clip, x, y);
}

TSize SizeOf(TImage* image) { return image ? image->Params.Size : TSize{0, 0}; }

// The inherited font, in the 3DShadow colour while disabled.
void DisabledAwareFont(TFrameControl* control, TFontParams& font) {
  if (control->Parent)
    control->Parent->GetFont(font);
  else if (TControlStyles* styles = control->GetStyles())
    font = styles->DefFont;
  if (!control->GetEnabled())
    if (TControlStyles* styles = control->GetStyles()) {
      const TFColorA c = Color32ToFColorA(styles->Shadow3D);
      font.Color = {c.B, c.G, c.R};
    }
}

// The box of a check box or radio button, mirrored for right-to-left.
TRect PlaceBox(const TRect& box, bool rightToLeft, int32_t width) {
  if (!rightToLeft) return box;
  return {width - box.Right, box.Top, width - box.Left, box.Bottom};
}

TRect CaptionRectBeside(const TRect& box, int32_t gap, bool rightToLeft, int32_t width, int32_t height,
                        int32_t preferred) {
  if (rightToLeft) {
    const int32_t right = std::max(box.Left - gap, 0);
    return {std::max(right - preferred, 0), 0, right, height};
  }
  const int32_t left = box.Right + gap;
  return {left, 0, std::max(left, std::min(left + preferred, width)), height};
}

struct FactoryInstaller {
  FactoryInstaller() {
    ButtonFactory = NewStyledButton;
    ScrollBarFactory = NewStyledScrollBar;
    CheckBoxFactory = NewStyledCheckBox;
    RadioButtonFactory = NewStyledRadioButton;
    SpeedButtonFactory = NewStyledSpeedButton;
  }
} factoryInstaller;

}  // namespace

// Styles.

TStyleState* TCustomStyle::GetStyleState(std::u16string_view name) { return Section->GetState(name, Scale); }

TStageView* TCustomStyle::GetView(std::u16string_view name, int32_t width, int32_t height) {
  TStyleState* state = GetStyleState(name);
  return state ? state->GetView(width, height) : nullptr;
}

bool TCustomStyle::UpdateView(TStageView*& view, std::u16string_view name, int32_t width, int32_t height) {
  return TStyleState::UpdateView(view, GetStyleState(name), width, height);
}

TStyleItem* StyleSectionOf(TFrameControl* control, std::u16string_view name) {
  if (TControlStyles* styles = control->GetStyles()) return styles->GetSection(name);
  return GetStylesStore(kLightTheme)->GetItem(name);
}

float StyleScaleOf(TFrameControl* control) {
  TControlStyles* styles = control->GetStyles();
  return styles ? static_cast<float>(styles->ScaleX) : 1.0f;
}

// The thumb.

TStyledThumb::TStyledThumb(TDrawFrame* frame, TCustomStyle* style) : TFrameControl(frame), Style(style) {
  ViewOutdated = 1;
}

void TStyledThumb::Dispose() {
  DropView(View);
  DropView(HitView);
  cv::Free(std::exchange(Overlay, nullptr));
  TFrameControl::Dispose();
}

void TStyledThumb::SetOverlay(TImage* image) {
  if (image == Overlay) return;
  if (image) image->AddRef();
  cv::Free(std::exchange(Overlay, image));
  Invalidate();
}

std::u16string_view TStyledThumb::StateName() {
  if (!GetEnabled()) return kDisabledState;
  const bool hot = Flags & kThumbHot, pressed = Flags & kThumbPressed;
  if (hot && pressed) return kDownState;
  if (hot) return kHotState;
  if (pressed) return kPressState;
  return kDefState;
}

void TStyledThumb::UpdateState() {
  TStyleState* state = Style->GetStyleState(StateName());
  if (state == State) return;
  State = state;
  ViewOutdated = 1;
  Invalidate();
}

void TStyledThumb::SetFlags(uint8_t flags) {
  if (flags == Flags) return;
  Flags = flags;
  UpdateState();
}

void TStyledThumb::Resized() {
  Style->UpdateView(HitView, kHitTestState, Width, Height);
  ViewOutdated = 1;
  TFrameControl::Resized();
}

void TStyledThumb::EnabledChanged() {
  TFrameControl::EnabledChanged();
  UpdateState();
}

void TStyledThumb::GetPaintRect(TRect& rect) {
  if (!State) State = Style->GetStyleState(StateName());
  if (ViewOutdated) {
    TStyleState::UpdateView(View, State, Width, Height);
    ViewOutdated = 0;
  }
  if (View) RectUnion(rect, View->Rect);
  if (Overlay) RectUnion(rect, {0, 0, std::min(Width, SizeOf(Overlay).cx), std::min(Height, SizeOf(Overlay).cy)});
}

void TStyledThumb::Paint(TDrawSurfaceEx* surface) {
  TRect unused{};
  GetPaintRect(unused);
  const TRect client{0, 0, Width, Height};
  DrawView(View, surface, 0, 0, client);
  DrawPicture(Overlay, surface, 0, 0, client);
}

bool TStyledThumb::HitTest(int32_t x, int32_t y) {
  if (!HitView && Width > 0 && Height > 0) Style->UpdateView(HitView, kHitTestState, Width, Height);
  return HitView && HitView->HitTest(x, y);
}

void TStyledThumb::MouseEvent(TMouseEx* mouse) {
  TFrameControl::MouseEvent(mouse);
  uint8_t flags = HitTest(mouse->Pos.X, mouse->Pos.Y) ? (Flags | kThumbHot) : (Flags & ~kThumbHot);
  if (IsLeftPress(mouse)) {
    flags |= kThumbPressed;
    const TPoint at = GetPosition();
    DragOffset = {mouse->ScreenPos.X - at.X, mouse->ScreenPos.Y - at.Y};
    SetFlags(flags);
    if (ClickMode == kThumbClickOnPress) Click();
  } else if ((mouse->Kind == kMouseMove || mouse->Kind == kMouseUp) && (Flags & kThumbPressed)) {
    if (!mouse->Captured || !(mouse->Shift & kLeftButtonHeld)) {
      SetFlags(flags & ~kThumbPressed);
      if (ClickMode == kThumbClickOnRelease && (flags & kThumbHot)) Click();
    } else {
      SetFlags(flags);
      if (GetEnabled() && Drag) {
        TPoint to{mouse->ScreenPos.X - DragOffset.X, mouse->ScreenPos.Y - DragOffset.Y};
        Drag(to);
        SetPosition(to);
      }
    }
  } else {
    SetFlags(flags);
  }
  if (GetEnabled()) mouse->Cursor = Cursor;
}

void TStyledThumb::MouseLeave() {
  SetFlags(0);
  TFrameControl::MouseLeave();
}

// The push button.

TButtonStyle::TButtonStyle(TStyleItem* section) : Section(section) {
  DefW = RoundInt(NumberOf(section->Section, u"def_w", kButtonDefW));
  double margins[4];
  MarginsOf(section->Section, kDefaultMargin, margins);
  MarginLeft = static_cast<float>(margins[0]);
  MarginTop = static_cast<float>(margins[1]);
  MarginRight = static_cast<float>(margins[2]);
  MarginBottom = static_cast<float>(margins[3]);
}

TSize TButtonStyle::DefaultSize(TFrameControl* control) {
  TControlStyles* styles = control->GetStyles();
  const double sx = styles ? styles->ScaleX : 1.0, sy = styles ? styles->ScaleY : 1.0;
  if (ContentHeight == 0 && control->Frame) {
    TTextFontMetrics metrics{};
    control->Frame->GetFontMetrics(Section->GetState(kDefState, static_cast<float>(sx))->Font, metrics);
    ContentHeight = metrics.Height / sy;
  }
  return {RoundInt(DefW * sx), RoundInt(sy * ContentHeight) + RoundInt((MarginTop + MarginBottom) * sy)};
}

int32_t TButtonStyle::AddMarginsX(int32_t w, double sx) const {
  return w + RoundInt((MarginLeft + MarginRight) * sx);
}

int32_t TButtonStyle::AddMarginsY(int32_t h, double sy) const {
  return h + RoundInt((MarginTop + MarginBottom) * sy);
}

TRect TButtonStyle::GetContentRect(int32_t width, int32_t height, double sx, double sy) const {
  const int32_t left = RoundInt(MarginLeft * sx), top = RoundInt(MarginTop * sy);
  return {left, top, width - RoundInt((MarginLeft + MarginRight) * sx) + left,
          height - RoundInt((MarginTop + MarginBottom) * sy) + top};
}

TStyledButton::TStyledButton(TDrawFrame* frame) : TFrameButton(frame) {
  TStyleItem* section = StyleSectionOf(this, u"btn");
  TList* cache = section->GetCache();
  int32_t index;
  if (cache->FindByClass<TButtonStyle>(index)) {
    Style = static_cast<TButtonStyle*>(static_cast<TRefObject*>(cache->GetItem(index)));
  } else {
    Style = New<TButtonStyle>(section);
    cache->Add(static_cast<TRefObject*>(Style));
  }
  FocusHelper = FocusHelperHook(this);
  FocusHelper->Subscribe(kCtrlChanged, this);
  ApplyAutoSize();
}

TFrameButton* NewStyledButton(TDrawFrame* frame, const std::u16string& name) {
  auto* button = New<TStyledButton>(frame);
  button->SetName(name);
  return button;
}

void TStyledButton::Dispose() {
  DropView(View);
  DropView(HitView);
  TFrameButton::Dispose();
}

double TStyledButton::Sx() {
  TControlStyles* styles = GetStyles();
  return styles ? styles->ScaleX : 1.0;
}

double TStyledButton::Sy() {
  TControlStyles* styles = GetStyles();
  return styles ? styles->ScaleY : 1.0;
}

void TStyledButton::ApplyAutoSize() { SetSize(Width, Height); }

void TStyledButton::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameButton::ConstrainSize(width, height);
  const TSize d = Style->DefaultSize(this);
  if (WidthRule & kRuleFitCaption) width = Style->AddMarginsX(GetCaption()->GetAutoWidth(), Sx());
  if (WidthRule & kRuleAtLeastDefault) width = std::max(width, d.cx);
  if (WidthRule & kRuleAtMostDefault) width = std::min(width, d.cx);
  if (HeightRule & kRuleFitCaption) {
    const TRect content = Style->GetContentRect(width, height, Sx(), Sy());
    height = Style->AddMarginsY(GetCaption()->GetHeightForWidth(content.Right - content.Left), Sy());
  }
  if (HeightRule & kRuleAtLeastDefault) height = std::max(height, d.cy);
  if (HeightRule & kRuleAtMostDefault) height = std::min(height, d.cy);
}

int32_t TStyledButton::GetAutoWidth() {
  const TSize d = Style->DefaultSize(this);
  int32_t width = Style->AddMarginsX(GetCaption()->GetAutoWidth(), Sx());
  if (WidthRule & kRuleAtLeastDefault) width = std::max(width, d.cx);
  if (WidthRule & kRuleAtMostDefault) width = std::min(width, d.cx);
  return width;
}

int32_t TStyledButton::GetHeightForWidth(int32_t w) {
  const TSize d = Style->DefaultSize(this);
  if ((HeightRule & kRuleAtLeastDefault) && (HeightRule & kRuleAtMostDefault)) return d.cy;
  const TRect content = Style->GetContentRect(w, Height, Sx(), Sy());
  int32_t height = Style->AddMarginsY(GetCaption()->GetHeightForWidth(content.Right - content.Left), Sy());
  if (HeightRule & kRuleAtLeastDefault) height = std::max(height, d.cy);
  if (HeightRule & kRuleAtMostDefault) height = std::min(height, d.cy);
  return height;
}

void TStyledButton::LayoutCaption() {
  if (!Caption) return;
  const TRect content = Style->GetContentRect(Width, Height, Sx(), Sy());
  Caption->SetBoundsRect(content);
  Baseline = Caption->Baseline >= 0 ? Caption->Baseline + content.Top : -1;
}

std::u16string_view TStyledButton::StateName() {
  if (!GetEnabled()) return kDisabledState;
  if (Pressed || KeyPressed || (MousePressed && Hot)) return kDownState;
  if (Hot || MousePressed) return kHotState;
  if ((Focused && FocusHelper->ShowsFocus()) || ShowsDefault()) return kFocusedState;
  return kDefState;
}

void TStyledButton::UpdateState() {
  TStyleState* state = Style->Section->GetState(StateName(), static_cast<float>(Sx()));
  if (state == State && (!View || (View->Width == Width && View->Height == Height))) return;
  State = state;
  DropView(View);
  LayoutCaption();
  Invalidate();
}

void TStyledButton::GetPaintRect(TRect& rect) {
  if (!State) State = Style->Section->GetState(StateName(), static_cast<float>(Sx()));
  if (!View && Width > 0 && Height > 0) View = State->GetView(Width, Height);
  if (View) RectUnion(rect, View->Rect);
}

void TStyledButton::Paint(TDrawSurfaceEx* surface) {
  TRect unused{};
  GetPaintRect(unused);
  DrawView(View, surface, 0, 0, {0, 0, Width, Height});
}

bool TStyledButton::HitTest(int32_t x, int32_t y) { return HitView && HitView->HitTest(x, y); }

void TStyledButton::Resized() {
  TStyleState::UpdateView(HitView, Style->Section->GetState(kHitTestState, static_cast<float>(Sx())), Width, Height);
  LayoutCaption();
  UpdateState();
  TFrameButton::Resized();
}

void TStyledButton::MouseEvent(TMouseEx* mouse) {
  TFrameButton::MouseEvent(mouse);
  if (!GetEnabled()) return;
  if (mouse->Kind == kMouseMove) {
    const bool hot = HitTest(mouse->Pos.X, mouse->Pos.Y);
    if (hot != (Hot != 0)) {
      Hot = hot;
      UpdateState();
    }
  } else if (IsLeftPress(mouse) && Hot) {
    MousePressed = 1;
    if (GetTabStop()) SetFocus();
    UpdateState();
  } else if (IsLeftRelease(mouse) && MousePressed) {
    MousePressed = 0;
    UpdateState();
    if (Hot) Click();
  }
}

void TStyledButton::MouseLeave() {
  if (Hot) {
    Hot = 0;
    UpdateState();
  }
  TFrameButton::MouseLeave();
}

void TStyledButton::KeyEvent(TKeyboardData* key) {
  TFrameButton::KeyEvent(key);
  if (!GetEnabled() || key->Handled || key->Code != kSpaceCode) return;
  if (key->Kind == kKeyDown) {
    key->Handled = 1;
    if (!KeyPressed) {
      KeyPressed = 1;
      UpdateState();
    }
  } else if (key->Kind == kKeyUp && KeyPressed) {
    key->Handled = 1;
    KeyPressed = 0;
    UpdateState();
    Click();
  }
}

void TStyledButton::FocusChanged() {
  if (!Focused) MousePressed = KeyPressed = 0;
  TFrameButton::FocusChanged();
  UpdateState();
}

void TStyledButton::EnabledChanged() {
  TFrameButton::EnabledChanged();
  UpdateState();
  NotifyFontChanged();
}

void TStyledButton::GetFont(TFontParams& font) { DisabledAwareFont(this, font); }

void TStyledButton::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (tag == kCtrlChanged && FocusHelper && owner == FocusHelper->Owner() && owner != Caption) {
    UpdateState();
    return;
  }
  TFrameButton::HandleEvent(owner, tag, data);
}

void TStyledButton::CaptionChanged() {
  ApplyAutoSize();
  LayoutCaption();
  TFrameButton::CaptionChanged();
}

void TStyledButton::DefaultChanged() { UpdateState(); }
void TStyledButton::PressedChanged() { UpdateState(); }

void TStyledButton::SetWidthRule(uint8_t rule) {
  TFrameButton::SetWidthRule(rule);
  ApplyAutoSize();
}

void TStyledButton::SetHeightRule(uint8_t rule) {
  TFrameButton::SetHeightRule(rule);
  ApplyAutoSize();
}

void TStyledButton::DeviceChanged() {
  Style->ContentHeight = 0;
  ApplyAutoSize();
}

// Check boxes and radio buttons.

void TCheckBoxStyle::Load() {
  const int32_t side = RoundInt(kCheckBoxSide * Scale);
  Box = {0, 0, side, side};
  Gap = RoundInt(kCheckBoxGap * Scale);
}

std::u16string_view TCheckBoxStyle::GlyphName(int32_t kind) {
  static constexpr std::u16string_view names[kGlyphKinds] = {u"CheckBox", u"CheckNet", u"Check"};
  return names[kind];
}

std::u16string_view TRadioButtonStyle::GlyphName(int32_t) { return u"CheckOpt"; }

TImage* TCheckBoxStyle::GetGlyph(bool enabled, int32_t kind) {
  TImage*& glyph = Glyphs[enabled ? 1 : 0][kind];
  if (!glyph)
    glyph = Store->GetIcon(GlyphName(kind), Box.Right - Box.Left, Box.Bottom - Box.Top,
                           Store->BlendColor(enabled ? 1.0f : 0.5f), 0);
  return glyph;
}

void TCheckBoxStyle::Dispose() {
  for (auto& row : Glyphs)
    for (TImage*& glyph : row) cv::Free(std::exchange(glyph, nullptr));
  TCustomStyle::Dispose();
}

TStyledCheckBox::TStyledCheckBox(TDrawFrame* frame) : TFrameCheckBox(frame) {
  Style = TCustomStyle::Get<TCheckBoxStyle>(StyleSectionOf(this, u"checkbox"), StyleScaleOf(this));
  FocusHelper = FocusHelperHook(this);
  FocusHelper->Subscribe(kCtrlChanged, this);
  SetSize(Width, Height);
}

TFrameCheckBox* NewStyledCheckBox(TDrawFrame* frame, const std::u16string& name) {
  auto* box = New<TStyledCheckBox>(frame);
  box->SetName(name);
  return box;
}

TFrameCaption* TStyledCheckBox::GetCaption() {
  if (!Caption) {
    Caption = NewFrameCaption(CreateChildFrame(), u"");
    Caption->SetAlignment(kCaptionAlignCenter);
    Caption->TextFilter = CaptionTextFilter;
    Caption->GetEvents()->Subscribe(kCtrlChanged, this);
  }
  return Caption;
}

// The caption is a child: once it leaves (also while this control is freed
// and still losing its focus), nothing may lay it out again.
void TStyledCheckBox::ChildRemoved(TFrameControl* child) {
  if (child == Caption) Caption = nullptr;
  TFrameCheckBox::ChildRemoved(child);
}

TRect TStyledCheckBox::BoxRect() { return PlaceBox(Style->Box, RightToLeft, Width); }

void TStyledCheckBox::LayoutCaption() {
  if (!Caption) return;
  const TRect r = CaptionRectBeside(BoxRect(), Style->Gap, RightToLeft, Width, Height, Caption->GetAutoWidth());
  Caption->SetBoundsRect(r);
  Baseline = Caption->Baseline >= 0 ? Caption->Baseline + r.Top : -1;
}

void TStyledCheckBox::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameCheckBox::ConstrainSize(width, height);
  height = Style->Box.Bottom - Style->Box.Top;
  if (AutoSize) width = Style->Box.Right - Style->Box.Left + Style->Gap + GetCaption()->GetAutoWidth();
}

int32_t TStyledCheckBox::HitValue(int32_t x, int32_t y) {
  const TRect box = BoxRect();
  if (Contains(box, x, y)) return kCheckHitBox;
  if (Caption && Contains(Caption->GetBoundsRect(), x, y)) return kCheckHitCaption;
  if (Caption) {
    const TRect c = Caption->GetBoundsRect();
    const TRect gap{std::min(box.Right, c.Right), 0, std::max(box.Left, c.Left), std::max(box.Bottom, c.Bottom)};
    if (Contains(gap, x, y)) return kCheckHitGap;
  }
  return kCheckHitNone;
}

int32_t TStyledCheckBox::AcceptsMouse(TMouseEx* mouse) {
  if (mouse->Kind == kMouseWheel && !AcceptsWheel) return 0;
  return HitValue(mouse->Pos.X, mouse->Pos.Y);
}

bool TStyledCheckBox::HitTest(int32_t x, int32_t y) { return HitValue(x, y) != kCheckHitNone; }

void TStyledCheckBox::MouseEvent(TMouseEx* mouse) {
  TFrameCheckBox::MouseEvent(mouse);
  if (!GetEnabled()) return;
  if (mouse->Kind == kMouseMove) {
    const bool hot = HitValue(mouse->Pos.X, mouse->Pos.Y) != kCheckHitNone;
    if (hot != (Hot != 0)) {
      Hot = hot;
      Invalidate();
    }
  } else if (IsLeftPress(mouse)) {
    Pressed = 1;
    if (GetTabStop()) SetFocus();
    Invalidate();
  } else if (IsLeftRelease(mouse) && Pressed) {
    Pressed = 0;
    Invalidate();
    if (Hot) Toggle();
  }
}

void TStyledCheckBox::MouseLeave() {
  Hot = 0;
  TFrameCheckBox::MouseLeave();
}

void TStyledCheckBox::GetPaintRect(TRect& rect) { RectUnion(rect, BoxRect()); }

void TStyledCheckBox::Paint(TDrawSurfaceEx* surface) {
  const TRect box = BoxRect();
  const bool enabled = GetEnabled();
  const TRect client{0, 0, Width, Height};
  auto centred = [&](TImage* glyph) {
    const TSize s = SizeOf(glyph);
    DrawPicture(glyph, surface, box.Left + (box.Right - box.Left - s.cx) / 2,
                box.Top + (box.Bottom - box.Top - s.cy) / 2, client);
  };
  centred(Style->GetGlyph(enabled, 0));
  centred(Style->GetGlyph(enabled, State == kCheckThirdState ? 1 : State == kCheckChecked ? 2 : 0));
}

void TStyledCheckBox::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (tag == kCtrlChanged && Caption && owner == Caption) {
    SetSize(Width, Height);
    LayoutCaption();
    return;
  }
  if (tag == kCtrlChanged && FocusHelper && owner == FocusHelper->Owner()) {
    Invalidate();
    return;
  }
  TFrameCheckBox::HandleEvent(owner, tag, data);
}

TStyledRadioButton::TStyledRadioButton(TDrawFrame* frame) : TFrameRadioButton(frame) {
  Style = TCustomStyle::Get<TRadioButtonStyle>(StyleSectionOf(this, u"radiobtn"), StyleScaleOf(this));
  FocusHelper = FocusHelperHook(this);
  FocusHelper->Subscribe(kCtrlChanged, this);
  Ring = New<TStyledThumb>(CreateChildFrame(), Style);
  Ring->ClickMode = kThumbClickOnPress;
  Ring->GetEvents()->Subscribe(kCtrlClick, this);
  SetSize(Width, Height);
  LayoutCaption();
}

TFrameRadioButton* NewStyledRadioButton(TDrawFrame* frame, const std::u16string& name) {
  auto* radio = New<TStyledRadioButton>(frame);
  radio->SetName(name);
  return radio;
}

TFrameCaption* TStyledRadioButton::GetCaption() {
  if (!Caption) {
    Caption = NewFrameCaption(CreateChildFrame(), u"");
    Caption->SetAlignment(kCaptionAlignCenter);
    Caption->TextFilter = CaptionTextFilter;
    Caption->GetEvents()->Subscribe(kCtrlChanged, this);
  }
  return Caption;
}

void TStyledRadioButton::ChildRemoved(TFrameControl* child) {
  if (child == Caption) Caption = nullptr;
  TFrameRadioButton::ChildRemoved(child);
}

TRect TStyledRadioButton::BoxRect() { return PlaceBox(Style->Box, RightToLeft, Width); }

void TStyledRadioButton::LayoutCaption() {
  if (Ring) Ring->SetBoundsRect(BoxRect());
  if (!Caption) return;
  const int32_t width = AutoSize ? Caption->GetAutoWidth() : Caption->Width;
  const TRect r = CaptionRectBeside(BoxRect(), Style->Gap, RightToLeft, Width, Height, width);
  Caption->SetBoundsRect(r);
  Baseline = Caption->Baseline >= 0 ? Caption->Baseline + r.Top : -1;
}

void TStyledRadioButton::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameRadioButton::ConstrainSize(width, height);
  height = Style->Box.Bottom - Style->Box.Top;
  if (AutoSize) width = Style->Box.Right - Style->Box.Left + Style->Gap + GetCaption()->GetAutoWidth();
}

void TStyledRadioButton::UpdateOverlay() {
  if (Ring) Ring->SetOverlay(Checked ? Style->GetGlyph(GetEnabled(), 2) : nullptr);
}

void TStyledRadioButton::StateChanged() {
  UpdateOverlay();
  TFrameRadioButton::StateChanged();
}

void TStyledRadioButton::EnabledChanged() {
  TFrameRadioButton::EnabledChanged();
  UpdateOverlay();
}

bool TStyledRadioButton::HitTest(int32_t x, int32_t y) {
  return Caption && Contains(Caption->GetBoundsRect(), x, y);
}

void TStyledRadioButton::MouseEvent(TMouseEx* mouse) {
  TFrameRadioButton::MouseEvent(mouse);
  if (GetEnabled() && IsLeftPress(mouse)) SelectAndClick();
}

void TStyledRadioButton::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (tag == kCtrlClick && Ring && owner == Ring) {
    if (GetEnabled()) SelectAndClick();
    return;
  }
  if (tag == kCtrlChanged && Caption && owner == Caption) {
    SetSize(Width, Height);
    LayoutCaption();
    return;
  }
  if (tag == kCtrlChanged && FocusHelper && owner == FocusHelper->Owner()) {
    Invalidate();
    return;
  }
  TFrameRadioButton::HandleEvent(owner, tag, data);
}

// The speed button.

void TSpeedButtonStyle::Load() {
  TIniList* section = Section->Section;
  DefW = RoundInt(Scale * NumberOf(section, u"def_w", kSpeedDefW));
  DefH = RoundInt(Scale * NumberOf(section, u"def_h", kSpeedDefH));
  DropW = RoundInt(Scale * NumberOf(section, u"drop_w", kSpeedDropW));
  double margins[4];
  MarginsOf(section, kDefaultMargin, margins);
  MarginLeft = RoundInt(Scale * margins[0]);
  MarginTop = RoundInt(Scale * margins[1]);
  MarginRight = RoundInt(Scale * margins[2]);
  MarginBottom = RoundInt(Scale * margins[3]);
}

TImage* TSpeedButtonStyle::GetDropDownGlyph() {
  if (!DropDownGlyph) DropDownGlyph = Store->GetIcon(u"DropDown", DropW, DefH, Store->BlendColor(1.0f), 0);
  return DropDownGlyph;
}

void TSpeedButtonStyle::Dispose() {
  cv::Free(std::exchange(DropDownGlyph, nullptr));
  TCustomStyle::Dispose();
}

TStyledSpeedButton::TStyledSpeedButton(TDrawFrame* frame) : TFrameSpeedButton(frame) {
  Style = TCustomStyle::Get<TSpeedButtonStyle>(StyleSectionOf(this, u"spdbtn"), StyleScaleOf(this));
  ApplyAutoSize();
}

TFrameSpeedButton* NewStyledSpeedButton(TDrawFrame* frame, const std::u16string& name) {
  auto* button = New<TStyledSpeedButton>(frame);
  button->SetName(name);
  return button;
}

void TStyledSpeedButton::Dispose() {
  DropView(View);
  DropView(HitView);
  TFrameSpeedButton::Dispose();
}

TFrameCaption* TStyledSpeedButton::GetCaption() {
  if (!Caption) {
    Caption = NewFrameCaption(CreateChildFrame(), u"");
    Caption->SetAlignment(kCaptionAlignCenter);
    Caption->GetEvents()->SubscribeMany({kCtrlChanged, kCtrlChildAdded, kCtrlChildRemoved}, this);
  }
  return Caption;
}

void TStyledSpeedButton::ChildRemoved(TFrameControl* child) {
  if (child == Caption) Caption = nullptr;
  TFrameSpeedButton::ChildRemoved(child);
}

void TStyledSpeedButton::ApplyAutoSize() { SetSize(Width, Height); }

TRect TStyledSpeedButton::GetContentRect() {
  return {Style->MarginLeft, Style->MarginTop, Width - Style->MarginRight - (HasDropDown ? Style->DropW : 0),
          Height - Style->MarginBottom};
}

void TStyledSpeedButton::ConstrainSize(int32_t& width, int32_t& height) {
  const int32_t dropW = HasDropDown ? Style->DropW : 0;
  if (!FixedSize) {
    if (AutoWidth) width = GetCaption()->GetAutoWidth() + Style->MarginLeft + Style->MarginRight + dropW;
    if (AutoHeight) height = GetCaption()->GetHeightForWidth(width) + Style->MarginTop + Style->MarginBottom;
    width = std::max(width, Style->DefW + dropW);
    height = std::max(height, Style->DefH);
  }
  TFrameSpeedButton::ConstrainSize(width, height);
}

void TStyledSpeedButton::LayoutCaption() {
  if (!Caption) return;
  const TRect content = GetContentRect();
  Caption->SetBoundsRect(content);
  Baseline = Caption->Baseline >= 0 ? Caption->Baseline + content.Top : -1;
}

std::u16string_view TStyledSpeedButton::StateName() {
  if (!GetEnabled()) return Flat ? std::u16string_view{} : kDisabledState;
  if (Down || (Pressed && Hot)) return kDownState;
  if (Hot || Pressed) return kHotState;
  return Flat ? std::u16string_view{} : kDefState;
}

void TStyledSpeedButton::UpdateState() {
  const std::u16string_view name = StateName();
  TStyleState* state = name.empty() ? nullptr : Style->GetStyleState(name);
  if (HasState && state == State && (!View || (View->Width == Width && View->Height == Height))) return;
  HasState = 1;
  State = state;
  DropView(View);
  Invalidate();
}

int32_t TStyledSpeedButton::HitValue(int32_t x, int32_t y) {
  if (!HitView && Width > 0 && Height > 0) Style->UpdateView(HitView, kHitTestState, Width, Height);
  if (!HitView || !HitView->HitTest(x, y)) return 0;
  return HasDropDown && x >= Width - Style->DropW ? kSpeedHitDropDown : kSpeedHitButton;
}

int32_t TStyledSpeedButton::AcceptsMouse(TMouseEx* mouse) {
  if (mouse->Kind == kMouseWheel && !AcceptsWheel) return 0;
  return HitValue(mouse->Pos.X, mouse->Pos.Y);
}

bool TStyledSpeedButton::HitTest(int32_t x, int32_t y) { return HitValue(x, y) != 0; }

void TStyledSpeedButton::MouseEvent(TMouseEx* mouse) {
  TFrameSpeedButton::MouseEvent(mouse);
  if (!GetEnabled()) return;
  const int32_t part = HitValue(mouse->Pos.X, mouse->Pos.Y);
  if (mouse->Kind == kMouseMove) {
    if ((part != 0) != (Hot != 0)) {
      Hot = part != 0;
      UpdateState();
    }
  } else if (IsLeftPress(mouse) && part == kSpeedHitDropDown) {
    DropDownClick();
  } else if (IsLeftPress(mouse) && Hot) {
    Pressed = 1;
    if (GetTabStop()) SetFocus();
    UpdateState();
  } else if (IsLeftRelease(mouse) && Pressed) {
    Pressed = 0;
    UpdateState();
    if (Hot) ButtonClick();
  }
}

void TStyledSpeedButton::MouseLeave() {
  if (Hot) {
    Hot = 0;
    UpdateState();
  }
  TFrameSpeedButton::MouseLeave();
}

void TStyledSpeedButton::GetPaintRect(TRect& rect) {
  if (!HasState) UpdateState();
  if (!View && State && Width > 0 && Height > 0) View = State->GetView(Width, Height);
  if (View) RectUnion(rect, View->Rect);
  if (HasDropDown) RectUnion(rect, {Width - Style->DropW, 0, Width, Height});
}

void TStyledSpeedButton::Paint(TDrawSurfaceEx* surface) {
  TRect unused{};
  GetPaintRect(unused);
  const TRect client{0, 0, Width, Height};
  DrawView(View, surface, 0, 0, client);
  if (!HasDropDown) return;
  TImage* glyph = Style->GetDropDownGlyph();
  const TSize s = SizeOf(glyph);
  DrawPicture(glyph, surface, (Style->DropW - s.cx) / 2 + Width - Style->DropW, (Height - s.cy) / 2, client);
}

void TStyledSpeedButton::Resized() {
  Style->UpdateView(HitView, kHitTestState, Width, Height);
  LayoutCaption();
  UpdateState();
  TFrameSpeedButton::Resized();
}

void TStyledSpeedButton::EnabledChanged() {
  TFrameSpeedButton::EnabledChanged();
  UpdateState();
  NotifyFontChanged();
}

void TStyledSpeedButton::GetFont(TFontParams& font) { DisabledAwareFont(this, font); }

void TStyledSpeedButton::FixedSizeChanged() { ApplyAutoSize(); }
void TStyledSpeedButton::FlatChanged() { UpdateState(); }

void TStyledSpeedButton::DropDownChanged() {
  ApplyAutoSize();
  LayoutCaption();
  Invalidate();
}

void TStyledSpeedButton::DownChanged() {
  UpdateState();
  TFrameSpeedButton::DownChanged();
}

void TStyledSpeedButton::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (Caption && owner == Caption && (tag == kCtrlChanged || tag == kCtrlChildAdded || tag == kCtrlChildRemoved)) {
    ApplyAutoSize();
    LayoutCaption();
    return;
  }
  TFrameSpeedButton::HandleEvent(owner, tag, data);
}

// The scroll bar.

void TScrollStyle::Load() { Thickness = RoundInt(kScrollBarThickness * Scale); }

TImage* TScrollStyle::GetArrow(int32_t direction, int32_t kind) {
  TImage*& arrow = Arrows[direction][kind];
  if (!arrow) {
    int32_t c = RoundInt(Thickness * 0.5);
    if ((c & 1) != (Thickness & 1)) ++c;
    arrow = Store->GetIcon(u"Arrow", c, c, Store->BlendColor(kind == 1 ? 1.0f : 0.5f), direction * 90 - 180);
  }
  return arrow;
}

void TScrollStyle::Dispose() {
  for (auto& row : Arrows)
    for (TImage*& arrow : row) cv::Free(std::exchange(arrow, nullptr));
  TCustomStyle::Dispose();
}

TStyledScrollBar::TStyledScrollBar(TDrawFrame* frame, uint8_t kind) : TFrameScrollBar(frame, kind) {
  Style = TCustomStyle::Get<TScrollStyle>(StyleSectionOf(this, u"scroll"), StyleScaleOf(this));
  {
    // The thumb leaves the wheel to the bar.
    TNoWheelScope noWheel;
    Thumb = New<TStyledThumb>(CreateChildFrame(), Style);
  }
  Thumb->Drag = [this](TPoint& position) { ThumbDrag(position); };
  PaintedSize = -1;
  SetSize(Width, Height);
  UpdateThumb();
}

TFrameScrollBar* NewStyledScrollBar(TDrawFrame* frame, uint8_t kind, const std::u16string& name) {
  auto* bar = New<TStyledScrollBar>(frame, kind);
  bar->SetName(name);
  return bar;
}

void TStyledScrollBar::Dispose() {
  if (Thumb) Thumb->Drag = nullptr;
  DropView(FirstView);
  DropView(LastView);
  TFrameScrollBar::Dispose();
}

void TStyledScrollBar::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameScrollBar::ConstrainSize(width, height);
  (IsHorizontal() ? height : width) = Style->Thickness;
}

void TStyledScrollBar::UpdateThumb() {
  if (Reentry > 0 || !Thumb) return;
  ++Reentry;
  const int32_t s = Style->Thickness, l = Length();
  ThumbLength = std::max(RoundInt((l - 2 * s) * static_cast<double>(PageSize)), s);
  ThumbStart = s + RoundInt((l - ThumbLength - 2 * s) * static_cast<double>(Position));
  if (IsHorizontal())
    Thumb->SetBoundsRect({ThumbStart, 0, ThumbStart + ThumbLength, s});
  else
    Thumb->SetBoundsRect({0, ThumbStart, s, ThumbStart + ThumbLength});
  --Reentry;
}

void TStyledScrollBar::ParamsChanged() {
  UpdateThumb();
  Invalidate();
}

void TStyledScrollBar::Resized() {
  UpdateThumb();
  TFrameScrollBar::Resized();
}

void TStyledScrollBar::EnabledChanged() {
  TFrameScrollBar::EnabledChanged();
  Invalidate();
}

void TStyledScrollBar::PartSpan(int32_t part, int32_t& from, int32_t& to) {
  const int32_t s = Style->Thickness, l = Length(), half = s / 2;
  switch (part) {
    case kScrollPartFirstArrow:
      from = 0, to = s;
      break;
    case kScrollPartLastArrow:
      from = l - s, to = l;
      break;
    case kScrollPartPageBefore:
      from = s - half, to = ThumbStart + half;
      break;
    case kScrollPartPageAfter:
      from = ThumbStart + ThumbLength - half, to = l - s + half;
      break;
    default:
      from = to = 0;
  }
}

TRect TStyledScrollBar::PartRect(int32_t part) {
  int32_t from, to;
  PartSpan(part, from, to);
  return IsHorizontal() ? TRect{from, 0, to, Height} : TRect{0, from, Width, to};
}

int32_t TStyledScrollBar::PartAt(int32_t x, int32_t y) {
  if (Thumb && Contains(Thumb->GetBoundsRect(), x, y)) return kScrollPartNone;
  for (int32_t part = kScrollPartFirstArrow; part <= kScrollPartPageAfter; ++part)
    if (Contains(PartRect(part), x, y)) return part;
  return kScrollPartNone;
}

bool TStyledScrollBar::HitTest(int32_t x, int32_t y) { return PartAt(x, y) != kScrollPartNone; }

void TStyledScrollBar::SetPressedPart(int32_t part) {
  if (part == PressedPart) return;
  PressedPart = part;
  if (part != kScrollPartNone) StartAnimation();
  Invalidate();
  Step();
}

void TStyledScrollBar::Step() {
  float p = Position;
  switch (PressedPart) {
    case kScrollPartFirstArrow:
      p -= SmallChange;
      break;
    case kScrollPartLastArrow:
      p += SmallChange;
      break;
    case kScrollPartPageBefore:
      p -= LargeChange;
      break;
    case kScrollPartPageAfter:
      p += LargeChange;
      break;
    default:
      return;
  }
  SetParams(p, PageSize, true);
  // A page press stops once the thumb reaches the pointer.
  if (!Contains(PartRect(PressedPart), PressPoint.X, PressPoint.Y) ||
      Contains(Thumb->GetBoundsRect(), PressPoint.X, PressPoint.Y)) {
    PressedPart = kScrollPartNone;
    Invalidate();
  }
}

void TStyledScrollBar::Animate() {
  TFrameScrollBar::Animate();
  if (PressedPart == kScrollPartNone) return;
  const uint32_t now = ReadMsClock();
  if (static_cast<int32_t>(now - NextRepeat) > static_cast<int32_t>(kScrollRepeatIntervalMs)) {
    NextRepeat = now;
    ++RepeatCount;
    Step();
  }
  if (PressedPart != kScrollPartNone) StartAnimation();
}

void TStyledScrollBar::MouseEvent(TMouseEx* mouse) {
  TFrameScrollBar::MouseEvent(mouse);
  const int32_t part = PartAt(mouse->Pos.X, mouse->Pos.Y);
  if (mouse->Kind == kMouseMove) {
    const bool hot = part == kScrollPartFirstArrow || part == kScrollPartLastArrow;
    if (hot != (Hot != 0)) {
      Hot = hot;
      Invalidate();
    }
    if (mouse->Captured && mouse->CapturedButton == kButtonLeft)
      SetPressedPart(part == capturePart_ ? part : kScrollPartNone);
  } else if (IsLeftPress(mouse)) {
    PressPoint = mouse->Pos;
    NextRepeat = ReadMsClock() + kScrollRepeatDelayMs;
    RepeatCount = 0;
    capturePart_ = part;
    SetPressedPart(part);
  } else if (IsLeftRelease(mouse)) {
    SetPressedPart(kScrollPartNone);
  }
}

void TStyledScrollBar::MouseLeave() {
  if (Hot) {
    Hot = 0;
    Invalidate();
  }
  TFrameScrollBar::MouseLeave();
}

void TStyledScrollBar::ThumbDrag(TPoint& position) {
  const int32_t s = Style->Thickness, l = Length();
  int32_t& along = IsHorizontal() ? position.X : position.Y;
  (IsHorizontal() ? position.Y : position.X) = 0;
  along = std::clamp(along, s, std::max(s, l - s - ThumbLength));
  const int32_t span = l - ThumbLength - 2 * s;
  const float p = span > 0 ? static_cast<float>(along - s) / static_cast<float>(span) : 0.0f;
  if (Reentry == 0) {
    ++Reentry;
    SetParams(p, PageSize, true);
    --Reentry;
    ThumbStart = along;
  }
}

void TStyledScrollBar::GetPaintRect(TRect& rect) { RectUnion(rect, {0, 0, Width, Height}); }

void TStyledScrollBar::Paint(TDrawSurfaceEx* surface) {
  const TRect client{0, 0, Width, Height};
  const uint32_t fone = Style->Store->GetSectionState(kDefaultSection, kDefState, Style->Scale)->Fone;
  surface->FillRect(PartRect(kScrollPartPageBefore), fone);
  surface->FillRect(PartRect(kScrollPartPageAfter), fone);
  const int32_t s = Style->Thickness;
  const bool enabled = GetEnabled();
  if (PaintedSize != s || PaintedEnabled != enabled || PaintedHot != Hot || PaintedPart != PressedPart) {
    Style->UpdateView(FirstView, kDisabledState, s, s);
    Style->UpdateView(LastView, kDisabledState, s, s);
    PaintedSize = s;
    PaintedEnabled = enabled;
    PaintedHot = Hot;
    PaintedPart = PressedPart;
  }
  const int32_t kind = !enabled ? 2 : Hot ? 1 : 0;
  const int32_t nudge = RoundInt(Style->Scale);
  for (int32_t part : {kScrollPartFirstArrow, kScrollPartLastArrow}) {
    const TRect r = PartRect(part);
    DrawView(part == kScrollPartFirstArrow ? FirstView : LastView, surface, r.Left, r.Top, client);
    const int32_t direction = IsHorizontal() ? (part == kScrollPartFirstArrow ? 0 : 2)
                                             : (part == kScrollPartFirstArrow ? 1 : 3);
    TImage* arrow = Style->GetArrow(direction, kind);
    const TSize a = SizeOf(arrow);
    int32_t x = r.Left + (r.Right - r.Left - a.cx) / 2, y = r.Top + (r.Bottom - r.Top - a.cy) / 2;
    if (PressedPart == part) ++x, ++y;
    // One scaled pixel towards the direction it points.
    static constexpr int32_t dx[] = {-1, 0, 1, 0}, dy[] = {0, -1, 0, 1};
    x += dx[direction] * nudge;
    y += dy[direction] * nudge;
    DrawPicture(arrow, surface, x, y, client);
  }
}

}  // namespace cv
