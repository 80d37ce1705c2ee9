// The toolkit's menu services on the window platform's native menus: a
// form's bar items and popups mirror the neutral menu descriptions into
// native menus and report the chosen item back to its description; with a
// dark style the bar is drawn in the style's colours. The factories are
// installed at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/cvColorUtils.h"
#include "platform/win/winMenu2.h"
#include "ui/toolkit/cvMenuServices.h"

namespace cv {

class TControlStyles;
class TWinMenuServices;

// The colours and font of an owner-drawn bar.
class TMenuTheme : public TRefObject {
 public:
  explicit TMenuTheme(TControlStyles* styles);

  TFontParams Font;
  TFColor BarColor;
  TFColor HighlightTextColor;
  TFColor HighlightColor;
  TFColor DisabledTextColor;
};

class TWinMainMenuItem : public TMainMenuItem {
 public:
  TWinMainMenuItem(TWinMenuServices* services, const std::u16string& caption);

  void Changed() override;
  void MenuChanged() override;

  TWinMenuServices* OwnerServices;
  // On the services' bar; owned.
  TCvMenuItem* BarItem;
  uint8_t RebuildPending;

 protected:
  void Dispose() override;

 private:
  static void BarItemClicked(void* data, TCvMenuItem* item);
  static void SubmenuOpens(void* data, TCvMenu* menu);
};

class TWinMenuServices : public TMenuServices {
 public:
  // Takes over the theme (may be nil).
  TWinMenuServices(HWND window, TMenuTheme* theme);

  // The new item is on the bar and held by the services.
  TMainMenuItem* CreateMainMenuItem(const std::u16string& caption, TRefObject* data) override;
  void Popup(int32_t x, int32_t y, TMenuDesc* menu) override;
  void UpdateMenuBar(int32_t start) override;

  // The native menu becomes the mirror of desc: its items are reused,
  // added or released to match, submenus filled the same way.
  void BuildMenu(TCvMenu* menu, TMenuDesc* desc);

  HWND Window;
  TMenuTheme* Theme;
  TCvMenu* Bar;
  TCvMenu* LastPopup;

 protected:
  void Dispose() override;

 private:
  static void ItemClicked(void* data, TCvMenuItem* item);
  static void MeasureBarItem(void* data, TCvMenuItem* item, UINT& width, UINT& height);
  static void DrawBarItem(void* data, TCvMenuItem* item, HDC dc, const RECT& rect, bool selected);
};

// The installed factories.
TMenuServices* NewWinMenuServices(HWND window, TControlStyles* styles);
// Nil when the shell gives the file no context menu (always, here).
TMenuDesc* NewExplorerMenuDesc(const std::u16string& path);

}  // namespace cv
