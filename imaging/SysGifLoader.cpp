/*
 * Turns a GIF stream into a bitmap store that holds either the first frame alone or the frames
 * side by side in one wide atlas. Frames are decoded through a guard that turns a reader exception
 * into a missing frame. For the atlas they wait in a list, are composed tile by tile from left to
 * right, and a tag on the store then records layout and timing. A decode that yields no store puts
 * the stream back where it started, while success frees the stream if the loader owns it.
 */
#include "imaging/SysGifLoader.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/cvByteString.h"
#include "core/cvLog.h"
#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysGfxLoader.h"
#include "imaging/SysImage.h"
#include "imaging/cvFPReadGIF.h"
#include "imaging/cvImageTags.h"
#include "imaging/cvPictureInput.h"

namespace cv {

namespace {

constexpr uint8_t kDisposalShift = 2;
constexpr uint8_t kDisposalMask = 7;
constexpr uint8_t kDisposeKeep = 1;
constexpr uint8_t kDisposeBackground = 2;
constexpr uint8_t kDisposePrevious = 3;

// Keeps a decoded frame together with copies of the reader's descriptor and control, taken before
// the next frame is read. It owns Bitmap: ComposeAtlas releases it early and leaves nil, otherwise
// Dispose does.
class TImgStore : public TRefObject {
 public:
  TGifDescriptor Descriptor;
  TGifGraphicControl Control;
  TDirectBitmap* Bitmap;

 protected:
  void Dispose() override {
    ReleaseAndNil(Bitmap);
    TRefObject::Dispose();
  }
};

// Frame times in milliseconds, as a sum and as a comma-separated list. Delays of 7 and 0 units
// become 70 and 50 ms, so Total is 120 and Delays is "70,50".
struct TAtlasTiming {
  int32_t Total = 0;
  std::string Delays;
};

// Reader exceptions end the frame list: the frame counts as missing.
TDirectBitmap* GuardedFrame(const std::u16string& fileName, const std::function<void(TDirectBitmap*&)>& read) {
  TDirectBitmap* bitmap = nullptr;
  try {
    read(bitmap);
  } catch (const Exception& e) {
    GetCurrentLog()->AddLine(fileName + u": " + e.Message());
    // The reader may have set the bitmap before it threw, so the partial picture is released and
    // the caller sees null.
    ReleaseAndNil(bitmap);
  }
  return bitmap;
}

uint32_t* AtlasRow(TDirectBitmap* atlas, int32_t y) { return reinterpret_cast<uint32_t*>(atlas->RowAddress(y)); }

// Frame i at its place in tile i, cut to the tile so that a frame reaching
// beyond the logical screen never paints into its neighbour.
void PlaceFrame(TDirectBitmap* atlas, const TImgStore* frame, int32_t tile, int32_t w, int32_t h) {
  int32_t left = frame->Descriptor.Left, top = frame->Descriptor.Top;
  // With a 100 pixel wide tile and Left 90, a 30 pixel wide frame is cut to 10 columns; a frame
  // that starts at or beyond the right edge paints nothing.
  int32_t width = std::min(frame->Bitmap->Width, w - left);
  if (width <= 0) return;
  for (int32_t y = 0; y < frame->Bitmap->Height && top + y < h; ++y) {
    const auto* source = reinterpret_cast<const uint32_t*>(frame->Bitmap->RowAddress(y));
    std::copy_n(source, width, AtlasRow(atlas, top + y) + int64_t(tile) * w + left);
  }
}

// Disposal is the three bits above the lowest two: flags 0x09 shift down to 2, disposal to the
// background.
uint8_t Disposal(const TImgStore* frame) { return (frame->Control.Flags >> kDisposalShift) & kDisposalMask; }

// Transparent pixels of tile i show what frame i - 1 left behind.
void FillFromPrevious(TDirectBitmap* atlas, const TImgStore* previous, int32_t tile, int32_t keptTile, int32_t w,
                      int32_t h) {
  uint8_t disposal = Disposal(previous);
  // After a frame that is to be undone, the picture comes from the last tile whose frame was kept.
  // If frame 0 is kept and frames 1 and 2 restore the previous state, tile 3 is filled from tile
  // 0. With no kept tile yet, nothing is filled.
  int32_t from = disposal == kDisposePrevious ? keptTile : tile - 1;
  if (from < 0) return;
  // Disposal to the background keeps the previous frame's rectangle as it is.
  const TGifDescriptor& d = previous->Descriptor;
  const bool keepsRectangle = disposal == kDisposeBackground;
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = AtlasRow(atlas, y);
    uint32_t* to = row + int64_t(tile) * w;
    const uint32_t* source = row + int64_t(from) * w;
    const bool rowInside = keepsRectangle && y >= d.Top && y < d.Top + d.Height;
    for (int32_t x = 0; x < w; ++x) {
      // Nonzero alpha means that the tile's own frame painted this pixel, so it wins over the
      // older picture.
      if (to[x] >> 24) continue;
      if (rowInside && x >= d.Left && x < d.Left + d.Width) continue;
      to[x] = source[x];
    }
  }
}

TDirectBitmap* ComposeAtlas(std::vector<TImgStore*>& frames, int32_t w, int32_t h) {
  // The caller has checked that tiles times tile pixels stay within a limit of at most 26214400,
  // so this width cannot overflow 32 bits.
  auto* atlas = New<TDirectBitmap>(w * static_cast<int32_t>(frames.size()), h, A8R8G8B8);
  int32_t keptTile = -1;
  for (size_t i = 0; i < frames.size(); ++i) {
    int32_t tile = static_cast<int32_t>(i);
    // The frame goes in first, because the fill recognises free pixels by their alpha of 0. The
    // fill reads finished tiles to the left, so the tiles must be made in order.
    PlaceFrame(atlas, frames[i], tile, w, h);
    if (i > 0) {
      if (Disposal(frames[i - 1]) == kDisposeKeep) keptTile = tile - 1;
      FillFromPrevious(atlas, frames[i - 1], tile, keptTile, w, h);
    }
    // Later tiles read the atlas and the frame's descriptor and control, not its bitmap, so the
    // pixels can go now.
    ReleaseAndNil(frames[i]->Bitmap);
  }
  return atlas;
}

// Ownership forms a chain: the store owns the wrapper and the wrapper owns the picture. The stream
// is freed here, so callers must not touch it once they have a store.
TBitmapStore* MakeStore(TDirectBitmap* picture, const std::u16string& fileName, bool ownsStream, TStream* stream,
                        TLoadHook* hook) {
  auto* wrapper = New<TSysDirectWrapper>(picture, true);
  auto* store = New<TWrapperBitmapStore>(fileName, wrapper, true, hook);
  if (ownsStream) stream->Free();
  return store;
}

TBitmapStore* LoadFirstFrame(TStream* stream, const std::u16string& fileName, bool ownsStream, TLoadHook* hook) {
  const int64_t p0 = stream->GetPosition();
  auto* reader = New<TFPReaderGif>();
  TBitmapStore* store = nullptr;
  if (reader->CheckContents(stream)) {
    TDirectBitmap* picture = GuardedFrame(fileName, [&](TDirectBitmap*& b) { reader->ReadImageData(stream, b); });
    if (picture) store = MakeStore(picture, fileName, ownsStream, stream, hook);
  }
  reader->Free();
  // The position is restored only without a store, since MakeStore may already have freed the
  // stream.
  if (!store) stream->SetPosition(p0);
  return store;
}

struct GifLoaderRegistration {
  GifLoaderRegistration() {
    // The container shares ".gif|framesatlas" and must be asked first.
    RegisterGfxLoader();
    RegisterImageLoader(LoadGifStore, {u".gif"});
    RegisterImageLoader(LoadGifFirstFrameStore, {u".gif_first_frame"});
    RegisterImageLoader(LoadGifFramesAtlasStore, {u".gif|framesatlas"});
  }
} gifLoaderRegistration;

}  // namespace

TBitmapStore* LoadGifStore(TStream* stream, const std::u16string& fileName, bool ownsStream, TLoadHook* hook) {
  return LoadFirstFrame(stream, fileName, ownsStream, hook);
}

TBitmapStore* LoadGifFirstFrameStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                     TLoadHook* hook) {
  return LoadFirstFrame(stream, fileName, ownsStream, hook);
}

TBitmapStore* LoadGifFramesAtlasStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                      TLoadHook* hook) {
  const int64_t p0 = stream->GetPosition();
  auto* reader = New<TFPReaderGif>();
  if (!reader->CheckContents(stream)) {
    reader->Free();
    return nullptr;
  }
  TDirectBitmap* frame = GuardedFrame(fileName, [&](TDirectBitmap*& b) { reader->ReadImageData(stream, b); });
  const int32_t w = reader->Header.ScreenWidth, h = reader->Header.ScreenHeight;
  TDirectBitmap* picture = nullptr;
  TAtlasTiming timing;
  std::vector<TImgStore*> frames;
  if (frame && reader->Animated && w > 0 && h > 0) {
    const int64_t tilePixels = int64_t(w) * h;
    // The atlas is one picture: the process-wide picture limit holds for it.
    const int64_t limit = std::min(kGifAtlasMaxPixels, MaxPicturePixels());
    int64_t framePixels = 0;
    while (frame) {
      int32_t delay = reader->GraphicControl.Delay * kGifDelayUnitMs;
      if (delay == 0) delay = kGifZeroDelayMs;
      timing.Total += delay;
      if (!timing.Delays.empty()) timing.Delays += ",";
      timing.Delays += std::to_string(delay);
      auto* kept = New<TImgStore>();
      kept->Descriptor = reader->Descriptor;
      kept->Control = reader->GraphicControl;
      kept->Bitmap = frame;
      frames.push_back(kept);
      // Frames wait in memory until the atlas is made, and a frame may be
      // larger than its tile: their own pixels count against the limit too.
      framePixels += int64_t(frame->Width) * frame->Height;
      // Stops before the next tile would pass the limit. Tiles of 1000 × 1000 under a limit of
      // 26214400 end at 26 frames, as a 27th would need 27000000 pixels. The frame just read
      // already belongs to the list.
      if (int64_t(frames.size() + 1) * tilePixels > limit || framePixels > limit) break;
      frame = GuardedFrame(fileName, [&](TDirectBitmap*& b) { ReadNextGifFrame(reader, stream, b); });
    }
    // A logical screen beyond the limit gives no atlas even of one tile.
    if (int64_t(frames.size()) * tilePixels > limit)
      GetCurrentLog()->AddLine(fileName + u": " + EPictureTooLarge(int64_t(w) * int64_t(frames.size()), h).Message());
    else
      picture = ComposeAtlas(frames, w, h);
  } else {
    // A still picture, or one without a usable screen size, becomes a plain store without a tiles
    // tag; a failed first frame stays null.
    picture = frame;
  }
  TBitmapStore* store = nullptr;
  if (picture) {
    store = MakeStore(picture, fileName, ownsStream, stream, hook);
    if (!frames.empty()) {
      auto* tag = New<TTilesTag>(store);
      int32_t count = static_cast<int32_t>(frames.size());
      tag->TileCount = count;
      tag->Columns = count;
      tag->Rows = 1;
      tag->TileWidth = w;
      tag->TileHeight = h;
      tag->TotalTime = timing.Total;
      // Integer division drops the rest: three frames with a total of 200 ms give 66 per tile,
      // while Delays keeps the exact times.
      tag->TimePerTile = timing.Total / count;
      tag->Delays = TByteString(timing.Delays);
      tag->DecoderValue = reader->LoopCount;
    }
  }
  // Frees the bitmaps too when the atlas was refused; after composing they are already nil.
  for (TImgStore* kept : frames) kept->Free();
  reader->Free();
  if (!store) stream->SetPosition(p0);
  return store;
}

}  // namespace cv
