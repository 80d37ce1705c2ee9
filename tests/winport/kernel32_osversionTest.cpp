/*
 * Checks that the version query fills a correctly sized record and refuses one of another size.
 */
#include "winport/kernel32/kernel32_osversion.h"

#include <gtest/gtest.h>

#include <cstring>

#include "winport/kernel32/kernel32.h"

namespace {

TEST(OsVersion, ReportsWindows10OfTheNtFamily) {
  OSVERSIONINFOA info;
  // The 0xEE fill makes a field that the call leaves alone show up.
  std::memset(&info, 0xEE, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 19045u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.szCSDVersion[0], 0);
  EXPECT_EQ(info.szCSDVersion[127], 0);
}

TEST(OsVersion, AWrongRecordSizeFailsAndLeavesTheRecord) {
  // The ANSI record is 148 bytes, so 147 is one short; 156 is the size of the extended record.
  for (DWORD size : {0u, 147u, 156u}) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = size;
    info.dwMajorVersion = 77;
    EXPECT_FALSE(GetVersionExA(&info)) << size;
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(info.dwMajorVersion, 77u);
  }
  EXPECT_FALSE(GetVersionExA(nullptr));
}

}  // namespace
