// Notify items: small linked chains of callbacks told of an operation (for
// example "before" and "after" it), called in the order they were linked.
#pragma once

#include <cstdint>
#include <functional>

#include "core/SysObj.h"

namespace cv {

class TNotifyItem : public TRefObject {
 public:
  virtual void Notify(int32_t kind, void* param) = 0;
  TNotifyItem* Next() const { return next_; }

 private:
  friend void LinkNotifyItem(TNotifyItem* item, TNotifyItem*& chain);
  friend bool UnlinkNotifyItem(TNotifyItem* item, TNotifyItem*& chain);
  TNotifyItem* next_;
};

class TCallbackNotifyItem : public TNotifyItem {
 public:
  using TCallback = std::function<void(int32_t kind, void* param)>;
  explicit TCallbackNotifyItem(TCallback callback) : callback_(std::move(callback)) {}
  // Calls the callback when one is assigned.
  void Notify(int32_t kind, void* param) override;

 private:
  TCallback callback_;
};

// The item becomes the head of the chain.
void LinkNotifyItem(TNotifyItem* item, TNotifyItem*& chain);
// False when the item was not in the chain.
bool UnlinkNotifyItem(TNotifyItem* item, TNotifyItem*& chain);
// Notifies every item, the one linked first first.
void NotifyChain(TNotifyItem* chain, int32_t kind, void* param);

}  // namespace cv
