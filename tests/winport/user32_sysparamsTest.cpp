/*
 * Checks two small parts of the system layer that need no window. The metrics tests switch the
 * ANSI code page through the environment and read the text-support flags back. The hook tests
 * install and remove event hooks and check the error code of each refused request.
 */
#include "winport/user32/user32_sysparams.h"

#include <gtest/gtest.h>

#include "tests/winport/env_guard.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_winevents.h"

namespace {

// Code pages 932, 949 and 950 are double-byte, 1255 and 1256 are Hebrew and Arabic; the others,
// UTF-8 among them, set neither flag.
TEST(SystemMetrics, TextSupportFollowsTheAnsiCodePage) {
  struct Case {
    const char* codePage;
    int dbcs;
    int middleEast;
  } cases[] = {
      {nullptr, 0, 0}, {"1252", 0, 0}, {"1251", 0, 0}, {"932", 1, 0}, {"949", 1, 0},
      {"950", 1, 0},   {"1255", 0, 1}, {"1256", 0, 1}, {"65001", 0, 0},
  };
  for (const Case& c : cases) {
    testenv::EnvGuard env;
    env.Set("CV_ANSI_CODEPAGE", c.codePage);
    // The setting changes between cases within one process, so a value cached at the first call
    // would fail here.
    EXPECT_EQ(GetSystemMetrics(SM_DBCSENABLED), c.dbcs) << (c.codePage ? c.codePage : "default");
    EXPECT_EQ(GetSystemMetrics(SM_MIDEASTENABLED), c.middleEast) << (c.codePage ? c.codePage : "default");
  }
  EXPECT_EQ(GetSystemMetrics(-1), 0);
}

void Ignore(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {}

TEST(WinEventHooks, InstallAndRemove) {
  HWINEVENTHOOK first = SetWinEventHook(EVENT_SYSTEM_DESKTOPSWITCH, EVENT_SYSTEM_DESKTOPSWITCH, nullptr, &Ignore, 0,
                                        0, WINEVENT_OUTOFCONTEXT);
  HWINEVENTHOOK second = SetWinEventHook(EVENT_SYSTEM_DESKTOPSWITCH, EVENT_SYSTEM_DESKTOPSWITCH, nullptr, &Ignore,
                                         0, 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Identical requests still give separate hooks, so removing the first must leave the second
  // installed.
  EXPECT_NE(first, second);
  EXPECT_TRUE(UnhookWinEvent(first));
  EXPECT_FALSE(UnhookWinEvent(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HOOK_HANDLE);
  EXPECT_TRUE(UnhookWinEvent(second));
  EXPECT_FALSE(UnhookWinEvent(nullptr));
}

// Each case breaks one rule: a range that runs backwards (0x20 to 0x10), a missing callback, an
// in-context hook without a module, and an unaccepted flag value.
TEST(WinEventHooks, BadRequestsFail) {
  struct Case {
    DWORD first, last;
    WINEVENTPROC callback;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {0x20, 0x10, &Ignore, WINEVENT_OUTOFCONTEXT, ERROR_INVALID_HOOK_FILTER},
      {0x20, 0x20, nullptr, WINEVENT_OUTOFCONTEXT, ERROR_INVALID_PARAMETER},
      {0x20, 0x20, &Ignore, WINEVENT_INCONTEXT, ERROR_HOOK_NEEDS_HMOD},
      {0x20, 0x20, &Ignore, 0x80, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetWinEventHook(c.first, c.last, nullptr, c.callback, 0, 0, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

}  // namespace
