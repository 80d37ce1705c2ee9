// Pictures as the system holds them: the loader registry by file extension,
// the store of mip levels kept per pixel format and bitmap class
// (TBitmapStore), the image handle on a store (TImage) and their hooks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/SysLock.h"
#include "core/cvLists.h"
#include "imaging/cvBitmap.h"

namespace cv {

class TStream;
class TColorProfile;
class TSysBitmap;
class TSysBitmapStore;
class TBitmapStore;
class TImage;

struct TImageParams {
  std::u16string FileName;
  TSize Size;
  // The format in which the decoder delivers level 0.
  TPixelFormat* PixelFormat;
};

// The result of making a level: the bitmap, whether the store owns this
// reference, and the level it is for.
struct TMipLevel {
  TBitmap* Bitmap;
  bool Owned;
  int32_t Level;
};

// May replace the bitmap of a level that the decoder delivered.
using TPostLoadProc = void (*)(TSysBitmapStore* store, TMipLevel& level);

// Asked once per store with the store's parameters, which it may change;
// no callback means no post-load step.
struct TLoadHook {
  TPostLoadProc (*Callback)(void* data, TImageParams* params);
  void* Data;
};

// A store (one reference, the caller's) or nil when the loader does not
// take the data; nil leaves the stream at its position and unreleased.
using TLoaderFunc = TBitmapStore* (*)(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                      TLoadHook* hook);

struct TImageLoader {
  TLoaderFunc Loader;
  std::vector<std::u16string> Extensions;
};

// One mip level: the first bitmap is the level as made, the others are
// conversions of it; the store owns the bitmaps from FirstOwned on.
struct TLevelCache {
  std::vector<TBitmap*> Bitmaps;
  int32_t Count;
  int32_t FirstOwned;
};

class TBitmapStore : public TRefObject {
 public:
  TBitmapStore();

  TCriticalSection* Lock;
  std::vector<TLevelCache> Levels;
  TList* Tags;
  TImageParams Params;
  // Found embedded in the file, or nil; owned.
  TColorProfile* ColorProfile;
  // Given to every bitmap that the store makes.
  TProgressHook Progress;

  // Level in format and class (nil: whatever the level holds), made on first
  // request. The store keeps the bitmap: the caller must not release it nor
  // use it after the store is gone.
  TBitmap* GetBitmap(int32_t level, TPixelFormat* format, TBitmapClass bitmapClass);

  // Enters Lock and returns Tags (made first when asked, else maybe nil);
  // Unlock leaves it.
  TList* LockTags(bool createList);
  void Unlock();
  // The list takes over the caller's reference.
  void AddTag(TRefObject* tag);
  // The first tag that is a T, not referenced for the caller; nil without.
  template <class T>
  T* FindTag() {
    TList* tags = LockTags(false);
    int32_t index;
    T* found = tags && tags->FindByClass<T>(index) ? dynamic_cast<T*>(static_cast<TRefObject*>(tags->GetItem(index)))
                                                   : nullptr;
    Unlock();
    return found;
  }

  virtual void CreateMipLevel(TMipLevel& out, int32_t level, TPixelFormat* format, TBitmapClass bitmapClass) = 0;
  virtual TBitmap* MatchBitmap(TBitmap* bitmap, TBitmapClass bitmapClass, TPixelFormat* format);

 protected:
  void Dispose() override;
};

class TImage : public TRefObject {
 public:
  explicit TImage(TBitmapStore* store);

  TBitmapStore* Store;
  // A copy of the store's parameters at creation.
  TImageParams Params;
  TList* Tags;

  virtual TImage* Clone();
  // Level 0 as it is; borrowed from the store.
  TBitmap* GetBitmap();
  // The image's own tags, made on first use.
  TList* GetTags();
  // Level 0 in "R8G8B8", or with alpha (when the image has it and withAlpha
  // is set) in "A8R8G8B8", premultiplied "A8r8g8b8" when forced or when the
  // image is premultiplied and that is allowed. Borrowed from the store.
  TSysBitmap* GetTextureBitmap(bool withAlpha, bool allowPremultiplied, bool forcePremultiplied);

 protected:
  void Dispose() override;
};

// Loaders are asked in registration order; the list never shrinks.
void RegisterImageLoader(TLoaderFunc loader, const std::vector<std::u16string>& extensions);
const std::vector<TImageLoader>& RegisteredImageLoaders();
// "*.JPG" after blanks gives ".JPG", "mp3" gives ".mp3".
std::u16string NormalizeImageExtension(const std::u16string& ext);
// Peeks at the next 8 bytes and puts the position back.
bool HasPngSignature(TStream* stream);

// The first store a loader of the name's extension makes; every loader is
// asked for an empty name. A ".bmp" name whose bytes are PNG goes to the
// PNG loaders. With ownsStream the stream is released when no loader takes
// it, and handed on to the loader that does.
TBitmapStore* LoadBitmapStore(TStream* stream, const std::u16string& fileName, bool ownsStream, const TLoadHook* hook);
TImage* LoadImageFromStream(TStream* stream, const std::u16string& fileName, bool ownsStream);
TImage* LoadImageFromStream(TStream* stream, const std::u16string& fileName);
// Opened through the open-for-read hook, so resource names work too; nil
// when it cannot be opened or read.
TImage* LoadImageFromFile(const std::u16string& fileName);
TImage* LoadImageFromString(const std::string& data, const std::u16string& fileName);

// The last level whose width and height both exceed the target, or 0.
int32_t ChooseMipLevel(TSize size, int32_t targetWidth, int32_t targetHeight);

// Releases the object the variable holds, sets it to nil, and tells whether
// it held one.
template <class T>
bool ReleaseAndNil(T*& object) {
  if (!object) return false;
  cv::Free(std::exchange(object, nullptr));
  return true;
}

// ReleaseAndNil on the first min(count, length) entries; the number that
// held an object.
template <class T>
int32_t ReleaseAndNilArray(T** objects, size_t length, int32_t count) {
  int32_t released = 0;
  size_t n = count < 0 ? 0 : std::min(static_cast<size_t>(count), length);
  for (size_t i = 0; i < n; ++i)
    if (ReleaseAndNil(objects[i])) ++released;
  return released;
}

// Filled when the system-bitmap unit initialises; nil before.
using TBitmapToImageFunc = TImage* (*)(TBitmap* bitmap, bool ownsBitmap, const std::u16string& name);
extern TBitmapToImageFunc BitmapToImage;
extern TPostLoadProc PostLoadRotateCCW;
extern TPostLoadProc PostLoadRotateCW;
extern TPostLoadProc PostLoadRotate180;

}  // namespace cv
