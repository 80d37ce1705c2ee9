/*
 * Moves, reads back and cuts the file pointer of one read/write handle, where each step starts
 * from the position and size left by the step before.
 */
#include "winport/kernel32/kernel32_files.h"

#include <gtest/gtest.h>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"

namespace {

TEST(FilePointer, MovesSizesAndCuts) {
  HANDLE f = CreateFileW(u"pointer.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(f, "0123456789", 10, &written, nullptr));
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(f, &high), 10u);
  EXPECT_EQ(high, 0u);

  struct Case {
    LONG distance;
    DWORD method;
    DWORD expected;
  } cases[] = {{3, FILE_BEGIN, 3}, {2, FILE_CURRENT, 5}, {-1, FILE_END, 9}, {0, FILE_CURRENT, 9}};
  for (const Case& c : cases) {
    // The high half must carry the sign: -1 is low 0xFFFFFFFF with high -1, and a high of 0 would
    // mean 4294967295 instead.
    LONG h = c.distance < 0 ? -1 : 0;
    EXPECT_EQ(SetFilePointer(f, c.distance, &h, c.method), c.expected);
    EXPECT_EQ(h, 0);
  }
  EXPECT_EQ(SetFilePointer(f, 4, nullptr, FILE_BEGIN), 4u);
  // The pointer stands at 4, so the ten bytes are cut to four.
  EXPECT_TRUE(SetEndOfFile(f));
  EXPECT_EQ(GetFileSize(f, nullptr), 4u);

  EXPECT_EQ(SetFilePointer(f, -20, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetFilePointer(f, 0, nullptr, 9), INVALID_SET_FILE_POINTER);
  EXPECT_TRUE(CloseHandle(f));
  EXPECT_EQ(GetFileSize(f, nullptr), INVALID_FILE_SIZE);
  EXPECT_FALSE(SetEndOfFile(f));
}

}  // namespace
