// The slide host's pseudo file names served through the file accessor: masks
// made from pictures, the sized-text placeholder, preset masks, effect
// buffers and resources, the sizes a name may ask for, and the show
// identity read from its entry.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/cvStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "slides/cvOrvObjects4.h"
#include "text/cvGlyphCache.h"

namespace cv {
namespace {

// Asks a slide host for pictures by pseudo file name and checks their size, pixels and stored
// name. An in-memory source feeds a file accessor, and the host is built on both the accessor and
// the fixture's callbacks. Open sends a name through the accessor, while Resolve asks the host
// directly, so a null answer shows that the host itself declined. Make must come before either,
// and a file the host reads while it is built must be in the source by then.
class TMemorySource : public TFileSource {
 public:
  std::map<std::u16string, std::string> files;
  TStream* Open(const std::u16string& name) override {
    auto it = files.find(name);
    return it == files.end() ? nullptr : New<TStringStream>(it->second);
  }
};

struct THostFixture {
  TSize slideSize{64, 32};
  // Stays -1 until the host asks for a resource, so a test can tell "asked for 7" from "not
  // asked".
  int32_t askedResource = -1;
  TRef<TImage> resource;
  TRef<TMemorySource> source = TRef<TMemorySource>::Adopt(New<TMemorySource>());
  TRef<TFileAccessor> accessor;
  TRef<TOrvSlideHost> host;

  TSize Size() { return slideSize; }
  TIniList* Section(std::u16string_view) { return nullptr; }
  TRefObject* Resource(int32_t index) {
    askedResource = index;
    return resource.Get();
  }
  // The callbacks are bound to this fixture, so it must not move or die before the host. Members
  // are destroyed in reverse order: host, accessor, then source.
  void Make() {
    accessor = TRef<TFileAccessor>::Adopt(New<TFileAccessor>(source.Get()));
    host = TRef<TOrvSlideHost>::Adopt(New<TOrvSlideHost>(
        accessor.Get(), false, u"", TOrvSlideHost::TSlideSizeProc::Of<&THostFixture::Size>(this),
        TOrvSlideHost::TSectionProc::Of<&THostFixture::Section>(this),
        TOrvSlideHost::TEffectResourceProc::Of<&THostFixture::Resource>(this)));
  }
  TRef<TImage> Open(const std::u16string& name) { return TRef<TImage>::Adopt(accessor->OpenImage(name)); }
  TRef<TImage> Resolve(const std::u16string& name) {
    return TRef<TImage>::Adopt(host->ResolveGeneratedResource(source.Get(), name));
  }
};

TSysBitmap* Bits(TImage* image) { return image->GetTextureBitmap(true, false, false); }

TEST(SlideHost, MaskOfAPictureWithoutAlphaTakesItsBrightness) {
  THostFixture f;
  f.Make();
  // Names nest: the inner name yields the ellipse picture, and the outer prefix turns its
  // brightness into alpha.
  TRef<TImage> mask = f.Open(u"Mask: PresetedMask:40:20:1:0:0");
  ASSERT_TRUE(mask);
  TSysBitmap* b = Bits(mask.Get());
  ASSERT_EQ(b->PixelFormat, A8R8G8B8);
  EXPECT_EQ(b->Width, 40);
  EXPECT_EQ(b->Lines32(10)[20].A, 255) << "inside the ellipse";
  EXPECT_EQ(b->Lines32(0)[0].A, 0) << "outside it";
  EXPECT_EQ(mask->Params.FileName, u"Mask: PresetedMask:40:20:1:0:0");
}

TEST(SlideHost, SizedTextPlaceholder) {
  THostFixture f;
  f.Make();
  TRef<TImage> frame = f.Open(u"TextWithSize: 400: 100:Hello");
  ASSERT_TRUE(frame);
  TSysBitmap* b = frame->GetTextureBitmap(false, false, false);
  ASSERT_EQ(b->Width, 400);
  ASSERT_EQ(b->Height, 100);
  // 2 % of 100 rows is 2 pixels: rows 0 and 1 are border, 2 to 97 inner grey, and 98 is border
  // again.
  EXPECT_EQ(b->Lines24(0)[0].R, 170);
  EXPECT_EQ(b->Lines24(1)[1].R, 170);
  EXPECT_EQ(b->Lines24(2)[2].R, 100) << "inset by 2 % of the height";
  EXPECT_EQ(b->Lines24(97)[397].R, 100);
  EXPECT_EQ(b->Lines24(98)[398].R, 170);
  // The text is drawn light on the inner grey, inside the middle fifth.
  int light = 0, outside = 0;
  for (int32_t y = 2; y < 98; ++y)
    for (int32_t x = 2; x < 398; ++x)
      if (b->Lines24(y)[x].R > 100) {
        ++light;
        if (y < 40 || y >= 60 || x < 20 || x >= 380) ++outside;
      }
  // Without this lower bound, a placeholder with no text at all would pass the check on strays.
  EXPECT_GT(light, 20);
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(frame->Params.FileName, u"Sized Text Zaglushka");
  // A zero or unreadable size gives no picture here, whereas a preset mask with an unreadable
  // height falls back to 512.
  EXPECT_FALSE(f.Resolve(u"TextWithSize:0:100:Hello"));
  EXPECT_FALSE(f.Resolve(u"TextWithSize:400:x:Hello"));
}

TEST(SlideHost, SizesFromNamesAreBounded) {
  THostFixture f;
  f.Make();
  // Each side is bounded by itself: a width of 100000 is cut to the limit and the height stays 16.
  struct Case {
    const char16_t* name;
    int32_t width, height;
  } cases[] = {
      {u"TextWithSize:100000:16:wide", TOrvSlideHost::kMaxGeneratedSide, 16},
      {u"PresetedMask:  300:x:0:0:0", 300, 512},
      {u"PresetedMask:2000000000:3:0:0:0", effects::kMaxMaskSide, 3},
  };
  for (const Case& c : cases) {
    TRef<TImage> p = f.Resolve(c.name);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Params.Size.cx, c.width);
    EXPECT_EQ(p->Params.Size.cy, c.height);
  }
  // Changed after Make on purpose: the callback returns the field's current value, here 1048576 a
  // side, which the bound must cut.
  f.slideSize = {1 << 20, 1 << 20};
  TRef<TImage> buffer = f.Resolve(u"SlideEffectBuffer:1, 1920, 1080");
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->Params.Size.cx, TOrvSlideHost::kMaxGeneratedSide);
  EXPECT_EQ(buffer->Params.FileName, u"zaglushka for slide-effect buffer");
}

TEST(SlideHost, PrefixesAndEffectResources) {
  THostFixture f;
  f.Make();
  EXPECT_FALSE(f.Resolve(u"button: Silver:2:120"));
  EXPECT_FALSE(f.Resolve(u"Picture.png"));
  EXPECT_FALSE(f.Resolve(u"EffectResource:7, 1920, 1080")) << "the callback gives no picture";
  EXPECT_EQ(f.askedResource, 7);
  f.askedResource = -1;
  EXPECT_FALSE(f.Resolve(u"EffectResource:x, 1920, 1080"));
  EXPECT_EQ(f.askedResource, -1);
  TSysBitmap* red = CreateSysBitmap(4, 4, R8G8B8);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) red->Lines24(y)[x] = {0, 0, 255};
  f.resource = TRef<TImage>::Adopt(WrapBitmapAsImage(red, true, u"r"));
  TRef<TImage> resized = f.Resolve(u"EffectResource:3");
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->Params.Size.cx, 64);
  EXPECT_EQ(resized->Params.FileName, u"effect resource");
  // Column 40 of row 20 lies far outside the 4 x 4 source, so red there proves the picture was
  // stretched to the slide size.
  EXPECT_EQ(resized->GetTextureBitmap(false, false, false)->Lines24(20)[40].R, 255);
}

// An entry is a four-byte character count followed by UTF-16 text. The count is passed separately
// so that it can disagree with the text, as 1000000 does for four characters.
std::string IdentityEntry(int32_t count, const std::u16string& text) {
  std::string bytes(reinterpret_cast<const char*>(&count), 4);
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  return bytes;
}

TEST(SlideHost, ShowIdentityIsReadWithinItsEntry) {
  struct Case {
    std::string entry;
    const char16_t* identity;
  } cases[] = {
      {IdentityEntry(4, u"{AB}"), u"{AB}"},
      {IdentityEntry(1000000, u"{CD}"), u"unchanged"},
      {IdentityEntry(-2, u""), u"unchanged"},
      {std::string("\x01", 1), u"unchanged"},
  };
  for (const Case& c : cases) {
    // The font cache is shared by the process, so a known value is set first; a rejected entry
    // must leave it standing.
    GetFontCache()->SetIdentity(u"unchanged");
    THostFixture f;
    f.source->files[u"ExeGUID"] = c.entry;
    f.Make();
    EXPECT_EQ(GetFontCache()->Identity, c.identity);
  }
  GetFontCache()->SetIdentity(u"");
}

}  // namespace
}  // namespace cv
