/*
 * Checks locks, atomic operations, the last error, GUIDs, modules and handle validation. Second
 * threads are joined before their results are read, so the plain variables they write need no
 * lock.
 */
#include "winport/kernel32/kernel32.h"

#include <gtest/gtest.h>

#include <thread>

#include "winport/kernel32/kernel32_files.h"

namespace {

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The second entry by the owner raises the depth to two, so two leaves are needed before another
  // thread can get in.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  BOOL otherGot = TRUE;
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGot);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGot = TryEnterCriticalSection(&cs);
    // The thread that got the section must leave it itself, and before the section is deleted.
    if (otherGot) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherGot);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnsTheDocumentedValues) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 2), 9);
  // v is 9 + 2 = 11 here; the comparand 3 does not match, so the value is returned and stays.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 3), 11);
  EXPECT_EQ(v, 11);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 11), 11);
  EXPECT_EQ(v, 1);
}

TEST(LastError, IsPerThreadWithSystemTexts) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1 so that ERROR_SUCCESS can only come from the new thread's own last error.
  DWORD other = 1;
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  char16_t buf[256];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_FILE_NOT_FOUND,
                           0, buf, 256, nullptr);
  EXPECT_EQ(std::u16string(buf, n), u"The system cannot find the file specified.\r\n");
  // A text that does not fit gives 0, not a shortened message.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, buf, 5, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Guid, IsRandomVersion4) {
  GUID a, b;
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_FALSE(IsEqualGUID(a, b));
  // The top four bits of Data3 hold the version, and the top two bits of Data4[0] must be 10, the
  // standard variant.
  EXPECT_EQ(a.Data3 >> 12, 4);
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(Modules, BuiltInTableAndTheExecutable) {
  EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
  HMODULE user32 = GetModuleHandleA("USER32.DLL");
  ASSERT_NE(user32, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"user32"), user32);
  // GetProcAddress returns a generic pointer, which has to be cast to the entry's real signature
  // before the call.
  auto proc = reinterpret_cast<BOOL (*)()>(GetProcAddress(user32, "SetProcessDPIAware"));
  ASSERT_NE(proc, nullptr);
  EXPECT_TRUE(proc());
  EXPECT_EQ(GetProcAddress(user32, "NoSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleA("nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Handles, StaleHandlesAreRefused) {
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(uintptr_t(0x12345678))));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DWORD written = 7;
  EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &written, nullptr));
  // The count is cleared even when the handle is refused, so a caller does not see the old 7.
  EXPECT_EQ(written, 0u);
}

}  // namespace
