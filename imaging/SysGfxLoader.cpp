/*
 * Opens a container in two phases. LoadGfxBitmapStore checks the magic and the declared size and
 * has TGfxImage read the fields and copy the still compressed payload; the payload is inflated and
 * decoded only when level 0 is asked for. A container refused in the first phase leaves the stream
 * where it was and yields no store, while a failed decode in the second is logged and becomes a
 * green picture. TGfxImage holds the payload before the decode and the bitmap after it.
 */
#include "imaging/SysGfxLoader.h"

#include <cstring>
#include <vector>

#include "core/cvLog.h"
#include "core/cvStream.h"
#include "core/cvStreamUtils.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "core/cxStringUtils.h"
#include "core/cxZlibUnpack.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvBitmapLoader.h"
#include "imaging/cvPictureInput.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"SysGfxLoader";
constexpr int kNoImageLine = 100;
constexpr int32_t kStringLengthSize = 2;

const std::u16string kFileKey = u"File";
const std::u16string kWidthKey = u"Width";
const std::u16string kHeightKey = u"Height";
const std::u16string kOriginalSizeKey = u"OriginalSize";

// False only when not even the length is there; bytes cut short or not
// UTF-8 give the empty text.
bool ReadFieldString(TStream* stream, std::u16string& text) {
  text.clear();
  uint8_t length[kStringLengthSize];
  if (stream->GetRemaining() < kStringLengthSize || stream->ReadBytes(length, kStringLengthSize) != kStringLengthSize)
    return false;
  // Lengths are 16-bit with the low byte first: bytes 5, 1 mean 261.
  int32_t count = length[0] | (length[1] << 8);
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (stream->ReadBytes(bytes.data(), count) != count) return true;
  if (count > 0 && !Utf8BufToUtf16(bytes.data(), count - 1, 0, count, text)) text.clear();
  return true;
}

// A window over the whole stream that reports progress as the source did.
TStream* WithProgressOf(TStream* data, TStream* source) {
  auto* partial = New<TPartialStream>(data, 0, data->GetSize(), true);
  if (auto* from = dynamic_cast<TPartialStream*>(source)) partial->SetCopyCallback(from->CopyCallback(), from->ChunkSize());
  return partial;
}

TDirectBitmap* DecodePayload(TStream* payload) {
  auto* inflated = New<TMemoryStream>();
  TStream* window = nullptr;
  try {
    // Filling the payload in ReadPayload may have left its position at the end.
    payload->SetPosition(0);
    auto* inflator = New<TInflator>();
    try {
      inflator->Inflate(payload, inflated);
    } catch (...) {
      inflator->Free();
      throw;
    }
    inflator->Free();
    window = WithProgressOf(inflated, payload);
    // The window owns the inflated data from here on; a pointer left set would make the handler
    // below free it twice.
    inflated = nullptr;
    TDirectBitmap* bitmap = ReadBmpBitmap(window, true);
    window->Free();
    return bitmap;
  } catch (...) {
    cv::Free(window);
    cv::Free(inflated);
    throw;
  }
}

TDirectBitmap* GreenBitmap(int32_t width, int32_t height) {
  auto* bitmap = New<TDirectBitmap>(width, height, A8R8G8B8);
  bitmap->FillRect({0, 0, width, height}, kGfxFailureColor);
  return bitmap;
}

struct GfxLoaderRegistration {
  GfxLoaderRegistration() { RegisterGfxLoader(); }
};

}  // namespace

bool HasGfxMagic(TStream* stream) {
  char magic[sizeof(kGfxMagic)];
  return stream->ReadBytes(magic, sizeof(magic)) == sizeof(magic) && std::memcmp(magic, kGfxMagic, sizeof(magic)) == 0;
}

TGfxImage::TGfxImage() { Fields = New<THashList>(kGfxFieldBuckets); }

void TGfxImage::ClearFields() { Fields->ClearBuckets(true); }

void TGfxImage::Dispose() {
  if (Fields) ClearFields();
  ReleaseAndNil(Fields);
  ReleaseAndNil(Bitmap);
  ReleaseAndNil(Payload);
  TRefObject::Dispose();
}

bool TGfxImage::ReadFields(TStream* stream) {
  uint8_t countBytes[2];
  // A stream that ends inside the count holds no container either.
  if (stream->ReadBytes(countBytes, 2) != 2) return false;
  int32_t count = countBytes[0] | (countBytes[1] << 8);
  for (int32_t i = 0; i < count; ++i) {
    std::u16string key, value;
    if (!ReadFieldString(stream, key) || !ReadFieldString(stream, value)) return false;
    // A repeated key collects its values in one item instead of failing; GetString takes the one
    // at index 0.
    Fields->FindOrAdd(key)->Add(New<TFieldValue>(std::move(value)));
  }
  // All four fields are required, and a number that does not convert counts as missing. Other keys
  // stay in Fields without being checked.
  return GetString(kFileKey, File) && GetInteger(kWidthKey, Width) && GetInteger(kHeightKey, Height) &&
         GetInteger(kOriginalSizeKey, OriginalSize);
}

bool TGfxImage::ReadPayload(TStream* stream) {
  int64_t remaining = stream->GetRemaining();
  // The bytes are copied because decoding comes later, when the loader may already have freed the
  // source stream.
  auto* copy = New<TMemoryStream>();
  if (copy->CopyFrom(stream, remaining) != remaining) {
    copy->Free();
    return false;
  }
  Payload = dynamic_cast<TPartialStream*>(stream) ? WithProgressOf(copy, stream) : copy;
  return true;
}

bool TGfxImage::LoadFromStream(TStream* stream, const std::u16string& name, bool headerOnly) {
  const int64_t p0 = stream->GetPosition();
  // The order of the tests follows the layout of the container: each step starts where the one
  // before left the stream, and the first failure ends the reading.
  if (!HasGfxMagic(stream) || !ReadFields(stream) || (!headerOnly && !ReadPayload(stream))) {
    // Reading may have stopped halfway through the table, so the fields gathered so far are
    // dropped.
    ClearFields();
    stream->SetPosition(p0);
    return false;
  }
  PixelFormat = A8R8G8B8;
  Name = name;
  return true;
}

bool TGfxImage::GetString(const std::u16string& key, std::u16string& text) {
  TKeyItem* item;
  if (!Fields->FindItem(key, item) || item->Count() == 0) return false;
  text = static_cast<TFieldValue*>(static_cast<TRefObject*>(item->GetItem(0)))->Value;
  return true;
}

bool TGfxImage::GetInteger(const std::u16string& key, int32_t& value) {
  std::u16string text;
  if (!GetString(key, text)) return false;
  try {
    value = UStrToInt(text);
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

TBitmap* TGfxImage::GetBitmap() {
  // Decoding is tried once. A failure also ends with Bitmap set and Payload released, so later
  // calls return the same green picture.
  if (Payload && !Bitmap) {
    TDirectBitmap* decoded = nullptr;
    try {
      decoded = DecodePayload(Payload);
    } catch (const Exception& e) {
      GetCurrentLog()->AddLine(Name + u": " + e.Message());
    }
    // A payload that inflates to something else than a BMP is as damaged as
    // one that does not inflate.
    if (!decoded) decoded = GreenBitmap(Width, Height);
    Bitmap = New<TSysDirectWrapper>(decoded, true);
    ReleaseAndNil(Payload);
  }
  return Bitmap;
}

// The base is constructed before the body runs, so the size expression must already cope with a
// null image; the body then reports it.
TGfxBitmapStore::TGfxBitmapStore(const std::u16string& fileName, TGfxImage* image, const TLoadHook* hook)
    : TSysBitmapStore(fileName, image ? TSize{image->Width, image->Height} : TSize{0, 0}, A8R8G8B8, hook) {
  if (!image) AssertFailure(u"", kUnit, kNoImageLine);
  Image = image;
}

// Opening the store decodes nothing; the first request for level 0 does. For other levels out is
// left unchanged.
void TGfxBitmapStore::LoadLevel(TMipLevel& out, int32_t level) {
  if (level == 0) out = {Image->GetBitmap(), false, 0};
}

void TGfxBitmapStore::Dispose() {
  ReleaseAndNil(Image);
  TSysBitmapStore::Dispose();
}

void RegisterGfxLoader() {
  // The static is set up on the first call, so whichever registration object runs first at
  // start-up does the registering and later calls do nothing.
  static const bool registered = [] {
    RegisterImageLoader(LoadGfxBitmapStore, {u".cvgfx", u".bmp", u".dib", u".png", u".gif|framesatlas"});
    return true;
  }();
  (void)registered;
}

TBitmapStore* LoadGfxBitmapStore(TStream* stream, const std::u16string& fileName, bool ownsStream, TLoadHook* hook) {
  const int64_t p0 = stream->GetPosition();
  bool magic = HasGfxMagic(stream);
  // Rewound because LoadFromStream reads the magic again itself.
  stream->SetPosition(p0);
  if (!magic) return nullptr;
  auto* image = New<TGfxImage>();
  try {
    if (!image->LoadFromStream(stream, fileName, false)) {
      image->Free();
      return nullptr;
    }
    // The declared size is what the store and the fallback picture take.
    if (image->Width <= 0 || image->Height <= 0) {
      image->Free();
      stream->SetPosition(p0);
      return nullptr;
    }
    CheckPicturePixels(image->Width, image->Height);
  } catch (const Exception& e) {
    GetCurrentLog()->AddLine(fileName + u": " + e.Message());
    image->Free();
    stream->SetPosition(p0);
    return nullptr;
  }
  auto* store = New<TGfxBitmapStore>(fileName, image, hook);
  // Freed only on success: the payload is a copy by now, and after a null result the caller still
  // owns the stream, back at p0.
  if (ownsStream) stream->Free();
  return store;
}

namespace {

// The container comes first among the loaders of its extensions.
GfxLoaderRegistration gfxLoaderRegistration;

}  // namespace

}  // namespace cv
