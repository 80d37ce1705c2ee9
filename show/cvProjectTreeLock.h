// The one rule by which threads share a show's project tree: the tree the
// locator opened has a reader-writer lock, found by the tree. Every write
// into such a tree holds it exclusively, every read shared; a writer may
// read and write again inside its own hold, readers nest, and a reader
// never turns into a writer (that would wait for itself).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/SysObj.h"

namespace cv {

class TIniFile;

class TProjectTreeLock : public TRefObject {
 public:
  void BeginRead();
  void EndRead();
  // An assertion failure when this thread holds the lock as a reader.
  void BeginWrite();
  void EndWrite();

  // For tests and assertions: whether this thread holds it as the writer.
  bool HeldForWriting() const;

 private:
  mutable std::mutex state_;
  std::condition_variable changed_;
  int32_t readers_ = 0;
  int32_t writeDepth_ = 0;
  int32_t writersWaiting_ = 0;
  std::thread::id writer_;
};

// Binds a lock to a tree (one reference taken) until UnbindProjectTree; a
// tree bound again replaces its lock.
void BindProjectTreeLock(TIniFile* tree, TProjectTreeLock* lock);
void UnbindProjectTree(TIniFile* tree);
// The tree's lock with one reference for the caller, or nil for a tree that
// no other thread sees (nil trees included).
TProjectTreeLock* FindProjectTreeLock(TIniFile* tree);

// Scopes over the tree's lock; a tree without one is not locked.
class TProjectTreeRead {
 public:
  explicit TProjectTreeRead(TIniFile* tree);
  ~TProjectTreeRead();
  TProjectTreeRead(const TProjectTreeRead&) = delete;
  TProjectTreeRead& operator=(const TProjectTreeRead&) = delete;

 private:
  TProjectTreeLock* lock_;
};

class TProjectTreeWrite {
 public:
  explicit TProjectTreeWrite(TIniFile* tree);
  ~TProjectTreeWrite();
  TProjectTreeWrite(const TProjectTreeWrite&) = delete;
  TProjectTreeWrite& operator=(const TProjectTreeWrite&) = delete;

 private:
  TProjectTreeLock* lock_;
};

}  // namespace cv
