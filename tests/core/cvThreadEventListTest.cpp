/*
 * Exercises a message list in which handlers are registered under an id and messages are posted
 * for a later dispatch. Posted data belongs to the list, which frees it after dispatch, on
 * closing, or at once when already closed, while sent data stays with the caller. A filter set
 * through SetOnEvent sees each message before the registered handler does.
 */
#include "core/cvThreadEventList.h"

#include <gtest/gtest.h>

#include "tests/core/PostTestUtils.h"

namespace {

using posttest::TCounted;
using posttest::TRecorder;

TEST(ThreadEventList, DispatchRunsPostedMessagesInOrderAndFreesTheirData) {
  auto* list = cv::New<cv::TThreadEventList>();
  auto* rec = cv::New<TRecorder>();
  uint32_t id = list->AddEvent(rec->Method());
  EXPECT_EQ(id, 1u);
  int disposed = 0;
  auto* a = cv::New<TCounted>(&disposed);
  auto* b = cv::New<TCounted>(&disposed);
  EXPECT_TRUE(list->Post(id, a));
  EXPECT_TRUE(list->Post(id, b));
  list->DispatchMessages();
  ASSERT_EQ(rec->calls.size(), 2u);
  // Dispatch has already disposed of both objects, so their addresses may be compared but not
  // followed.
  EXPECT_EQ(rec->calls[0].data, a);
  EXPECT_EQ(rec->calls[1].data, b);
  EXPECT_EQ(disposed, 2);
  list->Free();
  rec->Free();
}

TEST(ThreadEventList, AClosedListFreesPostedDataAndReturnsSendsAtOnce) {
  auto* list = cv::New<cv::TThreadEventList>();
  int disposed = 0;
  // No handler is registered under this id, yet the message is queued and its data becomes the
  // list's to free.
  list->Post(1, cv::New<TCounted>(&disposed));
  list->Close();
  EXPECT_EQ(disposed, 1) << "queued data freed by Close";
  EXPECT_TRUE(list->IsClosed());
  // A refused post still takes the data and frees it, so the caller must not touch it afterwards.
  EXPECT_FALSE(list->Post(1, cv::New<TCounted>(&disposed)));
  EXPECT_EQ(disposed, 2);
  auto* kept = cv::New<TCounted>(&disposed);
  EXPECT_FALSE(list->Send(1, kept));
  EXPECT_EQ(disposed, 2) << "a send leaves the data with the caller";
  kept->Free();
  list->Free();
}

// Claims the messages of one id before the registered handlers see them.
struct Filter : cv::TRefObject {
  uint32_t claimed = 0;
  int seen = 0;
  void OnEvent(cv::TRefObject*, uint32_t id, cv::TRefObject*, bool& handled) {
    ++seen;
    // Setting handled to true keeps the message from the registered handler.
    handled = id == claimed;
  }
};

TEST(ThreadEventList, OnEventSeesEveryMessageFirstAndMayClaimIt) {
  auto* list = cv::New<cv::TThreadEventList>();
  auto* rec = cv::New<TRecorder>();
  auto* filter = cv::New<Filter>();
  uint32_t claimed = list->AddEvent(rec->Method());
  uint32_t passed = list->AddEvent(rec->Method());
  filter->claimed = claimed;
  list->SetOnEvent(cv::TThreadEventMethod::Of<&Filter::OnEvent>(filter));
  list->Post(claimed, nullptr);
  list->Post(passed, nullptr);
  list->DispatchMessages();
  EXPECT_EQ(filter->seen, 2);
  ASSERT_EQ(rec->calls.size(), 1u);
  EXPECT_EQ(rec->calls[0].id, passed);
  // The list goes first, because it holds methods bound to the recorder and the filter.
  list->Free();
  rec->Free();
  filter->Free();
}

}  // namespace
