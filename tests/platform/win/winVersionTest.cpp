/*
 * Checks that version numbers map to the expected class, that a record built from OSVERSIONINFOA
 * trims its fields, and that the query for the running system fits both. The first two tests feed
 * hand-made values and do not depend on the host. The last one reads the live answer, so it holds
 * only where the system reports 10.0 with build 19045 and no service pack.
 */
#include "platform/win/winVersion.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(WindowsVersion, ClassesOfTheVersionTable) {
  struct Case {
    uint32_t major, minor;
    const char* servicePack;
    int32_t expected;
  } cases[] = {
      {10, 0, "", 13},      {6, 1, "", 11},      {4, 90, "", 5},     {0, 0, "", 0},      {2, 11, "", 0},
      {3, 51, "", 6},       {4, 0, "", 1},       {4, 9, "", 1},      {4, 10, "", 3},     {4, 10, "A", 4},
      {4, 89, " A ", 3},    {4, 89, "A", 4},     {4, 90, "A", 5},    {4, 255, "", 5},    {5, 0, "", 7},
      {5, 1, "", 8},        {5, 2, "", 9},       {5, 9, "", 9},      {6, 0, "", 10},     {6, 2, "", 12},
      {6, 3, "", 13},       {6, 4, "", 13},      {7, 0, "", 13},     {11, 0, "", 13},
  };
  // Around 4.10 the service pack decides, and only on an exact match: 4.89 with "A" gives 4, but
  // with " A " it stays 3.
  for (const Case& c : cases) {
    cv::TWindowsVersion version{cv::kPlatformWindowsNT, c.major, c.minor, 0, c.servicePack};
    EXPECT_EQ(cv::ClassifyWindowsVersion(version), c.expected) << c.major << "." << c.minor << " " << c.servicePack;
  }
}

TEST(WindowsVersion, TheRecordKeepsTheLowWordOfA9xBuildAndAtMost127Characters) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
  info.dwMajorVersion = 4;
  info.dwMinorVersion = 10;
  info.dwBuildNumber = 0x040A08AE;
  // Fills the whole array and leaves no terminator, so the conversion has to stop by itself.
  std::memset(info.szCSDVersion, 'x', sizeof(info.szCSDVersion));
  cv::TWindowsVersion version = cv::WindowsVersionOf(info);
  // The high word 0x040A repeats version 4.10 on this platform and is cut off.
  EXPECT_EQ(version.buildNumber, 0x08AEu);
  EXPECT_EQ(version.servicePack, std::string(127, 'x'));
  info.dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::strcpy(info.szCSDVersion, "A");
  version = cv::WindowsVersionOf(info);
  EXPECT_EQ(version.buildNumber, 0x040A08AEu);
  EXPECT_EQ(version.servicePack, "A");
}

TEST(WindowsVersion, TheRunningSystemIsWindows10) {
  const cv::TWindowsVersion& version = cv::GetWindowsVersion();
  EXPECT_EQ(version.platformId, cv::kPlatformWindowsNT);
  EXPECT_EQ(version.majorVersion, 10u);
  EXPECT_EQ(version.minorVersion, 0u);
  EXPECT_EQ(version.buildNumber, 19045u);
  EXPECT_EQ(version.servicePack, "");
  EXPECT_EQ(cv::GetWindowsVersionKind(), cv::kVersionLater);
  EXPECT_TRUE(cv::IsWindowsNT5OrLater());
}

}  // namespace
