/*
 * Finds or builds the tiled textures of a picture. GetMultiTexture gets the picture's TTexStore
 * from its tag list, searches the bucket of the mip level under the store's lock, and on a miss
 * cuts the bitmap into a new multi-texture and chains it in. An item leaves in one of two ways:
 * its texture manager goes and calls ManagerGone, or the store itself is disposed. Both clear the
 * item's store pointer before the item is freed.
 */
#include "render3d/Dev3DTexStore.h"

#include <utility>

#include "imaging/SysBitmap.h"
#include "imaging/cvPixelFormat.h"

namespace cv {

TTexItem::TTexItem(TTexStore* owner, TTextureManager6* manager, TMultiTexture6* texture, const TTexKey& itemKey)
    : store(owner), managerSerial(manager->serial), multiTexture(texture), key(itemKey) {
  multiTexture->managerGone = TReleaseCallback::Of<&TTexItem::ManagerGone>(this);
}

bool TTexItem::Matches(uint64_t serial, const TTexKey& k) const {
  if (serial != managerSerial || k.mipLevel != key.mipLevel || k.grid != key.grid ||
      k.premultiplied != key.premultiplied)
    return false;
  // Columns and rows count only for grids; two plain keys with different counts still match.
  return !k.grid || (k.columns == key.columns && k.rows == key.rows);
}

void TTexItem::ManagerGone() {
  TTexStore* owner = store;
  // Whoever takes the item out of the chain frees it. When Unlink finds nothing, the item is left
  // alone, which prevents a second release.
  if (owner && owner->Unlink(this)) Free();
}

void TTexItem::Dispose() {
  // The callback goes first, so freeing the texture cannot call back into an item that is being
  // disposed.
  if (multiTexture) multiTexture->managerGone = {};
  cv::Free(std::exchange(multiTexture, nullptr));
  store = nullptr;
  TRefObject::Dispose();
}

TTexStore::TTexStore() { lock = New<TCriticalSection>(); }

bool TTexStore::Unlink(TTexItem* item) {
  TLockScope<TCriticalSection> scope(lock);
  // Walks the links rather than the items, so taking out the head needs no special case.
  for (TTexItem** link = &buckets[BucketOf(item->key.mipLevel)]; *link; link = &(*link)->next)
    if (*link == item) {
      *link = item->next;
      item->next = nullptr;
      item->store = nullptr;
      return true;
    }
  return false;
}

int32_t TTexStore::ItemCount() {
  TLockScope<TCriticalSection> scope(lock);
  int32_t n = 0;
  for (TTexItem* head : buckets)
    for (TTexItem* i = head; i; i = i->next) ++n;
  return n;
}

void TTexStore::Dispose() {
  for (TTexItem*& head : buckets)
    while (TTexItem* item = head) {
      head = item->next;
      item->store = nullptr;
      item->Free();
    }
  cv::Free(std::exchange(lock, nullptr));
  TRefObject::Dispose();
}

TTexStore* GetTexStore(TImage* picture, bool create) {
  if (!picture || !picture->Store) return nullptr;
  TBitmapStore* bitmaps = picture->Store;
  // The search and the adding happen under one lock of the tags, so two callers cannot both attach
  // a store to the same picture.
  TList* tags = bitmaps->LockTags(create);
  TTexStore* found = nullptr;
  int32_t index;
  if (tags && tags->FindByClass<TTexStore>(index)) {
    found = static_cast<TTexStore*>(static_cast<TRefObject*>(tags->GetItem(index)));
  } else if (tags && create) {
    found = New<TTexStore>();
    tags->Add(found);
  }
  bitmaps->Unlock();
  return found;
}

TTextureSource::TTextureSource(T3DScreen* owner) : screen(owner) {
  textureManager = New<TTextureManager6>(owner);
}

void TTextureSource::Dispose() {
  cv::Free(std::exchange(textureManager, nullptr));
  TRefObject::Dispose();
}

TMultiTexture6* TTextureSource::GetMultiTexture(TImage* picture, const TTexKey& key) {
  if (key.mipLevel < 0 || !textureManager) return nullptr;
  TTexStore* store = GetTexStore(picture, true);
  if (!store) return nullptr;
  // Held from the search to the insertion: two threads asking for the same key get one texture,
  // the second finding what the first made.
  TLockScope<TCriticalSection> scope(store->lock);
  TTexItem*& head = store->buckets[TTexStore::BucketOf(key.mipLevel)];
  for (TTexItem* item = head; item; item = item->next)
    if (item->Matches(textureManager->serial, key)) return item->multiTexture;
  // Mip levels of pictures with alpha are averaged on premultiplied colour.
  TPixelFormat* own = picture->Params.PixelFormat;
  TPixelFormat* format = key.mipLevel >= 1 && key.premultiplied && own && own->HasAlpha ? A8r8g8b8 : nullptr;
  auto* bitmap = dynamic_cast<TSysBitmap*>(picture->Store->GetBitmap(key.mipLevel, format, &TSysBitmap::ClassInfo));
  if (!bitmap || bitmap->Width <= 0 || bitmap->Height <= 0) return nullptr;
  // Refuses a grid whose cells would be narrower than one texel: 100 texels in 101 columns divide
  // to 0.
  if (key.grid && (key.columns < 1 || key.rows < 1 || bitmap->Width / key.columns < 1 ||
                   bitmap->Height / key.rows < 1))
    return nullptr;
  auto* texture = New<TMultiTexture6>(textureManager);
  texture->SetBitmap(bitmap, false, {0, 0, bitmap->Width, bitmap->Height}, key.columns, key.rows,
                     key.premultiplied != 0, key.grid != 0);
  auto* item = New<TTexItem>(store, textureManager, texture, key);
  item->next = head;
  head = item;
  return texture;
}

}  // namespace cv
