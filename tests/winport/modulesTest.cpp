/*
 * Checks loading, looking up and freeing modules through the Windows calls. A real decoder plug-in
 * is loaded and driven over a sound in memory: the callback table lets it read the stream, and the
 * PCM it hands back is compared with the bytes after the sound's header. Other tests cover
 * reference counts, error codes, built-in modules and names that must be answered while the
 * dynamic loader is busy.
 */
#include "winport/kernel32/kernel32_modules.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugins/decoder_plugin_abi.h"
#include "tests/winport/env_guard.h"
#include "winport/mmreg.h"

namespace {

// The stream the player hands to a plug-in: here a sound in memory.
struct MemoryStream {
  std::vector<uint8_t> bytes;
  int64_t position = 0;
};

MemoryStream& StreamOf(void* handle) { return *static_cast<MemoryStream*>(handle); }

// Gives at most the bytes left, so a read at or past the end returns 0 and leaves the position
// alone. With 10 bytes and position 8, a request for 4 returns 2.
int64_t Read64(void* handle, void* buffer, int64_t count) {
  auto& s = StreamOf(handle);
  int64_t n = std::clamp<int64_t>(static_cast<int64_t>(s.bytes.size()) - s.position, 0, count);
  if (n > 0) std::memcpy(buffer, s.bytes.data() + s.position, static_cast<size_t>(n));
  s.position += n;
  return n;
}
int64_t Tell64(void* handle) { return StreamOf(handle).position; }
int64_t Size64(void* handle) { return static_cast<int64_t>(StreamOf(handle).bytes.size()); }
// Origin 0 counts from the start, 1 from the current position and any other value from the end.
// The result is not limited to the stream; a position past the end just makes Read64 return 0.
int64_t Seek64(void* handle, int64_t offset, uint32_t origin) {
  auto& s = StreamOf(handle);
  s.position = origin == 0 ? offset : origin == 1 ? s.position + offset : Size64(handle) + offset;
  return s.position;
}
// The 32-bit calls forward to the 64-bit ones, so both sets share one position.
int64_t Read32(void* handle, void* buffer, uint32_t count) { return Read64(handle, buffer, count); }
int32_t Tell32(void* handle) { return static_cast<int32_t>(Tell64(handle)); }
int32_t Seek32(void* handle, int32_t offset, uint32_t origin) {
  return static_cast<int32_t>(Seek64(handle, offset, origin));
}
int32_t Size32(void* handle) { return static_cast<int32_t>(Size64(handle)); }

// Filled by position: the order must match the fields of DecoderCallbacks, the 32-bit calls before
// the 64-bit ones.
const DecoderCallbacks kCallbacks = {Read32, Tell32, Seek32, Size32, Read64, Tell64, Seek64, Size64};

// Collects the decoder's output in the vector passed as user data, and returns the total size so
// far, not the size of this piece.
uint32_t AppendPcm(void* userData, const void* pcm, uint32_t count) {
  auto& out = *static_cast<std::vector<uint8_t>*>(userData);
  const auto* p = static_cast<const uint8_t*>(pcm);
  out.insert(out.end(), p, p + count);
  return static_cast<uint32_t>(out.size());
}

constexpr uint32_t kRate = 8000;
constexpr uint16_t kChannels = 2;
constexpr uint32_t kFrames = 12000;
// 4 bytes of tag, 4 of rate and 2 of channels.
constexpr uint32_t kHeaderBytes = 10;

// The test plug-in's sound: "CVTS", rate, channels, then a ramp of samples.
MemoryStream TestSound() {
  MemoryStream s;
  s.bytes = {'C', 'V', 'T', 'S'};
  s.bytes.resize(kHeaderBytes);
  std::memcpy(&s.bytes[4], &kRate, 4);
  std::memcpy(&s.bytes[8], &kChannels, 2);
  for (uint32_t i = 0; i < kFrames * kChannels; ++i) {
    // The ramp wraps at 65536, and neighbouring samples differ, so output that is shifted by a
    // sample does not match. The low byte is stored first.
    auto v = static_cast<uint16_t>(i * 7);
    s.bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    s.bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return s;
}

// The plug-in's path in the Windows form the player uses, with "\".
std::u16string PluginPath() {
  std::u16string path;
  for (char c : std::string(CV_TEST_DECODER_PLUGIN)) path += c == '/' ? u'\\' : static_cast<char16_t>(c);
  return path;
}

template <class F>
F Export(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

TEST(LoadLibrary, LoadsAPluginAndPlaysThroughItsFiveExports) {
  HMODULE plugin = LoadLibraryW(PluginPath().c_str());
  ASSERT_NE(plugin, nullptr) << GetLastError();
  auto getMediaInfo = Export<GetMediaInfoFunction>(plugin, "GetMediaInfo");
  auto createDecoder = Export<CreateDecoderFunction>(plugin, "CreateDecoder");
  auto destroyDecoder = Export<DestroyDecoderFunction>(plugin, "DestroyDecoder");
  auto decode = Export<DecodeFunction>(plugin, "Decode");
  auto setPosition = Export<SetPositionFunction>(plugin, "SetPosition");
  ASSERT_TRUE(getMediaInfo && createDecoder && destroyDecoder && decode && setPosition);

  MemoryStream sound = TestSound();
  uint32_t lengthMs = 0;
  uint32_t dataOffset = 0;
  uint8_t format[kDecoderFormatAreaBytes] = {};
  ASSERT_NE(getMediaInfo(&sound, &kCallbacks, &lengthMs, &dataOffset, format), 0);
  // 12000 frames at 8000 Hz last 1500 ms.
  EXPECT_EQ(lengthMs, kFrames * 1000 / kRate);
  EXPECT_EQ(dataOffset, kHeaderBytes);
  WAVEFORMATEX wfx;
  // The format area is a plain byte array, so it is copied out rather than read through a cast
  // pointer.
  std::memcpy(&wfx, format, sizeof(wfx));
  EXPECT_EQ(wfx.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wfx.nChannels, kChannels);
  EXPECT_EQ(wfx.nSamplesPerSec, kRate);
  EXPECT_EQ(wfx.wBitsPerSample, 16);

  std::vector<uint8_t> pcm;
  void* decoder = createDecoder(&sound, &kCallbacks, 0, &pcm, AppendPcm);
  ASSERT_NE(decoder, nullptr);
  const std::vector<uint8_t> expected(sound.bytes.begin() + kHeaderBytes, sound.bytes.end());
  // The limit of 100 calls turns a decoder that stops producing output into a failed comparison
  // instead of an endless loop.
  for (int calls = 0; pcm.size() < expected.size() && calls < 100; ++calls) decode(decoder);
  EXPECT_EQ(pcm, expected);

  // The position is passed by address and comes back as the place the decoder really reached: 1234
  // ms asked for, 1220 ms given.
  uint32_t position = 1234;
  setPosition(decoder, &position);
  EXPECT_EQ(position, 1220u);
  pcm.clear();
  decode(decoder);
  const size_t frameBytes = kChannels * 2;
  // 1220 ms at 8000 Hz is frame 9760, and at 4 bytes a frame that is byte 39040.
  const size_t landedByte = size_t{1220} * kRate / 1000 * frameBytes;
  // Without this an empty output would pass the comparison below, which runs over the length of
  // pcm.
  ASSERT_GE(pcm.size(), frameBytes);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), expected.begin() + landedByte));
  destroyDecoder(decoder);

  EXPECT_TRUE(FreeLibrary(plugin));
  // The first call gave up the only reference, so the handle is no longer valid for freeing or for
  // lookups.
  EXPECT_FALSE(FreeLibrary(plugin));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcAddress(plugin, "Decode"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(LoadLibrary, EachLoadTakesAReference) {
  HMODULE first = LoadLibraryW(PluginPath().c_str());
  HMODULE second = LoadLibraryA(CV_TEST_DECODER_PLUGIN);
  ASSERT_NE(first, nullptr);
  // The path with "\" and the one with "/" name the same file and must give the same handle, with
  // two references on it.
  EXPECT_EQ(first, second);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_NE(GetProcAddress(second, "GetMediaInfo"), nullptr);
  EXPECT_EQ(GetProcAddress(second, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // An ordinal is a small number in place of the name; none is exported.
  EXPECT_EQ(GetProcAddress(second, reinterpret_cast<LPCSTR>(uintptr_t{1})), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_FALSE(FreeLibrary(second));
}

TEST(LoadLibrary, FailuresSayWhy) {
  // The process id keeps test runs that share a working directory from using the same file.
  const std::string notALibrary = "not_a_library_" + std::to_string(getpid()) + ".dll";
  std::ofstream(notALibrary) << "plain text";
  struct Case {
    std::string name;
    DWORD error;
  };
  const Case cases[] = {
      {"./no_such_plugin.dll", ERROR_MOD_NOT_FOUND},
      {".\\" + notALibrary, ERROR_BAD_EXE_FORMAT},
      // Windows system libraries the player probes for do not exist here.
      {"Wmasf.dll", ERROR_MOD_NOT_FOUND},
      {"WmvCore.dll", ERROR_MOD_NOT_FOUND},
      {"", ERROR_MOD_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that an error left by the case before cannot pass for this one's.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LoadLibraryA(c.name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  std::remove(notALibrary.c_str());
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Windows library names that are not built in are answered without the
// dynamic loader: another thread may hold it for long (a program loads its
// big libraries on a thread of their own), and a start-up that asks for a
// Windows library must not wait for that. The names are asked while
// another thread is inside a library's start, holding the loader; asking
// the loader would wait until that library is let go.
TEST(LoadLibrary, WindowsNamesDoNotWaitForTheLoader) {
  // The library reports on the first pipe that its start has begun, and waits on the second until
  // the test lets it go.
  int started[2], release[2];
  ASSERT_EQ(::pipe(started), 0);
  ASSERT_EQ(::pipe(release), 0);
  testenv::EnvGuard env;
  // The library finds its pipe ends through the environment, so both are set before the thread
  // loads it.
  env.Set("CV_TEST_LOADER_STARTED_FD", std::to_string(started[1]).c_str());
  env.Set("CV_TEST_LOADER_RELEASE_FD", std::to_string(release[0]).c_str());
  std::thread holder([] {
    if (void* library = dlopen(CV_TEST_LOADER_HOLD_LIBRARY, RTLD_NOW | RTLD_LOCAL)) dlclose(library);
  });
  char byte = 0;
  // Blocks until the library is inside its start; only from then on is the loader known to be
  // held.
  ASSERT_EQ(::read(started[0], &byte, 1), 1);

  struct Answer {
    HMODULE module;
    DWORD error;
  };
  // Asked on a thread of its own, so that a call stuck in the loader can be noticed by a timed
  // wait.
  auto asked = std::async(std::launch::async, [] {
    std::vector<Answer> answers;
    for (const char* name : {"WtsApi32", "comctl32.dll", "DWMAPI.DLL", "Wmasf.dll", "user32"}) {
      SetLastError(ERROR_SUCCESS);
      HMODULE module = LoadLibraryA(name);
      answers.push_back({module, GetLastError()});
    }
    return answers;
  });
  // A bound against hanging, not a measure of speed: the answers need no
  // loader at all.
  const bool answered = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The library is released before the result is asserted. Otherwise the join would never return,
  // and names stuck behind the loader would never be answered.
  byte = 1;
  EXPECT_EQ(::write(release[1], &byte, 1), 1);
  holder.join();
  ASSERT_TRUE(answered) << "the Windows names waited for the library being loaded";
  const std::vector<Answer> answers = asked.get();
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i].module, nullptr);
    EXPECT_EQ(answers[i].error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
  // "user32" is built in, so it gives its module even while the loader is held.
  EXPECT_EQ(answers[4].module, GetModuleHandleA("user32"));
  for (int fd : {started[0], started[1], release[0], release[1]}) ::close(fd);
}

TEST(LoadLibrary, BuiltInModulesLoadByName) {
  HMODULE user32 = LoadLibraryW(u"USER32.dll");
  ASSERT_NE(user32, nullptr);
  EXPECT_EQ(user32, GetModuleHandleA("user32"));
  // Freeing a built-in module succeeds but does not unload it: the lookup below still works with
  // the same handle.
  EXPECT_TRUE(FreeLibrary(user32));
  EXPECT_NE(GetProcAddress(user32, "SetProcessDPIAware"), nullptr);
  EXPECT_TRUE(FreeLibrary(GetModuleHandleW(nullptr)));
}

}  // namespace
