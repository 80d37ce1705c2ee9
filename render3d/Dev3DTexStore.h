// The texture store: for each show picture, the tiled textures already
// made for it, keyed by mip level, grid and alpha mode and by the screen's
// texture manager, kept in a tag of the picture's store so that they go
// with the picture. TTextureSource is the drawer's way in, one per screen.
#pragma once

#include <cstdint>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "imaging/cvImage.h"
#include "render3d/Dev3DExt2.h"

namespace cv {

struct TTexKey {
  int32_t mipLevel;
  // Compared for grids only.
  int32_t columns, rows;
  uint8_t grid;
  uint8_t premultiplied;
};

class TTexStore;

class TTexItem : public TRefObject {
 public:
  TTexItem(TTexStore* store, TTextureManager6* manager, TMultiTexture6* texture, const TTexKey& key);

  TTexStore* store;
  // The manager's serial: an address could be reused by a later manager.
  uint64_t managerSerial;
  // Owned.
  TMultiTexture6* multiTexture;
  TTexKey key;
  TTexItem* next;

  bool Matches(uint64_t serial, const TTexKey& other) const;

 protected:
  void Dispose() override;

 private:
  // The manager went: the item leaves its store.
  void ManagerGone();
};

class TTexStore : public TRefObject {
 public:
  static constexpr int32_t kBuckets = 8;

  TTexStore();

  TCriticalSection* lock;
  TTexItem* buckets[kBuckets];

  static int32_t BucketOf(int32_t mipLevel) { return int32_t(uint32_t(mipLevel) % kBuckets); }
  // Takes the item out of its chain without freeing it; false when absent.
  bool Unlink(TTexItem* item);
  int32_t ItemCount();

 protected:
  void Dispose() override;
};

// The picture's store; made and attached when missing and create is set.
TTexStore* GetTexStore(TImage* picture, bool create);

class TTextureSource : public TRefObject {
 public:
  explicit TTextureSource(T3DScreen* screen);

  T3DScreen* screen;
  // Owned.
  TTextureManager6* textureManager;

  // Found or made; borrowed from the picture's store. Nil when the picture
  // has no bitmap of that level or the key is unusable.
  TMultiTexture6* GetMultiTexture(TImage* picture, const TTexKey& key);

 protected:
  void Dispose() override;
};

}  // namespace cv
