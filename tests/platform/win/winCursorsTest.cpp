/*
 * Exercises the table that turns cursor kind numbers into system handles, and the layered window
 * update that shares the module. Built-in kinds map to system cursors, while cursors loaded by
 * name or made from bitmaps take numbered slots in one process-wide table, counted from
 * kFirstCustomCursor. Both ways in are reached through the hook getters as well as by direct call.
 * Because the table outlives a single test, the fixture empties it before and after each one.
 */
#include "platform/win/winCursors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "imaging/FastDIB.h"
#include "platform/win/cvCursorHooks.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_testing.h"

namespace cv {
namespace {

// A 2 x 2 cursor file of 32-bit pixels with its hot spot at (1, 0).
void WriteCursorFile(const std::filesystem::path& path) {
  std::vector<uint8_t> file = {0, 0, 2, 0, 1, 0,                                  // directory: a cursor, one image
                               2, 2, 0, 0, 1, 0, 0, 0, 56, 0, 0, 0, 22, 0, 0, 0};  // entry: 2 x 2, hot (1, 0), at 22
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    file.push_back(static_cast<uint8_t>(v));
    file.push_back(static_cast<uint8_t>(v >> 8));
  };
  // The height field is 4 for a picture 2 high, since a cursor's header counts the colour rows and
  // the mask rows together.
  put32(40), put32(2), put32(4), put16(1), put16(32), put32(0), put32(16), put32(0), put32(0), put32(0), put32(0);
  for (int i = 0; i < 4; ++i) put32(0xFF102030);
  // A mask row holds one bit per pixel padded to 32 bits, so 2 pixels still take four bytes.
  for (int i = 0; i < 2; ++i) put32(0);  // the AND mask rows
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                               static_cast<std::streamsize>(file.size()));
}

// Gives each test an empty cursor table and a folder of its own. The process id in the folder name
// keeps parallel test processes apart.
class CursorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("cursors-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Without this, slots left by other code in the process would shift the numbers that the tests
    // compare with kFirstCustomCursor.
    FreeCursors();
  }
  void TearDown() override {
    FreeCursors();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
};

TEST_F(CursorsTest, KindsMapToTheSystemCursorsAndFallBackToTheArrow) {
  struct Case {
    int32_t kind;
    LPCWSTR cursor;  // nil: no cursor
  };
  const Case cases[] = {{-1, nullptr},     {0, IDC_ARROW},   {1, IDC_SIZEWE},    {2, IDC_SIZENS},
                        {3, IDC_IBEAM},    {4, IDC_HAND},    {5, IDC_CROSS},     {6, IDC_SIZENESW},
                        {7, IDC_SIZENWSE}, {8, IDC_SIZEALL}, {9, IDC_WAIT},      {10, IDC_ARROW},
                        {999, IDC_ARROW},  {1000, IDC_ARROW}};
  // Handles can be compared directly because LoadCursorW with a null module returns the same
  // shared handle for a system cursor each time. Kinds 10, 999 and 1000 match no cursor while the
  // table is empty, so they give the arrow.
  for (const auto& c : cases)
    EXPECT_EQ(CursorHandle(c.kind), c.cursor ? LoadCursorW(nullptr, c.cursor) : nullptr) << c.kind;
  EXPECT_TRUE(SetCursorKind(4));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  EXPECT_TRUE(SetCursorKind(-1));
  EXPECT_EQ(GetCursor(), nullptr) << "kind -1 hides the cursor";
  EXPECT_TRUE(SetCursorKind(-1)) << "already current";
}

TEST_F(CursorsTest, NamesLoadOnceAndFailuresAreKept) {
  auto file = folder / "pointer.cur";
  WriteCursorFile(file);
  std::u16string name = (folder / "pointer.cur").u16string();
  int32_t kind = GetLoadCursorHook()(name);
  EXPECT_EQ(kind, kFirstCustomCursor);
  // The hook and the direct call share one table: the second request for the name finds the slot
  // the first one filled.
  EXPECT_EQ(LoadCursorByName(name), kind);
  EXPECT_EQ(GetCustomCursorCount(), 1) << "loaded once";
  EXPECT_NE(CursorHandle(kind), CursorHandle(kCursorArrow));
  EXPECT_EQ(CursorHandle(kind + 1), CursorHandle(kCursorArrow)) << "beyond the table";

  std::u16string missing = (folder / "later.cur").u16string();
  // The file does not exist yet, and the answer 0 is also the arrow's kind, so a caller can use a
  // failed result as it is.
  EXPECT_EQ(LoadCursorByName(missing), 0);
  WriteCursorFile(folder / "later.cur");
  EXPECT_EQ(LoadCursorByName(missing), 0) << "the failure is remembered, not retried";
  EXPECT_EQ(LoadCursorByName(u"@"), 0) << "the at sign alone is a file name";
  EXPECT_EQ(LoadCursorByName(u"@HANDPOINT"), 0) << "the program has no cursor resources here";
  // The failed names took no slot, so only pointer.cur is counted.
  EXPECT_EQ(GetCustomCursorCount(), 1);
}

TEST_F(CursorsTest, CursorsFromBitmapsTakeTheNextSlotsAndAreFreed) {
  TDibBitmap* bitmap = CreateDibBitmap(4, 4, 32);
  int32_t first = GetCreateCursorHook()(bitmap, {1, 2});
  int32_t second = CreateCursorFromBitmap(bitmap, {0, 0});
  bitmap->Free();
  EXPECT_EQ(first, kFirstCustomCursor);
  EXPECT_EQ(second, kFirstCustomCursor + 1);
  EXPECT_EQ(CreateCursorFromBitmap(nullptr, {0, 0}), 0);
  // More than the first capacity of 16 grows the table.
  TDibBitmap* small = CreateDibBitmap(1, 1, 32);
  // With the two cursors above this makes 2 + 20 = 22 entries. The refused null bitmap added none.
  for (int i = 0; i < 20; ++i) CreateCursorFromBitmap(small, {0, 0});
  small->Free();
  EXPECT_EQ(GetCustomCursorCount(), 22);
  FreeCursors();
  EXPECT_EQ(GetCustomCursorCount(), 0);
  // A kind number kept past FreeCursors stays usable and shows the arrow.
  EXPECT_EQ(CursorHandle(first), CursorHandle(kCursorArrow));
}

TEST(LayeredWindows, AlphaScalesWithRoundingAndOpaquePixelsStayOpaque) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"LayeredTest";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, u"LayeredTest", nullptr, WS_POPUP | WS_VISIBLE, 10, 20, 2, 1,
                                nullptr, nullptr, nullptr, nullptr);
  TDibBitmap* bitmap = CreateDibBitmap(2, 1, 32);
  auto* row = reinterpret_cast<uint8_t*>(bitmap->DIB->ImageRow(0));
  // Bytes lie in the order blue, green, red, alpha, so 50, 100, 200, 255 reads as 0xFFC86432. For
  // the second pixel at alpha 255, red becomes (200 x 128 + 127) / 255 = 100, or 0x64.
  const uint8_t pixels[8] = {50, 100, 200, 255, 50, 100, 200, 128};
  std::copy(pixels, pixels + 8, row);
  struct Case {
    uint8_t alpha;
    uint32_t opaque, half;
  };
  // (alpha x 255 + 127) / 255 for alpha, the channels scaled by it likewise.
  const Case cases[] = {{255, 0xFFC86432, 0x80643219}, {128, 0x80643219, 0x4032190d}};
  // Both rounds use the same bitmap, so the values hold only if an update leaves its pixels
  // unscaled. At alpha 128 the half pixel gets alpha (128 x 128 + 127) / 255 = 64 and red (200 x
  // 64 + 127) / 255 = 50.
  for (const auto& c : cases) {
    ASSERT_TRUE(UpdateLayeredWindow(window, bitmap, c.alpha, true));
    SIZE size{};
    auto picture = winport::LayeredPicture(window, &size);
    ASSERT_EQ(picture.size(), 2u);
    EXPECT_EQ(picture[0], c.opaque) << int(c.alpha);
    EXPECT_EQ(picture[1], c.half) << int(c.alpha);
  }
  LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  EXPECT_NE(style & WS_EX_LAYERED, 0);
  EXPECT_NE(style & WS_EX_TRANSPARENT, 0);
  EXPECT_NE(style & WS_EX_TOOLWINDOW, 0) << "the other styles stay";
  EXPECT_EQ(WindowFromPoint({10, 20}), nullptr) << "click-through";
  EXPECT_FALSE(SetDarkTitleBar(window, true));
  bitmap->Free();
  DestroyWindow(window);
  // The class can be unregistered only once its window is gone.
  UnregisterClassW(u"LayeredTest", nullptr);
}

}  // namespace
}  // namespace cv
