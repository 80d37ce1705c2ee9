/*
 * Checks the linked chain of notify items. Linking puts the new item at the head held by the
 * caller's pointer, yet notification runs from the oldest item to the newest. Unlinking reports
 * whether the item was found, and the chain does not own its items.
 */
#include "core/cvEventUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cxExceptions.h"

namespace {

TEST(NotifyChain, ItemsAreToldInTheOrderOfLinking) {
  std::string calls;
  cv::TNotifyItem* chain = nullptr;
  cv::TCallbackNotifyItem* items[3];
  for (int i = 0; i < 3; ++i) {
    items[i] = cv::New<cv::TCallbackNotifyItem>([&calls, i](int32_t kind, void* param) {
      calls += std::to_string(i) + ":" + std::to_string(kind) + (param ? "p " : " ");
    });
    cv::LinkNotifyItem(items[i], chain);
  }
  EXPECT_EQ(chain, items[2]);
  int param = 0;
  cv::NotifyChain(chain, 1, &param);
  EXPECT_EQ(calls, "0:1p 1:1p 2:1p ");

  calls.clear();
  EXPECT_TRUE(cv::UnlinkNotifyItem(items[1], chain));
  EXPECT_FALSE(cv::UnlinkNotifyItem(items[1], chain));
  cv::NotifyChain(chain, 2, nullptr);
  EXPECT_EQ(calls, "0:2 2:2 ");
  EXPECT_TRUE(cv::UnlinkNotifyItem(items[2], chain));
  // Removing the head moves the caller's pointer to the next older item.
  EXPECT_EQ(chain, items[0]);
  cv::NotifyChain(nullptr, 3, nullptr);

  auto* empty = cv::New<cv::TCallbackNotifyItem>(nullptr);
  // An item without a callback accepts the call and does nothing.
  empty->Notify(4, nullptr);
  EXPECT_THROW(cv::LinkNotifyItem(nullptr, chain), cv::EAssertionFailed);
  empty->Free();
  for (auto* item : items) item->Free();
}

}  // namespace
