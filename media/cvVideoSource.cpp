/*
 * Opens videos through a chain of openers and remembers the parameters of each one that opened.
 * Two atomic hooks hold the front of the chain; a link swaps itself in, keeps what it displaced
 * and puts that back when it dies. OpenVideoSource asks the acceptance test first, then the
 * opener, and files the result in a locked table that FindStoredVideoParams reads by key.
 */
#include "media/cvVideoSource.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/cvDateText.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "platform/win/cxFileUtilsEx.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvVideoSource";
constexpr int kTableGrowthLine = 124;
constexpr size_t kFirstTableCapacity = 16;
constexpr double kAspectTolerance = 0.001;

std::atomic<TVideoOpenerFunc> openerHook{nullptr};
std::atomic<TVideoAcceptFunc> acceptHook{nullptr};

// The index maps a key to a position in entries, so entries may grow but not be reordered; lock
// guards both.
struct ParamsTable {
  std::mutex lock;
  std::vector<TVideoParams> entries;
  std::map<std::string, size_t> index;
};

ParamsTable& Table() {
  static ParamsTable table;
  return table;
}

void StoreParams(const std::string& key, const TVideoParams& params) {
  ParamsTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  // The first parameters stored under a key stay; later opens of the same unchanged file add
  // nothing.
  if (t.index.count(key)) return;
  if (t.entries.size() == t.entries.capacity()) {
    size_t capacity = t.entries.empty() ? kFirstTableCapacity : t.entries.capacity() * 2;
    if (capacity <= t.entries.size()) AssertFailure(u"", kUnit, kTableGrowthLine);
    t.entries.reserve(capacity);
  }
  t.index.emplace(key, t.entries.size());
  t.entries.push_back(params);
}

}  // namespace

uint8_t AspectKindOf(double ratio) {
  // 1920 / 1080 matches, while a rounded 1.33 is 0.0033 away from 4:3 and gives 0.
  if (std::fabs(ratio - 16.0 / 9.0) <= kAspectTolerance) return 2;
  if (std::fabs(ratio - 4.0 / 3.0) <= kAspectTolerance) return 1;
  return 0;
}

TFrameSource::TFrameSource() : attached_(New<TList>()) {}

void TFrameSource::Dispose() {
  // The items go first, since freeing the list alone comes after they can no longer be reached
  // through it.
  if (attached_) attached_->FreeItems();
  cv::Free(std::exchange(attached_, nullptr));
  TRefObject::Dispose();
}

TVideoOpenerLink::TVideoOpenerLink(TVideoOpenerFunc opener, TVideoAcceptFunc accept)
    : previousOpener_(openerHook.exchange(opener)), replacesAccept_(accept != nullptr) {
  // A null test leaves the hook alone; replacesAccept_ records that, because a null
  // previousAccept_ may also mean that no test was there.
  previousAccept_ = accept ? acceptHook.exchange(accept) : nullptr;
}

// Links must die in reverse order of creation, or a store would bring back the opener of a link
// already gone.
TVideoOpenerLink::~TVideoOpenerLink() {
  openerHook.store(previousOpener_);
  if (replacesAccept_) acceptHook.store(previousAccept_);
}

TFrameSource* TVideoOpenerLink::HandOn(TStream* stream, bool ownsStream, const std::u16string& name,
                                       bool multithreading, bool hardware) const {
  // Without a source the stream stays the caller's, as after any failed open.
  if (!previousOpener_) return nullptr;
  return previousOpener_(stream, ownsStream, name, multithreading, hardware);
}

bool TVideoOpenerLink::HandOnAccept(const std::u16string& name) const {
  return previousAccept_ ? previousAccept_(name) : true;
}

std::string VideoParamsKey(const std::u16string& name) {
  TFileParams file{};
  std::u16string stamp;
  // Without file parameters the stamp stays empty and the key ends in the colon.
  if (GetFileParams(name, file)) stamp = FormatDatePattern(file.LastWriteTime, u"DD.MM.YYYY");
  return Utf16ToUtf8(name + u":" + stamp);
}

TFrameSource* OpenVideoSource(TStream* stream, bool ownsStream, const std::u16string& name, bool multithreading,
                              bool hardware) {
  TVideoOpenerFunc opener = openerHook.load();
  if (!opener) {
    if (ownsStream) cv::Free(stream);
    return nullptr;
  }
  TVideoAcceptFunc accept = acceptHook.load();
  if (accept && !accept(name)) {
    if (ownsStream) cv::Free(stream);
    return nullptr;
  }
  TFrameSource* source = opener(stream, ownsStream, name, multithreading, hardware);
  if (source) StoreParams(VideoParamsKey(name), source->Params());
  return source;
}

bool FindStoredVideoParams(const std::string& key, TVideoParams& params) {
  ParamsTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.index.find(key);
  if (it == t.index.end()) return false;
  params = t.entries[it->second];
  return true;
}

}  // namespace cv
