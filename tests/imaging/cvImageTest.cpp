/*
 * Exercises the path from picture data to finished bitmap: choosing a loader by name and first
 * bytes, filling a store's levels, converting them, and wrapping the result as an image. The test
 * stores draw their pixels from seeded noise, so a test rebuilds the expected picture from the
 * same size, format and seed instead of keeping reference files. Loader registration lasts for the
 * whole process, so tests that load by extension call RegisterTestLoaders first. The call log is
 * shared too and is cleared before each routing case.
 */
#include "imaging/cvImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cvStream.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysImage.h"
#include "imaging/cvImageTags.h"
#include "tests/imaging/PictureTestUtils.h"

namespace cv {
namespace {

// A decoder's store: level 0 made fresh on every LoadLevel, and optionally
// level 1 too; counts what it was asked.
class TTestStore : public TSysBitmapStore {
 public:
  // The seed fixes every pixel of level 0, and level 1, when delivered, uses seed + 1, so the two
  // can be told apart.
  TTestStore(TSize size, TPixelFormat* format, const TLoadHook* hook, uint32_t seed, bool deliversLevel1 = false)
      : TSysBitmapStore(u"test", size, format, hook), seed_(seed), deliversLevel1_(deliversLevel1) {
    // Kept apart from Params because a load hook can swap the sides of the size it is given, while
    // the decoder must go on producing the unturned picture.
    size_ = size;
  }

  // A level this store does not deliver leaves out untouched, and the base class then has to build
  // it from the level above.
  void LoadLevel(TMipLevel& out, int32_t level) override {
    // Levels 3 and up share the last counter, so a request for a very high level cannot index past
    // the array.
    ++loads[level < 4 ? level : 3];
    if (level == 0) out = {NoiseBitmap(size_.cx, size_.cy, Params.PixelFormat, seed_).Detach(), true, 0};
    if (level == 1 && deliversLevel1_)
      out = {NoiseBitmap((size_.cx + 1) / 2, (size_.cy + 1) / 2, Params.PixelFormat, seed_ + 1).Detach(), true, 1};
  }

  int loads[4] = {};

 private:
  TSize size_;
  uint32_t seed_;
  bool deliversLevel1_;
};

// Delivers nothing, or a bitmap labelled with the wrong level.
class TBrokenStore : public TSysBitmapStore {
 public:
  TBrokenStore(bool wrongLevel) : TSysBitmapStore(u"", {4, 4}, R8G8B8, nullptr), wrongLevel_(wrongLevel) {}
  void LoadLevel(TMipLevel& out, int32_t level) override {
    // Without wrongLevel_ nothing is written to out, which leads to the "Not Assigned" assertion;
    // with it the index is one too high, which leads to the "Incorrect MipLevelIndex" one.
    if (wrongLevel_) out = {CreateSysBitmap(4, 4, R8G8B8), true, level + 1};
  }

 private:
  bool wrongLevel_;
};

TEST(cvImage, ChooseMipLevel) {
  // The chosen level is the smallest one that still covers the request on both sides. For 300 x
  // 300 out of 1000 x 1000, level 1 gives 500 and level 2 only 250, so the answer is 1. A request
  // of 1000 x 1 stays at level 0 because the width alone needs it, and one larger than the picture
  // gets level 0 as well.
  struct Case {
    TSize size;
    int32_t w, h, level;
  } cases[] = {{{1000, 1000}, 300, 300, 1}, {{1000, 1000}, 1000, 1, 0}, {{1000, 1000}, 100, 100, 3},
               {{1000, 1000}, 2000, 2000, 0}, {{1, 1}, 1, 1, 0},          {{0, 0}, 5, 5, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(ChooseMipLevel(c.size, c.w, c.h), c.level) << c.size.cx << " for " << c.w << "x" << c.h;
  EXPECT_EQ(AssertText([] { ChooseMipLevel({10, 10}, 0, 5); }), u"");
}

TEST(cvImage, ExtensionsAndSignature) {
  // Leading blanks go, then at most one star, and a dot is put in front if none is there. So "**x"
  // loses one star and becomes ".*x". When nothing is left, no lone dot is made, and the letters
  // keep their case.
  struct Case {
    std::u16string in, out;
  } cases[] = {{u"  *.JPG", u".JPG"}, {u"mp3", u".mp3"}, {u"*png", u".png"}, {u"\t .gif", u".gif"},
               {u"", u""},          {u"*", u""},       {u"**x", u".*x"}};
  for (const auto& c : cases) EXPECT_EQ(NormalizeImageExtension(c.in), c.out);

  const std::string png = "\x89PNG\r\n\x1a\n rest";
  auto stream = Own(New<TStringStream>(png));
  stream->SetPosition(0);
  // The check reads from the current position and puts the position back, whether it succeeds or
  // not, so a loader can start from the same byte afterwards.
  EXPECT_TRUE(HasPngSignature(stream.Get()));
  EXPECT_EQ(stream->GetPosition(), 0);
  stream->SetPosition(1);
  EXPECT_FALSE(HasPngSignature(stream.Get()));
  EXPECT_EQ(stream->GetPosition(), 1);
  // Five bytes are fewer than the eight of the signature: the answer is no, and the position is
  // still restored.
  auto shortStream = Own(New<TStringStream>(png.substr(0, 5)));
  shortStream->SetPosition(0);
  EXPECT_FALSE(HasPngSignature(shortStream.Get()));
  EXPECT_EQ(shortStream->GetPosition(), 0);
}

// Loaders of made-up extensions, plus ".png" and ".bmp", that write their
// name into the call log and take streams whose first byte is their mark.
std::vector<std::string> calls;

// The mark is a template argument, so each mark yields a separate plain function that can be
// registered on its own. The same mark also seeds the noise of the store it returns.
template <char Mark>
TBitmapStore* MarkLoader(TStream* stream, const std::u16string&, bool, TLoadHook* hook) {
  calls.push_back(std::string(1, Mark));
  uint8_t first = 0;
  int64_t at = stream->GetPosition();
  stream->ReadBytes(&first, 1);
  // Rewinding before the decision matters: when this loader declines, the next one tried must see
  // the same first byte.
  stream->SetPosition(at);
  if (first != Mark) return nullptr;
  return New<TTestStore>(TSize{4, 4}, R8G8B8, hook, Mark);
}

void RegisterTestLoaders() {
  // The static initializer runs once however many tests call this, and so in whatever order they
  // run. Registering again would put a loader in the registry twice and its mark in the log twice.
  static bool done = [] {
    // A is registered before B for the same extension, written in different ways; the routing
    // cases rely on that order.
    RegisterImageLoader(MarkLoader<'A'>, {u".cvtesta", u"*.cvtestb"});
    RegisterImageLoader(MarkLoader<'B'>, {u"cvtestb"});
    RegisterImageLoader(MarkLoader<'P'>, {u".png"});
    RegisterImageLoader(MarkLoader<'M'>, {u".bmp"});
    return true;
  }();
  (void)done;
}

// Joins the marks in call order, so one comparison checks both which loaders were asked and in
// what sequence.
std::string OurCalls() {
  std::string ours;
  for (const std::string& c : calls)
    if (c == "A" || c == "B" || c == "P" || c == "M") ours += c;
  return ours;
}

TEST(cvImage, LoaderRegistryRouting) {
  RegisterTestLoaders();
  const std::string png = "\x89PNG\r\n\x1a\n";
  // Loaders of the extension are tried in registration order until one takes the stream, so
  // "a.cvtestb" holding "B" logs "AB". The extension matches in any case. A name with no extension
  // tries the loaders in turn, while an unknown extension tries none. PNG data named ".bmp" goes
  // to the PNG loader, but named ".BMP" it stays with the BMP loader. Neither takes it, as its
  // first byte is no mark.
  struct Case {
    std::u16string name;
    std::string data, calls;
    bool taken;
  } cases[] = {
      {u"a.cvtestb", "B", "AB", true}, {u"a.CVTESTB", "A", "A", true},  {u"dir.x/a.cvtesta", "B", "A", false},
      {u"p.bmp", png, "P", false},     {u"p.BMP", png, "M", false},     {u"p.bmp", "M", "M", true},
      {u"", "P", "ABP", true},         {u"a.zzz", "A", "", false},      {u"noext", "A", "A", true},
  };
  for (const auto& c : cases) {
    calls.clear();
    auto stream = Own(New<TStringStream>(c.data));
    stream->SetPosition(0);
    auto store = Own(LoadBitmapStore(stream.Get(), c.name, false, nullptr));
    EXPECT_EQ(bool(store), c.taken) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(OurCalls(), c.calls) << std::string(c.name.begin(), c.name.end());
    // The stream was passed as not owned, so the caller's reference must be the only one left,
    // taken or not.
    EXPECT_EQ(stream->RefCount(), 1);
  }
  // An owned stream that no loader takes is released; one that is taken
  // now belongs to the loader.
  auto declined = New<TStringStream>("Z");
  // The second reference keeps the stream alive after the call has released the first, so that the
  // count can still be read.
  AddRef(declined);
  EXPECT_EQ(LoadBitmapStore(declined, u"a.cvtestb", true, nullptr), nullptr);
  EXPECT_EQ(declined->RefCount(), 1);
  declined->Free();
  EXPECT_EQ(LoadBitmapStore(nullptr, u"a.cvtestb", true, nullptr), nullptr);
}

TEST(cvImage, LoadingImages) {
  RegisterTestLoaders();
  auto image = Own(LoadImageFromString("B", u"x.cvtestb"));
  ASSERT_TRUE(image);
  // The image holds the only reference to its store; the loading function keeps none for itself.
  EXPECT_EQ(image->Store->RefCount(), 1);
  EXPECT_EQ(image->Params.Size.cx, 4);
  EXPECT_EQ(image->GetBitmap()->Width, 4);
  EXPECT_FALSE(LoadImageFromString("Q", u"x.cvtestb"));

  auto stream = Own(New<TStringStream>("A"));
  stream->SetPosition(0);
  auto fromStream = Own(LoadImageFromStream(stream.Get(), u"y.cvtesta"));
  EXPECT_TRUE(fromStream);
  EXPECT_EQ(stream->RefCount(), 1);

  // Static, so that the hook's lambda can reach it without a capture.
  static std::u16string opened;
  // The hook is process-wide. The previous one is kept and put back at the end, so later tests
  // open files as before.
  auto previous = cvStream::SetReadFileHook([](const std::u16string& name) -> TStream* {
    opened = name;
    if (name == u"missing.cvtestb") return nullptr;
    auto* s = New<TStringStream>("B");
    s->SetPosition(0);
    return s;
  });
  auto fromFile = Own(LoadImageFromFile(u"RES:PICTURE.cvtestb"));
  EXPECT_TRUE(fromFile);
  // The name reaches the hook unchanged, prefix and letter case included.
  EXPECT_EQ(opened, u"RES:PICTURE.cvtestb");
  EXPECT_FALSE(LoadImageFromFile(u"missing.cvtestb"));
  cvStream::SetReadFileHook(previous);
}

TEST(cvImage, LevelsAreHalvedFromTheLevelAbove) {
  auto store = Own(New<TTestStore>(TSize{10, 7}, R8G8B8, nullptr, 3));
  // Sides are halved rounding up: 10 x 7, 5 x 4, 3 x 2, 2 x 1. Asking for level 3 first makes the
  // store fill the levels between on its own.
  TBitmap* level3 = store->GetBitmap(3, nullptr, nullptr);
  EXPECT_EQ(level3->Width, 2);
  EXPECT_EQ(level3->Height, 1);
  auto* level2 = static_cast<TSysBitmap*>(store->GetBitmap(2, R8G8B8, &TSysBitmap::ClassInfo));
  EXPECT_EQ(level2->Width, 3);
  auto expected = Own(CreateSysBitmap(2, 1, R8G8B8));
  HalveBitmap24(level2, expected.Get());
  EXPECT_TRUE(SamePixels(static_cast<TSysBitmap*>(level3), expected.Get()));
  EXPECT_EQ(store->loads[0], 1);
  // A repeated request returns the very same bitmap, not an equal one.
  EXPECT_EQ(store->GetBitmap(3, nullptr, nullptr), level3);

  // Past the smallest level (1 x 1 from level 4 on) every level is that
  // picture, however far the request goes.
  auto* smallest = static_cast<TSysBitmap*>(store->GetBitmap(4, nullptr, nullptr));
  for (int32_t far : {5, 100000, INT32_MAX}) {
    auto* got = static_cast<TSysBitmap*>(store->GetBitmap(far, nullptr, nullptr));
    ASSERT_EQ(got->Width, 1) << far;
    EXPECT_EQ(got->Height, 1) << far;
    EXPECT_TRUE(SamePixels(got, smallest)) << far;
  }

  // A level the decoder delivers is the base of the levels below it.
  auto decoded = Own(New<TTestStore>(TSize{8, 8}, R8G8B8, nullptr, 9, true));
  auto* level1 = static_cast<TSysBitmap*>(decoded->GetBitmap(1, nullptr, nullptr));
  // Seed 10 is the store's 9 plus 1, which proves that the decoder's own level 1 was used and not
  // a halved level 0.
  EXPECT_TRUE(SamePixels(level1, NoiseBitmap(4, 4, R8G8B8, 10).Get()));
  auto half = Own(CreateSysBitmap(2, 2, R8G8B8));
  HalveBitmap24(level1, half.Get());
  EXPECT_TRUE(SamePixels(static_cast<TSysBitmap*>(decoded->GetBitmap(2, nullptr, nullptr)), half.Get()));
  // With level 1 delivered, neither request needed the full-size picture, so it was never decoded.
  EXPECT_EQ(decoded->loads[0], 0);
}

TEST(cvImage, ConversionsAreCachedPerFormatAndClass) {
  auto store = Own(New<TTestStore>(TSize{6, 4}, R8G8B8, nullptr, 5));
  TBitmap* plain = store->GetBitmap(0, nullptr, nullptr);
  TBitmap* rgba = store->GetBitmap(0, A8R8G8B8, &TSysBitmap::ClassInfo);
  EXPECT_NE(plain, rgba);
  EXPECT_EQ(rgba->PixelFormat, A8R8G8B8);
  // One entry is the bitmap as loaded, the other its conversion. Asking for the same format and
  // class again finds the second entry and adds none.
  EXPECT_EQ(store->Levels[0].Count, 2);
  EXPECT_EQ(store->GetBitmap(0, A8R8G8B8, &TSysBitmap::ClassInfo), rgba);
  EXPECT_EQ(store->Levels[0].Count, 2);
  EXPECT_EQ(store->loads[0], 1);

  // A request for a TDirectBitmap is answered by the bitmap inside a
  // system-bitmap wrapper.
  TBitmap* direct = store->GetBitmap(0, R8G8B8, &TDirectBitmap::ClassInfo);
  // This must be fatal, since the cast on the next line is valid only for a wrapper.
  ASSERT_TRUE(plain->IsInstanceOf(&TSysDirectWrapper::ClassInfo));
  EXPECT_EQ(direct, static_cast<TSysDirectWrapper*>(plain)->Bitmap);
  EXPECT_EQ(store->Levels[0].Count, 2);
}

TEST(cvImage, AlphaLevelsAreHalvedPremultiplied) {
  auto store = Own(New<TTestStore>(TSize{7, 5}, A8R8G8B8, nullptr, 13));
  // A8r8g8b8 is the premultiplied format and A8R8G8B8 the straight one. Averaging straight colours
  // would let the colour of fully transparent pixels bleed into their neighbours, so the expected
  // level is built by premultiplying, halving 7 x 5 to 4 x 3, and converting back.
  auto premultiplied = Own(CreateSysBitmap(7, 5, A8r8g8b8));
  premultiplied->CopyFrom(store->GetBitmap(0, nullptr, nullptr));
  auto half = Own(CreateSysBitmap(4, 3, A8r8g8b8));
  HalveBitmap32(premultiplied.Get(), half.Get());
  auto straight = Own(CreateSysBitmap(4, 3, A8R8G8B8));
  straight->CopyFrom(half.Get());

  TBitmap* level1 = store->GetBitmap(1, nullptr, nullptr);
  EXPECT_EQ(level1->PixelFormat, A8R8G8B8);
  EXPECT_TRUE(SamePixels(static_cast<TSysBitmap*>(level1), straight.Get()));
  // A fresh store, so no straight level 1 is cached yet. The premultiplied request must equal the
  // halved picture itself, without the rounding of a trip through the straight format.
  auto other = Own(New<TTestStore>(TSize{7, 5}, A8R8G8B8, nullptr, 13));
  TBitmap* asked = other->GetBitmap(1, A8r8g8b8, &TSysBitmap::ClassInfo);
  EXPECT_EQ(asked->PixelFormat, A8r8g8b8);
  EXPECT_TRUE(SamePixels(static_cast<TSysBitmap*>(asked), half.Get()));
}

TEST(cvImage, StoreAssertions) {
  auto empty = Own(New<TBrokenStore>(false));
  EXPECT_EQ(AssertText([&] { empty->GetBitmap(0, nullptr, nullptr); }), u"\"TBrokenStore.GetMipLevel(0)\" Not Assigned");
  EXPECT_EQ(AssertText([&] { empty->GetBitmap(-1, nullptr, nullptr); }), u"TSysBitmapStore.GetMipLevel - Index<0");
  auto wrong = Own(New<TBrokenStore>(true));
  EXPECT_EQ(AssertText([&] { wrong->GetBitmap(0, nullptr, nullptr); }), u"Incorrect MipLevelIndex");
  // The lock was left: another thread's request would not hang, and this
  // one can ask again.
  EXPECT_EQ(AssertText([&] { wrong->GetBitmap(0, nullptr, nullptr); }), u"Incorrect MipLevelIndex");
  EXPECT_EQ(AssertText([] { New<TImage>(nullptr); }), u"");
  EXPECT_EQ(AssertText([] { New<TWrapperBitmapStore>(u"", nullptr, false, nullptr); }), u"");
}

// What the hook's data pointer carries. The rotation procedures are variables, so their address is
// kept and the value is read when the hook runs.
struct Turn {
  TPostLoadProc* proc;
  bool swaps;
};

// Swaps the announced size for quarter turns, so that it agrees with the bitmap the returned
// procedure will produce; the pixels themselves are turned by that procedure.
TPostLoadProc RotateCallback(void* data, TImageParams* params) {
  auto* turn = static_cast<Turn*>(data);
  if (turn->swaps) std::swap(params->Size.cx, params->Size.cy);
  return *turn->proc;
}

TEST(cvImage, RotationsThroughTheLoadHook) {
  auto original = NoiseBitmap(400, 300, R8G8B8, 17);
  struct Case {
    TPostLoadProc* proc;
    bool swaps;
    // Maps a point of the original to its place in the turned picture. Clockwise, (17, 250) of the
    // 400 x 300 picture lands at (299 - 250, 17), that is (49, 17).
    std::function<TPoint(int32_t, int32_t)> where;
  };
  const Case cases[] = {
      {&PostLoadRotateCW, true, [](int32_t x, int32_t y) { return TPoint{299 - y, x}; }},
      {&PostLoadRotateCCW, true, [](int32_t x, int32_t y) { return TPoint{y, 399 - x}; }},
      {&PostLoadRotate180, false, [](int32_t x, int32_t y) { return TPoint{399 - x, 299 - y}; }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(*c.proc);
    // Turn and hook are declared before the store, so they outlive it and its pointers to them
    // stay valid.
    Turn turn{c.proc, c.swaps};
    TLoadHook hook{RotateCallback, &turn};
    auto store = Own(New<TTestStore>(TSize{400, 300}, R8G8B8, &hook, 17));
    auto image = Own(New<TImage>(store.Get()));
    TBitmap* level0 = image->GetBitmap();
    ASSERT_EQ(level0->Width, c.swaps ? 300 : 400);
    ASSERT_EQ(level0->Height, c.swaps ? 400 : 300);
    EXPECT_EQ(image->Params.Size.cx, level0->Width);
    for (TPoint p : {TPoint{0, 0}, TPoint{399, 0}, TPoint{17, 250}, TPoint{399, 299}}) {
      TPoint q = c.where(p.X, p.Y);
      EXPECT_EQ(std::memcmp(PixelAt(static_cast<TSysBitmap*>(level0), q.X, q.Y), PixelAt(original.Get(), p.X, p.Y), 3), 0);
    }
    // Lower levels come from the turned picture: half of 300 is 150, half of 400 is 200.
    EXPECT_EQ(store->GetBitmap(1, nullptr, nullptr)->Width, c.swaps ? 150 : 200);
    EXPECT_EQ(store->Levels[0].FirstOwned, 0);
  }

  // A lent bitmap is copied before it is turned, never turned in place.
  auto lent = NoiseBitmap(5, 3, A8R8G8B8, 2);
  // The same seed gives a second, equal picture to compare the lent one with afterwards.
  auto before = NoiseBitmap(5, 3, A8R8G8B8, 2);
  Turn half{&PostLoadRotate180, false};
  TLoadHook hook{RotateCallback, &half};
  auto wrapper = Own(New<TWrapperBitmapStore>(u"lent", lent.Get(), false, &hook));
  auto* turned = static_cast<TSysBitmap*>(wrapper->GetBitmap(0, nullptr, nullptr));
  EXPECT_NE(turned, lent.Get());
  EXPECT_TRUE(SamePixels(lent.Get(), before.Get()));
  // Turned by 180 degrees, the first pixel of a 5 x 3 picture ends up last, at (4, 2). Four bytes
  // are compared, so alpha has to move along with the colour.
  EXPECT_EQ(std::memcmp(PixelAt(turned, 4, 2), PixelAt(before.Get(), 0, 0), 4), 0);
}

TEST(cvImage, ImagesTagsAndWrapping) {
  auto store = Own(New<TTestStore>(TSize{4, 4}, A8r8g8b8, nullptr, 1));
  auto image = Own(New<TImage>(store.Get()));
  auto clone = Own(image->Clone());
  EXPECT_EQ(clone->Store, store.Get());
  // The test, the image and the clone hold one reference each; a clone shares the store instead of
  // copying it.
  EXPECT_EQ(store->RefCount(), 3);
  struct Case {
    // Without alpha the result is plain 24-bit, whatever the other two flags say. With alpha it is
    // premultiplied if either allow or force is set, and straight only if neither is.
    bool withAlpha, allow, force;
    TPixelFormat* format;
  } cases[] = {{false, true, true, R8G8B8},
               {true, false, false, A8R8G8B8},
               {true, true, false, A8r8g8b8},
               {true, false, true, A8r8g8b8}};
  for (const auto& c : cases) EXPECT_EQ(image->GetTextureBitmap(c.withAlpha, c.allow, c.force)->PixelFormat, c.format);
  EXPECT_EQ(image->GetTags(), image->GetTags());

  EXPECT_EQ(store->FindTag<TTilesTag>(), nullptr);
  // Constructing the tag attaches it to the store, which is why the lookup finds it without a
  // separate call to add it.
  auto* tag = New<TTilesTag>(store.Get());
  tag->TileCount = 3;
  EXPECT_EQ(store->FindTag<TTilesTag>(), tag);
  // LockTags leaves the store locked while the list is in use, so each call needs its Unlock.
  TList* tags = store->LockTags(false);
  EXPECT_EQ(tags->Count(), 1);
  store->Unlock();

  ASSERT_EQ(BitmapToImage, &WrapBitmapAsImage);
  EXPECT_EQ(BitmapToImage(nullptr, true, u"none"), nullptr);
  auto sys = NoiseBitmap(3, 2, R8G8B8, 4);
  // Passed as not owned: the image shows this very bitmap, and the test keeps its own reference.
  auto wrapped = Own(BitmapToImage(sys.Get(), false, u"sys"));
  EXPECT_EQ(wrapped->GetBitmap(), sys.Get());
  EXPECT_EQ(wrapped->Params.FileName, u"sys");
  EXPECT_EQ(wrapped->Store->RefCount(), 1);
  // Passed as owned, so the image takes over the reference and the test must not release it.
  auto* direct = New<TDirectBitmap>(3, 2, R8G8B8);
  auto wrappedDirect = Own(BitmapToImage(direct, true, u"direct"));
  EXPECT_EQ(static_cast<TSysDirectWrapper*>(wrappedDirect->GetBitmap())->Bitmap, direct);
  // A tiled bitmap is neither of the kinds wrapped above, so it is drawn out into a system bitmap:
  // a tile 4 wide, repeated twice, gives a width of 8.
  auto* tiles = New<TTileBitmap>(NoiseBitmap(4, 4, R8G8B8, 6).Detach(), 2, 2, true);
  auto copied = Own(BitmapToImage(tiles, true, u"tiles"));
  EXPECT_EQ(copied->GetBitmap()->Width, 8);
  EXPECT_TRUE(copied->GetBitmap()->IsInstanceOf(&TSysBitmap::ClassInfo));

  TSysBitmap* held = CreateSysBitmap(1, 1, R8G8B8);
  EXPECT_TRUE(ReleaseAndNil(held));
  EXPECT_EQ(held, nullptr);
  EXPECT_FALSE(ReleaseAndNil(held));
  // The last argument is a count of entries, clipped to the array's length, and the result is the
  // number released. A count of -1 does nothing, 2 covers the first entry and the null, and 10 is
  // cut to 3 and finds only the last one still held.
  TSysBitmap* several[3] = {CreateSysBitmap(1, 1, R8G8B8), nullptr, CreateSysBitmap(1, 1, R8G8B8)};
  EXPECT_EQ(ReleaseAndNilArray(several, 3, -1), 0);
  EXPECT_EQ(ReleaseAndNilArray(several, 3, 2), 1);
  EXPECT_EQ(several[0], nullptr);
  EXPECT_EQ(ReleaseAndNilArray(several, 3, 10), 1);
  EXPECT_EQ(several[2], nullptr);
}

}  // namespace
}  // namespace cv
