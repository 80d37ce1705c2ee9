/*
 * Checks decompression of zlib-wrapped and raw deflate data, both through streams that are read
 * piece by piece and through an inflator that copies a whole source to a destination. The input is
 * packed by the tests with zlib itself or taken from gzip files on the system, with the gzip tool
 * giving the expected text. Helpers build, pack and drain data and turn a raised decompression
 * error into its message, so results and errors compare as plain strings. Damaged, shortened and
 * dictionary-based input is tried beside good input.
 */
#include "core/cxZLib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/cvStreamUtils.h"
#include "core/cvUTF8.h"
#include "core/cvUtils.h"
#include "core/cxFileStream.h"
#include "core/cxZlibUnpack.h"
#include "tests/core/TestFolder.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

using testing::Hold;
using testing::U16;

std::string Text(int n) {
  std::string text;
  for (int i = 0; text.size() < static_cast<size_t>(n); ++i) text += "line " + std::to_string(i * 37 % 101) + "; ";
  text.resize(static_cast<size_t>(n));
  return text;
}

// zlib-wrapped (windowBits 15) or raw (-15) deflate data of text.
std::string Deflate(const std::string& text, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the largest size the packed data can need, so one call with Z_FINISH must
  // reach Z_STREAM_END. The string is then cut to the bytes really written.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TRef<TStringStream> Memory(const std::string& bytes) { return Hold(New<TStringStream>(bytes)); }

// Reads until a call returns 0, so the stream has to keep its state from one call to the next. On
// shortened input the result is whatever came out before the end.
std::string ReadAll(TStream* s, int32_t chunk = 7000) {
  std::string out;
  std::vector<uint8_t> buf(static_cast<size_t>(chunk));
  while (int32_t n = s->Read(buf, 0, chunk)) out.append(buf.begin(), buf.begin() + n);
  return out;
}

std::string InflateAll(TStream* source) {
  auto out = Hold(New<TMemoryStream>());
  Hold(New<TInflator>())->Inflate(source, out.Get());
  return std::string(reinterpret_cast<const char*>(out->Memory()), out->GetSize());
}

// Returns the message of a decompression error, or a marker text when nothing is raised, so a
// missing error shows up as an unequal string. Exceptions of other types pass through to the test.
std::u16string ZErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EZDecompressionError& e) {
    return e.Message();
  }
  return u"(nothing raised)";
}

std::string GunzipWithTheTool(const fs::path& file) {
  std::string command = "gzip -dc '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  // pclose waits for the tool and gives its exit status, so a failure of gzip is not mistaken for
  // short output.
  EXPECT_EQ(::pclose(pipe), 0);
  return out;
}

// Where the deflate body of a gzip file begins: after the fixed header and
// the optional extra field, name, comment and header checksum.
int64_t GzipBodyStart(const std::vector<uint8_t>& g) {
  constexpr uint8_t kExtra = 4, kName = 8, kComment = 16, kHeaderCrc = 2;
  size_t p = 10;
  uint8_t flags = g[3];
  // The optional parts must be skipped in this order, which the gzip format fixes. The extra field
  // starts with its length in two bytes, low byte first: bytes 4 and 0 move p on by 6.
  if (flags & kExtra) p += 2 + (g[p] | (g[p + 1] << 8));
  // The name ends with a zero byte, and the added 1 steps over it.
  if (flags & kName) p = std::find(g.begin() + p, g.end(), 0) - g.begin() + 1;
  if (flags & kComment) p = std::find(g.begin() + p, g.end(), 0) - g.begin() + 1;
  if (flags & kHeaderCrc) p += 2;
  return static_cast<int64_t>(p);
}

// Some of the compressed documents the system carries, smallest first.
std::vector<fs::path> GzipFiles() {
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code argument a missing directory gives an empty walk instead of an exception.
  for (const auto& e : fs::recursive_directory_iterator("/usr/share/doc", ec))
    if (e.is_regular_file() && !e.is_symlink() && e.path().extension() == ".gz" && e.file_size() > 1000 &&
        e.file_size() < 150000)
      files.push_back(e.path());
  // Sorting by path makes the choice below independent of the order in which the directory is
  // walked.
  std::sort(files.begin(), files.end());
  if (files.size() > 6) {
    std::vector<fs::path> spread;
    // Picks six files spread evenly over the list: of 60 files, those at 0, 10, 20, 30, 40 and 50.
    for (size_t i = 0; i < 6; ++i) spread.push_back(files[i * files.size() / 6]);
    files = spread;
  }
  return files;
}

TEST(RawDeflate, BodiesOfGzipFilesInflateAsTheGzipToolDoes) {
  std::vector<fs::path> files = GzipFiles();
  if (files.empty()) GTEST_SKIP() << "no compressed documents under /usr/share/doc";
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    std::string expected = GunzipWithTheTool(path);
    auto file = Hold(OpenFileRead(U16(path.string())));
    ASSERT_TRUE(file);
    std::vector<uint8_t> whole(static_cast<size_t>(file->GetSize()));
    ASSERT_EQ(file->ReadBytes(whole.data(), static_cast<int32_t>(whole.size())), static_cast<int32_t>(whole.size()));
    int64_t start = GzipBodyStart(whole);
    // A gzip file ends with eight bytes after the body: a checksum and then the unpacked size,
    // four bytes each. The size is read from the last four and checked against the tool's output
    // before it is handed to the stream.
    int64_t bodySize = static_cast<int64_t>(whole.size()) - start - 8;
    uint32_t unpacked = PeekUInt32(whole.data(), whole.size() - 4);
    ASSERT_EQ(unpacked, static_cast<uint32_t>(expected.size()));

    auto body = Hold(New<TPartialStream>(file.Get(), start, bodySize, false));
    auto inflate = Hold(New<TInflateStream>(body.Get(), unpacked));
    EXPECT_EQ(inflate->GetSize(), static_cast<int64_t>(unpacked));
    EXPECT_TRUE(ReadAll(inflate.Get()) == expected);
    // The stream above has read from this same body, so it must be rewound before the inflator
    // starts.
    body->SetPosition(0);
    EXPECT_TRUE(InflateAll(body.Get()) == expected);

    std::string raw(whole.begin() + start, whole.begin() + start + bodySize);
    std::string corrupt = raw;
    // Bits 1 and 2 of the first byte hold the type of the first block. Setting both gives type 3,
    // which deflate reserves, so decoding must fail at once.
    corrupt[0] = static_cast<char>(corrupt[0] | 0x06);
    EXPECT_EQ(ZErrorOf([&] { ReadAll(Hold(New<TInflateStream>(Memory(corrupt).Get(), -1)).Get()); }), u"Data error");
    EXPECT_EQ(ZErrorOf([&] { InflateAll(Memory(corrupt).Get()); }), u"Data error");

    // The two ways of unpacking differ on shortened data: the inflator raises "Buffer error",
    // while the stream hands out what it could decode and then reports its end by reading 0 bytes.
    std::string truncated = raw.substr(0, raw.size() / 2);
    EXPECT_EQ(ZErrorOf([&] { InflateAll(Memory(truncated).Get()); }), u"Buffer error");
    auto cut = Memory(truncated);
    std::string partial = ReadAll(Hold(New<TInflateStream>(cut.Get(), unpacked)).Get());
    EXPECT_LT(partial.size(), expected.size());
    EXPECT_TRUE(expected.starts_with(partial));
  }
}

TEST(ZlibStream, InflatesWrappedDataAndRefusesDamage) {
  std::string text = Text(300000);
  std::string packed = Deflate(text, 15);
  auto source = Memory(packed);
  int refills = 0;
  auto z = Hold(New<TZDecompressionStream>(source.Get()));
  z->SetProgress([&](TStream*) { ++refills; });
  EXPECT_TRUE(ReadAll(z.Get()) == text);
  // The progress callback is expected once for each block of up to 65536 packed bytes, rounded up:
  // 70000 bytes would give 135535 / 65536 = 2 calls.
  EXPECT_EQ(refills, static_cast<int>((packed.size() + 65535) / 65536));

  std::string badHeader = packed;
  // Flipping the lowest bit changes the compression method in the header from 8 to 9 and also
  // breaks the rule that the two header bytes form a multiple of 31.
  badHeader[0] = static_cast<char>(badHeader[0] ^ 1);
  EXPECT_EQ(ZErrorOf([&] { Hold(New<TZDecompressionStream>(Memory(badHeader).Get()))->ReadByte(); }), u"Data error");
  std::string badBody = packed;
  // The deflate data follows the two header bytes, so byte 2 is where the type of the first block
  // is spoiled.
  badBody[2] = static_cast<char>(badBody[2] | 0x06);
  EXPECT_EQ(ZErrorOf([&] { ReadAll(Hold(New<TZDecompressionStream>(Memory(badBody).Get())).Get()); }), u"Data error");
  std::string badChecksum = packed;
  // The last byte belongs to the checksum of the unpacked text. This damage can only be seen after
  // the whole text is decoded, so the stream must be read to its end.
  badChecksum.back() = static_cast<char>(badChecksum.back() ^ 1);
  EXPECT_EQ(ZErrorOf([&] { ReadAll(Hold(New<TZDecompressionStream>(Memory(badChecksum).Get())).Get()); }),
            u"Data error");
  // A stream made with a preset dictionary: nothing here can give one, so
  // it is damaged data rather than a read that never ends.
  std::string withDictionary(256, '\0');
  {
    const std::string dictionary = "line 1; line 2; ";
    z_stream d{};
    ASSERT_EQ(deflateInit(&d, Z_BEST_COMPRESSION), Z_OK);
    // For zlib-wrapped data the dictionary has to be set after deflateInit and before the first
    // call of deflate.
    ASSERT_EQ(deflateSetDictionary(&d, reinterpret_cast<const Bytef*>(dictionary.data()), uInt(dictionary.size())),
              Z_OK);
    std::string input = Text(64);
    d.next_in = reinterpret_cast<Bytef*>(input.data());
    d.avail_in = uInt(input.size());
    d.next_out = reinterpret_cast<Bytef*>(withDictionary.data());
    d.avail_out = uInt(withDictionary.size());
    ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END);
    withDictionary.resize(d.total_out);
    deflateEnd(&d);
  }
  // Bit 0x20 of the second header byte says that a dictionary is needed. Checking it proves that
  // the data really has the property under test.
  ASSERT_TRUE(withDictionary[1] & 0x20);
  EXPECT_EQ(ZErrorOf([&] { ReadAll(Hold(New<TZDecompressionStream>(Memory(withDictionary).Get())).Get()); }),
            u"Need dictionary");
  auto cut = Memory(packed.substr(0, packed.size() / 3));
  std::string partial = ReadAll(Hold(New<TZDecompressionStream>(cut.Get())).Get());
  EXPECT_LT(partial.size(), text.size());
  EXPECT_TRUE(text.starts_with(partial));
}

TEST(ZStreams, ReadsPositionsAndRefusedOperations) {
  std::string text = Text(1000);
  struct Case {
    const char* what;
    bool raw;
    int64_t size;
  } cases[] = {{"zlib", false, -1}, {"raw with size", true, 5000}, {"raw without size", true, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = Memory(Deflate(text, c.raw ? -15 : 15));
    // Both branches are adopted as TRef<TStream>, since the conditional needs one common type.
    TRef<TStream> s = c.raw ? TRef<TStream>::Adopt(New<TInflateStream>(source.Get(), c.size))
                            : TRef<TStream>::Adopt(New<TZDecompressionStream>(source.Get()));
    // The size is the one given to the constructor and not a measured one: 5000 is reported
    // although the text has 1000 bytes, and -1 stands for an unknown size. Reading still ends at
    // 1000.
    EXPECT_EQ(s->GetSize(), c.size);
    std::vector<uint8_t> buf(2000);
    EXPECT_EQ(s->Read(buf, 0, 100), 100);
    EXPECT_EQ(s->GetPosition(), 100);
    // Setting the position to where the stream already stands is accepted by the raw stream but
    // refused by the zlib one.
    if (c.raw) {
      s->SetPosition(100);
      EXPECT_EQ(s->GetPosition(), 100);
    } else {
      EXPECT_EQ(ZErrorOf([&] { s->SetPosition(100); }), u"Invalid ZStream operation!");
    }
    // Going back is refused for a target such as 50, but a return to 0 further down starts the
    // stream again. Going forward to 150 must land on the right byte of the unpacked text.
    EXPECT_EQ(ZErrorOf([&] { s->SetPosition(50); }), u"Invalid ZStream operation!");
    s->SetPosition(150);
    EXPECT_EQ(s->GetPosition(), 150);
    EXPECT_EQ(s->ReadByte(), static_cast<uint8_t>(text[150]));
    s->SetPosition(0);
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_EQ(s->Read(buf, 0, 2000), 1000);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 1000), text);
    EXPECT_EQ(s->Read(buf, 0, 2000), 0);
    s->SetPosition(0);
    // The text ends at 1000, so a move to 1001 runs out of data and raises a read error, not a
    // decompression error.
    EXPECT_THROW(s->SetPosition(1001), EStreamReadError);
    EXPECT_EQ(ZErrorOf([&] { s->WriteByte(1); }), u"Invalid ZStream operation!");
    if (c.raw) {
      EXPECT_EQ(ZErrorOf([&] { s->SetSize(5); }), u"Invalid ZStream operation!");
    }
  }
}

TEST(ZStreams, StreamsSharingOneSourceEachGetTheirOwnData) {
  std::string a = Text(200000), b = std::string(150000, 'b') + Text(1000);
  std::string packedA = Deflate(a, 15);
  auto source = Memory(packedA + Deflate(b, -15));
  auto first = Hold(New<TZDecompressionStream>(source.Get()));
  // The second stream is to begin at the raw data, so the source has to stand there before the
  // stream is made.
  source->SetPosition(static_cast<int64_t>(packedA.size()));
  auto second = Hold(New<TInflateStream>(source.Get(), -1));
  std::string gotA, gotB;
  std::vector<uint8_t> buf(30000);
  // Reads alternate until both streams return 0 in the same round, so the longer text is still
  // finished after the shorter one has ended. Neither stream may rely on where the other left the
  // source.
  for (bool progress = true; progress;) {
    int32_t na = first->Read(buf, 0, 30000);
    gotA.append(buf.begin(), buf.begin() + na);
    int32_t nb = second->Read(buf, 0, 30000);
    gotB.append(buf.begin(), buf.begin() + nb);
    progress = na > 0 || nb > 0;
  }
  EXPECT_TRUE(gotA == a);
  EXPECT_TRUE(gotB == b);
}

TEST(ZLibHelpers, MessagesVersionAndEntryPoints) {
  struct Case {
    int code;
    const char16_t* message;
  } cases[] = {{Z_NEED_DICT, u"Need dictionary"}, {Z_STREAM_END, u"Stream end"},  {Z_OK, u"OK"},
               {Z_ERRNO, u"File error"},          {Z_STREAM_ERROR, u"Stream error"}, {Z_DATA_ERROR, u"Data error"},
               {Z_MEM_ERROR, u"Insufficient memory"}, {Z_BUF_ERROR, u"Buffer error"},
               {Z_VERSION_ERROR, u"Incompatible version"}, {-7, u""}, {-8, u""}, {3, u""}};
  // The last three codes, -7, -8 and 3, have no message and must give an empty text.
  for (const auto& c : cases) EXPECT_EQ(ZLibErrorMessage(c.code), c.message) << c.code;
  // The check hands Z_STREAM_END back unchanged, while an error code such as Z_DATA_ERROR is
  // raised as an exception.
  EXPECT_EQ(ZDecompressCheck(Z_STREAM_END), Z_STREAM_END);
  EXPECT_EQ(ZErrorOf([] { ZDecompressCheck(Z_DATA_ERROR); }), u"Data error");
  EXPECT_EQ(Utf16ToUtf8(ZLibVersionText()), zlibVersion());

  std::string text = Text(5000);
  std::string packed = Deflate(text, 15);
  z_stream z{};
  ASSERT_EQ(ZInflateInit(z), Z_OK);
  // The output has exactly the size of the text, so a single call with Z_FINISH can complete the
  // data.
  std::string out(text.size(), '\0');
  z.next_in = reinterpret_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(ZInflate(z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(ZInflateEnd(z), Z_OK);
  EXPECT_EQ(out, text);
}

// A destination that takes only part of what it is given.
class ShortWriter : public TMemoryStream {
 public:
  // Passes on half of the count and returns what the base class reports, so the caller sees fewer
  // bytes written than it asked for. The inflator must take that as a failure.
  int32_t Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
    return TMemoryStream::Write(buffer, offset, count / 2);
  }
};

TEST(Inflator, ReportsADestinationThatFailsAndPassesStreamErrors) {
  std::string packed = Deflate(Text(100000), -15);
  auto dest = Hold(New<ShortWriter>());
  EXPECT_EQ(ZErrorOf([&] { Hold(New<TInflator>())->Inflate(Memory(packed).Get(), dest.Get()); }), u"Buffer error");
  // This file stream was given no file. Its read error must come through as it is, without being
  // turned into a decompression error.
  auto file = Hold(New<TFileStream>());
  EXPECT_THROW(Hold(New<TInflator>())->Inflate(file.Get(), dest.Get()), EStreamReadError);
  int calls = 0;
  auto out = Hold(New<TMemoryStream>());
  auto inflator = Hold(New<TInflator>());
  inflator->SetProgress([&](TInflator*) { ++calls; });
  inflator->Inflate(Memory(packed).Get(), out.Get());
  EXPECT_EQ(out->GetSize(), 100000);
  // At least five calls for 100000 bytes show that progress is reported during the work and not
  // just once at the end.
  EXPECT_GT(calls, 4);
}

}  // namespace
}  // namespace cv
