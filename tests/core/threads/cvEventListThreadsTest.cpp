/*
 * Drives queued event lists from other threads and checks on which thread handlers run, in which
 * order, and who releases the data. A post hands its data object over to the list, which releases
 * it after delivery or when the list goes; a send leaves it with the caller, who frees it after
 * the join. The test thread plays the owner, so a handler runs only while that thread pumps or
 * dispatches. A sender is therefore joined only after its call has been served, refused or
 * released by the end of the list, since an earlier join would hang.
 */
#include "core/cvEventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "core/SysObj.h"
#include "core/cvThreadEventList.h"
#include "core/cxThreads2.h"
#include "tests/core/PostTestUtils.h"

namespace {

using posttest::TCounted;
using posttest::TQueuedPostList;

constexpr int kSenders = 8;
constexpr int kPostsEach = 200;

// A message from one sender with its sequence number.
class TStamp : public cv::TRefObject {
 public:
  TStamp(int sender, int sequence, std::atomic<int>* disposed)
      : sender(sender), sequence(sequence), disposed_(disposed) {}
  int sender;
  int sequence;

 protected:
  void Dispose() override {
    disposed_->fetch_add(1);
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* disposed_;
};

struct OrderCheck : cv::TRefObject {
  // The sequence number expected next from each sender. A sender not seen before starts at 0
  // through operator[], which is also the first number it posts.
  std::map<int, int> next;
  int outOfOrder = 0;
  int received = 0;
  int offMain = 0;
  void Handle(cv::TRefObject*, uint32_t, cv::TRefObject* data) {
    if (!cv::IsMainThread()) ++offMain;
    auto* stamp = static_cast<TStamp*>(data);
    if (next[stamp->sender] != stamp->sequence) ++outOfOrder;
    // Follows the number just received instead of the one expected. The arrivals 0, 2, 3 count one
    // mismatch, while 0, 2, 1, 3 count three.
    next[stamp->sender] = stamp->sequence + 1;
    ++received;
  }
};

TEST(PostEventListExThreads, PostsFromEightThreadsArriveOnTheOwnerInOrderPerSender) {
  size_t liveBefore = cv::LiveObjectCount();
  auto* list = cv::New<TQueuedPostList>();
  auto* check = cv::New<OrderCheck>();
  uint32_t id = list->AddEvent(cv::TEventMethod::Of<&OrderCheck::Handle>(check));
  std::atomic<int> disposed{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPostsEach; ++i) list->Post(id, cv::New<TStamp>(s, i, &disposed));
    });
  }
  while (check->received < kSenders * kPostsEach) list->WaitAndPump();
  // The loop above ends only after 8 * 200 = 1600 receipts, so every sender has made its last post
  // and the joins wait just for the threads to exit.
  for (auto& t : senders) t.join();
  EXPECT_EQ(check->outOfOrder, 0);
  EXPECT_EQ(check->offMain, 0);
  EXPECT_EQ(disposed.load(), kSenders * kPostsEach) << "each data object released once";
  list->Free();
  check->Free();
  EXPECT_EQ(cv::LiveObjectCount(), liveBefore) << "no object left alive";
}

// Answers a send by writing its result into the data object.
struct Doubler : cv::TRefObject {
  std::atomic<bool> ran{false};
  void Handle(cv::TRefObject*, uint32_t, cv::TRefObject* data) {
    auto* counted = static_cast<TCounted*>(data);
    counted->result = counted->value * 2;
    ran = true;
  }
};

TEST(PostEventListExThreads, ASendWaitsForTheOwnerAndGetsTheHandlersResult) {
  auto* list = cv::New<TQueuedPostList>();
  auto* doubler = cv::New<Doubler>();
  uint32_t id = list->AddEvent(cv::TEventMethod::Of<&Doubler::Handle>(doubler));
  int disposed = 0;
  auto* data = cv::New<TCounted>(&disposed, 21);
  std::atomic<bool> returned{false};
  bool delivered = false;
  std::thread sender([&] {
    delivered = list->Send(id, data);
    returned = true;
  });
  // Gives the sender time to get into Send. A thread that starts late cannot fail the next check,
  // because only a Send that returns early sets the flag.
  cv::SleepMs(30);
  EXPECT_FALSE(returned.load()) << "the sender waits while the owner has not run it";
  list->WaitAndPump();
  sender.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(data->result, 42);
  EXPECT_EQ(disposed, 0) << "the sender keeps its data";
  data->Free();
  list->Free();
  doubler->Free();
}

TEST(PostEventListExThreads, ARefusedSendReturnsFalseWithoutRunningTheHandler) {
  auto* list = cv::New<TQueuedPostList>();
  list->refuse = true;
  auto* doubler = cv::New<Doubler>();
  uint32_t id = list->AddEvent(cv::TEventMethod::Of<&Doubler::Handle>(doubler));
  int disposed = 0;
  auto* data = cv::New<TCounted>(&disposed, 1);
  // Starts as true, so that only the result of Send can turn it false.
  bool delivered = true;
  std::thread sender([&] { delivered = list->Send(id, data); });
  // Joined without any pumping: a Send that waited in spite of the refusal would hang here.
  sender.join();
  EXPECT_FALSE(delivered);
  EXPECT_FALSE(doubler->ran.load());
  EXPECT_FALSE(list->HasQueued());
  data->Free();
  list->Free();
  doubler->Free();
}

TEST(PostEventListExThreads, DisposingTheListReleasesAWaitingSender) {
  auto* list = cv::New<TQueuedPostList>();
  int disposed = 0;
  auto* data = cv::New<TCounted>(&disposed);
  std::atomic<bool> returned{false};
  bool delivered = true;
  std::thread sender([&] {
    delivered = list->Send(1, data);
    returned = true;
  });
  while (list->Signalled().empty()) cv::SleepMs(1);
  // The loop above ended once the send had signalled, so the list goes with both a waiting send
  // and a posted entry in it. Only the posted object belongs to the list, hence one disposal.
  list->Post(1, cv::New<TCounted>(&disposed));
  list->Free();
  sender.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(delivered);
  EXPECT_EQ(disposed, 1) << "the posted entry freed, the sent data kept";
  data->Free();
}

TEST(ThreadEventListThreads, ASendRunsOnTheOwnerAndCloseReleasesAWaitingSender) {
  auto* list = cv::New<cv::TThreadEventList>();
  auto* doubler = cv::New<Doubler>();
  uint32_t id = list->AddEvent(cv::TEventMethod::Of<&Doubler::Handle>(doubler));
  int disposed = 0;
  auto* data = cv::New<TCounted>(&disposed, 4);
  bool delivered = false;
  std::thread sender([&] { delivered = list->Send(id, data); });
  // Dispatches in a loop because the sender may not have queued its event yet in the first rounds.
  while (!doubler->ran.load()) {
    list->DispatchMessages();
    cv::SleepMs(1);
  }
  sender.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(data->result, 8);

  bool second = true;
  std::thread waiting([&] { second = list->Send(id, data); });
  // Nothing dispatches from here on, so the handler cannot serve the second send and only Close
  // can end its wait.
  cv::SleepMs(20);
  list->Close();
  waiting.join();
  EXPECT_FALSE(second) << "released by Close without running";
  EXPECT_EQ(disposed, 0);
  data->Free();
  list->Free();
  doubler->Free();
}

}  // namespace
