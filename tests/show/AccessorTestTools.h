// Helpers of the file accessor tests: a picture loader for ".cnt" files
// that counts its decodes (a file "CNT" + width + height bytes), one for
// ".boom" files that raises, a recording missing-file text maker, a cached
// colour cube, and a fresh folder per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvStream.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/cvImage.h"
#include "imaging/cvPixelFormat.h"
#include "show/cvOrvFileAccessor2.h"
#include "tools/orvpack/OrvPacker.h"

namespace cv::accessortest {

// A static inside an inline function is one counter for the whole program, however many test files
// include this header. Nothing here sets it back, so a test should compare the count before and
// after.
inline std::atomic<int>& DecodeCount() {
  static std::atomic<int> count{0};
  return count;
}

// Takes a stream over only when it recognises it: on a wrong or short header it returns null and
// leaves the stream to the caller, even with ownsStream set. Width and height are single bytes, so
// a picture has at most 255 pixels a side.
inline TBitmapStore* LoadCountedPicture(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                        TLoadHook* hook) {
  uint8_t header[5] = {};
  int64_t start = stream->GetPosition();
  if (stream->ReadBytes(header, 5) != 5 || header[0] != 'C' || header[1] != 'N' || header[2] != 'T') {
    // Undoes the header read, so whoever tries the stream next finds it where it was.
    stream->SetPosition(start);
    return nullptr;
  }
  // Counted after the header check, so rejected streams do not show up as decodes.
  DecodeCount().fetch_add(1);
  if (ownsStream) stream->Free();
  TSysBitmap* bitmap = CreateSysBitmap(header[3], header[4], A8R8G8B8);
  return New<TWrapperBitmapStore>(fileName, bitmap, true, hook);
}

// Frees an owned stream before raising, because the caller has handed it over and would not get it
// back through the exception.
inline TBitmapStore* LoadExplodingPicture(TStream* stream, const std::u16string&, bool ownsStream, TLoadHook*) {
  if (ownsStream) stream->Free();
  throw TCommonException(u"boom");
}

// The static's initialiser runs once per process, so every test's SetUp may call this without
// registering the loaders twice.
inline void RegisterTestLoaders() {
  static bool registered = [] {
    RegisterImageLoader(LoadCountedPicture, {u".cnt"});
    RegisterImageLoader(LoadExplodingPicture, {u".boom"});
    return true;
  }();
  (void)registered;
}

// What the missing-file picture was asked to draw.
struct TDrawnLines {
  std::vector<std::u16string> lines;
  double scale = 0;
  uint32_t textColor = 0;
  uint32_t background = 0;
  int calls = 0;
};

// Shared by RecordLines, which fills it, and TRecordingTextMaker, which empties it.
inline TDrawnLines& Drawn() {
  static TDrawnLines drawn;
  return drawn;
}

inline TImage* RecordLines(const std::vector<std::u16string>& lines, double scale, uint32_t textColor,
                           uint32_t background) {
  TDrawnLines& drawn = Drawn();
  // The old count is read before the assignment replaces it, so calls adds up while the other
  // fields show the latest call.
  drawn = {lines, scale, textColor, background, drawn.calls + 1};
  return WrapBitmapAsImage(CreateSysBitmap(3, 2, A8R8G8B8), true, u"placeholder");
}

// Installs the recording maker for one scope.
class TRecordingTextMaker {
 public:
  // Emptying the record makes calls start from 0 in each scope. The record is shared, so a nested
  // scope also wipes what the outer one has recorded.
  TRecordingTextMaker() : previous_(SetTextLinesPictureMaker(RecordLines)) { Drawn() = {}; }
  ~TRecordingTextMaker() { SetTextLinesPictureMaker(previous_); }

 private:
  TTextLinesPictureFunc previous_;
};

inline std::string Utf8(const std::u16string& text) { return Utf16ToUtf8(text); }
inline std::u16string Utf16(const std::string& text) { return Utf8ToUtf16(text); }

// Gives each test its own folder, named after the process and the test, so that test processes
// running side by side do not remove each other's files.
class TFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestLoaders();
    dir_ = std::filesystem::temp_directory_path() /
           ("cvshowfiles-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was broken off may have left a folder of the same name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Creates nothing, so it also serves to name a file that is meant to be missing.
  std::u16string Path(const std::string& name) const { return Utf16((dir_ / name).string()); }

  std::u16string WriteFile(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories((dir_ / name).parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the caller gets the path.
    std::ofstream(dir_ / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }

  std::filesystem::path dir_;
};

// CountedPicture(3, 2) is the five bytes C, N, T, 3, 2, which LoadCountedPicture turns into a 3 by
// 2 bitmap.
inline std::string CountedPicture(uint8_t width, uint8_t height) {
  return std::string("CNT") + char(width) + char(height);
}

// A cube of differences stored as a ".cvgfx" picture: each difference is
// (1, 2, 3) in blue, green, red.
inline std::string DifferenceCube() {
  // Both helpers append the low byte first: 0x0102 becomes 02 01.
  auto u16 = [](std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
  };
  auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
  };
  // 32 * 1024 pixels of three bytes are 98304 bytes. A row takes 96, already a multiple of four,
  // so the BMP needs no row padding.
  std::string rows;
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 32; ++x) rows += std::string{1, 2, 3};
  std::string bmp = "BM";
  // The headers take 14 + 40 = 54 bytes, which makes the file 98358 bytes long and puts the pixels
  // at offset 54.
  u32(bmp, 54 + uint32_t(rows.size()));
  u32(bmp, 0);
  u32(bmp, 54);
  // A positive height means rows stored bottom up, which makes no difference here as all rows are
  // equal.
  for (uint32_t v : {40u, uint32_t(32), uint32_t(1024)}) u32(bmp, v);
  u16(bmp, 1);
  u16(bmp, 24);
  for (uint32_t v : {0u, uint32_t(rows.size()), 0u, 0u, 0u, 0u}) u32(bmp, v);
  bmp += rows;
  std::vector<uint8_t> raw(bmp.begin(), bmp.end());
  std::vector<uint8_t> deflated = orvpack::DeflateRaw(raw);
  std::string out = "CVGF";
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"File", "cube.bmp"}, {"Width", "32"}, {"Height", "1024"}, {"OriginalSize", std::to_string(bmp.size())}};
  // The number of fields comes first, then each key and value behind its own 16-bit length; "File"
  // is written as 04 00 and its four letters.
  u16(out, uint32_t(fields.size()));
  for (const auto& [key, value] : fields) {
    u16(out, uint32_t(key.size()));
    out += key;
    u16(out, uint32_t(value.size()));
    out += value;
  }
  // The deflated BMP follows the last field with no length of its own; OriginalSize tells its size
  // once inflated.
  return out + std::string(deflated.begin(), deflated.end());
}

// Adopts the reference that object already carries without adding one, so it suits functions whose
// result the caller has to release.
template <class T>
TRef<T> Own(T* object) {
  return TRef<T>::Adopt(object);
}

}  // namespace cv::accessortest
