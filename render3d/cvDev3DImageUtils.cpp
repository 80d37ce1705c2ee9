/*
 * Caches one tiled texture per texture manager for a picture, in a list hung on the picture's
 * bitmap store as a tag. GetImageTexStore finds or attaches that list; GetImageTex searches it,
 * drops entries whose manager is gone and makes a texture when none fits. List and texture point
 * at each other, and whichever is disposed first cuts the link under one shared lock.
 */
#include "render3d/cvDev3DImageUtils.h"

#include <mutex>
#include <utility>
#include <vector>

#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"

namespace cv {

namespace {

constexpr char16_t kUnit[] = u"cvDev3DImageUtils";
constexpr int32_t kStoreIndexLine = 85;

// One lock for every store's list: stores are small and touched once per
// picture and frame.
std::recursive_mutex storesLock;

}  // namespace

void TImageTexStore::Dispose() {
  // The links are cut under the lock, but the textures are freed after it from this copy; with
  // store already nil, their own Dispose leaves the list alone.
  std::vector<TImageTex*> items;
  {
    std::lock_guard<std::recursive_mutex> scope(storesLock);
    for (int32_t i = 0; i < Count(); ++i) {
      auto* t = static_cast<TImageTex*>(GetItem(i));
      t->store = nullptr;
      items.push_back(t);
    }
    Clear();
  }
  for (TImageTex* t : items) t->Free();
  TList::Dispose();
}

TImageTex::TImageTex(TImageTexStore* owner, TTextureManager6* manager) : TMultiTexture6(manager), store(owner) {
  // Must be read before Add, while the count still equals the index the new entry will get.
  storeIndex = owner->Count();
  owner->Add(this);
}

void TImageTex::Dispose() {
  {
    std::lock_guard<std::recursive_mutex> scope(storesLock);
    if (TImageTexStore* s = std::exchange(store, nullptr)) {
      if (storeIndex < 0 || storeIndex >= s->Count() || s->GetItem(storeIndex) != this)
        AssertFailure(u"TImageTex index", kUnit, kStoreIndexLine);
      // The last entry moves into the vacated place, so nothing shifts: with four entries and
      // storeIndex 1, entry 3 goes to place 1, takes index 1, and place 3 is deleted.
      auto* last = static_cast<TImageTex*>(s->Last());
      s->SetItem(storeIndex, last);
      last->storeIndex = storeIndex;
      s->Delete(s->Count() - 1);
    }
  }
  TMultiTexture6::Dispose();
}

TImageTexStore* GetImageTexStore(TImage* picture, bool create) {
  if (!picture || !picture->Store) return nullptr;
  TBitmapStore* bitmaps = picture->Store;
  TList* tags = bitmaps->LockTags(create);
  TImageTexStore* found = nullptr;
  int32_t index;
  if (tags && tags->FindByClass<TImageTexStore>(index)) {
    found = static_cast<TImageTexStore*>(static_cast<TRefObject*>(tags->GetItem(index)));
  } else if (tags && create) {
    found = New<TImageTexStore>();
    tags->Add(found);
  }
  bitmaps->Unlock();
  return found;
}

TImageTex* GetImageTex(TImageTexStore* store, TTextureManager6* manager, TImage* picture) {
  if (!store || !manager || !picture) return nullptr;
  std::lock_guard<std::recursive_mutex> scope(storesLock);
  // Walking downward means that an entry moved from the end into place i has already been looked
  // at.
  for (int32_t i = store->Count() - 1; i >= 0; --i) {
    auto* t = static_cast<TImageTex*>(store->GetItem(i));
    if (t->textureManager == manager) return t;
    if (!t->textureManager) {
      // Its screen is gone; the entry leaves the list as it is freed.
      TImageTex* stale = t;
      stale->store = nullptr;
      auto* last = static_cast<TImageTex*>(store->Last());
      store->SetItem(i, last);
      last->storeIndex = i;
      store->Delete(store->Count() - 1);
      stale->Free();
    }
  }
  TSysBitmap* bitmap = picture->GetTextureBitmap(true, true, true);
  if (!bitmap) return nullptr;
  auto* tex = New<TImageTex>(store, manager);
  tex->SetBitmap(bitmap, false, {0, 0, bitmap->Width, bitmap->Height}, 1, 1, bitmap->PixelFormat->HasAlpha, false);
  return tex;
}

}  // namespace cv
