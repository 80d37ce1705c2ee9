#include "imaging/SysMusIcoLoader.h"

#include <algorithm>
#include <vector>

#include "core/SysLock.h"
#include "core/cvCaseFolding.h"
#include "core/cvHashUtils.h"
#include "core/cvListUtils.h"
#include "core/cvStream.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "core/cxFileUtils.h"
#include "core/cxStringUtils.h"
#include "imaging/cvColorUtils.h"

namespace cv {

extern const unsigned char MusicIconPng[];
extern const size_t MusicIconPngSize;

TExtensionLabelFunc ExtensionLabelMaker = nullptr;

namespace {

constexpr const char16_t* kUnit = u"SysMusIcoLoader";
constexpr const char16_t* kNoPngLoader = u"The PNG loader must be linked into the program to draw music-file icons";
constexpr int32_t kPictureSide = 256;
constexpr int32_t kFirstStoreCapacity = 8;
// The label's bottom edge stays this far above the picture's.
constexpr int32_t kLabelBottomMargin = 21;

const std::vector<std::u16string>& MusicExtensions() {
  static const std::vector<std::u16string> extensions{u"mp3", u"wma", u"ogg", u"wav", u"m4a"};
  return extensions;
}

bool IsMusicExtension(const std::u16string& extension) {
  const std::u16string ext = NormalizeImageExtension(extension);
  for (const std::u16string& music : MusicExtensions())
    if (SameTextFolded(ext, NormalizeImageExtension(music))) return true;
  return false;
}

// The unit: its lock, the decoded page, the stores by slot (a slot holds no
// reference of its own, and is nil once its store is gone) and the slot of
// each extension. It registers the loader after the PNG loader.
struct MusicIconCache {
  TCriticalSection* Lock = nullptr;
  TImage* BaseImage = nullptr;
  std::vector<TMusIcoStore*> Stores;
  int32_t StoreCount = 0;
  TIntHashList ExtIndex;

  MusicIconCache() {
    Lock = New<TCriticalSection>();
    StrIntMapInit(ExtIndex);
    RegisterImageLoader(LoadMusicIcon, MusicExtensions());
  }
  ~MusicIconCache() {
    if (BaseImage) {
      TLockScope guard(Lock);
      Stores.clear();
      StoreCount = 0;
      StrIntMapReset(ExtIndex);
      ReleaseAndNil(BaseImage);
    }
    ReleaseAndNil(Lock);
  }
};

__attribute__((init_priority(245))) MusicIconCache musicIconCache;

MusicIconCache& Cache() { return musicIconCache; }

void EnsureBaseImage(MusicIconCache& cache) {
  if (cache.BaseImage) return;
  cache.BaseImage = LoadImageFromString(
      std::string(reinterpret_cast<const char*>(MusicIconPng), MusicIconPngSize), u".png");
  if (!cache.BaseImage) AssertFailure(kNoPngLoader, kUnit, __LINE__);
}

// The extension with its dot, in capitals, as the cache's key.
std::string ExtensionKey(const std::u16string& fileName) {
  return Utf16ToUtf8(UpperCaseW(ExtractExtension(fileName)));
}

}  // namespace

TMusIcoStore::TMusIcoStore(const std::u16string& fileName, const TLoadHook* hook)
    : TSysBitmapStore(fileName, TSize{kPictureSide, kPictureSide}, A8R8G8B8, hook) {}

void TMusIcoStore::LoadLevel(TMipLevel& out, int32_t level) {
  if (level != 0) {
    out.Bitmap = nullptr;
    return;
  }
  if (!Picture) MakePicture();
  out = {Picture, false, 0};
}

void TMusIcoStore::MakePicture() {
  if (!BaseImage) AssertFailure(kNoPngLoader, kUnit, __LINE__);
  TBitmap* base = BaseImage->GetBitmap();
  auto* copy = New<TDirectBitmap>(base->Width, base->Height, A8R8G8B8);
  try {
    copy->CopyFrom(base);
    std::u16string text = UpperCaseW(ExtractExtension(Params.FileName));
    if (!text.empty() && text[0] == u'.') text.erase(0, 1);
    if (TImage* label = ExtensionLabelMaker ? ExtensionLabelMaker(text) : nullptr) {
      TRef<TImage> hold = TRef<TImage>::Adopt(label);
      auto* bitmap = static_cast<TDirectBitmap*>(label->Store->GetBitmap(0, A8R8G8B8, &TDirectBitmap::ClassInfo));
      if (bitmap) {
        int32_t x = std::max((copy->Width - bitmap->Width) / 2, 0);
        int32_t y = std::max(copy->Height - bitmap->Height - kLabelBottomMargin, 0);
        BlendBitmapAt(copy, bitmap, x, y);
      }
    }
  } catch (...) {
    copy->Free();
    throw;
  }
  Picture = New<TSysDirectWrapper>(copy, true);
}

void TMusIcoStore::Dispose() {
  MusicIconCache& cache = Cache();
  // A store that outlives the unit finds its slots gone with the lock.
  if (cache.Lock) {
    TLockScope guard(cache.Lock);
    if (cache.StoreCount > 0) {
      if (Slot < 0 || Slot >= cache.StoreCount) AssertFailure(u"", kUnit, __LINE__);
      // A request that found this store already released put a new one in
      // the slot; that one stays.
      if (cache.Stores[static_cast<size_t>(Slot)] == this) cache.Stores[static_cast<size_t>(Slot)] = nullptr;
    }
  }
  ReleaseAndNil(BaseImage);
  ReleaseAndNil(Picture);
  TSysBitmapStore::Dispose();
}

TBitmapStore* LoadMusicIcon(TStream* stream, const std::u16string& fileName, bool ownsStream, TLoadHook* hook) {
  // The registry asks every loader when a name has no extension; a picture
  // without one is not a music file and is left to the picture loaders.
  if (!IsMusicExtension(ExtractExtension(fileName))) return nullptr;
  MusicIconCache& cache = Cache();
  TMusIcoStore* store;
  {
    TLockScope guard(cache.Lock);
    EnsureBaseImage(cache);
    const std::string key = ExtensionKey(fileName);
    int32_t slot = StrIntMapGet(cache.ExtIndex, key, -1);
    if (slot < 0) {
      slot = ReserveListItems(cache.Stores, cache.StoreCount, 1, kFirstStoreCapacity);
      cache.Stores[static_cast<size_t>(slot)] = nullptr;
      StrIntMapSet(cache.ExtIndex, key, slot);
    }
    store = cache.Stores[static_cast<size_t>(slot)];
    // A store whose last reference is gone is being torn down on another
    // thread and waits for this lock: it counts as absent.
    if (!store || !store->AddRefUnlessReleased()) {
      store = New<TMusIcoStore>(fileName, hook);
      store->Slot = slot;
      store->BaseImage = cache.BaseImage->Clone();
      cache.Stores[static_cast<size_t>(slot)] = store;
    }
  }
  if (ownsStream && stream) stream->Free();
  return store;
}

void BlendBitmapAt(TDirectBitmap* picture, TDirectBitmap* label, int32_t x, int32_t y) {
  const int32_t x0 = std::max(x, 0), x1 = std::min(x + label->Width, picture->Width);
  const int32_t y0 = std::max(y, 0), y1 = std::min(y + label->Height, picture->Height);
  for (int32_t py = y0; py < y1; ++py) {
    TFColorALine& dest = picture->Rows32[static_cast<size_t>(py)];
    const TFColorALine& source = label->Rows32[static_cast<size_t>(py - y)];
    for (int32_t px = x0; px < x1; ++px) {
      uint32_t pixel = FColorAToColor32(dest[static_cast<size_t>(px)]);
      BlendPixel32(pixel, FColorAToColor32(source[static_cast<size_t>(px - x)]));
      dest[static_cast<size_t>(px)] = Color32ToFColorA(pixel);
    }
  }
}

}  // namespace cv
