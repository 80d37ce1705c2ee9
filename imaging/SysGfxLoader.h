// The compressed picture container ".cvgfx": the magic "CVGF", a table of
// UTF-8 key/value fields and a raw-deflate BMP file as payload, opened into
// a store whose level 0 is the decoded BMP of the declared size.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvHashLists.h"
#include "imaging/SysImage.h"
#include "imaging/cvImage.h"

namespace cv {

class TStream;

constexpr char kGfxMagic[4] = {'C', 'V', 'G', 'F'};
constexpr int32_t kGfxFieldBuckets = 251;
// Level 0 of a container whose payload is no readable BMP.
constexpr uint32_t kGfxFailureColor = 0xFF00FF00u;

// True when the next 4 bytes are the magic; the stream is left after them.
bool HasGfxMagic(TStream* stream);

class TFieldValue : public TRefObject {
 public:
  explicit TFieldValue(std::u16string value) : Value(std::move(value)) {}
  std::u16string Value;
};

class TGfxImage : public TRefObject {
 public:
  TGfxImage();

  THashList* Fields;
  int32_t Width;
  int32_t Height;
  std::u16string File;
  int32_t OriginalSize;
  // The compressed bytes until the first decode.
  TStream* Payload;
  TBitmap* Bitmap;
  TPixelFormat* PixelFormat;
  std::u16string Name;

  // False, with the stream where it was, for no container or one without
  // the required fields; headerOnly leaves the payload unread.
  bool LoadFromStream(TStream* stream, const std::u16string& name, bool headerOnly);
  // The decoded payload, kept; opaque green of the declared size when the
  // payload is no readable BMP.
  TBitmap* GetBitmap();
  bool GetString(const std::u16string& key, std::u16string& text);
  bool GetInteger(const std::u16string& key, int32_t& value);

 protected:
  void Dispose() override;

 private:
  bool ReadFields(TStream* stream);
  bool ReadPayload(TStream* stream);
  void ClearFields();
};

class TGfxBitmapStore : public TSysBitmapStore {
 public:
  // Takes over the caller's reference to the image.
  TGfxBitmapStore(const std::u16string& fileName, TGfxImage* image, const TLoadHook* hook);

  TGfxImage* Image;

  void LoadLevel(TMipLevel& out, int32_t level) override;

 protected:
  void Dispose() override;
};

// Registers the container loader once; the loaders of its extensions that
// start later call it first, so that it stays in front of them.
void RegisterGfxLoader();
TBitmapStore* LoadGfxBitmapStore(TStream* stream, const std::u16string& fileName, bool ownsStream, TLoadHook* hook);

}  // namespace cv
