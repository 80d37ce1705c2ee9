/*
 * Keeps an intrusive singly linked chain of callback items; linking pushes at the head, so
 * notifying walks a copy of the chain backwards.
 */
#include "core/cvEventUtils.h"

#include <vector>

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvEventUtils";

}  // namespace

void TCallbackNotifyItem::Notify(int32_t kind, void* param) {
  if (callback_) callback_(kind, param);
}

void LinkNotifyItem(TNotifyItem* item, TNotifyItem*& chain) {
  if (!item) AssertFailure(u"", kUnit, __LINE__);
  item->next_ = chain;
  chain = item;
}

bool UnlinkNotifyItem(TNotifyItem* item, TNotifyItem*& chain) {
  // link is the pointer that leads to the item, so the head needs no case of its own.
  for (TNotifyItem** link = &chain; *link; link = &(*link)->next_) {
    if (*link == item) {
      *link = item->next_;
      item->next_ = nullptr;
      return true;
    }
  }
  return false;
}

void NotifyChain(TNotifyItem* chain, int32_t kind, void* param) {
  // The chain is linked newest first; it is told in the order of linking.
  std::vector<TNotifyItem*> items;
  // Copied before the first call, so unlinking inside a callback does not break the walk.
  for (TNotifyItem* item = chain; item; item = item->Next()) items.push_back(item);
  for (auto it = items.rbegin(); it != items.rend(); ++it) (*it)->Notify(kind, param);
}

}  // namespace cv
