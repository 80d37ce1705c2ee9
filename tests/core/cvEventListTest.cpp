/*
 * Checks the event table and the posting queue built on it. TEventList keeps handlers in buckets
 * by event id and calls them oldest first. TPostEventListEx numbers each post, signals the number
 * and runs the entry when that number is processed, whereas Send on the owner thread calls the
 * handler directly. Much of what is checked is ownership: a posted data object belongs to the list
 * from the call on, a sent one stays with the caller.
 */
#include "core/cvEventList.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cxExceptions.h"
#include "tests/core/PostTestUtils.h"

namespace {

using posttest::TCounted;
using posttest::TQueuedPostList;
using posttest::TRecorder;

TEST(EventList, BucketCountIsClampedAndIdsCountFromTheFirst) {
  struct Case {
    int32_t requested;
    int32_t expected;
  } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {251, 251}, {10000, 4096}};
  // Requests are held between 1 and 4096 buckets, and the first id handed out is the start value
  // itself, 7, not the one after it.
  for (const Case& c : cases) {
    auto* list = cv::New<cv::TEventList>(c.requested, 7);
    EXPECT_EQ(list->BucketCount(), c.expected) << c.requested;
    EXPECT_EQ(list->NewEventId(), 7u);
    EXPECT_EQ(list->NewEventId(), 8u);
    list->Free();
  }
}

// Two handlers of one id; the first may unregister the second.
struct Pair : cv::TRefObject {
  // Borrowed, not owned: the test sets it before any event is called and frees the list itself.
  cv::TEventList* list = nullptr;
  std::string order;
  bool removeSecond = false;
  void First(cv::TRefObject*, uint32_t id, cv::TRefObject*) {
    order += "1";
    // Runs while CallEvent is still walking the handlers of this id, so the walk has to cope with
    // losing the entry it would reach next.
    if (removeSecond) list->Unregister(id, cv::TEventMethod::Of<&Pair::Second>(this));
  }
  void Second(cv::TRefObject*, uint32_t, cv::TRefObject*) { order += "2"; }
};

TEST(EventList, HandlersRunOldestFirstAndAnUnregisteredOneIsSkipped) {
  for (bool removeSecond : {false, true}) {
    auto* list = cv::New<cv::TEventList>(16, 1);
    auto* pair = cv::New<Pair>();
    pair->list = list;
    pair->removeSecond = removeSecond;
    list->Register(5, cv::TEventMethod::Of<&Pair::First>(pair));
    list->Register(5, cv::TEventMethod::Of<&Pair::Second>(pair));
    list->Register(21, cv::TEventMethod::Of<&Pair::Second>(pair));  // same bucket, other id
    list->CallEvent(nullptr, 5, nullptr);
    // Id 21 shares bucket 5 of 16 with id 5, since 21 mod 16 is 5. If the call matched buckets
    // rather than ids, another "2" would appear.
    EXPECT_EQ(pair->order, removeSecond ? "1" : "12");
    // The list goes first because it still holds methods bound to pair.
    list->Free();
    pair->Free();
  }
}

TEST(EventList, UnregisterRemovesOneRegistrationAndShrinksTheLastBucket) {
  auto* list = cv::New<cv::TEventList>(16, 1);
  auto* rec = cv::New<TRecorder>();
  list->Register(3, rec->Method());
  list->Register(3, rec->Method());
  list->Register(9, rec->Method());
  // The array reaches just past the highest bucket used, so id 9 makes it 10 long.
  EXPECT_EQ(list->BucketArrayLength(), 10);
  list->Unregister(3, rec->Method());
  list->CallEvent(nullptr, 3, nullptr);
  EXPECT_EQ(rec->calls.size(), 1u) << "one of the two registrations is left";
  list->Unregister(9, rec->Method());
  // Emptying the last bucket takes off that one place only: the length is 9, not 4, although
  // bucket 3 is now the highest in use.
  EXPECT_EQ(list->BucketArrayLength(), 9);
  list->Unregister(9, rec->Method());  // not registered: nothing happens
  list->Free();
  rec->Free();
}

TEST(PostEventListEx, PostNumbersWrapFromMaxIntToZero) {
  auto* list = cv::New<TQueuedPostList>();
  auto* rec = cv::New<TRecorder>();
  uint32_t id = list->AddEvent(rec->Method());
  // Sets the number the next post will take, so the two posts straddle the wrap: 2147483647, then
  // 0 rather than a negative value.
  list->SetPostCounter(cv::TPostEventListEx::kMaxPostNumber);
  EXPECT_TRUE(list->Post(id, nullptr));
  EXPECT_TRUE(list->Post(id, nullptr));
  EXPECT_EQ(list->Signalled(), (std::vector<int32_t>{2147483647, 0}));
  EXPECT_EQ(list->Pump(), 2);
  EXPECT_FALSE(list->ProcessPosted(0)) << "already run";
  list->Free();
  rec->Free();
}

TEST(PostEventListEx, ARefusedPostFreesItsDataAndReportsFailure) {
  auto* list = cv::New<TQueuedPostList>();
  list->refuse = true;
  int disposed = 0;
  // Post takes over the data even when it fails. A caller that freed it again after a false result
  // would free it twice.
  EXPECT_FALSE(list->Post(1, cv::New<TCounted>(&disposed)));
  EXPECT_EQ(disposed, 1);
  EXPECT_FALSE(list->HasQueued());
  list->Free();
}

TEST(PostEventListEx, SendOnTheOwnerThreadRunsAtOnceAndKeepsTheData) {
  auto* list = cv::New<TQueuedPostList>();
  auto* rec = cv::New<TRecorder>();
  uint32_t id = list->AddEvent(rec->Method());
  int disposed = 0;
  auto* data = cv::New<TCounted>(&disposed);
  EXPECT_TRUE(list->Send(id, data));
  ASSERT_EQ(rec->calls.size(), 1u);
  EXPECT_EQ(rec->calls[0].data, data);
  EXPECT_TRUE(list->Signalled().empty()) << "nothing was queued";
  EXPECT_EQ(disposed, 0);
  // Send left the data with its caller, so the test must free it; the Post tests have no such
  // call.
  data->Free();
  list->Free();
  rec->Free();
}

// Raises from its handler.
struct Thrower : cv::TRefObject {
  void Handle(cv::TRefObject*, uint32_t, cv::TRefObject*) { throw cv::TCommonException(u"handler failed"); }
};

TEST(PostEventListEx, ProcessPostedSwallowsHandlerErrorsAndNotifiesAround) {
  auto* list = cv::New<TQueuedPostList>();
  auto* thrower = cv::New<Thrower>();
  uint32_t id = list->AddEvent(cv::TEventMethod::Of<&Thrower::Handle>(thrower));
  std::vector<int32_t> kinds;
  // The callback refers to the local vector, which therefore has to outlive the notifier.
  auto* notifier = cv::New<cv::TEventNotifier>(list, [&](int32_t kind, void*) { kinds.push_back(kind); });
  int disposed = 0;
  list->Post(id, cv::New<TCounted>(&disposed));
  EXPECT_EQ(list->Pump(), 1);
  // Kind 1 comes before the handler and kind 2 after it. The second arrives, and the data is
  // freed, even though the handler threw.
  EXPECT_EQ(kinds, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(disposed, 1);
  notifier->Free();
  list->Free();
  thrower->Free();
}

TEST(PostEventListEx, DisposeFreesQueuedEntriesUnrunAndDetachesNotifiers) {
  auto* list = cv::New<TQueuedPostList>();
  auto* rec = cv::New<TRecorder>();
  uint32_t id = list->AddEvent(rec->Method());
  auto* notifier = cv::New<cv::TEventNotifier>(list, nullptr);
  int disposed = 0;
  for (int i = 0; i < 3; ++i) list->Post(id, cv::New<TCounted>(&disposed));
  // The list is freed before its notifier on purpose. The three entries are released without
  // running, and the notifier's owner is cleared so that it can still be freed afterwards.
  list->Free();
  EXPECT_EQ(disposed, 3);
  EXPECT_TRUE(rec->calls.empty());
  EXPECT_EQ(notifier->Owner(), nullptr);
  notifier->Free();
  rec->Free();
}

TEST(PostEventListEx, ProcessAllRunsTheQueueFromItsHead) {
  auto* list = cv::New<TQueuedPostList>();
  auto* rec = cv::New<TRecorder>();
  uint32_t id = list->AddEvent(rec->Method());
  int disposed = 0;
  auto* a = cv::New<TCounted>(&disposed, 1);
  auto* b = cv::New<TCounted>(&disposed, 2);
  list->Post(id, a);
  list->Post(id, b);
  list->ProcessAll();
  ASSERT_EQ(rec->calls.size(), 2u);
  // The addresses are compared and not followed, since posted objects belong to the list.
  EXPECT_EQ(rec->calls[0].data, a);
  EXPECT_EQ(rec->calls[1].data, b);
  EXPECT_FALSE(list->HasQueued());
  // The numbers signalled by the two posts may still be pumped, but their entries are gone, so
  // nothing runs twice.
  EXPECT_EQ(list->Pump(), 0) << "the signalled numbers are gone";
  list->Free();
  rec->Free();
}

}  // namespace
