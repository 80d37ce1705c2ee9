/*
 * Opens the files of a show by name and hands out pictures that share one decoded store per name
 * and source. A picture request goes from the accessor to its source, which finds or adds a cache
 * entry, fills it under the entry's own lock and returns a picture that keeps the entry alive.
 * Disk names first pass through a global table of macro folders. The cache, the source ids and
 * that table live in one static object; the cache lock, the table mutex and the resolver mutex
 * each guard their own part of the state.
 */
#include "show/cvOrvFileAccessor2.h"

#include <mutex>
#include <utility>

#include "core/cvCaseFolding.h"
#include "core/cvHashLists.h"
#include "core/cvLists.h"
#include "core/cvStreamUtils.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "core/cxFileUtils.h"
#include "core/cxLoadCallBack.h"
#include "core/cxStringUtils.h"
#include "platform/win/cxFileUtilsEx.h"
#include "winport/kernel32/kernel32_files.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvOrvFileAccessor2";
constexpr char16_t kNameSuffixMark = u'|';
constexpr char16_t kLineMargin[] = u" ";
// A longer name part is written as its first characters and an ellipsis.
constexpr size_t kMissingPictureNameLength = 256;
constexpr char16_t kMissingPictureEllipsis[] = u"\u2026";
constexpr uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Resolver lists and the owner of every handle change under this one lock,
// so a handle released on one thread and its source disposed on another
// never see each other half done.
std::mutex& ResolverMutex() {
  // The mutex is not recursive: code that holds it must not release a handle or a source, since
  // their Dispose takes it again.
  static std::mutex mutex;
  return mutex;
}

struct AccessorUnit {
  TSafeCriticalSection* cacheLock = nullptr;
  THashList* cache = nullptr;
  int32_t liveCount = 0;
  int32_t nextSourceId = 0;
  std::mutex tableMutex;
  TPathModifiersList table;
  TTextLinesPictureFunc textLinesMaker = nullptr;
  TFileAccessor* defaultAccessor = nullptr;

  // The order matters: the TFileSource constructor locks unit.cacheLock and draws its id from this
  // object, so the lock has to exist before the first source is made. The accessor adds its own
  // reference to the source, so the creation reference is dropped at the end.
  AccessorUnit() {
    table = BuiltInPathModifiers();
    cacheLock = New<TSafeCriticalSection>();
    cache = New<THashList>(kImageCacheBuckets);
    TRealFileSource* source = New<TRealFileSource>();
    defaultAccessor = New<TFileAccessor>(source);
    source->Free();
  }
  ~AccessorUnit() {
    cv::Free(std::exchange(defaultAccessor, nullptr));
    // Pictures still alive keep their entries, which release themselves
    // into the cache; it then has to stay.
    if (liveCount == 0) {
      cv::Free(std::exchange(cache, nullptr));
      cv::Free(std::exchange(cacheLock, nullptr));
    }
    table.Items.clear();
  }
};

// Lower priorities are constructed first and objects without one come later, so globals of other
// units can already use the default accessor and the cache in their constructors.
__attribute__((init_priority(350))) AccessorUnit unit;

void SourceReadProgress(TStream* stream) {
  // A stream cannot be stopped from its copy callback; an abort of the load
  // is honoured by the picture work's own progress calls.
  LoadCallback(stream);
}

// data is the bitmap store that OpenImage puts into the hook.
bool ImageReadProgress(void* data, float) { return LoadCallback(static_cast<TRefObject*>(data)); }

// Releases one reference to a cache entry; the last one takes it out.
void ReleaseEntry(TImageHandle* handle) {
  // The count must drop under the cache lock: the last release edits the key list and the live
  // count, and AcquireEntry could otherwise pick up an entry that is just going away.
  TLockScope<TSafeCriticalSection> hold(unit.cacheLock);
  handle->Free();
}

// Finds the entry by a linear search of the key's list, which holds one entry per source that
// asked for this name. A new entry is returned still unloaded, so the cache lock covers just the
// lookup and a slow decode does not block other names. Either way the caller gets one reference to
// give back through ReleaseEntry.
TImageHandle* AcquireEntry(const std::u16string& key, int32_t sourceId) {
  TLockScope<TSafeCriticalSection> hold(unit.cacheLock);
  TKeyItem* keyList = unit.cache->FindOrAdd(key);
  for (int32_t i = 0; i < keyList->Count(); ++i) {
    auto* handle = static_cast<TImageHandle*>(keyList->GetItem(i));
    if (handle->SourceId == sourceId) {
      handle->AddRef();
      return handle;
    }
  }
  auto* handle = New<TImageHandle>(keyList, sourceId);
  keyList->Add(handle);
  ++unit.liveCount;
  return handle;
}

}  // namespace

// --- resolvers ---

TCallbackHandle::TCallbackHandle(TFileSource* owner, TResolverMethod method) : Method(method), owner_(owner) {}

TFileSource* TCallbackHandle::Owner() const {
  std::lock_guard<std::mutex> hold(ResolverMutex());
  return owner_;
}

void TCallbackHandle::Dispose() {
  {
    std::lock_guard<std::mutex> hold(ResolverMutex());
    // The source's list does not keep handles alive, so a dying handle has to take itself out.
    // With the source gone first, owner_ is nil and there is no list left to touch.
    if (owner_) owner_->resolvers_->Remove(this);
    owner_ = nullptr;
  }
  TRefObject::Dispose();
}

// --- sources ---

TFileSource::TFileSource() {
  Lock = New<TSafeCriticalSection>();
  resolvers_ = New<TList>();
  TLockScope<TSafeCriticalSection> hold(unit.cacheLock);
  // Ids count up and are not handed back, so a new source does not meet pictures cached for a
  // disposed one.
  SourceId = unit.nextSourceId++;
}

void TFileSource::Dispose() {
  {
    std::lock_guard<std::mutex> hold(ResolverMutex());
    for (int32_t i = 0; i < resolvers_->Count(); ++i) {
      auto* handle = static_cast<TCallbackHandle*>(resolvers_->GetItem(i));
      CV_ASSERT(handle->owner_ == this, u"", kUnit);
      // Handles belong to whoever registered them, so they are detached here, not released; their
      // own Dispose later finds no owner.
      handle->owner_ = nullptr;
    }
    resolvers_->Clear();
  }
  cv::Free(std::exchange(resolvers_, nullptr));
  cv::Free(std::exchange(Lock, nullptr));
  TRefObject::Dispose();
}

TStream* TFileSource::OpenStream(const std::u16string& name) {
  TStream* stream;
  {
    TLockScope<TSafeCriticalSection> hold(Lock);
    // Lock covers the opening alone; reading from the stream happens after it is released.
    stream = Open(name);
  }
  if (!stream) return nullptr;
  int64_t size = stream->GetSize();
  // A stream that cannot tell its size is returned without the window, and so without progress
  // calls.
  if (size < 0) return stream;
  TPartialStream* window;
  try {
    window = New<TPartialStream>(stream, 0, size, true);
  } catch (...) {
    stream->Free();
    throw;
  }
  window->SetCopyCallback(SourceReadProgress, kReadProgressChunkSize);
  return window;
}

TCallbackHandle* TFileSource::AddResolver(TResolverMethod method) {
  auto* handle = New<TCallbackHandle>(this, method);
  std::lock_guard<std::mutex> hold(ResolverMutex());
  resolvers_->Add(handle);
  return handle;
}

int32_t TFileSource::ResolverCount() const {
  std::lock_guard<std::mutex> hold(ResolverMutex());
  return resolvers_->Count();
}

TImage* TFileSource::FindResolvedImage(const std::u16string& name) {
  // Resolvers render pictures that open other names; they are called
  // without any lock, on handles kept alive for the call.
  std::vector<TCallbackHandle*> handles;
  {
    std::lock_guard<std::mutex> hold(ResolverMutex());
    // Reserving first means push_back cannot fail halfway and leave references behind that nobody
    // releases.
    handles.reserve(static_cast<size_t>(resolvers_->Count()));
    for (int32_t i = 0; i < resolvers_->Count(); ++i) {
      auto* handle = static_cast<TCallbackHandle*>(resolvers_->GetItem(i));
      // A handle whose last reference is gone may still be listed while its Dispose waits for the
      // mutex; such a handle is skipped.
      if (handle->AddRefUnlessReleased()) handles.push_back(handle);
    }
  }
  TImage* answer = nullptr;
  try {
    for (size_t i = 0; i < handles.size() && !answer; ++i) answer = handles[i]->Method(this, name);
  } catch (...) {
    for (TCallbackHandle* handle : handles) handle->Free();
    throw;
  }
  // Released only after the mutex is let go: if this is the last reference, Dispose locks that
  // same mutex.
  for (TCallbackHandle* handle : handles) handle->Free();
  return answer;
}

TImage* TFileSource::OpenImage(const std::u16string& name) {
  // Names that differ only in case share an entry. Macros are not expanded in the key, so a macro
  // name and its full path get separate entries.
  TImageHandle* handle = AcquireEntry(UpperCaseW(name), SourceId);
  TImage* image = nullptr;
  try {
    {
      TLockScope<TSafeCriticalSection> hold(handle->Lock);
      // A second thread asking for the same picture waits on the entry's lock, then finds Loaded
      // set and uses the finished store. If a loader throws, Loaded stays false and the next
      // caller tries again.
      if (!handle->Loaded) {
        TBitmapStore* store = nullptr;
        bool streamFound = false;
        if (TImage* resolved = FindResolvedImage(name)) {
          // Only the store is kept; it needs its own reference before the resolver's picture is
          // released.
          store = resolved->Store;
          cv::AddRef(store);
          resolved->Free();
        } else if (TStream* stream = OpenStream(name)) {
          // Tells the placeholder's wording apart: a stream that gave no store is a load error, no
          // stream at all is "not found".
          streamFound = true;
          store = LoadBitmapStore(stream, name, true, &PictureLoadHook);
        }
        if (!store) {
          // The placeholder is cached like a real picture, so the file is not tried again until
          // the last picture of this entry is released.
          if (TImage* placeholder = MakeMissingFilePicture(name, streamFound, false)) {
            store = placeholder->Store;
            cv::AddRef(store);
            placeholder->Free();
          }
        }
        // Set once while the entry is made, never again while others read
        // the store.
        if (store) store->Progress = TProgressHook{ImageReadProgress, store};
        handle->Store = store;
        handle->Loaded = true;
      }
    }
    // The new picture takes its own reference to the entry, so the one from AcquireEntry can be
    // given back below. Without a store the result is nil, and that release may remove the entry.
    if (handle->Store) image = New<cvOrvFileAccessor2::TOrvImage>(handle);
  } catch (...) {
    ReleaseEntry(handle);
    throw;
  }
  ReleaseEntry(handle);
  return image;
}

TStream* TRealFileSource::Open(const std::u16string& name) {
  size_t mark = name.find(kNameSuffixMark);
  // "a.png|x" opens "a.png". The qualified call stays in this class even when a derived source
  // overrides Open.
  if (mark != std::u16string::npos) return TRealFileSource::Open(name.substr(0, mark));
  std::u16string path = ApplyPathModifiers(name);
  if (!IsFilePresent(path)) return nullptr;
  try {
    return New<TFileStreamEx>(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  } catch (const Exception&) {
    // A file that exists but cannot be opened is reported like a missing one.
    return nullptr;
  }
}

int32_t TFileStreamEx::Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  try {
    return TFileStream::Read(buffer, offset, count);
  } catch (const Exception&) {
    // To the reader this looks like the end of the file, so a decoder sees a shortened file
    // instead of an exception.
    return 0;
  }
}

// --- accessor ---

TFileAccessor::TFileAccessor(TFileSource* source) {
  CV_ASSERT(source, u"", kUnit);
  Source = source;
  source->AddRef();
}

void TFileAccessor::Dispose() {
  cv::Free(std::exchange(Source, nullptr));
  TRefObject::Dispose();
}

TFileAccessor* TFileAccessor::Clone() {
  // The copy shares the source and its id, and so the cached pictures too; the folder is an
  // independent copy.
  auto* copy = New<TFileAccessor>(Source);
  copy->Folder = Folder;
  return copy;
}

TStream* TFileAccessor::OpenStream(const std::u16string& name) { return Source->OpenStream(name); }

bool TFileAccessor::ResolveDiskFileName(std::u16string& name) {
  if (IsFilePresent(name)) return true;
  std::u16string modified = ApplyPathModifiers(name);
  if (IsFilePresent(modified)) {
    name = modified;
    return true;
  }
  if (Folder.empty()) return false;
  // With Folder "C:\Show\" the name "D:\Old\a.png" is looked for as "C:\Show\a.png".
  std::u16string inFolder = JoinPath(Folder, GetLastPathComponent(name));
  if (!IsFilePresent(inFolder)) return false;
  name = inFolder;
  return true;
}

TFileStream* TFileAccessor::OpenDiskFile(const std::u16string& name) {
  std::u16string path = name;
  if (!ResolveDiskFileName(path)) return nullptr;
  try {
    // The file can vanish or be locked after the check above, so a failed open still has to be
    // caught.
    return New<TFileStream>(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  } catch (const Exception&) {
    return nullptr;
  }
}

TImage* TFileAccessor::OpenImage(const std::u16string& name) { return Source->OpenImage(name); }

TImage* OpenAccessorImage(TFileAccessor* accessor, const std::u16string& name) {
  if (!accessor) AssertFailure(u"TFileAccessor not Assigned for fn: \"" + name + u"\"", kUnit, __LINE__);
  return accessor->OpenImage(name);
}

// --- path modifiers ---

TPathModifiersList::TPathModifiersList() { Items.reserve(kPathModifierFirstCapacity); }

void TPathModifiersList::Add(const std::u16string& macro, const std::u16string& folder, bool isDefault) {
  std::u16string path = RemoveTrailingBackslash(folder);
  // Macros are expanded before the folder is resolved, because a path starting with
  // "%LOCALAPPDATA%" would otherwise count as relative. The macro is stored case-folded so that
  // Apply can compare it directly.
  ExpandPathMacros(path, false);
  path = ExpandPathFromAppFolder(path, u'\\');
  Items.push_back({FoldCaseRange(macro, 1, static_cast<int32_t>(macro.size())), std::move(path), isDefault});
}

std::u16string TPathModifiersList::Apply(const std::u16string& name) const {
  std::u16string result = name;
  int32_t position = 1;
  std::u16string macro;
  while (FindPathMacro(result, position, macro, false, true)) {
    // position is 1-based and stands just past the macro. For "%styles%\a.png" the macro has 8
    // characters and position is 9, so start is 0 and after is "\a.png".
    size_t start = static_cast<size_t>(position - 1) - macro.size();
    std::u16string folded = FoldCaseRange(macro, 1, static_cast<int32_t>(macro.size()));
    std::u16string before = result.substr(0, start);
    std::u16string after = result.substr(start + macro.size());
    bool replaced = false;
    std::u16string chosen;
    for (const TPathModifierItem& item : Items) {
      if (item.Macro != folded) continue;
      std::u16string candidate = before + item.Folder + after;
      bool exists = IsFilePresent(candidate.substr(0, candidate.find(kNameSuffixMark)));
      // A default entry is only remembered and the search goes on, so a later entry whose file
      // exists replaces it. If no file exists, the last matching default wins.
      if (exists || item.Default) {
        chosen = item.Folder;
        replaced = true;
      }
      if (exists) break;
    }
    if (!replaced) continue;
    result = before + chosen + after;
    // The search resumes behind the inserted folder, so text that came from the table is not
    // expanded again. With "C:\T" put at the start, position becomes 0 + 4 + 1 = 5.
    position = static_cast<int32_t>(before.size() + chosen.size()) + 1;
  }
  return result;
}

TPathModifiersList BuiltInPathModifiers() {
  TPathModifiersList table;
  // For each macro the program's folder comes first and is used only if the file is there; the
  // user's folder follows as the default.
  table.Add(kStylesMacro, u"All\\Themes", false);
  table.Add(kStylesMacro, u"%LOCALAPPDATA%\\Corvane\\Styles", true);
  table.Add(kEffectsMacro, u"All\\Effects", false);
  table.Add(kEffectsMacro, u"%LOCALAPPDATA%\\Corvane\\Effects", true);
  return table;
}

std::u16string ApplyPathModifiers(const std::u16string& name) {
  // The mutex stays held during the file checks in Apply, so replacing the table waits for a
  // running expansion.
  std::lock_guard<std::mutex> hold(unit.tableMutex);
  return unit.table.Apply(name);
}

bool FileExistsExpanded(const std::u16string& name) { return IsFilePresent(ApplyPathModifiers(name)); }

void SetPathModifiers(const TPathModifiersList& table) {
  // Copying before locking keeps the lock short and leaves the global table untouched if the copy
  // fails.
  TPathModifiersList copy = table;
  std::lock_guard<std::mutex> hold(unit.tableMutex);
  unit.table = std::move(copy);
}

TPathModifiersList GetPathModifiers() {
  std::lock_guard<std::mutex> hold(unit.tableMutex);
  return unit.table;
}

// --- picture cache ---

TImageHandle::TImageHandle(TKeyItem* keyList, int32_t sourceId) : KeyList(keyList), SourceId(sourceId) {
  Lock = New<TSafeCriticalSection>();
}

void TImageHandle::Dispose() {
  if (KeyList) {
    KeyList->Remove(this);
    // A name nobody holds leaves no empty list behind.
    if (KeyList->Count() == 0) {
      // The key is copied because Delete removes the list it is read from.
      std::u16string key = KeyList->Key();
      unit.cache->Delete(key);
    }
    KeyList = nullptr;
    --unit.liveCount;
  }
  cv::Free(std::exchange(Store, nullptr));
  cv::Free(std::exchange(Lock, nullptr));
  TRefObject::Dispose();
}

namespace cvOrvFileAccessor2 {

TOrvImage::TOrvImage(TImageHandle* handle) : TImage(handle->Store), Handle(handle) {
  // The caller must already hold a reference to a loaded entry; the lock is there because entry
  // counts change under it.
  TLockScope<TSafeCriticalSection> hold(unit.cacheLock);
  handle->AddRef();
}

TImage* TOrvImage::Clone() { return New<TOrvImage>(Handle); }

void TOrvImage::Dispose() {
  if (TImageHandle* handle = std::exchange(Handle, nullptr)) ReleaseEntry(handle);
  TImage::Dispose();
}

}  // namespace cvOrvFileAccessor2

int32_t ImageCacheLiveCount() {
  TLockScope<TSafeCriticalSection> hold(unit.cacheLock);
  // Counts entries, not pictures: a picture and its two clones count as 1.
  return unit.liveCount;
}

// --- missing-file picture ---

TTextLinesPictureFunc SetTextLinesPictureMaker(TTextLinesPictureFunc maker) {
  return std::exchange(unit.textLinesMaker, maker);
}

std::vector<std::u16string> MissingFilePictureLines(const std::u16string& name, bool loadError, bool video) {
  const char16_t* message = video ? (loadError ? kVideoLoadErrorText : kVideoNotFoundText)
                                  : (loadError ? kImageLoadErrorText : kImageNotFoundText);
  std::u16string part = GetLastPathComponent(name);
  if (part.size() > kMissingPictureNameLength) {
    // A name that long is not read from the picture anyway; its start is
    // enough to tell which file is missing, and keeps the picture small.
    size_t keep = kMissingPictureNameLength;
    // A high surrogate as the 256th character would lose its other half, so the cut moves back to
    // 255 characters.
    if (IsHighSurrogate(part[keep - 1])) --keep;
    part.resize(keep);
    part += kMissingPictureEllipsis;
  }
  // For "C:\a\b.png" that was not found the lines are " Image not found " and " b.png ".
  return {kLineMargin + std::u16string(message) + kLineMargin, kLineMargin + part + kLineMargin};
}

TImage* MakeMissingFilePicture(const std::u16string& name, bool loadError, bool video) {
  if (!unit.textLinesMaker) return nullptr;
  return unit.textLinesMaker(MissingFilePictureLines(name, loadError, video), kMissingPictureScale,
                             kMissingPictureTextColor, kMissingPictureBackground);
}

TFileAccessor* DefaultFileAccessor() { return unit.defaultAccessor; }

TFileAccessor* CreateDiskFileAccessor() {
  // The new source has its own id, so its pictures are cached apart from those of the default
  // accessor. The folder is copied once and does not follow later changes.
  TRealFileSource* source = New<TRealFileSource>();
  auto* accessor = New<TFileAccessor>(source);
  source->Free();
  if (unit.defaultAccessor) accessor->Folder = unit.defaultAccessor->Folder;
  return accessor;
}

}  // namespace cv
