// Messages between threads. The suites are named Threads... so that the
// thread-sanitizer run can pick them out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "tests/winport/user32_support.h"
#include "winport/internal/thread_id.h"
#include "winport/internal/window_model.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_errors.h"
#include "winport/user32/user32_messages.h"

namespace {

using user32test::Journal;
using user32test::ScopedClass;
using user32test::WindowThread;

// Waits until a thread's queue holds a message sent to it, without handling
// it, so that a test can act while the sender is known to wait.
void WaitForSentMessage(DWORD threadId) {
  // There is no time limit: the loop ends only when a sent message is seen, so the caller must be
  // sure that one will come.
  for (;;) {
    {
      // The inner block gives up the model's lock before yielding, so that other threads can take
      // it. A thread without a queue yet counts as having no message.
      auto& model = winport::Model();
      std::lock_guard<std::mutex> guard(model.lock);
      auto queue = winport::FindQueueLocked(threadId);
      if (queue && !queue->sent.empty()) return;
    }
    std::this_thread::yield();
  }
}

// Written on the worker's thread and read on the test's, hence atomic.
std::atomic<DWORD> handledOn{0};

LRESULT DoublingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) {
    handledOn = winport::CurrentThreadId();
    return static_cast<LRESULT>(wParam * 2);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Sends from the test thread to a window of a worker and checks both the answer and the thread
// that gave it.
TEST(ThreadsUser32Send, WaitsForTheHandlerOnItsThreadAndReturnsItsResult) {
  ScopedClass cls(u"TestCrossSend", DoublingProc);
  WindowThread worker(cls);
  handledOn = 0;
  // The handler doubles wParam, so 21 comes back as 42.
  EXPECT_EQ(SendMessageW(worker.Window(), WM_USER, 21, 0), 42);
  EXPECT_EQ(handledOn, worker.ThreadId());
  EXPECT_NE(worker.ThreadId(), winport::CurrentThreadId());

  // The text calls send their messages across too.
  EXPECT_TRUE(SetWindowTextW(worker.Window(), u"Across"));
  char16_t buffer[16];
  EXPECT_EQ(GetWindowTextW(worker.Window(), buffer, 16), 6);
  EXPECT_EQ(std::u16string(buffer), u"Across");

  DWORD processId = 0;
  EXPECT_EQ(GetWindowThreadProcessId(worker.Window(), &processId), worker.ThreadId());
  EXPECT_EQ(processId, static_cast<DWORD>(getpid()));
  // A window can be destroyed only by the thread that made it.
  EXPECT_FALSE(DestroyWindow(worker.Window()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The test thread owns pingWindow and the worker owns pongWindow; both are set before the first
// send.
HWND pingWindow = nullptr;
HWND pongWindow = nullptr;
std::mutex turnsLock;
std::vector<DWORD> turns;

// Sends the count down to the other window, so the two threads send to each
// other while both wait.
LRESULT PingPongProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_USER) return DefWindowProcW(window, message, wParam, lParam);
  {
    // The lock must be free again before the nested send below. Held across it, the handler on the
    // other thread would wait for the lock while this one waits for its answer.
    std::lock_guard<std::mutex> guard(turnsLock);
    turns.push_back(winport::CurrentThreadId());
  }
  if (wParam == 0) return 0;
  // Each hop adds 1 on the way back and a count of 0 answers 0, so the result equals the count
  // first sent.
  return SendMessageW(window == pingWindow ? pongWindow : pingWindow, WM_USER, wParam - 1, 0) + 1;
}

// Counts 5 down to 0 make six handler runs, beginning on the worker and alternating. The test
// thread's three runs happen inside its own outer SendMessageW, without a message loop.
TEST(ThreadsUser32Send, NestedSendsAreHandledWhileTheSenderWaits) {
  ScopedClass cls(u"TestPingPong", PingPongProc);
  pingWindow = cls.Create();
  WindowThread worker(cls);
  pongWindow = worker.Window();
  turns.clear();
  EXPECT_EQ(SendMessageW(pongWindow, WM_USER, 5, 0), 5);
  const DWORD self = winport::CurrentThreadId();
  const std::vector<DWORD> expected{worker.ThreadId(), self, worker.ThreadId(), self, worker.ThreadId(), self};
  EXPECT_EQ(turns, expected);
  // Ends the worker, and its window with it, before the class is unregistered at the end of the
  // scope.
  worker.Stop();
  DestroyWindow(pingWindow);
}

// The owner never looks at its queue, so the sender can get free only because the window or the
// thread goes away.
TEST(ThreadsUser32Send, TheSenderIsReleasedWhenTheWindowOrItsThreadGoes) {
  ScopedClass cls(u"TestSendReleased");
  struct Case {
    const char* what;
    bool destroyWindow;
  };
  const Case cases[] = {{"window destroyed", true}, {"thread ended", false}};
  for (const auto& c : cases) {
    Journal journal;
    std::promise<std::pair<HWND, DWORD>> made;
    std::thread owner([&] {
      HWND window = cls.Create(&journal);
      made.set_value({window, winport::CurrentThreadId()});
      // Makes sure the sender is already waiting; otherwise the window could be gone before the
      // send and the plain invalid-handle path would be tested.
      WaitForSentMessage(winport::CurrentThreadId());
      if (c.destroyWindow) DestroyWindow(window);
    });
    auto [window, threadId] = made.get_future().get();
    // Removes the creation messages, so what is left afterwards can be searched for WM_USER.
    journal.Take();
    EXPECT_EQ(SendMessageW(window, WM_USER, 1, 0), 0) << c.what;
    // The thread ID becomes invalid only when the thread has ended, so the checks below need the
    // join first.
    owner.join();
    // The handler never saw the message.
    for (const auto& e : journal.Take()) EXPECT_NE(e.message, WM_USER) << c.what;
    EXPECT_FALSE(IsWindow(window)) << c.what;
    EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0)) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << c.what;
    EXPECT_FALSE(PostThreadMessageW(threadId, WM_USER, 0, 0)) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID) << c.what;
  }
}

// The owner is held at a promise while the calls are made, then looks at its queue once.
TEST(ThreadsUser32Send, NotifyDoesNotWaitForTheHandler) {
  ScopedClass cls(u"TestNotify");
  Journal journal;
  std::promise<HWND> made;
  std::promise<void> go;
  std::thread owner([&] {
    made.set_value(cls.Create(&journal));
    go.get_future().wait();
    MSG msg;
    // Looking for posted messages also runs the handlers of waiting sent ones, so this single call
    // delivers WM_USER.
    PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
  });
  HWND window = made.get_future().get();
  journal.Take();
  // The owner does not look at its queue yet, so a waiting call would hang.
  EXPECT_TRUE(SendNotifyMessageW(window, WM_USER, 3, 0));
  char16_t text[] = u"text";
  // WM_SETTEXT passes a pointer that need not outlive the call, so it cannot be sent without
  // waiting.
  EXPECT_FALSE(SendNotifyMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
  EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
  go.set_value();
  owner.join();
  auto entries = journal.Take();
  ASSERT_FALSE(entries.empty());
  // Only the first entry is checked, because the end of the owner's thread may add messages for
  // its window.
  EXPECT_EQ(entries[0].message, WM_USER);
  EXPECT_EQ(entries[0].wParam, 3u);
}

// The exception belongs to the receiver: the sender just gets 0, and the receiver's loop catches
// it and goes on until WM_QUIT.
TEST(ThreadsUser32Send, AHandlerExceptionReleasesTheSenderAndReachesTheReceiversLoop) {
  auto throwingProc = +[](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_USER) throw std::runtime_error("handler failed");
    return DefWindowProcW(window, message, wParam, lParam);
  };
  ScopedClass cls(u"TestSendThrows", throwingProc);
  std::promise<std::pair<HWND, DWORD>> made;
  int caught = 0;
  std::thread owner([&] {
    made.set_value({cls.Create(), winport::CurrentThreadId()});
    MSG msg;
    for (;;) {
      try {
        // Sent messages are handled inside GetMessageW, so it has to be within the try block as
        // well as DispatchMessageW.
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
        DispatchMessageW(&msg);
      } catch (const std::runtime_error&) {
        ++caught;
      }
    }
  });
  auto [window, threadId] = made.get_future().get();
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 0);
  ASSERT_TRUE(PostThreadMessageW(threadId, WM_QUIT, 0, 0));
  owner.join();
  // The plain int needs no lock, because it is read after the join.
  EXPECT_EQ(caught, 1);
}

// Owned by the test thread, so its handler throws there while that thread waits in a send of its
// own.
HWND throwingWindow = nullptr;
std::atomic<LRESULT> answerSeen{-1};

// WM_USER throws; WM_USER + 1 sends WM_USER to throwingWindow and keeps
// what came back.
LRESULT ThrowOrForwardProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) throw std::runtime_error("handler failed");
  if (message == WM_USER + 1) {
    answerSeen = SendMessageW(throwingWindow, WM_USER, 0, 0);
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Both halves make the waiting sender handle a message that throws. They differ in whether the
// receiver has already begun on the original send.
TEST(ThreadsUser32Send, AFailingHandlerWhileWaitingEndsTheSendSafely) {
  ScopedClass cls(u"TestFailWhileWaiting", ThrowOrForwardProc);
  throwingWindow = cls.Create();

  // The receiver already handles the send: the failed caller waits for it.
  {
    WindowThread worker(cls);
    // Starting from -1 tells an answer of 0 apart from no answer at all.
    answerSeen = -1;
    // The worker's handler sends WM_USER back, the test thread runs it while waiting, and the
    // exception leaves through the outer SendMessageW. The worker's own send is answered with 0.
    EXPECT_THROW(SendMessageW(worker.Window(), WM_USER + 1, 0, 0), std::runtime_error);
    EXPECT_EQ(answerSeen, 0);
  }

  // The receiver has not looked yet: the send is withdrawn, never handled.
  Journal journal;
  ScopedClass quiet(u"TestFailQuiet");
  std::promise<std::pair<HWND, DWORD>> made;
  std::promise<void> go;
  std::thread owner([&] {
    made.set_value({quiet.Create(&journal), winport::CurrentThreadId()});
    go.get_future().wait();
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
  });
  auto [window, threadId] = made.get_future().get();
  journal.Take();
  std::thread other([&, threadId] {
    // The throwing message must arrive after the test thread has queued its send to the owner, or
    // it would not interrupt that wait.
    WaitForSentMessage(threadId);
    EXPECT_EQ(SendMessageW(throwingWindow, WM_USER, 0, 0), 0);
  });
  EXPECT_THROW(SendMessageW(window, WM_USER + 5, 0, 0), std::runtime_error);
  // The owner looks at its queue only after the exception has come out, so a send still queued
  // would now be handled and journalled.
  go.set_value();
  owner.join();
  other.join();
  for (const auto& e : journal.Take()) EXPECT_NE(e.message, WM_USER + 5);
  DestroyWindow(throwingWindow);
}

// Order is promised per sender only, so each message carries its sender in wParam and a running
// number in lParam, and the senders may interleave freely.
TEST(ThreadsUser32Post, EightSendersArriveInOrderPerSender) {
  constexpr int kSenders = 8;
  constexpr int kPerSender = 500;
  ScopedClass cls(u"TestEightSenders");
  HWND window = cls.Create();
  const DWORD self = winport::CurrentThreadId();
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([=] {
      for (int i = 0; i < kPerSender; ++i) {
        // Half of them post to the window, half to the thread.
        BOOL posted = s % 2 ? PostThreadMessageW(self, WM_USER, s, i) : PostMessageW(window, WM_USER, s, i);
        EXPECT_TRUE(posted);
      }
    });
  }
  // One expected number per sender; a lost, repeated or overtaken message breaks the match.
  std::vector<LPARAM> next(kSenders, 0);
  MSG msg;
  for (int received = 0; received < kSenders * kPerSender; ++received) {
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    ASSERT_EQ(msg.message, WM_USER);
    ASSERT_LT(msg.wParam, static_cast<WPARAM>(kSenders));
    // Odd senders post to the thread, which leaves the window handle null.
    EXPECT_EQ(msg.hwnd, msg.wParam % 2 ? nullptr : window);
    EXPECT_EQ(msg.lParam, next[msg.wParam]) << "sender " << msg.wParam;
    next[msg.wParam] = msg.lParam + 1;
  }
  for (auto& t : senders) t.join();
  // After 8 times 500 messages nothing may be left over.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(window);
}

TEST(ThreadsUser32Quit, AQuitMessageFromAWorkerEndsTheLoop) {
  MSG msg;
  // Makes sure this thread has a message queue before the worker posts to it.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const DWORD self = winport::CurrentThreadId();
  std::thread worker([self] {
    // With a null window the message goes to the caller's own queue, the worker's, so the loop
    // below does not count it.
    EXPECT_TRUE(PostMessageW(nullptr, WM_USER, 0, 0));
    EXPECT_TRUE(PostThreadMessageW(self, WM_USER, 1, 0));
    EXPECT_TRUE(PostThreadMessageA(self, WM_QUIT, 0, 0));
  });
  int handled = 0;
  BOOL result;
  while ((result = GetMessageW(&msg, nullptr, 0, 0)) > 0) ++handled;
  worker.join();
  // FALSE is the WM_QUIT result; an error would give -1, which also ends the loop.
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(handled, 1);
}

}  // namespace
