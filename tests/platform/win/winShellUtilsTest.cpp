/*
 * Tests shell item id lists, the folder nodes built from them, and two window controls. The shell
 * tests make real files in a temporary folder, turn their paths into id lists and turn those back
 * into names. The control tests create a shown parent window, put a picture panel or a label in
 * it, and check painted pixels or simulated mouse messages. Pictures are written as BMP files
 * first, because the panel loads from a path; one test compares samples with computed positions,
 * another compares the whole panel with a stored image.
 */
#include "platform/win/winShellUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cvUTF8.h"
#include "imaging/FastDIB.h"
#include "imaging/cvImage.h"
#include "platform/win/winCommonControls.h"
#include "platform/win/winWndAPI.h"
#include "tests/core/TestFolder.h"
#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_sysparams.h"

namespace cv {
namespace {

namespace fs = std::filesystem;
using winCommonControls::TImagePanel;
using winCommonControls::TWinLabel;
using testing::U16;

class ShellFolders : public testing::TestFolder {
 protected:
  std::u16string Path(const std::string& name) { return U16((dir_ / name).string()); }
};

TEST_F(ShellFolders, ItemIdListHelpers) {
  EXPECT_EQ(ItemIdListSize(nullptr), 0u);
  LPITEMIDLIST empty = AllocItemIdList(2);
  // An id list ends with a 16-bit zero size, so two zero bytes are a complete list with no items.
  // Its size is 2 because the terminator counts.
  std::memset(empty, 0, 2);
  EXPECT_EQ(ItemIdListSize(empty), 2u);
  EXPECT_EQ(ItemIdCount(empty), 0);
  EXPECT_FALSE(CutLastItemId(empty));

  std::ofstream(dir_ / "file.txt") << "x";
  LPITEMIDLIST list = nullptr;
  ULONG attributes = 0;
  ASSERT_TRUE(PathToItemId(DesktopShellFolder(), Path("file.txt"), list, attributes));
  int32_t count = ItemIdCount(list);
  EXPECT_GE(count, 3);
  LPITEMIDLIST last = CopyLastItemId(list);
  EXPECT_EQ(ItemIdCount(last), 1);
  // CutLastItemId shortens the list in place, so it works on a copy and the full list stays
  // available for the comparison below.
  LPITEMIDLIST parent = CopyItemIdList(list);
  ASSERT_TRUE(CutLastItemId(parent));
  EXPECT_EQ(ItemIdCount(parent), count - 1);
  LPITEMIDLIST joined = ConcatItemIdLists(parent, last);
  // Equal sizes show that the joined list carries one terminator and not one from each part.
  EXPECT_EQ(ItemIdListSize(joined), ItemIdListSize(list));
  EXPECT_EQ(std::memcmp(joined, list, ItemIdListSize(list)), 0);
  // Cutting the one item of a list leaves the empty list.
  ASSERT_TRUE(CutLastItemId(last));
  EXPECT_EQ(ItemIdListSize(last), 2u);
  // FreeItemIdList takes the pointer by reference and sets it to null, so the loop goes over the
  // addresses of the variables and not over copies.
  for (LPITEMIDLIST* p : {&empty, &list, &last, &parent, &joined}) {
    FreeItemIdList(*p);
    EXPECT_EQ(*p, nullptr);
  }
  // A block the allocator did not hand out is left alone.
  char foreign[4] = {};
  LPITEMIDLIST notOurs = reinterpret_cast<LPITEMIDLIST>(foreign);
  FreeItemIdList(notOurs);
  EXPECT_EQ(notOurs, nullptr);
}

TEST_F(ShellFolders, PathsBecomeItemIdsAndBack) {
  fs::create_directories(dir_ / "Pictures");
  std::ofstream(dir_ / "Pictures" / "Beach.JPG") << "x";
  struct Case {
    std::u16string path;
    bool found;
    std::u16string parsing;
  } cases[] = {
      {Path("Pictures/Beach.JPG"), true, Path("Pictures/Beach.JPG")},
      // A child is found by its name without regard to case when the file
      // system does not parse it.
      {Path("pictures/beach.jpg"), true, Path("Pictures/Beach.JPG")},
      {Path("Pictures/missing.jpg"), false, u""},
      {u"Q:\\Pictures\\Beach.JPG", false, u""},
      {u"\\\\server\\share\\x", false, u""},
      {u"", false, u""},
  };
  for (const Case& c : cases) {
    LPITEMIDLIST list = nullptr;
    // The flags go in as the question and come back as the answer: the folder bit is set here and
    // must be clear for a plain file.
    ULONG attributes = SFGAO_FOLDER;
    EXPECT_EQ(PathToItemId(DesktopShellFolder(), c.path, list, attributes), c.found) << Utf16ToUtf8(c.path);
    if (c.found) {
      EXPECT_EQ(GetShellDisplayName(nullptr, list, SHGDN_FORPARSING), c.parsing);
      EXPECT_EQ(attributes & SFGAO_FOLDER, 0u);
    } else {
      EXPECT_EQ(list, nullptr);
    }
    FreeItemIdList(list);
  }
}

TEST_F(ShellFolders, NodesKnowTheirParentsFoldersAndNames) {
  fs::create_directories(dir_ / "Album");
  std::ofstream(dir_ / "Album" / "one.png") << "x";
  auto file = TRef<TShellFolder>::Adopt(TShellFolder::CreateFromPath(nullptr, Path("Album/one.png")));
  ASSERT_NE(file->ItemId, nullptr);
  EXPECT_EQ(file->ParsingName, u"one.png");
  EXPECT_EQ(file->DisplayName, u"one.png");
  // A file has no folder object of its own. ParentFolder hands out the one held by the parent
  // node.
  EXPECT_EQ(file->Folder, nullptr);
  ASSERT_NE(file->Parent, nullptr);
  EXPECT_EQ(file->Parent->ParsingName, u"Album");
  EXPECT_NE(file->Parent->Folder, nullptr);
  EXPECT_EQ(file->ParentFolder(), file->Parent->Folder);

  // With a parent node given, the path is relative to it, and the new node refers to that same
  // parent object.
  auto below = TRef<TShellFolder>::Adopt(TShellFolder::CreateFromPath(file->Parent, u"one.png"));
  EXPECT_EQ(below->ParsingName, u"one.png");
  EXPECT_EQ(below->Parent, file->Parent);

  // A path that cannot be resolved still yields a node, with null pointers and empty names, so
  // callers have to test ItemId and not the node.
  auto missing = TRef<TShellFolder>::Adopt(TShellFolder::CreateFromPath(nullptr, u"R:\\nothing\\here"));
  EXPECT_EQ(missing->ItemId, nullptr);
  EXPECT_EQ(missing->Folder, nullptr);
  EXPECT_EQ(missing->Parent, nullptr);
  EXPECT_EQ(missing->ParsingName, u"");
  EXPECT_EQ(missing->DisplayName, u"");
  // No item has a context menu here.
  void* menu = reinterpret_cast<void*>(1);
  LPCITEMIDLIST item = file->ItemId;
  // The output pointer starts as 1, so the null afterwards shows that the failing call clears it.
  EXPECT_EQ(file->ParentFolder()->GetUIObjectOf(nullptr, 1, &item, IID_IContextMenu, nullptr, &menu), E_NOTIMPL);
  EXPECT_EQ(menu, nullptr);
}

// Packs client coordinates as mouse messages carry them, x in the low word and y in the high word:
// Point(50, 5) is 5 * 65536 + 50 = 327730.
LPARAM Point(int x, int y) { return static_cast<LPARAM>((y << 16) | (x & 0xFFFF)); }

LRESULT ParentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// The window is shown because the tests read pixels back, and a child of a hidden window does not
// get painted. The caller destroys it.
HWND ShownParent(int width, int height) {
  static bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ParentProc;
    wc.lpszClassName = u"CommonControlsParent";
    return GetWndAPI()->RegisterClass(wc) != 0;
  }();
  EXPECT_TRUE(registered);
  TWndCreateParams params{};
  params.className = u"CommonControlsParent";
  params.style = WS_POPUP;
  params.width = width;
  params.height = height;
  HWND window = GetWndAPI()->CreateWindowEx(params, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

TEST_F(ShellFolders, APicturePanelFitsItsPictureOnTheButtonFace) {
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // The smaller of the two scales wins. For 40 x 40 it is min(100/40, 50/40) = 1.25, giving 50 x
  // 50 with (100 - 50) / 2 = 25 on the left. For 80 x 20 it is also 1.25, giving 100 x 25, and (50
  // - 25) / 2 rounds down to 12 at the top.
  struct Case {
    int32_t pictureWidth, pictureHeight;
    RECT picture;  // where the picture lands in the 100 x 50 panel
  } cases[] = {
      {40, 40, {25, 0, 75, 50}},   // narrower: bands left and right
      {80, 20, {0, 12, 100, 37}},  // wider: bands above and below
  };
  for (const Case& c : cases) {
    HWND parent = ShownParent(100, 50);
    auto panel = TRef<TImagePanel>::Adopt(New<TImagePanel>(parent));
    panel->SetBounds(RECT{0, 0, 100, 50});
    panel->SetVisible(true);
    fs::path file = dir_ / "red.bmp";
    {
      TDibBitmap* bitmap = CreateDibBitmap(c.pictureWidth, c.pictureHeight, 24);
      for (int32_t y = 0; y < c.pictureHeight; ++y)
        for (int32_t x = 0; x < c.pictureWidth; ++x) {
          uint8_t* p = bitmap->DIB->ImageRow(y) + x * 3;
          // The bytes of a 24-bit pixel are blue, green, red, so this is pure red.
          p[0] = 0, p[1] = 0, p[2] = 255;
        }
      const BITMAPINFOHEADER& info = bitmap->DIB->Info.Header;
      uint32_t bytes = static_cast<uint32_t>(bitmap->DIB->BytesPerLine * bitmap->DIB->AbsHeight);
      // The 14-byte file header: "BM", the file size, two reserved words
      // and the offset of the pixels.
      uint8_t header[14] = {'B', 'M'};
      // The pixels start at 14 + 40 = 54. Both pictures have 4800 bytes of pixels (120 * 40 and
      // 240 * 20), so the file size is 4854.
      uint32_t offset = 14 + sizeof(BITMAPINFOHEADER), size = offset + bytes;
      std::memcpy(header + 2, &size, 4);
      std::memcpy(header + 10, &offset, 4);
      // The stream is closed at the end of this block, which puts the whole file on disk before
      // LoadPicture opens it.
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(header), sizeof(header));
      out.write(reinterpret_cast<const char*>(&info), sizeof(info));
      out.write(reinterpret_cast<const char*>(bitmap->DIB->Bits), bytes);
      bitmap->Free();
    }
    ASSERT_TRUE(panel->LoadPicture(U16(file.string())));
    EXPECT_FALSE(panel->LoadPicture(Path("none.bmp")));
    // The good file is loaded again after the failing one, so the pixels below do not depend on
    // what a failed load leaves behind.
    ASSERT_TRUE(panel->LoadPicture(U16(file.string())));
    // Paints at once, without waiting for a message loop; the pixels are read straight after.
    UpdateWindow(panel->Handle());
    ASSERT_NE(panel->FittedBitmap(), nullptr);
    HDC dc = GetDC(panel->Handle());
    for (int y = 0; y < 50; y += 3)
      for (int x = 0; x < 100; x += 3) {
        bool inside = x >= c.picture.left && x < c.picture.right && y >= c.picture.top && y < c.picture.bottom;
        // The outermost rows and columns of the picture are skipped, since scaling may blend
        // colours there. The step of 3 keeps the number of GetPixel calls low.
        bool edge = x == c.picture.left || x == c.picture.right - 1 || y == c.picture.top || y == c.picture.bottom - 1;
        if (edge) continue;
        EXPECT_EQ(GetPixel(dc, x, y), inside ? RGB(255, 0, 0) : face) << x << "," << y;
      }
    ReleaseDC(panel->Handle(), dc);
    GetWndAPI()->DestroyWindow(parent);
  }
}

// A 24-bit BMP file of the picture that pixel(x, y) gives as 0xRRGGBB.
template <class Pixel>
void WriteBmp(const fs::path& file, int32_t w, int32_t h, Pixel pixel) {
  TDibBitmap* bitmap = CreateDibBitmap(w, h, 24);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = pixel(x, y);
      uint8_t* p = bitmap->DIB->ImageRow(y) + x * 3;
      // Turns 0xRRGGBB into the blue, green, red order of the file: 0xD02020 is stored as 20 20
      // D0.
      p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF;
    }
  const BITMAPINFOHEADER& info = bitmap->DIB->Info.Header;
  // BytesPerLine includes the padding of each row to a multiple of 4, which the BMP format
  // requires as well, so the rows can be written in one piece.
  const uint32_t bytes = static_cast<uint32_t>(bitmap->DIB->BytesPerLine * bitmap->DIB->AbsHeight);
  uint8_t header[14] = {'B', 'M'};
  const uint32_t offset = 14 + sizeof(BITMAPINFOHEADER), size = offset + bytes;
  std::memcpy(header + 2, &size, 4);
  std::memcpy(header + 10, &offset, 4);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header), sizeof(header));
  out.write(reinterpret_cast<const char*>(&info), sizeof(info));
  out.write(reinterpret_cast<const char*>(bitmap->DIB->Bits), bytes);
  bitmap->Free();
}

// The panel as painted, against a binary PPM golden in
// tests/platform/win/golden (rewritten when CV_WRITE_GOLDENS=1).
void ExpectPanelGolden(HWND window, int32_t w, int32_t h, const std::string& name) {
  std::string body;
  HDC dc = GetDC(window);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const COLORREF c = GetPixel(dc, x, y);
      // Three bytes per pixel, row by row from the top, as binary PPM wants them; a 90 x 60 panel
      // gives 16200 bytes.
      body += {char(GetRValue(c)), char(GetGValue(c)), char(GetBValue(c))};
    }
  ReleaseDC(window, dc);
  const std::string file = std::string(CV_SOURCE_DIR) + "/tests/platform/win/golden/" + name + ".ppm";
  const std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + body;
  const char* write = std::getenv("CV_WRITE_GOLDENS");
  // In this mode the file is replaced and nothing is compared, so a passing run says nothing about
  // the picture.
  if (write && std::string(write) == "1") {
    std::ofstream(file, std::ios::binary) << ppm;
    return;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no golden " << file;
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message.
  EXPECT_TRUE(stored == ppm) << name << " differs from its golden";
}

TEST_F(ShellFolders, APicturePanelMatchesItsGoldenOnTheButtonFace) {
  struct Case {
    int32_t w, h;
    const char* golden;
  } cases[] = {{60, 20, "image_panel_wide"}, {16, 40, "image_panel_tall"}};
  for (const Case& c : cases) {
    HWND parent = ShownParent(90, 60);
    auto panel = TRef<TImagePanel>::Adopt(New<TImagePanel>(parent));
    panel->SetBounds(RECT{0, 0, 90, 60});
    panel->SetVisible(true);
    // Cells of 4 pixels: red and blue, with a white frame.
    const fs::path file = dir_ / "checker.bmp";
    WriteBmp(file, c.w, c.h, [&](int32_t x, int32_t y) -> uint32_t {
      if (x == 0 || y == 0 || x == c.w - 1 || y == c.h - 1) return 0xFFFFFF;
      // The sum of the cell numbers decides the colour: (5, 1) has 1 + 0 = 1, odd, and is red; (1,
      // 1) has 0 and is blue.
      return ((x / 4 + y / 4) % 2) ? 0xD02020 : 0x2040C0;
    });
    ASSERT_TRUE(panel->LoadPicture(U16(file.string())));
    UpdateWindow(panel->Handle());
    ExpectPanelGolden(panel->Handle(), 90, 60, c.golden);
    // Releases the panel while its parent window still exists.
    panel = TRef<TImagePanel>();
    GetWndAPI()->DestroyWindow(parent);
  }
}

TEST_F(ShellFolders, ALabelReportsAClickThatEndsOnIt) {
  HWND parent = ShownParent(200, 100);
  auto label = TRef<TWinLabel>::Adopt(New<TWinLabel>(parent));
  RECT bounds = label->GetBoundsRect();
  EXPECT_EQ(bounds.right - bounds.left, 31);
  EXPECT_EQ(bounds.bottom - bounds.top, 13);
  EXPECT_TRUE(GetWndAPI()->GetWindowLongPtr(label->Handle(), GWL_EXSTYLE) & WS_EX_TRANSPARENT);
  int clicks = 0;
  // A lambda without captures converts to a plain function pointer, so the counter has to travel
  // through ClickData.
  label->OnClick = [](void* data, TWinLabel*) { ++*static_cast<int*>(data); };
  label->ClickData = &clicks;
  HWND h = label->Handle();
  SendMessageW(h, WM_LBUTTONDOWN, 0, Point(5, 5));
  SendMessageW(h, WM_LBUTTONUP, 0, Point(5, 5));
  EXPECT_EQ(clicks, 1);
  SendMessageW(h, WM_LBUTTONDOWN, 0, Point(5, 5));
  // The label is 31 wide, so x = 50 is outside it. This release also ends the press, which is why
  // the next release inside, with no new press, does not count.
  SendMessageW(h, WM_LBUTTONUP, 0, Point(50, 5));
  EXPECT_EQ(clicks, 1) << "released outside";
  SendMessageW(h, WM_LBUTTONUP, 0, Point(5, 5));
  EXPECT_EQ(clicks, 1) << "no capture";
  // Returning 1 claims that the background is done, so nothing is erased and what the parent
  // painted stays visible behind the text.
  EXPECT_EQ(SendMessageW(h, WM_ERASEBKGND, 0, 0), 1);
  label = TRef<TWinLabel>();
  GetWndAPI()->DestroyWindow(parent);
}

}  // namespace
}  // namespace cv
