// Helpers of the application tests: a fixture that makes the application
// through its factory and frees it after the run, and a data object that
// counts its releases.
#pragma once

#include <gtest/gtest.h>

#include <atomic>

#include "platform/win/winApplication.h"

namespace apptest {

class TCounted : public cv::TRefObject {
 public:
  TCounted(std::atomic<int>* disposed, int sender = 0, int sequence = 0)
      : sender(sender), sequence(sequence), disposed_(disposed) {}
  int sender;
  int sequence;
  int result = 0;

 protected:
  void Dispose() override {
    if (disposed_) disposed_->fetch_add(1);
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* disposed_;
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBefore = cv::LiveObjectCount();
    cv::ApplicationFactory();
    app = static_cast<cv::TWinApplication*>(cv::GetApplication());
    ASSERT_NE(app, nullptr);
  }
  void TearDown() override {
    if (!app->Finalized()) {
      app->Terminate();
      app->Run();
    }
    app->Free();
    cv::TCustomWinApplication::SetDrainLimitMs(0);
    EXPECT_EQ(cv::GetApplication(), nullptr);
    EXPECT_EQ(cv::LiveObjectCount(), liveBefore) << "no object left alive";
  }
  cv::TWinApplication* app = nullptr;
  size_t liveBefore = 0;
};

}  // namespace apptest
