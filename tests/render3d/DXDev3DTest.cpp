// The Direct3D 9Ex engine, renderer and store on the software device:
// result classes and their log line, adapter questions and the quality
// class, the device-state check, the staging pool, the store's release,
// vertex lists, and device creation for several renderers.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win/cxScreen.h"
#include "render3d/Dev3DDisplay.h"
#include "render3d/Dev3DShaders.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "winport/d3d9/d3d9_testing.h"
#include "winport/user32/user32_monitors.h"

using namespace r3dtest;

namespace {

// Direct3DCreate9Ex hands out one reference. Releasing it here leaves the engine with its own, so
// a test only has to free the engine. The result is null when Direct3D cannot be created.
cv::T3DEngine9* MakeEngine() {
  IDirect3D9Ex* d3d = nullptr;
  if (FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d))) return nullptr;
  auto* e = cv::New<cv::T3DEngine9>(d3d);
  d3d->Release();
  return e;
}

// Starts from the current display mode of adapter 0; a test that needs something unusual alters
// single fields afterwards.
cv::TRendererParams ParamsFor(cv::T3DEngine9* e) {
  cv::TRendererParams p{};
  EXPECT_TRUE(e->GetDisplayMode(p.mode, 0));
  p.adapter = 0;
  return p;
}

TEST(DxResults, ClassesLostFlagsAndTheLogLine) {
  struct Case {
    uint32_t code;
    cv::TDxErrorClass cls;
    uint8_t lost;
    const char16_t* line;
  } cases[] = {
      {0x00000000u, cv::de_Ok, 0, nullptr},
      {0x80004001u, cv::de_InvalidCall, 0, u"Dx Error = -2147467263  $FFFFFFFF80004001"},
      {0x8876086Cu, cv::de_InvalidCall, 0, u"Dx Error = -2005530516  $FFFFFFFF8876086C"},
      {0x8876017Cu, cv::de_OutOfVideoMemory, 0, u"Dx Error = -2005532292  $FFFFFFFF8876017C"},
      {0x88760868u, cv::de_Failed, 2, u"Dx Error = -2005530520  $FFFFFFFF88760868"},
      {0x08760877u, cv::de_Failed, 2, u"Dx Error = 141953143  $08760877"},
      {0x08760878u, cv::de_Failed, 2, u"Dx Error = 141953144  $08760878"},
      {0x88760869u, cv::de_Failed, 0, u"Dx Error = -2005530519  $FFFFFFFF88760869"},
      {0x00000001u, cv::de_Failed, 0, u"Dx Error = 1  $00000001"},
  };
  // The log line shows the code as a signed value widened to 64 bits. 0x80004001 is negative as an
  // HRESULT, so it prints as -2147467263 and its hex form gains eight leading Fs, while the
  // positive 0x08760877 keeps its eight digits.
  for (const Case& c : cases) {
    LogCapture log;
    // 7 is none of the expected values, so a call that leaves the flags unwritten is noticed.
    uint8_t lost = 7;
    EXPECT_EQ(cv::ClassifyDxResult(HRESULT(c.code), lost), c.cls) << std::hex << c.code;
    EXPECT_EQ(lost, c.lost) << std::hex << c.code;
    if (c.line) {
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0], c.line);
    } else {
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

TEST(DxEngine, TheProbeAndTheAdapterQuestions) {
  EXPECT_TRUE(cv::HardwareProbe());
  ASSERT_NE(cv::EngineFactory, nullptr);
  cv::T3DEngine9* e = MakeEngine();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetCapsValue("PixelShaderVersion", 0), int32_t(D3DPS_VERSION(2, 0)));
  // Capability names are matched without regard to case. A name that is not known answers 0 or an
  // empty text instead of failing.
  EXPECT_EQ(e->GetCapsValue("MAXTEXWIDTH", 0), e->GetCapsValue("maxtexwidth", 0));
  EXPECT_GT(e->GetCapsValue("MaxTexHeight", 0), 0);
  EXPECT_EQ(e->GetCapsValue("unknown", 0), 0);
  EXPECT_FALSE(e->GetCapsText("Vendor", 0).empty());
  EXPECT_EQ(e->GetCapsText("Raster", 0), "");
  EXPECT_EQ(e->GetQualityClass(0), cv::qc_High);
  EXPECT_EQ(e->ChooseAdapter({-5000, -5000, -4000, -4000}), 0) << "no overlap: the first adapter";
  cv::TDisplayMode mode{};
  ASSERT_TRUE(e->GetDisplayMode(mode, 0));
  EXPECT_GT(mode.monitor.right, mode.monitor.left);
  EXPECT_GT(mode.refreshRate, 0);
  EXPECT_EQ(mode.format, int32_t(D3DFMT_X8R8G8B8));
  e->Free();
}

// Two monitors of the window platform: the adapter of the largest overlap
// (the first of equal ones), each adapter's monitor and refresh rate, and
// the screen's monitor of a full-screen area and its refresh rate.
TEST(DxEngine, AdaptersAndTheScreenFollowTheMonitorsOfTheWindowPlatform) {
  winport::SetMonitorModel({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 50, 24, 96, 96},
                            {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1000}, 75, 24, 96, 96}});
  // The screen has to enumerate again after each change of the model, here and when the model is
  // cleared at the end.
  cv::GetScreen()->EnumMonitors();
  cv::T3DEngine9* e = MakeEngine();
  struct Case {
    RECT rect;
    int32_t adapter;
  } cases[] = {{{2000, 10, 2100, 110}, 1}, {{1910, 0, 1930, 10}, 0}, {{1800, 0, 2100, 10}, 1}, {{-9, -9, -1, -1}, 0}};
  // The area from 1910 to 1930 covers 10 columns of each monitor, and the tie goes to adapter 0.
  // The one from 1800 to 2100 covers 120 columns of the first and 180 of the second, so adapter 1
  // wins.
  for (const Case& c : cases) EXPECT_EQ(e->ChooseAdapter(c.rect), c.adapter) << c.rect.left;
  cv::TDisplayMode mode{};
  ASSERT_TRUE(e->GetDisplayMode(mode, 1));
  EXPECT_EQ(mode.monitor.left, 1920);
  EXPECT_EQ(mode.monitor.right, 3200);
  EXPECT_EQ(mode.monitor.bottom, 1024);
  EXPECT_EQ(mode.refreshRate, 75);
  RECT covered = cv::MonitorRectFor({2500, 300, 2600, 400});
  EXPECT_EQ(covered.left, 1920);
  EXPECT_EQ(covered.right, 3200);
  EXPECT_EQ(cv::MonitorRectFor({-9, -9, -1, -1}).right, 1920) << "no overlap: the first monitor";
  EXPECT_EQ(cv::DisplayRefreshRate(), 50) << "the primary monitor's";
  e->Free();
  // Clears the two monitors again, so that later tests do not run with them.
  winport::SetMonitorModel({});
  cv::GetScreen()->EnumMonitors();
}

// An engine whose adapter reports chosen capabilities.
class TFakeCapsEngine : public cv::T3DEngine9 {
 public:
  using cv::T3DEngine9::T3DEngine9;
  int32_t vendor = 0, version = 0;
  // GetQualityClass asks through this virtual method, so the two fields alone decide its answer.
  // The adapter number is ignored.
  int32_t GetCapsValue(const std::string& name, int32_t) override {
    return name == "Vendor" ? vendor : name == "PixelShaderVersion" ? version : 0;
  }
};

TEST(DxEngine, TheQualityClassByVendorAndShaderVersion) {
  struct Case {
    uint32_t vendor, version;
    cv::TQualityClass expected;
  } cases[] = {
      {0x8086, D3DPS_VERSION(3, 0), cv::qc_High},   {0x8086, D3DPS_VERSION(2, 0), cv::qc_Medium},
      {0x8086, D3DPS_VERSION(1, 4), cv::qc_Low},    {0x10DE, D3DPS_VERSION(2, 0), cv::qc_High},
      {0x10DE, D3DPS_VERSION(1, 4), cv::qc_Low},    {0x1002, D3DPS_VERSION(3, 0), cv::qc_High},
      {0x1002, 0, cv::qc_Low},
  };
  IDirect3D9Ex* d3d = nullptr;
  ASSERT_TRUE(SUCCEEDED(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d)));
  auto* e = cv::New<TFakeCapsEngine>(d3d);
  d3d->Release();
  // The vendor matters at shader version 2.0: 0x8086 gets only the medium class there and needs
  // 3.0 for the high one, while 0x10DE is high at 2.0 already. Versions below 2.0 are low for each
  // vendor listed.
  for (const Case& c : cases) {
    e->vendor = int32_t(c.vendor);
    e->version = int32_t(c.version);
    EXPECT_EQ(e->GetQualityClass(0), c.expected) << std::hex << c.vendor << " " << c.version;
  }
  e->Free();
}

// The faults hold for the whole process, so each one is switched off again before the test ends;
// otherwise it would reach the devices of later tests.
TEST(DxEngine, TheDeviceStateFollowsTheProcessWideFaults) {
  cv::T3DEngine9* e = MakeEngine();
  ASSERT_NE(e->helperDevice, nullptr);
  EXPECT_TRUE(e->CheckDeviceState());
  winport::d3d9::SetProcessFault(winport::d3d9::ProcessFault::DisplayUnavailable, true);
  EXPECT_FALSE(e->CheckDeviceState()) << "occluded";
  winport::d3d9::SetProcessFault(winport::d3d9::ProcessFault::DisplayUnavailable, false);
  EXPECT_TRUE(e->CheckDeviceState());
  winport::d3d9::SetProcessFault(winport::d3d9::ProcessFault::AllDevicesLost, true);
  EXPECT_FALSE(e->CheckDeviceState()) << "lost";
  winport::d3d9::SetProcessFault(winport::d3d9::ProcessFault::AllDevicesLost, false);
  EXPECT_TRUE(e->CheckDeviceState()) << "not reset: the helper device is reset on this thread";
  // Asks the device directly, since the true answer above could also come from a check that
  // skipped the reset.
  EXPECT_EQ(e->helperDevice->CheckDeviceState(nullptr), D3D_OK);
  e->Free();
}

TEST(DxStore, StagingKeysAndTheirPool) {
  // Equal keys find the same entry, and the last flag is part of the key. The colliding pair below
  // is chosen with the formula given there: 3 * 2 + 2 * 3 = 12 and 3 * 4 + 2 * 0 = 12, with the
  // same kind.
  EXPECT_NE(cv::TexPoolLookup(cv::tf_A8R8G8B8, 256, 256, false), cv::TexPoolLookup(cv::tf_A8R8G8B8, 256, 256, true));
  EXPECT_EQ(cv::TexPoolLookup(cv::tf_L8, 64, 32, false), cv::TexPoolLookup(cv::tf_L8, 64, 32, false));
  // Keys that share a bucket (3h + 2w + 5k the same) are still apart.
  EXPECT_NE(cv::TexPoolLookup(cv::tf_A8R8G8B8, 3, 2, false), cv::TexPoolLookup(cv::tf_A8R8G8B8, 0, 4, false));

  TestWindow w(32, 32);
  cv::T3DEngine9* e = MakeEngine();
  cv::T3DRenderer* r = e->CreateRenderer(w.device, ParamsFor(e));
  ASSERT_NE(r, nullptr);
  cv::TDevStore* store = w.device->FindAttachment<cv::TDevStore>();
  ASSERT_NE(store, nullptr);
  cv::T3DTexture9* a = store->AcquireStaging(cv::tf_A8R8G8B8, 64, 64, false);
  cv::T3DTexture9* b = store->AcquireStaging(cv::tf_A8R8G8B8, 64, 64, false);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b) << "two acquisitions without a release make two textures";
  EXPECT_EQ(a->pool, int32_t(D3DPOOL_SYSTEMMEM));
  // ReleaseStaging sets the variable it is given to null, so copies of the pointers are needed to
  // recognise the textures when they come back.
  cv::T3DTexture9* ka = a;
  cv::T3DTexture9* kb = b;
  store->ReleaseStaging(a);
  store->ReleaseStaging(b);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(store->AcquireStaging(cv::tf_A8R8G8B8, 64, 64, false), kb) << "last released first";
  EXPECT_EQ(store->AcquireStaging(cv::tf_A8R8G8B8, 64, 64, false), ka);
  // Both textures were acquired again just now, so they are out of the pool and the test has to
  // free them.
  ka->Free();
  kb->Free();

  // A key keeps two free copies: the tiles of a picture, filled all at once
  // and uploaded, leave no copy of the whole picture behind.
  cv::T3DTexture9* copies[3];
  for (auto*& t : copies) t = store->AcquireStaging(cv::tf_A8R8G8B8, 128, 128, false);
  cv::T3DTexture9* first = copies[0];
  cv::T3DTexture9* second = copies[1];
  // Taken while all three copies are in use. Textures waiting in the pool stay listed, so only a
  // copy that is really freed lowers the count.
  const int32_t listed = store->textures->Count();
  for (auto*& t : copies) store->ReleaseStaging(t);
  EXPECT_EQ(store->textures->Count(), listed - 1) << "the third copy released is let go";
  // The pool holds first and second in the order of their release, so second, the last one kept,
  // comes out before first.
  EXPECT_EQ(store->AcquireStaging(cv::tf_A8R8G8B8, 128, 128, false), second);
  EXPECT_EQ(store->AcquireStaging(cv::tf_A8R8G8B8, 128, 128, false), first);
  cv::T3DTexture9* fresh = store->AcquireStaging(cv::tf_A8R8G8B8, 128, 128, false);
  EXPECT_EQ(store->textures->Count(), listed) << "the pool was empty, so a new copy is made";
  first->Free();
  second->Free();
  fresh->Free();
  r->Free();
  e->Free();
}

// Appends its name to a shared list when its release callback runs, so the list shows the order of
// the calls afterwards.
struct CallOrder {
  std::vector<std::string>* order;
  std::string name;
  void Called() { order->push_back(name); }
};

TEST(DxStore, ReleaseTellsRenderersFirstThenTexturesListsAndShadersLastToFirst) {
  TestWindow w(32, 32);
  cv::T3DEngine9* e = MakeEngine();
  std::vector<std::string> order;
  auto* r = static_cast<cv::T3DRenderer9*>(e->CreateRenderer(w.device, ParamsFor(e)));
  ASSERT_NE(r, nullptr);
  CallOrder cr{&order, "renderer"}, t1{&order, "texture1"}, t2{&order, "texture2"}, v1{&order, "list"},
      s1{&order, "shader"};
  // The callbacks point at locals of this test. All objects that carry one are freed before the
  // test returns.
  r->releaseCallback = cv::TReleaseCallback::Of<&CallOrder::Called>(&cr);
  cv::T3DTexture* tex1 = r->CreateTexture(cv::tf_A8R8G8B8, 32, 32, false);
  // A plain texture and a render target, so both kinds have to announce their release.
  cv::T3DTexture* tex2 = r->CreateTexture(cv::tf_A8R8G8B8Target, 32, 32, false);
  cv::T3DVertexList* list = r->CreateVertexList(6, cv::vf_Diffuse, 1);
  cv::T3DShader* shader = r->CreateShader(cv::EmbeddedShaderBytes("premul4"), false);
  ASSERT_TRUE(tex1 && tex2 && list && shader);
  EXPECT_EQ(shader->recreate, 1);
  tex1->releaseCallback = cv::TReleaseCallback::Of<&CallOrder::Called>(&t1);
  tex2->releaseCallback = cv::TReleaseCallback::Of<&CallOrder::Called>(&t2);
  list->releaseCallback = cv::TReleaseCallback::Of<&CallOrder::Called>(&v1);
  shader->releaseCallback = cv::TReleaseCallback::Of<&CallOrder::Called>(&s1);
  cv::TDevStore* store = w.device->FindAttachment<cv::TDevStore>();
  // The store is taken off the window device first, so that the device is not left with an
  // attachment that has been freed.
  w.device->DetachAttachment(store);
  store->Free();
  // The textures go in reverse order of their creation, texture2 before texture1, and the renderer
  // hears of the release before any of its resources.
  EXPECT_EQ(order, (std::vector<std::string>{"renderer", "texture2", "texture1", "list", "shader"}));
  EXPECT_FALSE(r->BeginScene()) << "no device any more";
  EXPECT_EQ(r->state, cv::rs_Lost);
  EXPECT_EQ(tex1->GetSurface(0)->LockRect({0, 0, 4, 4}, false), nullptr) << "no staging copy without a store";
  // The resources outlive the store they came from, and freeing them, and then the renderer, has
  // to work without it.
  tex1->Free();
  tex2->Free();
  list->Free();
  shader->Free();
  r->Free();
  e->Free();
}

TEST(DxVertexList, LayoutAndWrittenRange) {
  TestWindow w(32, 32);
  cv::T3DEngine9* e = MakeEngine();
  cv::T3DRenderer* r = e->CreateRenderer(w.device, ParamsFor(e));
  auto* list = static_cast<cv::T3DVertexList9*>(r->CreateVertexList(10, cv::vf_Diffuse, 2));
  ASSERT_NE(list, nullptr);
  // Position takes 12 bytes, the diffuse colour 4 and two coordinate pairs 8 each, which makes 32.
  // The colour therefore starts at 12 and the coordinates at 16.
  EXPECT_EQ(list->stride, 32);
  EXPECT_EQ(list->diffuseOffset, 12);
  EXPECT_EQ(list->texCoordOffset, 16);
  EXPECT_EQ(list->fvf, int32_t(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2));
  auto* none = static_cast<cv::T3DVertexList9*>(r->CreateVertexList(3, cv::vf_Normal | cv::vf_Specular, 9));
  EXPECT_EQ(none->texCoordSets, 0) << "a set count outside 1..8 gives no coordinates";
  // 12 bytes of position, 12 of normal and 4 of specular colour.
  EXPECT_EQ(none->stride, 28);
  // Fill with a marker, then write vertices 3..5 only.
  std::vector<cv::TVertexParams> marker(10);
  for (auto& v : marker) {
    v.position = {-1, -1, -1};
    v.diffuse = 0x11111111u;
  }
  ASSERT_TRUE(list->Write(0, marker.data(), 0, 10));
  // Five source vertices although only three are written: with the unused ones in front, a source
  // offset that is ignored gives visibly wrong values.
  std::vector<cv::TVertexParams> three(5);
  for (int i = 0; i < 5; ++i) {
    three[size_t(i)].position = {float(i), 0, 0};
    three[size_t(i)].diffuse = 0xFF000000u + uint32_t(i);
    three[size_t(i)].texCoords[1] = {0.5f, float(i)};
  }
  // Copies source vertices 2..4 to places 3..5 of the list. Place v then holds source vertex v -
  // 1: place 3 has x = 2 and the colour 0xFF000002.
  ASSERT_TRUE(list->Write(3, three.data(), 2, 3));
  void* data = nullptr;
  // An offset and size of 0 lock the whole buffer, so the vertices outside the written range can
  // be checked too.
  ASSERT_TRUE(SUCCEEDED(list->vertexBuffer->Lock(0, 0, &data, D3DLOCK_READONLY)));
  auto* bytes = static_cast<const uint8_t*>(data);
  for (int v = 0; v < 10; ++v) {
    float x;
    uint32_t c;
    std::memcpy(&x, bytes + v * 32, 4);
    std::memcpy(&c, bytes + v * 32 + 12, 4);
    if (v >= 3 && v < 6) {
      EXPECT_EQ(x, float(v - 1));
      EXPECT_EQ(c, 0xFF000000u + uint32_t(v - 1));
      float t1y;
      // Byte 28 is the y value of the second coordinate pair: 16 for the start of the coordinates,
      // 8 for the first pair and 4 for x.
      std::memcpy(&t1y, bytes + v * 32 + 28, 4);
      EXPECT_EQ(t1y, float(v - 1));
    } else {
      EXPECT_EQ(x, -1.0f) << v;
      EXPECT_EQ(c, 0x11111111u) << v;
    }
  }
  list->vertexBuffer->Unlock();
  none->Free();
  list->Free();
  r->Free();
  e->Free();
}

TEST(DxTextures, KindsFormatsAndTheirSurfaces) {
  TestWindow w(32, 32);
  cv::T3DEngine9* e = MakeEngine();
  cv::T3DRenderer* r = e->CreateRenderer(w.device, ParamsFor(e));
  struct Case {
    cv::TTextureKind kind;
    cv::TPixelFormat* format;
    bool target;
  } cases[] = {
      {cv::tf_A8R8G8B8, cv::A8R8G8B8, false},       {cv::tf_X8R8G8B8Target, cv::A8R8G8B8, true},
      {cv::tf_A8R8G8B8Target, cv::A8R8G8B8, true},  {cv::tf_L8, cv::A8, false},
      {cv::tf_R5G6B5, cv::B5G6R5, false},
  };
  // The pixel format is the layout the surface reports, which need not carry the name of the kind:
  // the X8R8G8B8 target reports A8R8G8B8, and L8 reports A8. Only the target kinds give a
  // T3DSurfaceRT.
  for (const Case& c : cases) {
    cv::T3DTexture* t = r->CreateTexture(c.kind, 64, 32, false);
    ASSERT_NE(t, nullptr) << int(c.kind);
    cv::T3DSurface* s = t->GetSurface(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, t->GetSurface(0)) << "the same surface every time";
    EXPECT_EQ(s->GetPixelFormat(), c.format) << int(c.kind);
    EXPECT_EQ(dynamic_cast<cv::T3DSurfaceRT*>(s) != nullptr, c.target);
    EXPECT_EQ(s->GetSize().cx, 64);
    t->Free();
  }
  cv::T3DTexture* mip = r->CreateTexture(cv::tf_A8R8G8B8, 64, 64, true);
  // The levels have edges of 64, 32, 16, 8, 4, 2 and 1.
  EXPECT_EQ(mip->GetLevelCount(), 7) << "the full chain where anisotropy is usable";
  mip->Free();
  r->Free();
  e->Free();
}

TEST(DxTextures, TwoLocksBeforeAnUploadShareOneStagingCopy) {
  TestWindow w(32, 32);
  cv::T3DEngine9* e = MakeEngine();
  cv::T3DRenderer* r = e->CreateRenderer(w.device, ParamsFor(e));
  auto* t = static_cast<cv::T3DTexture9*>(r->CreateTexture(cv::tf_A8R8G8B8, 32, 32, false));
  cv::T3DSurface* s = t->GetSurface(0);
  cv::TBitmap* first = s->LockRect({0, 0, 32, 16}, false);
  ASSERT_NE(first, nullptr);
  // The copy stays with the texture after the unlock, which only marks the texture as changed.
  // Update is what uploads it and gives it back.
  cv::T3DTexture9* copy = t->staging;
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(s->Unlock(first));
  EXPECT_EQ(first, nullptr);
  // Locks the lower half while the upper half still waits for its upload. With a second copy the
  // two halves would lie in different textures, and one upload could not carry both.
  cv::TBitmap* second = s->LockRect({0, 16, 32, 32}, false);
  EXPECT_EQ(t->staging, copy);
  EXPECT_TRUE(s->Unlock(second));
  EXPECT_TRUE(t->changed);
  t->Update();
  EXPECT_FALSE(t->changed);
  EXPECT_EQ(t->staging, nullptr) << "the copy went back to the pool";
  cv::TDevStore* store = w.device->FindAttachment<cv::TDevStore>();
  // Getting the same pointer from the store proves that Update returned the copy. It is then out
  // of the pool, so the test frees it.
  cv::T3DTexture9* again = store->AcquireStaging(cv::tf_A8R8G8B8, 32, 32, false);
  EXPECT_EQ(again, copy);
  again->Free();
  t->Free();
  r->Free();
  e->Free();
}

TEST(DxTextures, AnUploadWaitsForAnOpenLockAndAFailedOneKeepsTheWrites) {
  TestWindow w(32, 32);
  cv::T3DEngine9* e = MakeEngine();
  cv::T3DRenderer* r = e->CreateRenderer(w.device, ParamsFor(e));
  auto* t = static_cast<cv::T3DTexture9*>(r->CreateTexture(cv::tf_A8R8G8B8, 32, 32, false));
  cv::T3DSurface* s = t->GetSurface(0);
  cv::TBitmap* b = s->LockRect({0, 0, 32, 32}, false);
  // This closed lock leaves a pending change; the next one stays open. Update thus has something
  // to upload but must hold back until the writer is done.
  s->Unlock(b);
  cv::TBitmap* open = s->LockRect({0, 0, 32, 32}, false);
  ASSERT_NE(open, nullptr);
  t->Update();
  EXPECT_NE(t->staging, nullptr) << "the writer still holds the copy";
  EXPECT_TRUE(t->changed);
  s->Unlock(open);

  LogCapture log;
  // The fault spoils a single upload: the first Update after it fails, and the second succeeds
  // with nothing else done in between.
  winport::d3d9::InjectFault(w.device->FindAttachment<cv::TDevStore>()->device, winport::d3d9::Fault::InvalidCall);
  t->Update();
  EXPECT_TRUE(log.Has(u"update tex fail"));
  EXPECT_TRUE(t->changed) << "the writes are still pending";
  EXPECT_NE(t->staging, nullptr);
  t->Update();
  EXPECT_FALSE(t->changed) << "and go up with the next upload";
  t->Free();
  r->Free();
  e->Free();
}

TEST(DxTextures, AVolumeBoxIsItsSlicesOneUnderTheOther) {
  TestWindow w(32, 32);
  cv::T3DEngine9* e = MakeEngine();
  cv::T3DRenderer* r = e->CreateRenderer(w.device, ParamsFor(e));
  cv::TVolumeTexture* v = r->CreateVolumeTexture(32, 32, 32);
  ASSERT_NE(v, nullptr);
  cv::TBitmap* b = v->LockBox(0, 0, 0, 0, 32, 32, 32);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width, 32);
  // 32 slices of 32 rows each, stacked into one bitmap.
  EXPECT_EQ(b->Height, 1024);
  auto* sys = static_cast<cv::TSysBitmap*>(b);
  sys->ScanLines[32][0] = 0x5A;
  EXPECT_TRUE(v->UnlockBox(0, b));
  auto* v9 = static_cast<cv::TVolumeTexture9*>(v);
  ASSERT_NE(v9->staging, nullptr);
  D3DLOCKED_BOX locked{};
  // A D3DBOX lists left, top, right, bottom, front and back, so this is the single texel at x = 0,
  // y = 0 of slice 1.
  D3DBOX box{0, 0, 1, 1, 1, 2};
  ASSERT_TRUE(SUCCEEDED(v9->staging->texture->LockBox(0, &locked, &box, D3DLOCK_READONLY)));
  EXPECT_EQ(static_cast<uint8_t*>(locked.pBits)[0], 0x5A) << "row 32 is the first row of slice 1";
  // The staging copy has to be unlocked before SetTexture, which uploads from it.
  v9->staging->texture->UnlockBox(0);
  EXPECT_TRUE(r->SetTexture(0, v));
  // Binding the texture uploads its pending writes, so no call of Update is needed before drawing.
  EXPECT_FALSE(v9->changed);
  v->Free();
  r->Free();
  e->Free();
}

TEST(DxCreation, ASecondWindowedRendererKeepsTheFirstOnesBackBuffer) {
  TestWindow w(40, 30);
  cv::T3DEngine9* e = MakeEngine();
  auto* first = static_cast<cv::T3DRenderer9*>(e->CreateRenderer(w.device, ParamsFor(e)));
  ASSERT_NE(first, nullptr);
  // Kept only for the comparison further down, without a reference of its own. A reset of the
  // device would replace its back buffer.
  IDirect3DSurface9* before = first->backBuffer->surface;
  auto* second = static_cast<cv::T3DRenderer9*>(e->CreateRenderer(w.device, ParamsFor(e)));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->swapChain, nullptr) << "a swap chain of its own";
  IDirect3DSurface9* now = nullptr;
  ASSERT_TRUE(SUCCEEDED(w.device->FindAttachment<cv::TDevStore>()->device->GetBackBuffer(0, 0,
                                                                                          D3DBACKBUFFER_TYPE_MONO, &now)));
  EXPECT_EQ(now, before) << "the device was not reset under the first renderer";
  // GetBackBuffer adds a reference, which has to be given back.
  now->Release();
  // Comparing pointers is not enough: the first renderer must still draw and present with the
  // second one alive, and the second must present through its own chain.
  RECT r{0, 0, 40, 30};
  EXPECT_TRUE(first->BeginScene());
  EXPECT_TRUE(first->Clear(&r, 1, 0xFF00FF00u, 0, cv::cf_Target));
  EXPECT_TRUE(first->EndScene());
  EXPECT_TRUE(first->Present(&r, &r));
  EXPECT_TRUE(second->Present(&r, &r));
  second->Free();
  first->Free();
  e->Free();
}

TEST(DxCreation, AnOffscreenRendererHasItsOwnSwapChainAndItsClearDepthIsNoFlag) {
  cv::T3DEngine9* e = MakeEngine();
  cv::TRendererDevice* device = e->CreateOffscreenDevice(16, 8);
  ASSERT_NE(device->handle, nullptr);
  auto* r = static_cast<cv::T3DRenderer9*>(e->CreateRenderer(device, ParamsFor(e)));
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->offscreen);
  EXPECT_NE(r->swapChain, nullptr);
  EXPECT_EQ(r->backBuffer->GetSize().cx, 16);
  cv::TRendererDevice* empty = e->CreateOffscreenDevice(0, 0);
  EXPECT_EQ(empty->handle, nullptr) << "a new device of no size makes no window";
  empty->Free();
  // The renderer is freed before the window device it was made for.
  r->Free();
  device->Free();
  e->Free();
}

TEST(DxCreation, ExclusiveModeThatFailsFallsBackToWindowedAndStaysSo) {
  TestWindow w(64, 48);
  cv::T3DEngine9* e = MakeEngine();
  // The last argument asks for exclusive mode. Without it the failing attempt and its log line
  // would not happen.
  w.device->SetBounds({0, 0, 64, 48}, {0, 0}, true);
  cv::TRendererParams params = ParamsFor(e);
  params.mode.format = int32_t(D3DFMT_A16B16G16R16);  // no back buffer of this format exists
  LogCapture log;
  auto* r = static_cast<cv::T3DRenderer9*>(e->CreateRenderer(w.device, params));
  EXPECT_EQ(r, nullptr) << "the format fails windowed as well";
  // The failure is remembered in a record attached to the window device, so it outlasts the
  // renderer that could not be made.
  cv::TRectangleWrapper* record = w.device->FindAttachment<cv::TRectangleWrapper>();
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->exclusiveFailed);
  EXPECT_EQ(log.Count(u"T3DEngine9.InternalCreateRenderer - exclusive"), 1u);
  EXPECT_EQ(log.Count(u"T3DEngine9.InternalCreateRenderer: init windowed device: "), 1u);
  // The same window device with a usable format. The count of the exclusive log line stays at 1,
  // which shows that the attempt was not repeated.
  r = static_cast<cv::T3DRenderer9*>(e->CreateRenderer(w.device, ParamsFor(e)));
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->madeExclusive) << "later devices stay windowed";
  EXPECT_EQ(log.Count(u"T3DEngine9.InternalCreateRenderer - exclusive"), 1u);
  r->Free();
  e->Free();
}

TEST(DxRenderer, OperationsWithoutAStoreAnswerFalseAndLost) {
  TestWindow w(16, 16);
  // Made directly and not through the engine's CreateRenderer, so the window device has no store
  // attached.
  auto* r = cv::New<cv::T3DRenderer9>(w.device);
  RECT rect{0, 0, 4, 4};
  EXPECT_FALSE(r->BeginScene());
  EXPECT_FALSE(r->Clear(&rect, 1, 0, 0, cv::cf_Target));
  EXPECT_EQ(r->CreateTexture(cv::tf_A8R8G8B8, 4, 4, false), nullptr);
  EXPECT_FALSE(r->SetViewport(rect, 0, 1));
  EXPECT_EQ(r->state, cv::rs_Lost);
  EXPECT_EQ(r->GetPixelCenterOffset().X, 0.5f);
  // The pixel centre and the blend mode need no device, so they still answer normally in the lost
  // state.
  EXPECT_TRUE(r->SetBlendMode(cv::bm_Max));
  // Set by hand to reach the off-screen path of Present, which needs a swap chain that this
  // renderer never got.
  r->offscreen = true;
  EXPECT_FALSE(r->Present(&rect, &rect)) << "an off-screen renderer without swap chain";
  r->Free();
}

TEST(DxShaders, EveryEmbeddedShaderIsMadeOnTheDevice) {
  // The count and the names at both ends pin the table: a shader that is added, dropped or moved
  // to an end shows here.
  EXPECT_EQ(cv::EmbeddedShaderCount(), 16u);
  EXPECT_STREQ(cv::EmbeddedShaders()[0].name, "unsharp");
  EXPECT_STREQ(cv::EmbeddedShaders()[15].name, "color_grade_chroma_deinter");
  TestWindow w(16, 16);
  cv::T3DEngine9* e = MakeEngine();
  cv::T3DRenderer* r = e->CreateRenderer(w.device, ParamsFor(e));
  for (size_t i = 0; i < cv::EmbeddedShaderCount(); ++i) {
    std::string bytes = cv::EmbeddedShaderBytes(cv::EmbeddedShaders()[i].name);
    cv::T3DShader* s = r->CreateShader(bytes, false);
    EXPECT_NE(s, nullptr) << cv::EmbeddedShaders()[i].name;
    EXPECT_TRUE(r->SetShader(s));
    cv::Free(s);
  }
  // The explicit size of 4 is needed, because a string built from the literal alone would end at
  // its first zero byte. The four bytes announce a length of 8 with nothing behind them, and
  // CreateShader must refuse that.
  EXPECT_EQ(r->CreateShader(std::string("\x08\x00\x00\x00", 4), false), nullptr) << "length past the end";
  EXPECT_TRUE(r->SetShader(nullptr));
  r->Free();
  e->Free();
}

}  // namespace
