/*
 * Covers the file dialogs from their option bits to their answers. Options and filters are
 * translated for two system interfaces, the classic one and the shell one, and the classic answer
 * buffer is split back into paths. Whole dialogs are then executed and come back as cancelled,
 * which must leave the dialog's fields and the current folder untouched. The last test drives the
 * picture dialog by sending notifications to a fake dialog window.
 */
#include "platform/win/winDialogs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cxFileUtils.h"
#include "imaging/FastDIB.h"
#include "platform/win/winCommonControls.h"
#include "platform/win/winVistaFileDialogs.h"
#include "platform/win/winXPFileDialogs.h"
#include "tests/core/TestFolder.h"
#include "winport/comdlg32/comdlg32.h"
#include "winport/shell/shell_dialogs.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_placement.h"

namespace cv {
namespace {

using testing::U16;

// Most options keep the same bit in both interfaces, but the shell value is 0 where it has no such
// option. The bit 0x4 means hide read-only in the classic flags and stands for
// fdoExtensionDifferent in the shell flags, so the bits can't be passed through unchanged.
TEST(FileDialogs, OptionBitsMapAsTheTableSays) {
  struct Case {
    TFileDialogOption option;
    DWORD classic;
    DWORD shell;
  } cases[] = {
      {fdoReadOnly, 0x1, 0},
      {fdoOverwritePrompt, 0x2, 0x2},
      {fdoHideReadOnly, 0x4, 0},
      {fdoNoChangeDir, 0x8, 0x8},
      {fdoShowHelp, 0x10, 0},
      {fdoNoValidate, 0x100, 0x100},
      {fdoAllowMultiSelect, 0x200, 0x200},
      {fdoExtensionDifferent, 0x400, 0x4},
      {fdoPathMustExist, 0x800, 0x800},
      {fdoFileMustExist, 0x1000, 0x1000},
      {fdoCreatePrompt, 0x2000, 0x2000},
      {fdoShareAware, 0x4000, 0x4000},
      {fdoNoReadOnlyReturn, 0x8000, 0x8000},
      {fdoNoTestFileCreate, 0x10000, 0x10000},
      {fdoNoNetworkButton, 0x20000, 0},
      {fdoNoLongNames, 0x40000, 0},
      {fdoNoDereferenceLinks, 0x100000, 0x100000},
      {fdoEnableIncludeNotify, 0x400000, 0},
      {fdoEnableSizing, 0x800000, 0},
      {fdoDontAddToRecent, 0x2000000, 0x2000000},
      {fdoForceShowHidden, 0x10000000, 0x10000000},
  };
  DWORD allClassic = 0, allShell = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(ClassicDialogFlags(FileDialogOption(c.option)), c.classic) << c.option;
    EXPECT_EQ(ShellDialogFlags(FileDialogOption(c.option)), c.shell) << c.option;
    allClassic |= c.classic;
    allShell |= c.shell;
  }
  // Setting every option at once also catches one that is missing from the table above, as its
  // flag would appear in the result but not in the sum.
  EXPECT_EQ(ClassicDialogFlags((1u << kFileDialogOptionCount) - 1), allClassic);
  EXPECT_EQ(ShellDialogFlags((1u << kFileDialogOptionCount) - 1), allShell);

  // New returns an object that already carries a reference. Adopt takes that one over, so the
  // dialog is released at the end of the test.
  auto dialog = TRef<TOpenDialog>::Adopt(New<TOpenDialog>(nullptr));
  EXPECT_EQ(dialog->Options, FileDialogOption(fdoHideReadOnly) | FileDialogOption(fdoEnableSizing));
  // Hide read-only and sizing have no shell counterpart.
  EXPECT_EQ(ShellFileDialogOptions(dialog.Get(), FOS_PICKFOLDERS, true), FOS_PICKFOLDERS | FOS_FORCEPREVIEWPANEON);
}

TEST(FileDialogs, FiltersSplitIntoTypes) {
  auto two = SplitFileDialogFilter(u"Pictures|*.jpg;*.png|All files|*.*");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].first, u"All files");
  EXPECT_EQ(two[1].second, u"*.*");
  // An odd number of parts leaves the last name without a pattern. It is kept with an empty one,
  // not dropped.
  auto three = SplitFileDialogFilter(u"Pictures|*.jpg|All files|*.*|Nothing");
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[2].first, u"Nothing");
  EXPECT_EQ(three[2].second, u"");
  EXPECT_TRUE(SplitFileDialogFilter(u"").empty());
  // The length 12 is given because the text holds nulls, at which a constructor from a plain
  // literal would stop. Each bar becomes a null and one more closes the last pattern.
  EXPECT_EQ(ClassicFilterText(u"A|*.a|B|*.b"), std::u16string(u"A\0*.a\0B\0*.b\0", 12));
}

TEST(FileDialogs, ClassicAnswersAndRequests) {
  // With several files allowed, a single choice still arrives as one full path and must not be
  // taken for a folder.
  EXPECT_EQ(ClassicResults(std::u16string(u"C:\\one.txt\0\0", 12), true),
            std::vector<std::u16string>{u"C:\\one.txt"});
  // With more than one part the first is the folder, and each later part is joined to it with a
  // backslash.
  EXPECT_EQ(ClassicResults(std::u16string(u"C:\\dir\0a.txt\0b.txt\0\0", 21), true),
            (std::vector<std::u16string>{u"C:\\dir\\a.txt", u"C:\\dir\\b.txt"}));
  EXPECT_EQ(ClassicResults(std::u16string(u"C:\\x.txt\0", 9), false), std::vector<std::u16string>{u"C:\\x.txt"});

  auto save = TRef<TSaveDialog>::Adopt(New<TSaveDialog>(nullptr));
  save->FileName = u"report.pdf";
  std::u16string filter, file, extension;
  OPENFILENAMEW ofn = ClassicRequest(save.Get(), false, filter, file, extension);
  EXPECT_EQ(ofn.lStructSize, 152u);
  // No default extension was set, so it comes from the file name: report.pdf gives pdf.
  EXPECT_EQ(std::u16string(ofn.lpstrDefExt), u"pdf");
  EXPECT_EQ(ofn.nMaxFile, 262u);
  EXPECT_EQ(std::u16string(ofn.lpstrFile), u"report.pdf");
  // Comparing with the whole mask requires all three of its bits, where a test for non-zero would
  // accept any one.
  EXPECT_EQ(ofn.Flags & 0x88020u, 0x88020u);
  EXPECT_EQ(ofn.Flags & OFN_ENABLETEMPLATE, 0u);
  save->Options |= FileDialogOption(fdoAllowMultiSelect);
  // An extension set on the dialog wins over the one in FileName, which is still report.pdf.
  save->DefaultExtension = u"txt";
  ofn = ClassicRequest(save.Get(), true, filter, file, extension);
  // Several names share one buffer, so allowing multiple selection raises its size from 262 to
  // 65521 characters.
  EXPECT_EQ(ofn.nMaxFile, 65521u);
  EXPECT_EQ(std::u16string(ofn.lpstrDefExt), u"txt");
  EXPECT_TRUE(ofn.Flags & OFN_ENABLETEMPLATE);
  EXPECT_EQ(std::u16string(ofn.lpTemplateName), u"CVDLGTEMPLATE");
}

class DialogRequests : public testing::TestFolder {};

TEST_F(DialogRequests, AreAnsweredAsCancelledAndLeaveEverythingAsItWas) {
  std::u16string before = GetCurrentFolder(false);
  // Kind 0 is a save dialog, 1 a plain open dialog, 2 picks folders and 3 shows a preview. The
  // casts below are valid because kinds 2 and 3 are created as TOpenDialog.
  for (int kind = 0; kind < 4; ++kind) {
    TSaveDialog* dialog = kind == 0 ? New<TSaveDialog>(nullptr) : New<TOpenDialog>(nullptr);
    if (kind == 2) static_cast<TOpenDialog*>(dialog)->PickFolders = true;
    if (kind == 3) static_cast<TOpenDialog*>(dialog)->Preview = true;
    dialog->FileName = u"kept.txt";
    dialog->InitialFolder = U16(dir_.string());
    dialog->Filter = u"Text|*.txt";
    EXPECT_FALSE(dialog->Execute()) << kind;
    // The caller's name must survive a cancel, and no file may be listed as chosen.
    EXPECT_EQ(dialog->FileName, u"kept.txt");
    EXPECT_EQ(dialog->Files->GetCount(), 0);
    EXPECT_EQ(GetCurrentFolder(false), before);
    // Each of the system's own paths gives the same answer.
    EXPECT_FALSE(ExecuteClassicFileDialog(dialog, kind != 0, kind == 3));
    dialog->Free();
  }
  auto folder = TRef<TOpenDialog>::Adopt(New<TOpenDialog>(nullptr));
  folder->InitialFolder = U16(dir_.string());
  EXPECT_FALSE(ExecuteFolderBrowser(folder.Get()));
  EXPECT_EQ(folder->InitialFolder, U16(dir_.string()));
}

// A stand-in for the system's dialog window: it answers CDM_GETFILEPATH
// with the path the test sets.
std::u16string currentPath;

// The sender passes the buffer size in wp, counting the closing null, and it must be at least 1. A
// path of 20 characters asked for with size 8 is cut to 7 plus the null, and 7 is returned.
LRESULT DialogProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == CDM_GETFILEPATH) {
    auto* buffer = reinterpret_cast<char16_t*>(lp);
    size_t n = std::min<size_t>(currentPath.size(), wp - 1);
    currentPath.copy(buffer, n);
    buffer[n] = u'\0';
    return static_cast<LRESULT>(n);
  }
  return DefWindowProcW(w, m, wp, lp);
}

// The header is static so that its address stays valid after the return. Each call overwrites it,
// which is fine here because SendMessageW finishes before the next one.
LPARAM Notify(UINT code) {
  static NMHDR header;
  header = NMHDR{nullptr, 0, code};
  return reinterpret_cast<LPARAM>(&header);
}

TEST_F(DialogRequests, ThePictureDialogPreviewsTheSelection) {
  // The static initialiser registers the class once per process, as a second registration of the
  // same name would fail if the test is repeated.
  static bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DialogProc;
    wc.lpszClassName = u"FakeFileDialog";
    return RegisterClassW(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  HWND dialog = CreateWindowExW(0, u"FakeFileDialog", u"", WS_POPUP, 0, 0, 600, 300, nullptr, nullptr, nullptr, nullptr);
  // For a child window the menu parameter carries the control id, by which GetDlgItem finds the
  // placeholder.
  HWND placeholder = CreateWindowExW(0, u"STATIC", u"", WS_CHILD, 0, 0, 400, 300, dialog,
                                     reinterpret_cast<HMENU>(static_cast<intptr_t>(kPicturePlaceholderId)), nullptr,
                                     nullptr);
  ASSERT_TRUE(dialog && placeholder);
  ASSERT_EQ(GetDlgItem(dialog, kPicturePlaceholderId), placeholder);

  TDibBitmap* bitmap = CreateDibBitmap(7, 5, 24);
  const BITMAPINFOHEADER& info = bitmap->DIB->Info.Header;
  // Bitmap rows are padded to four bytes, so 7 pixels of 3 bytes take 24 and five rows take 120.
  // With the pixels at offset 14 + 40 = 54 the file is 174 bytes long.
  uint32_t bytes = static_cast<uint32_t>(bitmap->DIB->BytesPerLine * bitmap->DIB->AbsHeight);
  uint8_t header[14] = {'B', 'M'};
  uint32_t offset = 14 + sizeof(BITMAPINFOHEADER), size = offset + bytes;
  std::memcpy(header + 2, &size, 4);
  std::memcpy(header + 10, &offset, 4);
  {
    // The inner block closes the stream, so the file is fully written before the dialog opens it.
    std::ofstream out(dir_ / "small.bmp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof(header));
    out.write(reinterpret_cast<const char*>(&info), sizeof(info));
    out.write(reinterpret_cast<const char*>(bitmap->DIB->Bits), bytes);
  }
  // Freed only now, since info and the bits written above belong to the bitmap.
  bitmap->Free();

  auto picture = TRef<TXPOpenPictureDialog>::Adopt(New<TXPOpenPictureDialog>(nullptr));
  picture->Attach(dialog);
  // Attaching alone is not relied on for the preview controls: they are checked after the dialog
  // reports that it is ready.
  SendMessageW(dialog, WM_NOTIFY, 0, Notify(CDN_INITDONE));
  ASSERT_TRUE(picture->Panel && picture->Label && picture->Picture);
  RECT panel = picture->Panel->GetBoundsRect();
  // The panel takes the strip to the right of the placeholder, from its edge at 400 to the
  // dialog's width of 600.
  EXPECT_EQ(panel.left, 400);
  EXPECT_EQ(panel.top, 4);
  EXPECT_EQ(panel.right, 600);
  struct Case {
    std::u16string path;
    std::u16string label;
    bool shown;
  } cases[] = {
      {U16((dir_ / "small.bmp").string()), u"(7x5)", true},
      {U16((dir_ / "missing.bmp").string()), u"", false},
      {U16((dir_ / "small.bmp").string()), u"(7x5)", true},
  };
  // The missing file in the middle must clear both the label and the picture, and going back to
  // the first file must bring them back.
  for (const Case& c : cases) {
    currentPath = c.path;
    SendMessageW(dialog, WM_NOTIFY, 0, Notify(CDN_SELCHANGE));
    EXPECT_EQ(GetWndAPI()->GetWindowText(picture->Label->Handle()), c.label);
    EXPECT_EQ(picture->Picture->Picture() != nullptr, c.shown);
  }
  SendMessageW(dialog, WM_NOTIFY, 0, Notify(CDN_SELCHANGE));
  EXPECT_EQ(picture->LastPath, cases[2].path) << "an unchanged selection is not loaded again";
  DestroyWindow(dialog);
  // Destroying the window makes the picture dialog drop its panel, though the object itself lives
  // on.
  EXPECT_EQ(picture->Panel, nullptr);
}

}  // namespace
}  // namespace cv
