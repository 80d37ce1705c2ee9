/*
 * Runs a TFontThread worker that publishes one family name and then idles until asked to stop, and
 * checks that StopAndWait ends it with the published list still in place.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/cvStrings.h"
#include "text/cvTextElement.h"

namespace cv {
namespace {

TEST(cvTextElementThreads, StopAndWaitEndsTheWorker) {
  TRef<TFontThread> thread = TRef<TFontThread>::Adopt(New<TFontThread>());
  std::atomic<bool> published{false};
  TFontThread* self = thread.Get();
  ASSERT_TRUE(thread->StartThread(
      [self, &published] {
        TRef<TStringList> list = TRef<TStringList>::Adopt(New<TStringList>());
        list->Add(u"Liberation Mono");
        self->Publish(list.Get());
        // Set after Publish has returned, so a true flag means the list was handed over.
        published = true;
        while (!self->TerminateRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      false));
  // The stop may arrive before the body has begun; the check of published below expects the body
  // to run even then.
  thread->StopAndWait();
  EXPECT_EQ(thread->State(), TActiveMonitor::kFinished);
  ASSERT_TRUE(published.load());
  thread->Enter();
  EXPECT_EQ(thread->Families->GetCount(), 1);
  thread->Leave();
}

}  // namespace
}  // namespace cv
