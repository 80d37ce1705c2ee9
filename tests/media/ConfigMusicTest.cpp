/*
 * Checks which converter a media format gets and how decoder plug-ins and FFmpeg hooks take part
 * in that choice. A small test plug-in decodes a made-up sound whose bytes are known, so playing
 * and seeking can be compared exactly. Plug-ins and hooks are global to the program: a test loads
 * or sets them first, then asks for the media information or a converter, and the fixture clears
 * them afterwards.
 */
#include "media/ConfigMusic.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "core/cxFileUtils.h"
#include "media/AdpcmConverter.h"
#include "media/DllConverter.h"
#include "media/MusicTypes.h"
#include "media/mpg123convertor.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/plugins/decoder_plugin_abi.h"

namespace cv {
namespace {

using testing::Bytes;
using testing::Hold;

// The player's table and the plug-ins' view of it are one interface.
#define CV_SAME_MEMBER(name)                                                                       \
  static_assert(std::is_same_v<decltype(TDecoderCallbacks::name), decltype(::DecoderCallbacks::name)> && \
                offsetof(TDecoderCallbacks, name) == offsetof(::DecoderCallbacks, name))
// Type and offset are compared for every member by name, since a plug-in reads the table by
// position. A swapped pair would otherwise compile and call the wrong function.
CV_SAME_MEMBER(Read32);
CV_SAME_MEMBER(Tell32);
CV_SAME_MEMBER(Seek32);
CV_SAME_MEMBER(Size32);
CV_SAME_MEMBER(Read64);
CV_SAME_MEMBER(Tell64);
CV_SAME_MEMBER(Seek64);
CV_SAME_MEMBER(Size64);
// Equal size also rules out a member added at the end of only one of the two tables.
static_assert(sizeof(TDecoderCallbacks) == sizeof(::DecoderCallbacks));
static_assert(std::is_same_v<TDecoderWriteFunction, DecoderWriteFunction>);
static_assert(std::is_same_v<TCreateDecoderFunction,
                             void* (*)(void*, const TDecoderCallbacks*, uint32_t, void*, DecoderWriteFunction)>);
static_assert(std::is_same_v<TSetPositionFunction, SetPositionFunction>);
static_assert(kFormatAreaBytes == kDecoderFormatAreaBytes);

constexpr uint32_t kRate = 8000;
constexpr uint16_t kChannels = 2;
constexpr uint32_t kFrames = 80000;

// The test plug-in's sound: "CVTS", rate, channels, then a ramp.
Bytes TestSound() {
  // Header of 4 + 4 + 2 = 10 bytes, which is the data offset the tests expect. The samples rise by
  // 3 and wrap at 65536, so a read from a slightly wrong place gives different values.
  Bytes s = {'C', 'V', 'T', 'S'};
  s.resize(10);
  std::memcpy(&s[4], &kRate, 4);
  std::memcpy(&s[8], &kChannels, 2);
  for (uint32_t i = 0; i < kFrames * kChannels; ++i) {
    auto v = static_cast<uint16_t>(i * 3);
    s.push_back(static_cast<uint8_t>(v & 0xFF));
    s.push_back(static_cast<uint8_t>(v >> 8));
  }
  return s;
}

// Keeps only the file name of the given path and puts it in the folder of the running program,
// where plug-ins are looked for.
std::u16string InPlayerFolder(const char* path) {
  return JoinPath(ExeFolder(), GetLastPathComponent(testing::U16(path)));
}

struct ProbeCall {
  std::u16string name;
  int calls;
};
// The probe hook is a plain function without a context argument, so it leaves what it saw in this
// global.
ProbeCall probeCall;

bool FakeProbe(TStream*, const std::u16string& name, int64_t& durationUs) {
  probeCall.name = name;
  ++probeCall.calls;
  // Not a whole number of milliseconds, so the test can see that 2500.5 is cut to 2500.
  durationUs = 2500500;
  return true;
}

TWavConverter* FakeFfmpegConverter(const std::u16string&) { return New<TWavConverter>(); }

class Plugins : public testing::MediaTest {
 protected:
  // Plug-ins and hooks outlive a test, so they are put back here; otherwise the next test would
  // find a filled slot, and its own load would answer true without loading anything.
  void TearDown() override {
    UnloadOggPlugin();
    UnloadWmaPlugin();
    SetFfmpegAudioHooks(nullptr, nullptr);
    probeCall = {};
    MediaTest::TearDown();
  }
};

TEST_F(Plugins, TheUnitInstallsItsHooks) {
  EXPECT_EQ(GetConverterFactoryHook(), &CreateConverter);
  EXPECT_EQ(GetMediaInfoHook(), &MediaInfoByExtension);
}

// A plug-in that lacks an export is refused and leaves the slot empty, so the full one can still
// be loaded after it. Once the slot is filled, later loads change nothing.
TEST_F(Plugins, LoadOnlyWithAllFiveExportsAndOnlyOnce) {
  EXPECT_FALSE(LoadOggPlugin(InPlayerFolder(CV_TEST_INCOMPLETE_PLUGIN)));
  auto sound = testing::StreamOf(TestSound());
  TMediaInfo info;
  EXPECT_FALSE(MediaInfoByExtension(sound.Get(), u".ogg", info));
  EXPECT_TRUE(LoadOggPlugin(InPlayerFolder(CV_TEST_DECODER_PLUGIN)));
  // The slot is filled: even a missing library answers true.
  EXPECT_TRUE(LoadOggPlugin(u"no such plug-in"));
  EXPECT_TRUE(MediaInfoByExtension(sound.Get(), u".OGG", info));
  EXPECT_EQ(info.FormatCode, kFormatOgg);
  // 80000 frames at 8000 per second are 10 seconds, so 10000 ms.
  EXPECT_EQ(info.DurationMs, static_cast<int32_t>(kFrames * 1000 / kRate));
  EXPECT_EQ(info.DataOffset, 10u);
  EXPECT_EQ(info.Format.nSamplesPerSec, kRate);
  // Windows Media is not there, so no WMA plug-in loads.
  EXPECT_FALSE(LoadWmaPlugin(InPlayerFolder(CV_TEST_DECODER_PLUGIN)));
}

TEST_F(Plugins, NothingAShowCarriesIsLoadedAsCode) {
  // A copy of a good plug-in in a folder a show names: only the player's
  // folder is looked in, and there is no such file there.
  std::filesystem::copy_file(CV_TEST_DECODER_PLUGIN, dir_ / "orvshow.dll");
  EXPECT_FALSE(LoadOggPlugin(Name("orvshow.dll")));
  // This path ends in a separator and so has no file name to look for.
  EXPECT_FALSE(LoadOggPlugin(u"..\\"));
  // A path elsewhere that names the player's own plug-in loads that one.
  EXPECT_TRUE(LoadOggPlugin(Name("orvtest.dll")));
}

TEST_F(Plugins, APluginConverterPlaysSeeksAndKeepsItsPluginLoaded) {
  ASSERT_TRUE(LoadOggPlugin(InPlayerFolder(CV_TEST_DECODER_PLUGIN)));
  const Bytes sound = TestSound();
  auto stream = testing::StreamOf(sound);
  TMediaInfo info;
  ASSERT_TRUE(MediaInfoByExtension(stream.Get(), u".ogg", info));
  auto converter = TRef<TWavConverter>::Adopt(CreateConverter(stream.Get(), u"a.ogg", info));
  ASSERT_TRUE(dynamic_cast<TDllConverter*>(converter.Get()));
  // The converter must hold the plug-in's library itself. Without that, opening and reading below
  // would call into code that is no longer loaded.
  UnloadOggPlugin();
  converter->SetStream(stream.Get());
  ASSERT_TRUE(converter->Open(info));
  const Bytes pcm(sound.begin() + 10, sound.end());
  EXPECT_TRUE(testing::SamePcm(testing::PlayAll(converter.Get(), 3000), pcm, 2 * 3000));

  converter->Seek(4999);
  // The seek to 4999 ms lands at 4980, and TimeMs reports the place reached and not the one asked
  // for. The expected bytes are therefore worked out from 4980.
  EXPECT_EQ(converter->TimeMs(), 4980);
  ASSERT_TRUE(converter->Read(8));
  // 4980 ms at 8000 frames per second are 39840 frames, and 4 bytes for each 16-bit stereo frame
  // make 159360.
  const size_t at = size_t{4980} * kRate / 1000 * 4;
  EXPECT_TRUE(std::equal(pcm.begin() + at, pcm.begin() + at + 8, converter->OutBuffer()->Data()));
}

TEST_F(Plugins, WithoutADecoderTheSoundEndsAtOnce) {
  ASSERT_TRUE(LoadOggPlugin(InPlayerFolder(CV_TEST_DECODER_PLUGIN)));
  // The plug-in makes no decoder for a stream that is not its sound.
  auto stream = testing::StreamOf(Bytes(1000, 1));
  TMediaInfo info{};
  info.FormatCode = kFormatOgg;
  info.Format = StandardWaveFormat;
  auto converter = TRef<TWavConverter>::Adopt(CreateConverter(stream.Get(), u"a.ogg", info));
  ASSERT_TRUE(converter);
  converter->SetStream(stream.Get());
  ASSERT_TRUE(converter->Open(info));
  // Open succeeds even though no decoder was made. Seeking then leaves the time at 0, and Read
  // returns nothing, which ends the sound.
  EXPECT_EQ(static_cast<TDllConverter*>(converter.Get())->DecoderHandle(), nullptr);
  converter->Seek(1000);
  EXPECT_EQ(converter->TimeMs(), 0);
  EXPECT_FALSE(converter->Read(400));
}

TEST_F(Plugins, TheFactoryPicksTheConverterOfTheFormat) {
  auto stream = testing::StreamOf(Bytes(100));
  struct Case {
    uint8_t code;
    bool (*is)(TWavConverter*);
  } cases[] = {
      {kFormatPcmWave, [](TWavConverter* c) { return typeid(*c) == typeid(TWavConverter); }},
      {kFormatFloatWave, [](TWavConverter* c) { return typeid(*c) == typeid(TWavConverter); }},
      {kFormatAdpcmWave, [](TWavConverter* c) { return dynamic_cast<TAdpcmConverter*>(c) != nullptr; }},
      {kFormatMpeg, [](TWavConverter* c) { return dynamic_cast<TMPG123Convertor2*>(c) != nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TMediaInfo info{};
    info.FormatCode = c.code;
    auto converter = TRef<TWavConverter>::Adopt(CreateConverter(stream.Get(), u"a", info));
    ASSERT_TRUE(converter);
    EXPECT_TRUE(c.is(converter.Get()));
  }
  // Without FFmpeg its media and plug-in formats without a plug-in do not play.
  SetFfmpegAudioHooks(nullptr, nullptr);
  for (uint8_t code : {kFormatFfmpeg, kFormatOgg, kFormatWma, kFormatApe, kFormatAac}) {
    TMediaInfo info{};
    info.FormatCode = code;
    EXPECT_EQ(CreateConverter(stream.Get(), u"a", info), nullptr);
    // With the hook set, the same formats go to FFmpeg's converter, the plug-in ones included as
    // long as no plug-in is loaded. The hook is removed again so that the next code starts without
    // it.
    SetFfmpegAudioHooks(FakeFfmpegConverter, nullptr);
    auto converter = TRef<TWavConverter>::Adopt(CreateConverter(stream.Get(), u"a", info));
    EXPECT_TRUE(converter);
    SetFfmpegAudioHooks(nullptr, nullptr);
  }
  TMediaInfo unknown{};
  // A code the factory does not know raises an assertion, unlike a known format without a decoder,
  // which gives null.
  unknown.FormatCode = 9;
  try {
    CreateConverter(stream.Get(), u"a", unknown);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.UnitName(), u"ConfigMusic");
    EXPECT_EQ(e.Line(), 81);
  }
}

TEST_F(Plugins, FfmpegProbesWhatNoPluginTakes) {
  auto stream = testing::StreamOf(Bytes(100));
  TMediaInfo info;
  EXPECT_FALSE(MediaInfoByExtension(stream.Get(), u".ogg", info));
  SetFfmpegAudioHooks(nullptr, FakeProbe);
  ASSERT_TRUE(MediaInfoByExtension(stream.Get(), u".ogg?3", info));
  // The part from the question mark on is cut off, and the bare extension gets a file name in
  // front before it reaches the probe.
  EXPECT_EQ(probeCall.name, u"qwe.ogg");
  EXPECT_EQ(info.FormatCode, kFormatFfmpeg);
  EXPECT_EQ(info.DurationMs, 2500);
  // The probe reports only a duration, so the record gets the standard wave format.
  EXPECT_TRUE(SameWaveFormat(info.Format, StandardWaveFormat));
}

}  // namespace
}  // namespace cv
