/*
 * Lets several threads share one tree through a reader-writer lock that is looked up by the tree's
 * address. Each lock guards its counts of readers, waiting writers and write depth with one mutex
 * and one condition variable, while a per-thread list records which locks the thread is reading. A
 * process-wide map holds one reference to each bound lock, and a scope object takes another, so a
 * tree unbound inside a scope still has a live lock until the scope ends. A Begin call must be
 * matched by its End call on the same thread.
 */
#include "show/cvProjectTreeLock.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvProjectTreeLock";

// The read holds of this thread, one entry per nested read, so that a
// write inside a read is caught instead of waiting for ever.
thread_local std::vector<const TProjectTreeLock*> readsHeld;

bool ReadingOnThisThread(const TProjectTreeLock* lock) {
  return std::find(readsHeld.begin(), readsHeld.end(), lock) != readsHeld.end();
}

struct TreeLocks {
  std::mutex lock;
  std::unordered_map<const TIniFile*, TProjectTreeLock*> byTree;
  ~TreeLocks() {
    for (auto& [tree, treeLock] : byTree) cv::Free(treeLock);
  }
};

TreeLocks& Registry() {
  static TreeLocks registry;
  return registry;
}

}  // namespace

void TProjectTreeLock::BeginRead() {
  std::unique_lock<std::mutex> hold(state_);
  // A writer reads inside its own hold. A new reader lets a waiting writer
  // go first, or readers that keep overlapping would shut writers out for
  // good; a reader that already holds the lock nests at once, since the
  // writer it would wait for waits for it.
  if (writeDepth_ > 0 && writer_ == std::this_thread::get_id()) {
    // Counted as write depth, not as a reader, so EndRead has to undo it in the same way: a write
    // with one read inside goes 1, 2, 1, 0.
    ++writeDepth_;
  } else {
    if (ReadingOnThisThread(this))
      changed_.wait(hold, [this] { return writeDepth_ == 0; });
    else
      changed_.wait(hold, [this] { return writeDepth_ == 0 && writersWaiting_ == 0; });
    ++readers_;
    readsHeld.push_back(this);
  }
}

void TProjectTreeLock::EndRead() {
  std::unique_lock<std::mutex> hold(state_);
  if (writeDepth_ > 0 && writer_ == std::this_thread::get_id()) {
    --writeDepth_;
    return;
  }
  // Nested reads leave several equal entries, and one is removed per call. The search runs
  // backwards, so std::next(held).base() turns the hit into the forward iterator that erase needs.
  auto held = std::find(readsHeld.rbegin(), readsHeld.rend(), this);
  CV_ASSERT(held != readsHeld.rend() && readers_ > 0, u"", kUnit);
  readsHeld.erase(std::next(held).base());
  if (--readers_ == 0) changed_.notify_all();
}

void TProjectTreeLock::BeginWrite() {
  std::unique_lock<std::mutex> hold(state_);
  if (writeDepth_ > 0 && writer_ == std::this_thread::get_id()) {
    ++writeDepth_;
    return;
  }
  CV_ASSERT(!ReadingOnThisThread(this), u"Project tree written inside a read", kUnit);
  // Raised before the wait, which gives up the mutex, so that new readers see the waiting writer
  // and hold back.
  ++writersWaiting_;
  changed_.wait(hold, [this] { return writeDepth_ == 0 && readers_ == 0; });
  --writersWaiting_;
  writer_ = std::this_thread::get_id();
  writeDepth_ = 1;
}

void TProjectTreeLock::EndWrite() {
  std::unique_lock<std::mutex> hold(state_);
  CV_ASSERT(writeDepth_ > 0 && writer_ == std::this_thread::get_id(), u"", kUnit);
  if (--writeDepth_ == 0) {
    writer_ = std::thread::id();
    changed_.notify_all();
  }
}

bool TProjectTreeLock::HeldForWriting() const {
  std::lock_guard<std::mutex> hold(state_);
  return writeDepth_ > 0 && writer_ == std::this_thread::get_id();
}

void BindProjectTreeLock(TIniFile* tree, TProjectTreeLock* lock) {
  if (!tree) return;
  // Taken before the previous lock is freed, so binding the same lock again cannot drop its last
  // reference.
  cv::AddRef(lock);
  TreeLocks& registry = Registry();
  TProjectTreeLock* previous = nullptr;
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    TProjectTreeLock*& slot = registry.byTree[tree];
    previous = std::exchange(slot, lock);
  }
  cv::Free(previous);
}

void UnbindProjectTree(TIniFile* tree) {
  TreeLocks& registry = Registry();
  TProjectTreeLock* previous = nullptr;
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    auto found = registry.byTree.find(tree);
    if (found == registry.byTree.end()) return;
    previous = found->second;
    registry.byTree.erase(found);
  }
  cv::Free(previous);
}

TProjectTreeLock* FindProjectTreeLock(TIniFile* tree) {
  if (!tree) return nullptr;
  TreeLocks& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto found = registry.byTree.find(tree);
  if (found == registry.byTree.end()) return nullptr;
  // The reference is added while the registry is still locked; otherwise an unbind on another
  // thread could free the lock between the search and this line.
  cv::AddRef(found->second);
  return found->second;
}

TProjectTreeRead::TProjectTreeRead(TIniFile* tree) : lock_(FindProjectTreeLock(tree)) {
  if (lock_) lock_->BeginRead();
}

TProjectTreeRead::~TProjectTreeRead() {
  if (!lock_) return;
  lock_->EndRead();
  cv::Free(lock_);
}

TProjectTreeWrite::TProjectTreeWrite(TIniFile* tree) : lock_(FindProjectTreeLock(tree)) {
  if (!lock_) return;
  // The destructor does not run when a constructor throws, so the reference from the search has to
  // be given back here.
  try {
    lock_->BeginWrite();
  } catch (...) {
    cv::Free(lock_);
    throw;
  }
}

TProjectTreeWrite::~TProjectTreeWrite() {
  if (!lock_) return;
  lock_->EndWrite();
  cv::Free(lock_);
}

}  // namespace cv
