#include "imaging/SysBitmapLoader.h"

#include "core/cvLog.h"
#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/SysGfxLoader.h"
#include "imaging/cvBitmapLoader.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"SysBitmapLoader";
constexpr int kNotDirectLine = 26;

}  // namespace

TBitmapStore* LoadBmpBitmapStore(TStream* stream, const std::u16string& fileName, bool ownsStream, TLoadHook* hook) {
  const int64_t p0 = stream->GetPosition();
  TDirectBitmap* bitmap = nullptr;
  TSysDirectWrapper* wrapper = nullptr;
  try {
    bitmap = ReadBmpBitmap(stream, true);
    if (!bitmap) {
      stream->SetPosition(p0);
      return nullptr;
    }
    if (!bitmap->IsInstanceOf(&TDirectBitmap::ClassInfo)) AssertFailure(u"", kUnit, kNotDirectLine);
    wrapper = New<TSysDirectWrapper>(bitmap, true);
    bitmap = nullptr;
    auto* store = New<TWrapperBitmapStore>(fileName, wrapper, true, hook);
    if (ownsStream) stream->Free();
    return store;
  } catch (const Exception& e) {
    // Loader failures stop here so that the next loader may try; the log
    // keeps what refused the picture.
    GetCurrentLog()->AddLine(fileName + u": " + e.Message());
    if (wrapper)
      wrapper->Free();
    else
      ReleaseAndNil(bitmap);
    stream->SetPosition(p0);
    return nullptr;
  }
}

namespace {

// After the container loader, which shares these extensions.
struct BmpLoaderRegistration {
  BmpLoaderRegistration() {
    RegisterGfxLoader();
    RegisterImageLoader(LoadBmpBitmapStore, {u".bmp", u".dib"});
  }
} bmpLoaderRegistration;

}  // namespace

}  // namespace cv
