#include "show/cvOrvUnpack.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/cxFileStream.h"
#include "core/cxZLib.h"
#include "tests/show/ContainerFixture.h"

namespace cv {
namespace {

using orvpack::TPackLayout;
using orvpack::TPackOptions;
using orvpack::TTrailerForm;
using testing::Bytes;
using testing::ContainerTest;
using testing::HostBytes;
using testing::ReadRest;
using testing::StandardEntries;

constexpr int64_t kInserted = 4321;

TPackOptions Options(TTrailerForm form) {
  TPackOptions options;
  options.form = form;
  options.directoryText = Bytes("\xEF\xBB\xBF[$protection$]\r\n");
  return options;
}

TRef<TStream> Stream(const std::vector<uint8_t>& bytes) {
  return TRef<TStream>::Adopt(New<TStringStream>(std::string(bytes.begin(), bytes.end())));
}

TEST(FindPackedTrailer, FindsBothFormsAndTheShiftOfAMovedBlock) {
  struct Case {
    const char* what;
    TTrailerForm form;
    std::function<void(std::vector<uint8_t>&)> change;
    bool found;
    int64_t trailerFromEnd;
    int64_t shift;
  };
  const Case cases[] = {
      {"current form", TTrailerForm::Current, nullptr, true, 8, 0},
      {"older form", TTrailerForm::Older, nullptr, true, 0, 0},
      {"current form moved", TTrailerForm::Current,
       [](auto& f) { f.insert(f.begin(), kInserted, 0xAB); }, true, 8, kInserted},
      {"older form moved", TTrailerForm::Older, [](auto& f) { f.insert(f.begin(), kInserted, 0xAB); }, true, 0, 0},
      {"truncated", TTrailerForm::Current, [](auto& f) { f.erase(f.end() - 3, f.end()); }, false, 0, 0},
      {"merely ends in the marker", TTrailerForm::Current, [](auto& f) { f = Bytes("notes.dne"); }, true, 0, 0},
      {"marker only", TTrailerForm::Current, [](auto& f) { f = Bytes(".dne"); }, true, 0, 0},
      {"too short", TTrailerForm::Current, [](auto& f) { f = Bytes(".dn"); }, false, 0, 0},
      {"no marker", TTrailerForm::Current, [](auto& f) { f = Bytes("plain file without any trailer"); }, false, 0, 0},
      {"own position overflows", TTrailerForm::Current,
       [](auto& f) {
         for (size_t k = f.size() - 8; k < f.size(); ++k) f[k] = k + 1 == f.size() ? 0x80 : 0;
       },
       false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = orvpack::PackContainer(HostBytes(), StandardEntries(), Options(c.form));
    if (c.change) c.change(file);
    TRef<TStream> stream = Stream(file);
    int64_t trailer = -1, shift = -1;
    ASSERT_EQ(FindPackedTrailer(stream.Get(), trailer, shift), c.found);
    if (!c.found) continue;
    EXPECT_EQ(trailer, static_cast<int64_t>(file.size()) - c.trailerFromEnd);
    EXPECT_EQ(shift, c.shift);
  }
}

TEST(EscapeSectionName, ReplacesBracketsAndControlCharacters) {
  struct Case {
    std::u16string name;
    std::u16string escaped;
  };
  const Case cases[] = {
      {u"", u""},
      {u"Plain name.jpg", u"Plain name.jpg"},
      {u"C:\\Show\\[Pictures]\\Photo.jpg", u"C:\\Show\\<Pictures>\\Photo.jpg"},
      {u"Music\tTrack.mp3", u"Music#09Track.mp3"},
      {std::u16string(u"\x01\x1F\x20", 3), u"#01#1F "},
      {u"<kept>#kept", u"<kept>#kept"},
      {u"\u00e9\u4e2d", u"\u00e9\u4e2d"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeSectionName(c.name), c.escaped);
}

TEST(ScrambleKey, IsOneSettingOf32UpperCaseHexDigits) {
  std::string original = PackedScrambleKey();
  EXPECT_EQ(original.size(), kScrambleKeyLength);
  for (const char* bad : {"", "0123456789ABCDEF0123456789ABCDE", "0123456789abcdef0123456789ABCDEF",
                          "0123456789ABCDEF0123456789ABCDEF0", "0123456789ABCDEF0123456789ABCDEG"}) {
    EXPECT_FALSE(SetPackedScrambleKey(bad)) << bad;
    EXPECT_EQ(PackedScrambleKey(), original);
  }
  EXPECT_TRUE(SetPackedScrambleKey("00112233445566778899AABBCCDDEEFF"));
  EXPECT_EQ(PackedScrambleKey(), "00112233445566778899AABBCCDDEEFF");
  EXPECT_TRUE(SetPackedScrambleKey(original));
}

class EntryStreamTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    file_ = orvpack::PackContainer(HostBytes(), entries_, Options(TTrailerForm::Current), &layout_);
    name_ = Write("show.bin", file_);
  }
  TFileStream* OpenFile() const { return New<TFileStream>(name_, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING); }
  TRef<TStream> OpenEntry(size_t k) const {
    return TRef<TStream>::Adopt(OpenPackedEntryStream(OpenFile(), layout_.entryPositions[k], layout_.entrySizes[k],
                                                      entries_[k].mode, true, PackedScrambleKey()));
  }

  std::vector<orvpack::TPackEntry> entries_ = StandardEntries();
  TPackLayout layout_;
  std::vector<uint8_t> file_;
  std::u16string name_;
};

TEST_F(EntryStreamTest, EveryModeReadsBackThePlainBytes) {
  EXPECT_EQ(OpenPackedEntryStream(nullptr, 0, 1, pm_Stored, true, PackedScrambleKey()), nullptr);
  for (size_t k = 0; k < entries_.size(); ++k) {
    SCOPED_TRACE(k);
    TRef<TStream> stream = OpenEntry(k);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->GetSize(), static_cast<int64_t>(entries_[k].data.size()));
    EXPECT_EQ(ReadRest(stream.Get()), entries_[k].data);
  }
  TRef<TFileStream> shared = TRef<TFileStream>::Adopt(OpenFile());
  TRef<TStream> unowned = TRef<TStream>::Adopt(OpenPackedEntryStream(
      shared.Get(), layout_.entryPositions[0], layout_.entrySizes[0], pm_Deflated, false, PackedScrambleKey()));
  EXPECT_EQ(ReadRest(unowned.Get()), entries_[0].data);
  EXPECT_TRUE(shared->IsOpen());
}

TEST_F(EntryStreamTest, ScrambledEntryReadsFromTheMiddleWithTheKeyOfThatPosition) {
  const std::vector<uint8_t>& plain = entries_[2].data;
  const std::string& key = PackedScrambleKey();
  for (size_t p = 0; p < plain.size(); ++p)
    ASSERT_EQ(file_[static_cast<size_t>(layout_.entryPositions[2]) + p], plain[p] ^ static_cast<uint8_t>(key[p % 32]));
  TRef<TStream> stream = OpenEntry(2);
  for (int64_t start : {int64_t(37), int64_t(32), int64_t(2999)}) {
    stream->SetPosition(start);
    std::vector<uint8_t> part(10);
    part.resize(static_cast<size_t>(stream->Read(part, 0, 10)));
    EXPECT_EQ(part, std::vector<uint8_t>(plain.begin() + start, plain.begin() + std::min<int64_t>(start + 10, 3000)));
  }
}

TEST_F(EntryStreamTest, WindowsOutsideTheFileAndOversizedOrDamagedDataAreRefused) {
  struct Window {
    int64_t position;
    int64_t size;
  };
  const Window windows[] = {{-1, 10}, {0, -1}, {static_cast<int64_t>(file_.size()) - 4, 5}, {INT64_MAX, INT64_MAX}};
  for (const Window& w : windows)
    for (int32_t mode : {pm_Stored, pm_Deflated, pm_Scrambled})
      EXPECT_THROW(OpenPackedEntryStream(OpenFile(), w.position, w.size, mode, true, PackedScrambleKey()), EStreamError);
  int64_t unpacked = static_cast<int64_t>(entries_[0].data.size());
  EXPECT_THROW(OpenPackedEntryStream(OpenFile(), layout_.entryPositions[0], layout_.entrySizes[0], pm_Deflated, true,
                                     PackedScrambleKey(), unpacked - 1),
               EZDecompressionError);
  TRef<TStream> exact = TRef<TStream>::Adopt(OpenPackedEntryStream(
      OpenFile(), layout_.entryPositions[0], layout_.entrySizes[0], pm_Deflated, true, PackedScrambleKey(), unpacked));
  EXPECT_EQ(ReadRest(exact.Get()), entries_[0].data);
  EXPECT_THROW(OpenPackedEntryStream(OpenFile(), layout_.entryPositions[1], layout_.entrySizes[1], pm_Deflated, true,
                                     PackedScrambleKey()),
               EZDecompressionError);
}

TEST_F(EntryStreamTest, InflationLimitIsASetting) {
  int64_t previous = MaxInflatedEntrySize();
  EXPECT_EQ(previous, kDefaultMaxInflatedEntrySize);
  SetMaxInflatedEntrySize(8);
  EXPECT_THROW(OpenEntry(0), EZDecompressionError);
  SetMaxInflatedEntrySize(previous);
  EXPECT_EQ(ReadRest(OpenEntry(0).Get()), entries_[0].data);
}

}  // namespace
}  // namespace cv
