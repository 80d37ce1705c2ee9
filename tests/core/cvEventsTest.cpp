/*
 * Checks the subscription table that links events to handlers. Records sit in buckets by event id
 * and are also chained from their handler, so that freeing either side can remove them from the
 * other. Notification runs from the newest record to the oldest and must survive handlers that
 * subscribe, unsubscribe, notify again or free the table. The fixture's handlers append their name
 * and tag to one shared string, which makes the call order readable as text.
 */
#include "core/cvEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/cxExceptions.h"

namespace {

// Records each call as its name; an optional action runs inside the call.
class TRecorder : public cv::TEventHandler {
 public:
  // The string is borrowed and shared by the fixture's recorders; it must outlive them.
  TRecorder(std::string name, std::string* calls) : name_(std::move(name)), calls_(calls) {}
  std::function<void(cv::TRefObject* owner, int32_t tag)> action;
  cv::TRefObject* lastOwner = nullptr;
  void* lastData = nullptr;

  void HandleEvent(cv::TRefObject* owner, int32_t tag, void* data) override {
    *calls_ += name_ + std::to_string(tag) + " ";
    lastOwner = owner;
    lastData = data;
    // Runs last, after the call is recorded, because an action may change or free the table.
    if (action) action(owner, tag);
  }

 private:
  std::string name_;
  std::string* calls_;
};

class TCountingEvents : public cv::TEvents {
 public:
  using TEvents::TEvents;
  int changes = 0;

 protected:
  // Called by the table when its subscriptions change; the tests read the count to see that a
  // change is reported once.
  void HandlersChanged() override { ++changes; }
};

class EventsTest : public testing::Test {
 public:
  void SetUp() override {
    calls.clear();
    owner = cv::New<cv::TRefObject>();
    // With 16 buckets, ids 5 and 21 fall together, which several tests rely on.
    events = cv::New<TCountingEvents>(owner, 16);
    for (int i = 0; i < 4; ++i) handlers[i] = cv::New<TRecorder>(std::string(1, char('A' + i)), &calls);
  }
  void TearDown() override {
    // A test that frees a handler or the table itself sets the member to null, so that it is not
    // freed a second time here.
    for (auto* h : handlers) cv::Free(h);
    cv::Free(events);
    owner->Free();
  }
  cv::TRefObject* owner;
  TCountingEvents* events;
  TRecorder* handlers[4];
  std::string calls;
};

TEST_F(EventsTest, NewestSubscriberIsCalledFirstWithOwnerTagAndData) {
  for (int i = 0; i < 3; ++i) events->Subscribe(5, handlers[i]);
  events->SubscribeTagged(21, 99, handlers[3]);  // same bucket as 5
  int data = 0;
  EXPECT_TRUE(events->Notify(5, &data));
  EXPECT_EQ(calls, "C5 B5 A5 ");
  EXPECT_EQ(handlers[0]->lastOwner, owner);
  EXPECT_EQ(handlers[0]->lastData, &data);
  calls.clear();
  EXPECT_TRUE(events->Notify(21, nullptr));
  EXPECT_EQ(calls, "D99 ");
  EXPECT_FALSE(events->Notify(6, nullptr));
  // One change for each of the four subscriptions; notifying adds none. Subscribe passes the id as
  // the tag, while SubscribeTagged passes its own, 99.
  EXPECT_EQ(events->changes, 4);
}

TEST_F(EventsTest, ChangesDuringANotificationTakeEffectAtOnce) {
  struct Case {
    const char* name;
    std::function<void(EventsTest&)> inB;
    const char* first;
    const char* second;
  } cases[] = {
      {"B removes the next one (A)", [](EventsTest& t) { t.events->Unsubscribe(5, t.handlers[0]); }, "C5 B5 ",
       "C5 B5 "},
      {"B removes itself", [](EventsTest& t) { t.events->Unsubscribe(5, t.handlers[1]); }, "C5 B5 A5 ", "C5 A5 "},
      {"B adds D: newest, called from the next round", [](EventsTest& t) { t.events->Subscribe(5, t.handlers[3]); },
       "C5 B5 A5 ", "D5 C5 B5 A5 "},
      {"B removes C, which ran already", [](EventsTest& t) { t.events->UnsubscribeAll(t.handlers[2]); },
       "C5 B5 A5 ", "B5 A5 "},
  };
  for (const Case& c : cases) {
    // Gives each case fresh objects. The framework's own SetUp and TearDown pair with the first
    // and last of these calls.
    TearDown();
    SetUp();
    for (int i = 0; i < 3; ++i) events->Subscribe(5, handlers[i]);
    handlers[1]->action = [&](cv::TRefObject*, int32_t) { c.inB(*this); };
    events->Notify(5, nullptr);
    // The walk runs C, B, A. Removing A from inside B must stop A from running, while D, added at
    // the head, lies behind the walk and waits for the next round.
    EXPECT_EQ(calls, c.first) << c.name;
    calls.clear();
    // Cleared so that the second round shows the effect of the change without making it again.
    handlers[1]->action = nullptr;
    events->Notify(5, nullptr);
    EXPECT_EQ(calls, c.second) << c.name;
  }
}

TEST_F(EventsTest, NestedNotifyOfAnotherIdLetsTheOuterOneContinue) {
  for (int i = 0; i < 3; ++i) events->Subscribe(5, handlers[i]);
  events->Subscribe(7, handlers[3]);
  events->Subscribe(21, handlers[3]);
  handlers[1]->action = [&](cv::TRefObject*, int32_t tag) {
    // Only the outer event may start the nested ones.
    if (tag == 5) {
      events->Notify(7, nullptr);
      // Id 21 shares the bucket of id 5, so this inner walk passes over the very records the outer
      // one is in the middle of. The outer walk must still go on to A.
      events->Notify(21, nullptr);
    }
  };
  events->Notify(5, nullptr);
  EXPECT_EQ(calls, "C5 B5 D7 D21 A5 ");
}

TEST_F(EventsTest, AHandlerMayReleaseTheTablesOwner) {
  events->Subscribe(1, handlers[0]);
  events->Subscribe(1, handlers[1]);
  handlers[1]->action = [&](cv::TRefObject*, int32_t) {
    // Gives up the test's reference while Notify is on the stack. The table has to keep itself
    // alive until the walk ends, or reaching A would read freed memory.
    cv::Free(events);
    events = nullptr;
  };
  EXPECT_TRUE(events->Notify(1, nullptr));
  EXPECT_EQ(calls, "B1 A1 ") << "the table lives until its notification ends";
}

TEST_F(EventsTest, UnsubscribeRemovesTheNewestMatchingRecordOnly) {
  events->Subscribe(5, handlers[0]);
  events->Subscribe(5, handlers[0]);
  events->Notify(5, nullptr);
  EXPECT_EQ(calls, "A5 A5 ") << "subscribed twice, called twice";
  // One call takes away one of the two records, so the next notification calls A once.
  EXPECT_TRUE(events->Unsubscribe(5, handlers[0]));
  EXPECT_FALSE(events->Unsubscribe(5, handlers[1]));
  EXPECT_FALSE(events->Unsubscribe(6, handlers[0]));
  calls.clear();
  events->Notify(5, nullptr);
  EXPECT_EQ(calls, "A5 ");
  events->SubscribeMany({1, 2, 3}, handlers[2]);
  // Removes the handler's records under all three ids in one call; the second call finds nothing
  // and returns false.
  EXPECT_TRUE(events->UnsubscribeAll(handlers[2]));
  EXPECT_FALSE(events->UnsubscribeAll(handlers[2]));
  EXPECT_FALSE(events->Notify(2, nullptr));
}

TEST_F(EventsTest, ManySubscriptionsReuseFreedRecords) {
  for (int round = 0; round < 3; ++round) {
    for (int id = 0; id < 40; ++id) events->Subscribe(id, handlers[id % 4]);
    for (int id = 0; id < 40; ++id) EXPECT_TRUE(events->Notify(id, nullptr));
    for (int i = 0; i < 4; ++i) events->UnsubscribeAll(handlers[i]);
  }
  // Each call adds a letter, the id and a space: 3 characters for ids 0 to 9 and 4 for 10 to 39.
  // That is 150 for a round and 450 in all; a record left over from an earlier round would make it
  // longer.
  EXPECT_EQ(calls.size(), size_t(3 * (10 * 3 + 30 * 4)));
  EXPECT_FALSE(events->Notify(3, nullptr));
}

TEST_F(EventsTest, FreeingAHandlerLeavesEveryTable) {
  auto* second = cv::New<TCountingEvents>(owner, 3);
  auto* third = cv::New<TCountingEvents>(owner, 1);
  events->Subscribe(1, handlers[0]);
  second->Subscribe(2, handlers[0]);
  third->Subscribe(3, handlers[0]);
  third->Subscribe(3, handlers[1]);
  // Taken before the handler is freed, so the checks below see exactly one more change in each
  // table.
  int before[] = {events->changes, second->changes, third->changes};
  handlers[0]->Free();
  handlers[0] = nullptr;
  EXPECT_EQ(events->changes, before[0] + 1);
  EXPECT_EQ(second->changes, before[1] + 1);
  EXPECT_EQ(third->changes, before[2] + 1);
  EXPECT_FALSE(events->Notify(1, nullptr));
  EXPECT_FALSE(second->Notify(2, nullptr));
  EXPECT_TRUE(third->Notify(3, nullptr));
  EXPECT_EQ(calls, "B3 ");
  // A table freed first takes its records out of the handler's chain.
  third->Free();
  // An empty chain is read as a record whose table is null. The handler outlives the table here
  // and must not keep a pointer to it.
  EXPECT_EQ(handlers[1]->FirstSubscription().table, nullptr);
  second->Free();
}

TEST_F(EventsTest, NegativeIdsStayInsideTheTable) {
  events->Subscribe(-3, handlers[0]);
  // The smallest 32-bit value has no positive counterpart, so negating the id could not give a
  // bucket. It is written as a subtraction because 2147483648 does not fit an int.
  events->Subscribe(-2147483647 - 1, handlers[1]);
  EXPECT_TRUE(events->Notify(-3, nullptr));
  EXPECT_TRUE(events->Notify(-2147483647 - 1, nullptr));
  // 13 is -3 plus 16, so both could land in the same bucket; the ids must still be told apart.
  EXPECT_FALSE(events->Notify(13, nullptr));
  EXPECT_EQ(calls, "A-3 B-2147483648 ");
}

TEST(Events, Assertions) {
  auto* table = cv::New<cv::TEvents>(nullptr, 16);
  EXPECT_THROW(table->Subscribe(1, nullptr), cv::EAssertionFailed);
  auto* handler = cv::New<cv::TEventHandler>();
  table->Subscribe(1, handler);
  // A table without an owner accepts subscriptions; the assertion comes only when it has to
  // notify.
  EXPECT_THROW(table->Notify(1, nullptr), cv::EAssertionFailed) << "a table without owner";
  handler->Free();
  table->Free();
}

}  // namespace
