/*
 * Checks the thin wrappers over system services that may be absent: clipboard listening, DWM and
 * task dialogs must fail in a defined way and leave output variables alone, while library loading
 * must find present modules and report missing ones.
 */
#include <gtest/gtest.h>

#include "platform/win/winClipboardListener.h"
#include "platform/win/winDwmAPI.h"
#include "platform/win/winLibraries.h"
#include "platform/win/winTaskDialog.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_modules.h"

namespace {

TEST(ClipboardListener, FalseWhereTheEntryPointsAreMissing) {
  HWND window = reinterpret_cast<HWND>(0x10);
  EXPECT_FALSE(cv::AddClipboardListener(window));
  EXPECT_FALSE(cv::RemoveClipboardListener(window));
  EXPECT_FALSE(cv::RemoveClipboardListener(nullptr));
}

TEST(DwmAPI, NotImplementedWithoutTheLibrary) {
  // No BOOL result would be 7, so finding it afterwards proves that the call wrote nothing.
  BOOL enabled = 7;
  EXPECT_EQ(cv::DwmIsCompositionEnabledDyn(&enabled), E_NOTIMPL);
  EXPECT_EQ(enabled, 7) << "untouched";
  BOOL dark = TRUE;
  EXPECT_EQ(cv::DwmSetWindowAttributeDyn(nullptr, 19, &dark, sizeof(dark)), E_NOTIMPL);
}

TEST(TaskDialog, TheSlotsHoldStubs) {
  int button = 5;
  EXPECT_EQ(cv::TaskDialogIndirectSlot(nullptr, &button, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(cv::TaskDialogSlot(nullptr, nullptr, u"t", u"m", u"c", 0, nullptr, &button), E_NOTIMPL);
  EXPECT_EQ(button, 5);
}

TEST(Libraries, LoadAndFindByName) {
  HMODULE user32 = cv::LoadLibraryByName("user32.dll");
  ASSERT_NE(user32, nullptr);
  EXPECT_EQ(cv::LoadLibraryByNameW(u"user32.dll"), user32);
  EXPECT_NE(cv::GetProcByName(user32, "SetProcessDPIAware"), nullptr);
  EXPECT_EQ(cv::GetProcByName(user32, "NoSuchEntry"), nullptr);
  EXPECT_EQ(cv::GetProcByName(user32, nullptr), nullptr);
  EXPECT_EQ(cv::LoadLibraryByName(nullptr), nullptr) << "a nil name names no library";
  EXPECT_EQ(cv::LoadLibraryByNameW(nullptr), nullptr);
  EXPECT_EQ(cv::LoadLibraryByName("DWMAPI.DLL"), nullptr);
  // The error code belongs to the failed load just before, so no other system call may come
  // between them.
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // Two loads of user32.dll succeeded and each counts as a reference, hence two releases.
  FreeLibrary(user32);
  FreeLibrary(user32);
}

}  // namespace
