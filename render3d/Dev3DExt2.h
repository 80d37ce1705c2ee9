// Tiled textures: a picture of any size drawn from texture tiles of a few
// fixed sizes. Each tile carries a one-texel border copied from its
// neighbours in the picture, so bilinear filtering shows no seams, and the
// picture's own outer edges can be antialiased. Tiles are recycled between
// pictures through the free lists of their tile managers.
#pragma once

#include <cstdint>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/cvLists.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvFloatGeometry.h"
#include "render3d/Dev3DApp2.h"

namespace cv {

class TTextureManager6;
class TTileManager;
class TMultiTexture6;

class TTextureTile : public TCustomTexture {
 public:
  TTextureTile(TTileManager* manager, TSize size);

  // Nil once the manager is gone.
  TTileManager* tileManager;
  // Nil while the tile is free.
  TMultiTexture6* multiTexture;
  // The picture texel on the tile's texel (0, 0), one left of and one above
  // the inner area.
  int32_t sourceX, sourceY;
  // min(wanted, tile size), border included.
  int32_t usedWidth, usedHeight;
  uint8_t needsFill, uploaded;

  void Fill(TBitmap* level) override;
  void UpdateTexture() override;
  virtual void Draw(const TBasis3F& basis, TFloatPoint position, const TFloatRect& rect);
  void DrawSoft(const TBasis3F& basis, TFloatPoint position, T3DPoint camera, const TFloatRect& rect,
                uint32_t edges);

 private:
  uint32_t DrawColour();
};

class TTileManager : public TRefObject {
 public:
  TTileManager(TTextureManager6* manager, int32_t width, int32_t height);

  TTextureManager6* textureManager;
  int32_t tileWidth, tileHeight;
  // Owned: tiles waiting for reuse.
  TList* freeTiles;
  // Every tile made here, free or in use; not owned.
  TList* allTiles;

  // The last free tile or a new one (the caller holds it), under the
  // texture manager's lock.
  TTextureTile* TakeTile();

 protected:
  void Dispose() override;
};

class TTextureManager6 : public TRefObject {
 public:
  static constexpr int32_t kMaxTileManagers = 16;

  explicit TTextureManager6(T3DScreen* screen);

  T3DScreen* screen;
  TTileManager* tileManagers[kMaxTileManagers];
  int32_t tileManagerCount;
  // The multi-textures made for this manager; not owned.
  TList* multiTextures;
  // Guards the list above and the tile lists of every tile manager, which
  // preloading touches off the user-interface thread.
  TCriticalSection* lock;
  // Tells this manager apart from every other one made in the process, also
  // from one made later at the same address.
  uint64_t serial;

  // The tile for a wanted size (border included), nil when none covers it.
  TTextureTile* ChooseTile(int32_t width, int32_t height);
  // Puts a tile back into its manager's free list, or frees it when its
  // manager is gone.
  static void ReturnTile(TTextureTile* tile);

 protected:
  void Dispose() override;
};

class TMultiTexture6 : public TRefObject {
 public:
  explicit TMultiTexture6(TTextureManager6* manager);

  TTextureManager6* textureManager;
  int32_t index;
  // Owned.
  TList* tiles;
  uint8_t premultiplied;
  uint8_t sourceFlag;
  TRect sourceRect;
  TBitmap* source;
  TCriticalSection* lock;
  int32_t opacity;
  uint8_t nearest, mipmaps;
  float lodBias;
  uint8_t softEdges, tint;
  TFColor tintColor;
  float reserved;
  // Called once when the texture manager goes before this object; set by
  // the owner of the multi-texture.
  TReleaseCallback managerGone;

  void SetBitmap(TSysBitmap* bitmap, bool flag, const TRect& rect, int32_t columns, int32_t rows,
                 bool withPremultiplied, bool grid);
  void Prepare();
  // Makes and uploads every tile ahead of the first display.
  void Refresh();
  // rect in source texels; position is subtracted from them.
  void Draw(const TBasis3F& basis, TFloatPoint position, T3DPoint camera, const TFloatRect& rect);
  void Draw2D(T3DPoint origin, TFloatPoint position, T3DPoint camera, T3DPoint axisU, T3DPoint axisV);
  int32_t TileCount() const { return tiles->Count(); }
  TTextureTile* Tile(int32_t i) const { return static_cast<TTextureTile*>(tiles->GetItem(i)); }

 protected:
  void Dispose() override;

 private:
  void Build();
  void Layout(int32_t x, int32_t y, int32_t w, int32_t h);
  void ReturnTiles();
};

}  // namespace cv
