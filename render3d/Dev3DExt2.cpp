/*
 * Draws pictures larger than one texture by cutting them into tiles taken from pools of fixed
 * sizes. SetBitmap stores a source and hands back the old tiles; the next Prepare or Refresh finds
 * the tile list empty, lays out new tiles and fills them, and Draw paints those that meet the
 * wanted rectangle. SetBitmap, Prepare and Refresh hold the multi-texture's own lock and take the
 * manager's lock inside it, so new code must keep that order.
 */
#include "render3d/Dev3DExt2.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/cxExceptions.h"
#include "core/cxLoadCallBack.h"
#include "core/cxThreads2.h"
#include "imaging/SysImage.h"

namespace cv {

namespace {

constexpr char16_t kUnit[] = u"Dev3DExt2";
constexpr int32_t kTileBitsLine = 180;
constexpr int32_t kTooManyManagersLine = 270;
constexpr int32_t kManagerScreenLine = 276;
constexpr int32_t kTileManagerLine = 362;
constexpr int32_t kTileOwnerLine = 410;
constexpr int32_t kMultiManagerLine = 576;
constexpr int32_t kMultiIndexLine = 596;
constexpr int32_t kNoBitmapLine = 631;
constexpr int32_t kEmptyRectLine = 632;
constexpr int32_t kRectOutsideLine = 633;
constexpr int32_t kNoTileLine = 657;
constexpr int32_t kTilePixelBytes = 4;
// Preloading off the user-interface thread pauses this long after each
// upload so that drawing keeps the device.
constexpr uint32_t kUploadPauseMs = 1;
constexpr uint32_t kWhite = 0x00FFFFFFu;

// Tile sizes, in the order the managers are made.
constexpr TSize kTileSizes[] = {{512, 512}, {512, 256}, {256, 512}, {256, 256}, {256, 128},
                                {128, 256}, {256, 64},  {64, 256},  {64, 64}};

// Atomic, so managers made on different threads still get different serials.
std::atomic<uint64_t> nextManagerSerial{1};

// Maps a point in texels, relative to the basis origin, into space as Origin + u * AxisX + v *
// AxisY; AxisZ plays no part.
T3DPoint BasisPoint(const TBasis3F& b, float u, float v) {
  return {b.Origin.X + b.AxisX.X * u + b.AxisY.X * v, b.Origin.Y + b.AxisX.Y * u + b.AxisY.Y * v,
          b.Origin.Z + b.AxisX.Z * u + b.AxisY.Z * v};
}

}  // namespace

// ---------------------------------------------------------------------------
// Tiles

TTextureTile::TTextureTile(TTileManager* manager, TSize size)
    : TCustomTexture(manager && manager->textureManager ? manager->textureManager->screen : nullptr) {
  // The base class is initialised before this check runs, which is why the initialiser tests
  // manager for null itself.
  if (!manager) AssertFailure(u"TTextureTile without tile manager", kUnit, kTileOwnerLine);
  tileManager = manager;
  SetSize(size.cx, size.cy);
  needsFill = 1;
}

// Copies the tile's part of the source, then repeats the outermost copied pixels into the rest of
// the tile, so that filtering at the picture's edge blends with the same colour and not with stale
// texels. Each early return leaves needsFill set, and the next Prepare or Refresh tries again.
void TTextureTile::Fill(TBitmap* level) {
  TMultiTexture6* owner = multiTexture;
  if (!owner || !owner->source) return;
  if (!LoadCallback(this)) return;
  auto* sys = dynamic_cast<TSysBitmap*>(level);
  if (!sys || sys->GetBytesPerPixel() != kTilePixelBytes)
    AssertFailure(u"Texture tiles need 32 bits per pixel", kUnit, kTileBitsLine);
  TBitmap* source = owner->source;
  sys->CopyRect({0, 0, usedWidth, usedHeight}, source, {sourceX, sourceY}, 0);
  if (!LoadCallback(this)) return;
  // The part of the tile that the copy reached, in tile texels.
  int32_t left = std::max(0, -sourceX), top = std::max(0, -sourceY);
  // For a source 100 wide in one tile, sourceX is -1 and usedWidth 102, so left is 1 and right is
  // min(102, 101) = 101. Column 0 then repeats column 1, and the columns from 101 on repeat column
  // 100.
  int32_t right = std::min(usedWidth, source->Width - sourceX), bottom = std::min(usedHeight, source->Height - sourceY);
  int32_t w = sys->Width, h = sys->Height;
  if (right > left && bottom > top) {
    float step = 1.0f / float(h), progress = 0;
    for (int32_t y = top; y < bottom; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(sys->ScanLines[size_t(y)]);
      std::fill(row, row + left, row[left]);
      std::fill(row + right, row + w, row[right - 1]);
      // The three loops together visit each of the h rows once, so progress ends near 1.
      progress += step;
      if (!ReportProgress(level, progress)) return;
    }
    size_t rowBytes = size_t(w) * kTilePixelBytes;
    // Whole rows are copied only after the loop above has stretched their sides, which fills the
    // tile's corners as well.
    for (int32_t y = 0; y < top; ++y) {
      std::copy_n(sys->ScanLines[size_t(top)], rowBytes, sys->ScanLines[size_t(y)]);
      progress += step;
      if (!ReportProgress(level, progress)) return;
    }
    for (int32_t y = bottom; y < h; ++y) {
      std::copy_n(sys->ScanLines[size_t(bottom - 1)], rowBytes, sys->ScanLines[size_t(y)]);
      progress += step;
      if (!ReportProgress(level, progress)) return;
    }
  }
  needsFill = 0;
  uploaded = 0;
}

// Fills the tile if it still needs it and uploads it ahead of drawing. An upload happens once per
// fill: uploaded stays set until Fill or ReturnTile clears it.
void TTextureTile::UpdateTexture() {
  T3DTexture* texture = GetTexture();
  if (needsFill) {
    filled = 0;
    texture = GetTexture();
  }
  if (!texture || uploaded) return;
  texture->Update();
  // The pause keeps a preloading thread from starving drawing; on the
  // user-interface thread it would only stall the frame.
  if (!IsMainThread()) ScreenSleepMs(kUploadPauseMs);
  uploaded = 1;
  LoadCallback(this);
}

// Packs opacity and colour as ARGB: opacity 128 with a pure red tint gives 0x80FF0000, and without
// a tint 0x80FFFFFF. It reads multiTexture unchecked, so callers test that first.
uint32_t TTextureTile::DrawColour() {
  TMultiTexture6* owner = multiTexture;
  uint32_t alpha = uint32_t(opacity) << 24;
  if (owner->tint)
    return alpha | (uint32_t(owner->tintColor.R) << 16) | (uint32_t(owner->tintColor.G) << 8) | owner->tintColor.B;
  return alpha | kWhite;
}

// Both r and p are in tile texels, and p is the texel that lies on the basis origin. The corners
// are therefore placed by r - p, while the texture coordinates use r itself.
void TTextureTile::Draw(const TBasis3F& basis, TFloatPoint p, const TFloatRect& r) {
  if (opacity == 0 || !multiTexture || !screen) return;
  uint32_t c = DrawColour();
  nearest = multiTexture->nearest;
  T3DPoint lb = BasisPoint(basis, r.Left - p.X, r.Bottom - p.Y), lt = BasisPoint(basis, r.Left - p.X, r.Top - p.Y);
  T3DPoint rb = BasisPoint(basis, r.Right - p.X, r.Bottom - p.Y), rt = BasisPoint(basis, r.Right - p.X, r.Top - p.Y);
  TVertexBuffer* vb = screen->vertexBuffer;
  vb->BeginBatch({this}, 1);
  vb->vertexAlpha = multiTexture->tint;
  TFloatPoint clb{r.Left, r.Bottom}, clt{r.Left, r.Top}, crb{r.Right, r.Bottom}, crt{r.Right, r.Top};
  // The two triangles share the diagonal from lt to rb and turn the same way round, so culling
  // treats them alike.
  vb->AddTriangle(lb, lt, rb, {clb}, {clt}, {crb}, c, c, c);
  vb->AddTriangle(rb, lt, rt, {crb}, {clt}, {crt}, c, c, c);
  vb->Flush();
  uploaded = 1;
}

void TTextureTile::DrawSoft(const TBasis3F& basis, TFloatPoint p, T3DPoint camera, const TFloatRect& r,
                            uint32_t edges) {
  if (opacity == 0 || !multiTexture || !screen) return;
  uint32_t c = DrawColour();
  nearest = multiTexture->nearest;
  TSoftEdgeGrid grid;
  screen->BuildSoftEdgeGrid(grid, basis, p, camera, r, edges);
  // Keeps every sample within the tile's inner area, whatever the bands add around the rectangle.
  // With usedWidth 92, X stays between 1 and 91.
  for (TFloatPoint& t : grid.texCoords) {
    t.X = ClampSingle(t.X, 1, float(usedWidth - 1));
    t.Y = ClampSingle(t.Y, 1, float(usedHeight - 1));
  }
  screen->DrawSoftQuad({this}, grid, c, c, c, c, edges);
  uploaded = 1;
}

// ---------------------------------------------------------------------------
// Tile managers

TTileManager::TTileManager(TTextureManager6* manager, int32_t width, int32_t height) {
  if (!manager) AssertFailure(u"TTileManager without texture manager", kUnit, kTileManagerLine);
  textureManager = manager;
  tileWidth = width;
  tileHeight = height;
  freeTiles = New<TList>();
  allTiles = New<TList>();
}

void TTileManager::Dispose() {
  // Tiles still held by multi-textures outlive this manager. Without the back pointer, ReturnTile
  // frees them instead of looking for a pool; only the tiles in the free list are freed here.
  for (int32_t i = 0; i < allTiles->Count(); ++i) static_cast<TTextureTile*>(allTiles->GetItem(i))->tileManager = nullptr;
  freeTiles->FreeItems();
  cv::Free(std::exchange(freeTiles, nullptr));
  cv::Free(std::exchange(allTiles, nullptr));
  TRefObject::Dispose();
}

// Reuses the tile returned last, or makes a new one. allTiles keeps every tile made, in use or
// free, so that Dispose can reach them. ChooseTile calls this with the texture manager's lock
// held.
TTextureTile* TTileManager::TakeTile() {
  if (freeTiles->Count() > 0) return static_cast<TTextureTile*>(freeTiles->Extract(freeTiles->Count() - 1));
  auto* tile = New<TTextureTile>(this, TSize{tileWidth, tileHeight});
  allTiles->Add(tile);
  return tile;
}

TTextureManager6::TTextureManager6(T3DScreen* owner) {
  if (!owner) AssertFailure(u"TTextureManager6 without screen", kUnit, kManagerScreenLine);
  screen = owner;
  serial = nextManagerSerial.fetch_add(1);
  lock = New<TCriticalSection>();
  multiTextures = New<TList>();
  for (TSize size : kTileSizes) {
    if (tileManagerCount >= kMaxTileManagers) AssertFailure(u"Too many tile managers", kUnit, kTooManyManagersLine);
    tileManagers[tileManagerCount++] = New<TTileManager>(this, size.cx, size.cy);
  }
}

// Takes the manager down in three steps: unlink the multi-textures, tell their owners, then free
// the pools. The pools and the lock must still exist during the callbacks, because a multi-texture
// freed there hands its tiles back through ReturnTile.
void TTextureManager6::Dispose() {
  std::vector<TMultiTexture6*> orphans;
  {
    TLockScope<TCriticalSection> scope(lock);
    for (int32_t i = 0; i < multiTextures->Count(); ++i) {
      auto* m = static_cast<TMultiTexture6*>(multiTextures->GetItem(i));
      m->textureManager = nullptr;
      orphans.push_back(m);
    }
    multiTextures->Clear();
  }
  // The owners may free their multi-textures here, which no longer touch
  // this manager.
  for (TMultiTexture6* m : orphans)
    if (m->managerGone.Assigned()) std::exchange(m->managerGone, TReleaseCallback{})();
  {
    TLockScope<TCriticalSection> scope(lock);
    for (int32_t i = 0; i < tileManagerCount; ++i) cv::Free(std::exchange(tileManagers[i], nullptr));
    tileManagerCount = 0;
  }
  cv::Free(std::exchange(multiTextures, nullptr));
  cv::Free(std::exchange(lock, nullptr));
  TRefObject::Dispose();
}

// Picks the tile size that covers most of the w x h request and, among equals, the one with the
// least unused area. A request of 302 x 202 is covered fully by 512 x 512 and 512 x 256, and the
// second wastes less. A larger request gets a tile that covers only part of it, which usedWidth
// and usedHeight tell the caller. If either side is 0, nothing is covered and the result is null.
TTextureTile* TTextureManager6::ChooseTile(int32_t w, int32_t h) {
  TLockScope<TCriticalSection> scope(lock);
  int64_t best = 0, bestWaste = 0;
  TTileManager* chosen = nullptr;
  for (int32_t i = 0; i < tileManagerCount; ++i) {
    TTileManager* m = tileManagers[i];
    int64_t covered = int64_t(std::min(w, m->tileWidth)) * std::min(h, m->tileHeight);
    int64_t waste = int64_t(m->tileWidth) * m->tileHeight - covered;
    // A full tie keeps the earlier entry of kTileSizes: 102 x 102 fits 256 x 128 and 128 x 256
    // equally well, and 256 x 128 wins.
    if (covered > best || (covered == best && covered > 0 && waste < bestWaste)) {
      best = covered;
      bestWaste = waste;
      chosen = m;
    }
  }
  if (!chosen) return nullptr;
  TTextureTile* tile = chosen->TakeTile();
  tile->usedWidth = std::min(w, chosen->tileWidth);
  tile->usedHeight = std::min(h, chosen->tileHeight);
  return tile;
}

// Finds the pool through the tile and not through a multi-texture, so it also works after the
// multi-texture has lost its manager. A tile whose own manager has gone is freed.
void TTextureManager6::ReturnTile(TTextureTile* tile) {
  tile->multiTexture = nullptr;
  TTileManager* m = tile->tileManager;
  TTextureManager6* owner = m ? m->textureManager : nullptr;
  if (!owner) {
    tile->Free();
    return;
  }
  // A free tile keeps no pixels: its texture is made again when a picture
  // takes it, so the tiles of pictures that went do not hold their memory
  // while pictures of other tile sizes need theirs. The tile is still the
  // caller's alone, so the texture goes before the manager's lock is taken.
  tile->ReleaseTexture();
  TLockScope<TCriticalSection> scope(owner->lock);
  if (!tile->tileManager) {
    tile->Free();
    return;
  }
  // The next user brings another source, so the tile must be filled and uploaded afresh.
  tile->needsFill = 1;
  tile->uploaded = 0;
  m->freeTiles->Add(tile);
}

// ---------------------------------------------------------------------------
// Multi-textures

TMultiTexture6::TMultiTexture6(TTextureManager6* manager) {
  if (!manager) AssertFailure(u"TMultiTexture6 without texture manager", kUnit, kMultiManagerLine);
  textureManager = manager;
  tiles = New<TList>();
  lock = New<TCriticalSection>();
  opacity = 255;
  TLockScope<TCriticalSection> scope(manager->lock);
  // index is this object's place in the manager's list. Dispose relies on it to leave the list
  // without a search, so both are set under one lock.
  index = manager->multiTextures->Count();
  manager->multiTextures->Add(this);
}

void TMultiTexture6::Dispose() {
  // Tiles go back before the source is freed, since Fill reads the source through the tile's
  // multiTexture pointer.
  ReturnTiles();
  cv::Free(std::exchange(tiles, nullptr));
  cv::Free(std::exchange(source, nullptr));
  if (TTextureManager6* m = textureManager) {
    TLockScope<TCriticalSection> scope(m->lock);
    TList* list = m->multiTextures;
    if (index < 0 || index >= list->Count() || list->GetItem(index) != this)
      AssertFailure(u"TMultiTexture6 index", kUnit, kMultiIndexLine);
    // The list stays compact: the last entry takes the freed place.
    auto* last = static_cast<TMultiTexture6*>(list->Last());
    // With A, B, C in the list and A leaving, C moves to place 0 and the list becomes C, B. When
    // the last entry itself leaves, it is written over itself and then removed.
    list->SetItem(index, last);
    last->index = index;
    list->Delete(list->Count() - 1);
    textureManager = nullptr;
  }
  cv::Free(std::exchange(lock, nullptr));
  TRefObject::Dispose();
}

void TMultiTexture6::ReturnTiles() {
  for (int32_t i = 0; i < tiles->Count(); ++i) TTextureManager6::ReturnTile(Tile(i));
  tiles->Clear();
}

// Wraps the bitmap as a grid of columns x rows or as a crop to rect. The rectangle must be
// non-empty and inside the bitmap in both cases, although the grid wrapper does not receive it. No
// texture is built here.
void TMultiTexture6::SetBitmap(TSysBitmap* bitmap, bool flag, const TRect& rect, int32_t columns, int32_t rows,
                               bool withPremultiplied, bool grid) {
  if (!bitmap) AssertFailure(u"TMultiTexture6.SetBitmap without bitmap", kUnit, kNoBitmapLine);
  if (rect.Right <= rect.Left || rect.Bottom <= rect.Top)
    AssertFailure(u"TMultiTexture6.SetBitmap with an empty rectangle", kUnit, kEmptyRectLine);
  if (rect.Left < 0 || rect.Top < 0 || rect.Right > bitmap->Width || rect.Bottom > bitmap->Height)
    AssertFailure(u"TMultiTexture6.SetBitmap rectangle outside the bitmap", kUnit, kRectOutsideLine);
  TLockScope<TCriticalSection> scope(lock);
  // The empty tile list is what makes the next Prepare or Refresh build from the new source.
  ReturnTiles();
  sourceFlag = flag;
  sourceRect = rect;
  premultiplied = withPremultiplied;
  cv::Free(std::exchange(source, nullptr));
  if (grid)
    source = New<TTileBitmap>(bitmap, columns, rows, false);
  else
    source = New<TCropBitmap>(rect, bitmap, false);
}

// Covers the area in bands from top to bottom: one tile at the left of each band, then a recursive
// call for the strip to its right, limited to that band's height. Neighbours overlap by a
// one-texel border on each side, so a tile advances by its used size less 2. A 600 x 300 source
// takes a 512 x 512 tile for columns 0 to 509 and, for the remaining 90, a 256 x 512 tile with 92
// x 302 used.
void TMultiTexture6::Layout(int32_t x, int32_t y, int32_t w, int32_t h) {
  while (h > 0) {
    TTextureTile* tile = textureManager ? textureManager->ChooseTile(w + 2, h + 2) : nullptr;
    if (!tile) AssertFailure(u"No texture tile", kUnit, kNoTileLine);
    tile->SetMipmaps(mipmaps != 0);
    tile->SetPremultiplied(premultiplied != 0);
    tile->multiTexture = this;
    tile->sourceX = x - 1;
    tile->sourceY = y - 1;
    tiles->Add(tile);
    int32_t uw = tile->usedWidth, uh = tile->usedHeight;
    if (uw - 2 < w) Layout(x + uw - 2, y, w - uw + 2, uh - 2);
    // While h is above 0 the request is at least 3 high, so uh - 2 is at least 1 and the loop
    // ends.
    y += uh - 2;
    h -= uh - 2;
  }
}

// Runs with the lock held by Prepare or Refresh. Without a source or manager the tile list stays
// empty, and the callers' loops do nothing.
void TMultiTexture6::Build() {
  if (!source || !textureManager) return;
  Layout(0, 0, source->Width, source->Height);
  for (int32_t i = 0; i < tiles->Count(); ++i) {
    TTextureTile* tile = Tile(i);
    // The device texture is made now and filled later, tile by tile.
    tile->filled = 1;
    tile->GetTexture();
    tile->filled = 0;
  }
}

// Makes the tiles ready to draw and passes on settings that may have changed since the last frame.
// Only tiles that need it are filled, and unlike Refresh this does not upload them.
void TMultiTexture6::Prepare() {
  TLockScope<TCriticalSection> scope(lock);
  if (tiles->Count() == 0) Build();
  for (int32_t i = 0; i < tiles->Count(); ++i) {
    TTextureTile* tile = Tile(i);
    tile->SetMipmaps(mipmaps != 0);
    tile->mipLodBias = lodBias;
    tile->SetPremultiplied(premultiplied != 0);
    if (tile->needsFill) {
      tile->filled = 0;
      tile->GetTexture();
    }
  }
}

// Fills and uploads the tiles ahead of drawing. The lock is held over the whole loop, including
// the pauses in UpdateTexture, so a Draw of the same multi-texture on another thread waits in
// Prepare.
void TMultiTexture6::Refresh() {
  TLockScope<TCriticalSection> scope(lock);
  if (tiles->Count() == 0) Build();
  for (int32_t i = 0; i < tiles->Count(); ++i) {
    TTextureTile* tile = Tile(i);
    tile->SetMipmaps(mipmaps != 0);
    tile->SetPremultiplied(premultiplied != 0);
    tile->UpdateTexture();
  }
}

// Paints the part r of the source, with source point p on the basis origin. Each tile receives the
// share of r that falls inside its one-texel border; tiles outside r are skipped.
void TMultiTexture6::Draw(const TBasis3F& basis, TFloatPoint p, T3DPoint camera, const TFloatRect& r) {
  if (opacity <= 0 || !textureManager) return;
  Prepare();
  for (int32_t i = 0; i < tiles->Count(); ++i) {
    TTextureTile* tile = Tile(i);
    // opacity may exceed a byte: 300 is drawn as 255, and 0 or less has already returned above.
    tile->opacity = uint8_t(std::clamp(opacity, 0, 255));
    float sx = float(tile->sourceX), sy = float(tile->sourceY);
    TFloatRect t{r.Left - sx, r.Top - sy, r.Right - sx, r.Bottom - sy};
    TFloatRect inner{1, 1, float(tile->usedWidth - 1), float(tile->usedHeight - 1)};
    TFloatRect drawn;
    if (!IntersectRectF(drawn, t, inner)) continue;
    uint32_t edges = 0;
    if (softEdges && !nearest) {
      // A side is softened only where the edge of r lies inside this tile; seams between tiles
      // stay hard, or the picture would fade along them. With r from 0 to 600 and tiles at sourceX
      // -1 and 509, the first has t from 1 to 601 and softens its left side, the second has t from
      // -509 to 91 and softens its right.
      if (t.Left >= 1) edges |= kEdgeLeft;
      if (t.Top >= 1) edges |= kEdgeTop;
      if (t.Right <= float(tile->usedWidth - 1)) edges |= kEdgeRight;
      if (t.Bottom <= float(tile->usedHeight - 1)) edges |= kEdgeBottom;
    }
    // p moves by the same offset as r, so r - p, and with it the place in space, is the same for
    // every tile and the tiles join up.
    TFloatPoint position{p.X - sx, p.Y - sy};
    if (edges)
      tile->DrawSoft(basis, position, camera, drawn, edges);
    else
      tile->Draw(basis, position, drawn);
  }
}

void TMultiTexture6::Draw2D(T3DPoint origin, TFloatPoint position, T3DPoint camera, T3DPoint axisU, T3DPoint axisV) {
  TBasis3F basis;
  // Only the Z part of the cross product is computed, which is the whole normal when both axes
  // have no Z: (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
  basis.Init(origin, axisU, axisV, {0, 0, axisU.X * axisV.Y - axisU.Y * axisV.X});
  TFloatRect r{float(sourceRect.Left), float(sourceRect.Top), float(sourceRect.Right), float(sourceRect.Bottom)};
  Draw(basis, position, camera, r);
}

}  // namespace cv
