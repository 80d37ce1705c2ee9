/*
 * Loads pictures and keeps their pixels in a TBitmapStore, on which several TImage handles can
 * share. Loading asks the registered loaders in turn for a store, wraps it in a TImage and drops
 * its own reference, leaving the image to hold the store. GetBitmap then serves a mip level in the
 * wanted format and class from a cache per level: it has the level made by CreateMipLevel on first
 * use and converts its first bitmap when none matches. It works under the store's Lock, and the
 * bitmaps it returns are borrowed.
 */
#include "imaging/cvImage.h"

#include "core/cvCaseFolding.h"
#include "core/cvStream.h"
#include "imaging/cvColorProfile.h"
#include "core/cvUtils.h"
#include "core/cxFileUtils.h"
#include "imaging/SysBitmap.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvImage";
constexpr size_t kFirstLoaderCapacity = 8;
constexpr size_t kFirstLevelCount = 4;
constexpr size_t kFirstLevelCapacity = 4;
// Halving rounds up, so a side of at most 2^31 - 1 pixels is 1 after 31
// halvings: every level past this one is the same 1 x 1 picture.
constexpr int32_t kSmallestLevelBound = 31;
constexpr char16_t kFirstPrintable = 33;
constexpr int32_t kPngSignatureSize = 8;
constexpr uint8_t kPngSignature[kPngSignatureSize] = {137, 80, 78, 71, 13, 10, 26, 10};
const std::u16string kBmpExtension = u".bmp";
const std::u16string kPngExtension = u".png";

// A static inside the function exists from the first call on, so units may register loaders during
// start-up in whatever order they are initialised.
std::vector<TImageLoader>& Loaders() {
  static std::vector<TImageLoader> loaders;
  return loaders;
}

// Count, not the vector's size, tells how many entries are in use; the slots past it are spare and
// nil. The size goes 4, 8, 16 and so on.
void AppendBitmap(TLevelCache& cache, TBitmap* bitmap) {
  if (cache.Count == static_cast<int32_t>(cache.Bitmaps.size()))
    cache.Bitmaps.resize(cache.Bitmaps.empty() ? kFirstLevelCapacity : cache.Bitmaps.size() * 2);
  cache.Bitmaps[static_cast<size_t>(cache.Count++)] = bitmap;
}

bool ListHolds(const TImageLoader& loader, const std::u16string& ext) {
  for (const std::u16string& e : loader.Extensions)
    if (CompareUnicode(e, ext, true) == 0) return true;
  return false;
}

}  // namespace

TBitmapToImageFunc BitmapToImage;
TPostLoadProc PostLoadRotateCCW;
TPostLoadProc PostLoadRotateCW;
TPostLoadProc PostLoadRotate180;

TBitmapStore::TBitmapStore() { Lock = New<TCriticalSection>(); }

// The lock is held while a level is made, and making one may call back here for the level above,
// so Lock must allow the same thread to enter it again.
TBitmap* TBitmapStore::GetBitmap(int32_t level, TPixelFormat* format, TBitmapClass bitmapClass) {
  TLockScope guard(Lock);
  if (level < 0) AssertFailure(u"TSysBitmapStore.GetMipLevel - Index<0", kUnit, __LINE__);
  // Each level is made from the one above it, so a request far past the
  // smallest level would recurse once per level and cache them all.
  level = std::min(level, kSmallestLevelBound);
  if (static_cast<size_t>(level) >= Levels.size()) {
    // The length doubles from 4 until the level fits: level 5 gives 8, and the highest level, 31,
    // gives 32.
    size_t length = Levels.empty() ? kFirstLevelCount : Levels.size();
    while (length <= static_cast<size_t>(level)) length *= 2;
    Levels.resize(length);
  }
  {
    TLevelCache& cache = Levels[static_cast<size_t>(level)];
    for (int32_t i = 0; i < cache.Count; ++i)
      if (TBitmap* match = MatchBitmap(cache.Bitmaps[static_cast<size_t>(i)], bitmapClass, format)) return match;
  }
  if (Levels[static_cast<size_t>(level)].Count == 0) {
    TMipLevel out{};
    // Making a level asks for the level above it, which may lengthen Levels.
    CreateMipLevel(out, level, format, bitmapClass);
    if (!out.Bitmap)
      AssertFailure(u"\"" + ClassName() + u".GetMipLevel(" + IntToDecStr(level) + u")\" Not Assigned", kUnit,
                    __LINE__);
    if (out.Level != level) AssertFailure(u"Incorrect MipLevelIndex", kUnit, __LINE__);
    // Looked up again because lengthening Levels moves its elements, which would leave an earlier
    // reference dangling.
    TLevelCache& cache = Levels[static_cast<size_t>(level)];
    AppendBitmap(cache, out.Bitmap);
    // Dispose frees from this index on. With 1 it skips a first bitmap that the store does not
    // own, yet still frees the conversions added after it.
    cache.FirstOwned = out.Owned ? 0 : 1;
    // The level may have been made in another format or class than asked for; it then falls
    // through to the conversion below.
    if (TBitmap* match = MatchBitmap(out.Bitmap, bitmapClass, format)) return match;
  }
  TLevelCache& cache = Levels[static_cast<size_t>(level)];
  // Conversions start from the level as made and not from another conversion, so losses do not add
  // up.
  TBitmap* base = cache.Bitmaps[0];
  if (!format) format = base->PixelFormat;
  if (!format) AssertFailure(u"cvBitmap.DefBitmapClass Not Assigned", kUnit, __LINE__);
  TBitmap* made = CreateBitmapFrom(base, format, bitmapClass, Progress);
  if (!made) AssertFailure(u"Invalid Combination Of Bitmap Parameters", kUnit, __LINE__);
  AppendBitmap(cache, made);
  return made;
}

TBitmap* TBitmapStore::MatchBitmap(TBitmap* bitmap, TBitmapClass bitmapClass, TPixelFormat* format) {
  return BitmapMatches(bitmap, format, bitmapClass) ? bitmap : nullptr;
}

// The lock stays entered even when the result is nil, so each call needs its Unlock.
TList* TBitmapStore::LockTags(bool createList) {
  Lock->Enter();
  if (!Tags && createList) Tags = New<TList>();
  return Tags;
}

void TBitmapStore::Unlock() { Lock->Leave(); }

void TBitmapStore::AddTag(TRefObject* tag) {
  TLockScope guard(Lock);
  if (!Tags) Tags = New<TList>();
  Tags->Add(tag);
}

// Lock itself is released here, so no other thread may still be using the store.
void TBitmapStore::Dispose() {
  for (TLevelCache& cache : Levels)
    for (int32_t i = cache.FirstOwned; i < cache.Count; ++i) cv::Free(cache.Bitmaps[static_cast<size_t>(i)]);
  Levels.clear();
  ReleaseAndNil(Lock);
  if (Tags) {
    Tags->FreeItems();
    ReleaseAndNil(Tags);
  }
  ReleaseAndNil(ColorProfile);
  TRefObject::Dispose();
}

// Adds a reference of its own; the caller keeps the one it had and must still release it.
TImage::TImage(TBitmapStore* store) {
  if (!store) AssertFailure(u"", kUnit, __LINE__);
  Store = store;
  cv::AddRef(store);
  Params = store->Params;
}

// The clone shares the store and its bitmaps. It takes its parameters afresh from the store, so
// changes to this image's Params are not carried over, nor are its tags.
TImage* TImage::Clone() { return New<TImage>(Store); }

TBitmap* TImage::GetBitmap() { return Store->GetBitmap(0, nullptr, nullptr); }

TList* TImage::GetTags() {
  if (!Tags) Tags = New<TList>();
  return Tags;
}

TSysBitmap* TImage::GetTextureBitmap(bool withAlpha, bool allowPremultiplied, bool forcePremultiplied) {
  TPixelFormat* own = Params.PixelFormat;
  TPixelFormat* format = R8G8B8;
  if (own && own->HasAlpha && withAlpha)
    format = forcePremultiplied || (own->Premultiplied && allowPremultiplied) ? A8r8g8b8 : A8R8G8B8;
  // The cast relies on the class asked for here. An image without a known format counts as one
  // without alpha and gets R8G8B8.
  return static_cast<TSysBitmap*>(Store->GetBitmap(0, format, &TSysBitmap::ClassInfo));
}

void TImage::Dispose() {
  ReleaseAndNil(Store);
  if (Tags) {
    Tags->FreeItems();
    ReleaseAndNil(Tags);
  }
  TRefObject::Dispose();
}

void RegisterImageLoader(TLoaderFunc loader, const std::vector<std::u16string>& extensions) {
  std::vector<TImageLoader>& loaders = Loaders();
  if (loaders.capacity() == 0) loaders.reserve(kFirstLoaderCapacity);
  TImageLoader entry{loader, {}};
  for (const std::u16string& ext : extensions) entry.Extensions.push_back(NormalizeImageExtension(ext));
  loaders.push_back(std::move(entry));
}

const std::vector<TImageLoader>& RegisteredImageLoaders() { return Loaders(); }

// Drops leading blanks and control characters, then one "*", and adds the dot if it is missing.
// "*" alone gives an empty text; letter case and trailing blanks stay as they are.
std::u16string NormalizeImageExtension(const std::u16string& ext) {
  size_t i = 0;
  while (i < ext.size() && ext[i] < kFirstPrintable) ++i;
  if (i < ext.size() && ext[i] == u'*') ++i;
  std::u16string rest = ext.substr(i);
  if (rest.empty() || rest[0] == u'.') return rest;
  return u"." + rest;
}

bool HasPngSignature(TStream* stream) {
  uint8_t bytes[kPngSignatureSize];
  int32_t got = stream->ReadBytes(bytes, kPngSignatureSize);
  // Steps back by the bytes really read, which near the end of the stream may be fewer than 8.
  if (got > 0) stream->SetPosition(stream->GetPosition() - got);
  return got == kPngSignatureSize && SameBytes(bytes, kPngSignature, kPngSignatureSize);
}

TBitmapStore* LoadBitmapStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                              const TLoadHook* hook) {
  if (!stream) return nullptr;
  std::u16string ext = fileName.empty() ? std::u16string() : ExtractExtension(fileName);
  // Only loaders registered for the extension are asked, so PNG data under this name would
  // otherwise never reach a PNG loader.
  if (ext == kBmpExtension && HasPngSignature(stream)) ext = kPngExtension;
  // The search holds a reference of its own, so that a loader that declines
  // after releasing what it took cannot free the stream under the next one.
  TRef<TStream> hold(stream);
  TBitmapStore* store = nullptr;
  for (const TImageLoader& loader : Loaders()) {
    if (!ext.empty() && !ListHolds(loader, ext)) continue;
    // Each loader gets a fresh copy, so changes made by one that declines do not reach the next.
    TLoadHook copy = hook ? *hook : TLoadHook{};
    store = loader.Loader(stream, fileName, ownsStream, &copy);
    if (store) break;
  }
  // This releases the caller's reference, which no loader has taken; the one in hold goes
  // separately on return.
  if (!store && ownsStream) stream->Free();
  return store;
}

TImage* LoadImageFromStream(TStream* stream, const std::u16string& fileName, bool ownsStream) {
  TBitmapStore* store = LoadBitmapStore(stream, fileName, ownsStream, nullptr);
  if (!store) return nullptr;
  auto* image = New<TImage>(store);
  // The image has added its own reference, so the one received from the loader is dropped.
  store->Free();
  return image;
}

TImage* LoadImageFromStream(TStream* stream, const std::u16string& fileName) {
  return LoadImageFromStream(stream, fileName, false);
}

// Only a failure to open gives nil here; other exceptions, such as those raised while decoding,
// reach the caller.
TImage* LoadImageFromFile(const std::u16string& fileName) {
  TStream* stream;
  try {
    stream = cvStream::ReadFile(fileName);
  } catch (const EFileOpenError&) {
    return nullptr;
  }
  if (!stream) return nullptr;
  return LoadImageFromStream(stream, fileName, true);
}

// No file is opened: the name only helps to choose the loader and is passed on to it.
TImage* LoadImageFromString(const std::string& data, const std::u16string& fileName) {
  return LoadImageFromStream(New<TStringStream>(data), fileName, true);
}

// Counts halvings until a side no longer exceeds its target, then goes back one. For 256 x 256 and
// a target of 48 x 48 the sides go 128, 64, 32, which is three halvings, so level 2 with 64 x 64
// is chosen. A target of 64 x 64 gives level 1, since a side must be larger than the target and
// not equal to it. Targets below 1 are rejected.
int32_t ChooseMipLevel(TSize size, int32_t targetWidth, int32_t targetHeight) {
  if (targetWidth < 1 || targetHeight < 1) AssertFailure(u"", kUnit, __LINE__);
  int64_t w = size.cx, h = size.cy;
  int32_t halvings = 0;
  while (targetWidth < w && targetHeight < h) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    ++halvings;
  }
  return std::max(halvings - 1, 0);
}

}  // namespace cv
