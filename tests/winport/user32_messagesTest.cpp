/*
 * Tests the message queue of a thread: posting, filtered taking, dispatch, quitting, the size
 * limit, direct sends and registered message names. Most tests number their messages through
 * wParam and compare the numbers as they come out, which shows both the order and what a filter
 * left behind. The tests run on one thread and share its queue, so each one has to leave it empty
 * for the next.
 */
#include "winport/user32/user32_messages.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/winport/user32_support.h"
#include "winport/internal/thread_id.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_errors.h"

namespace {

using user32test::Journal;
using user32test::ScopedClass;

// As a window filter, -1 selects only messages posted to the thread, while null selects those of
// its windows too.
const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// Posts a few messages to two windows and the thread, then checks which of
// them each filter takes, and in what order.
class User32Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = cls_.Create();
    b_ = cls_.Create();
    ASSERT_TRUE(a_ && b_);
  }
  // Each wParam is the place in posting order: window a gets 1 and 4, window b 2, and the thread 3
  // and 5. Posting to a null window is the same as posting to the calling thread.
  void PostSample() {
    ASSERT_TRUE(PostMessageW(a_, WM_USER + 1, 1, 0));
    ASSERT_TRUE(PostMessageW(b_, WM_USER + 2, 2, 0));
    ASSERT_TRUE(PostThreadMessageW(winport::CurrentThreadId(), WM_USER + 3, 3, 0));
    ASSERT_TRUE(PostMessageW(a_, WM_USER + 4, 4, 0));
    ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 5, 5, 0));
  }
  void TearDown() override {
    DestroyWindow(a_);
    DestroyWindow(b_);
    // Thread messages belong to no window and outlive both, so they are taken out here.
    Drain(nullptr, 0, 0);
  }

  // Returns the wParam of each message that passes the filter, in the order taken. With first and
  // last both 0 there is no limit on the message number.
  std::vector<WPARAM> Drain(HWND window, UINT first, UINT last) {
    std::vector<WPARAM> taken;
    MSG msg;
    while (PeekMessageW(&msg, window, first, last, PM_REMOVE)) taken.push_back(msg.wParam);
    return taken;
  }

  ScopedClass cls_{u"TestQueue"};
  HWND a_ = nullptr;
  HWND b_ = nullptr;
};

TEST_F(User32Queue, FiltersTakeTheirMessagesInPostedOrder) {
  struct Case {
    const char* what;
    HWND window;
    UINT first;
    UINT last;
    std::vector<WPARAM> taken;
  };
  const Case cases[] = {
      {"window a", a_, 0, 0, {1, 4}},
      {"thread messages only", kThreadOnly, 0, 0, {3, 5}},
      {"message range", nullptr, WM_USER + 2, WM_USER + 4, {2, 3, 4}},
      {"everything", nullptr, 0, 0, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    PostSample();
    EXPECT_EQ(Drain(c.window, c.first, c.last), c.taken) << c.what;
    // Removes what the filter of this row left, or the next row would find it ahead of its own
    // sample.
    Drain(nullptr, 0, 0);
  }
}

TEST_F(User32Queue, GetMessageTakesInOrderAndNoRemoveLeavesTheMessage) {
  PostSample();
  MSG msg;
  // Looking without removing must leave message 1 in place, which the loop below confirms by
  // starting with it.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.hwnd, a_);
  EXPECT_EQ(msg.message, WM_USER + 1);
  for (WPARAM expected : {1, 2, 3, 4, 5}) {
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.wParam, expected);
  }
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(User32Queue, DispatchCallsTheWindowProcedure) {
  Journal journal;
  HWND window = cls_.Create(&journal);
  // Drops the messages of creation, so that the single entry checked below comes from the
  // dispatch.
  journal.Take();
  ASSERT_TRUE(PostMessageW(window, WM_SETFONT, 9, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
  // Not a key message, so there is nothing to translate and the answer is false.
  EXPECT_FALSE(TranslateMessage(&msg));
  DispatchMessageW(&msg);
  auto entries = journal.Take();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, WM_SETFONT);
  EXPECT_EQ(entries[0].wParam, 9u);
  // A thread message has no window to go to.
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER, 0, 0));
  ASSERT_TRUE(PeekMessageW(&msg, kThreadOnly, 0, 0, PM_REMOVE));
  EXPECT_EQ(DispatchMessageW(&msg), 0);
  EXPECT_EQ(DispatchMessageW(nullptr), 0);
  DestroyWindow(window);
}

TEST(User32Quit, ComesAfterThePostedMessagesAndPassesEveryFilter) {
  // The quit request waits until no posted message fits the filter. Although asked for first, it
  // comes after the WM_USER below; the peek finds it at once because its range leaves WM_USER out.
  PostQuitMessage(7);
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER, 1, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 10, WM_USER + 20, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER);
  // False is the answer for WM_QUIT and ends an ordinary message loop. Taking it clears the
  // request, so the next peek finds nothing.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  // WM_QUIT posted as a thread message is taken in posted order.
  ASSERT_TRUE(PostThreadMessageA(winport::CurrentThreadId(), WM_QUIT, 3, 0));
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER, 2, 0));
  // The filter allows only WM_USER, yet the WM_QUIT posted before it passes and is taken first.
  // Message 2 stays for the next call.
  EXPECT_EQ(GetMessageW(&msg, nullptr, WM_USER, WM_USER), FALSE);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.wParam, 2u);
}

TEST(User32Post, FailuresAreReported) {
  ScopedClass cls(u"TestPostFailures");
  HWND window = cls.Create();
  HWND gone = cls.Create();
  // Keeps a handle that was once valid, which must fail just like a made-up one.
  ASSERT_TRUE(DestroyWindow(gone));
  char16_t text[] = u"text";
  struct Case {
    const char* what;
    std::function<BOOL()> post;
    DWORD error;
  };
  const Case cases[] = {
      {"destroyed window", [&] { return PostMessageW(gone, WM_USER, 0, 0); }, ERROR_INVALID_WINDOW_HANDLE},
      {"made-up window", [&] { return PostMessageW(reinterpret_cast<HWND>(0x77), WM_USER, 0, 0); },
       ERROR_INVALID_WINDOW_HANDLE},
      {"text pointer", [&] { return PostMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); },
       ERROR_MESSAGE_SYNC_ONLY},
      {"text buffer to a thread",
       [&] { return PostThreadMessageW(winport::CurrentThreadId(), WM_GETTEXT, 4, reinterpret_cast<LPARAM>(text)); },
       ERROR_MESSAGE_SYNC_ONLY},
      {"thread without queue", [&] { return PostThreadMessageW(0, WM_USER, 0, 0); }, ERROR_INVALID_THREAD_ID},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so an error left by the row before cannot pass for this one.
    SetLastError(0);
    EXPECT_FALSE(c.post()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  MSG msg;
  // Failure is -1 and not 0, since 0 already means WM_QUIT. A loop that only tests for nonzero
  // would go on after an error.
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetMessageW(&msg, gone, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // None of the refused posts may have left anything in the queue.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(window);
}

TEST(User32Post, AFullQueueRefusesUntilAMessageIsTaken) {
  ScopedClass cls(u"TestQuota");
  HWND window = cls.Create();
  // Fills the queue to its limit of 10000, with wParam running from 0 to 9999.
  for (size_t i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageW(window, WM_USER, i, 0)) << i;
  EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  // The limit counts for the whole queue of the thread, so a message without a window is refused
  // as well.
  EXPECT_FALSE(PostThreadMessageW(winport::CurrentThreadId(), WM_USER, 0, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_TRUE(PostMessageW(window, WM_USER, 10000, 0));
  // Destroying the window drops what was queued for it.
  DestroyWindow(window);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(User32Send, SameThreadSendsNestAndReturnTheResult) {
  // Static so that the window procedures, which cannot capture anything, can reach it.
  static HWND inner = nullptr;
  auto outerProc = +[](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_USER) return SendMessageW(inner, WM_USER + 1, wParam, 0) + 1;
    return DefWindowProcW(window, message, wParam, lParam);
  };
  auto innerProc = +[](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 10);
    return DefWindowProcW(window, message, wParam, lParam);
  };
  ScopedClass outerClass(u"TestSendOuter", outerProc);
  ScopedClass innerClass(u"TestSendInner", innerProc);
  HWND outer = outerClass.Create();
  inner = innerClass.Create();
  // The outer window passes 4 to the inner one, which returns 40, and adds 1 to that before it
  // returns.
  EXPECT_EQ(SendMessageW(outer, WM_USER, 4, 0), 41);
  EXPECT_TRUE(SendNotifyMessageW(inner, WM_USER + 1, 1, 0));
  // Nothing was queued: own windows are called at once.
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(outer);
  DestroyWindow(inner);
}

TEST(User32RegisteredMessages, OneNumberPerName) {
  UINT first = RegisterWindowMessageW(u"TaskbarButtonCreated");
  EXPECT_GE(first, 0xC000u);
  EXPECT_LE(first, 0xFFFFu);
  // Names are compared without regard to case.
  EXPECT_EQ(RegisterWindowMessageW(u"taskbarbuttoncreated"), first);
  UINT second = RegisterWindowMessageW(u"MSWHEEL_ROLLMSG");
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_EQ(RegisterWindowMessageW(u"MSWHEEL_ROLLMSG"), second);

  // 256 characters is the shortest length refused; the last check below shows that 255 is still
  // accepted.
  std::u16string tooLong(256, u'x');
  struct Case {
    const char* what;
    LPCWSTR name;
  };
  const Case refused[] = {{"null", nullptr}, {"empty", u""}, {"256 characters", tooLong.c_str()}};
  for (const auto& c : refused) {
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageW(c.name), 0u) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
  EXPECT_NE(RegisterWindowMessageW(std::u16string(255, u'y').c_str()), 0u);
}

}  // namespace
