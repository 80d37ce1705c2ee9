// Pictures of music files: a built-in page with a music note on which the
// file's extension is written in capitals. The file itself is never read;
// all files of one extension share one store.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/SysImage.h"

namespace cv {

class TStream;

class TMusIcoStore : public TSysBitmapStore {
 public:
  // A 256 x 256 "A8R8G8B8" store; the caller sets Slot and BaseImage.
  TMusIcoStore(const std::u16string& fileName, const TLoadHook* hook);

  // The store's index in the unit's cache.
  int32_t Slot;
  // A clone of the unit's decoded page picture.
  TImage* BaseImage;
  // The labelled full-size picture, made on the first level-0 request.
  TSysBitmap* Picture;

  // Level 0 is Picture; the smaller levels are its halvings.
  void LoadLevel(TMipLevel& out, int32_t level) override;

 protected:
  void Dispose() override;

 private:
  void MakePicture();
};

// The loader registered for "mp3", "wma", "ogg", "wav" and "m4a": one more
// reference to the store of the name's extension, made when there is none.
TBitmapStore* LoadMusicIcon(TStream* stream, const std::u16string& fileName, bool ownsStream, TLoadHook* hook);

// Writes a label text as a picture (nil when it has no height); filled by
// the text layer when it starts. Without it pictures carry no label.
using TExtensionLabelFunc = TImage* (*)(const std::u16string& text);
extern TExtensionLabelFunc ExtensionLabelMaker;

// Draws each pixel of the label that falls inside the picture over the
// picture's pixel at (x, y) + its position; both are "A8R8G8B8" bitmaps.
void BlendBitmapAt(TDirectBitmap* picture, TDirectBitmap* label, int32_t x, int32_t y);

}  // namespace cv
