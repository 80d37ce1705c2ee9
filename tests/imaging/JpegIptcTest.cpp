// The IPTC reader against exiftool: JPEG files whose record 2 datasets
// exiftool wrote read back as exiftool reads them, in UTF-8 and in code
// page 1252; damaged resource blocks end the reading without harm.

#include "imaging/JpegIptc.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cvUTF8.h"
#include "tests/imaging/PictureFixtures.h"

namespace cv {
namespace {

// Asked before the exiftool comparison, so a machine lacking either tool skips that test instead
// of failing it.
bool HaveTools() { return RunTool("exiftool -ver >/dev/null") && RunTool(kConvert + " -version >/dev/null"); }

// The file lies in a folder of this process, so exiftool can change it in place without disturbing
// a parallel test. The # is inside a word, so the shell does not start a comment there.
std::string MakeJpeg(const std::string& name) {
  const std::string path = FixturePath(name);
  RunTool(kConvert + " -size 16x8 xc:#336699 " + path);
  return path;
}

std::u16string Read(const std::string& path, uint8_t dataset) {
  const std::string bytes = ReadFileBytes(path);
  TRef<TIPTCData> iptc = TRef<TIPTCData>::Adopt(New<TIPTCData>());
  iptc->ReadFromBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  return iptc->Text(dataset);
}

TEST(JpegIptc, DatasetsWrittenByExiftoolReadBackAsExiftoolReadsThem) {
  if (!HaveTools()) GTEST_SKIP() << "exiftool or ImageMagick missing";
  const std::string utf8 = MakeJpeg("iptc_utf8.jpg");
  // CodedCharacterSet marks this file's texts as UTF-8. The Latin file below carries no such mark,
  // so its é has to be read through the code page.
  ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -IPTC:CodedCharacterSet=UTF8 '-IPTC:City=Zürich' "
                      "'-IPTC:By-line=Anna' '-IPTC:By-line=Ben' '-IPTC:Caption-Abstract=Line ä' " + utf8));
  const std::string latin = MakeJpeg("iptc_latin.jpg");
  ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -charset iptc=Latin '-IPTC:Headline=Café' " + latin));
  struct Case {
    const std::string* path;
    uint8_t dataset;
    const char* tag;
  } cases[] = {
      {&utf8, 90, "City"}, {&utf8, 80, "By-line"}, {&utf8, 120, "Caption-Abstract"}, {&latin, 105, "Headline"},
  };
  for (const Case& c : cases) {
    // exiftool prints the first of a list when asked for one value.
    std::string expected = ToolOutput("exiftool -s3 -charset UTF8 -IPTC:" + std::string(c.tag) + " " + *c.path);
    // The two by-lines print as "Anna, Ben" and are cut to "Anna". A test value must therefore not
    // contain a comma followed by a blank itself.
    if (size_t comma = expected.find(", "); comma != std::string::npos) expected.resize(comma);
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    EXPECT_EQ(Utf16ToUtf8(Read(*c.path, c.dataset)), expected) << c.tag;
  }
  EXPECT_EQ(Read(utf8, 101), u"") << "a dataset the file lacks";
}

// The length is big-endian and counts its own two bytes but not the marker, so an empty payload
// gives 2.
std::string Segment(uint8_t marker, const std::string& payload) {
  const size_t length = payload.size() + 2;
  return std::string("\xFF") + char(marker) + char(length >> 8) + char(length & 0xFF) + payload;
}

std::string Resource(uint16_t id, const std::string& data) {
  std::string r = "8BIM";
  r += char(id >> 8);
  r += char(id & 0xFF);
  // An empty resource name: a zero length byte padded to an even size.
  r += std::string("\0\0", 2);
  const uint32_t n = uint32_t(data.size());
  r += char(n >> 24);
  r += char(n >> 16);
  r += char(n >> 8);
  r += char(n);
  r += data;
  // Data is padded to an even length, but the size field leaves the pad out. The nine bytes of
  // Dataset(90, "Oslo") are stored with size 9 and take ten.
  if (data.size() & 1) r += '\0';
  return r;
}

// lengthDelta makes the length field claim more than the value holds: "x" with 200 claims 201
// bytes. The mask keeps the top bit clear, since a set one would announce an extended length.
std::string Dataset(uint8_t number, const std::string& value, int lengthDelta = 0) {
  const size_t n = value.size() + size_t(lengthDelta);
  return std::string("\x1C\x02") + char(number) + char((n >> 8) & 0x7F) + char(n & 0xFF) + value;
}

// Oslo must survive an overlong dataset that follows it, while a resource or segment that overruns
// its container yields nothing. The last case holds a sound block behind the scan marker, where
// the reader must no longer look.
TEST(JpegIptc, DamagedBlocksEndTheReadingWithWhatWasFound) {
  const std::string header = std::string("Photoshop 3.0") + '\0';
  struct Case {
    const char* what;
    std::string file;
    std::u16string city;
  } cases[] = {
      {"whole", "\xFF\xD8" + Segment(0xED, header + Resource(0x0404, Dataset(90, "Oslo"))), u"Oslo"},
      {"a dataset longer than its block",
       "\xFF\xD8" + Segment(0xED, header + Resource(0x0404, Dataset(90, "Oslo") + Dataset(5, "x", 200))), u"Oslo"},
      {"a resource longer than its segment",
       "\xFF\xD8" + Segment(0xED, header + "8BIM\x04\x04" + std::string("\0\0\x7F\xFF\xFF\xFF", 6)), u""},
      {"a segment longer than the file", std::string("\xFF\xD8\xFF\xED\xFF\xFF", 6) + header, u""},
      {"no JPEG", "GIF89a", u""},
      {"after the scan", "\xFF\xD8" + Segment(0xDA, "") + Segment(0xED, header + Resource(0x0404, Dataset(90, "X"))),
       u""},
  };
  for (const Case& c : cases) {
    TRef<TIPTCData> iptc = TRef<TIPTCData>::Adopt(New<TIPTCData>());
    iptc->ReadFromBytes({reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size()});
    EXPECT_EQ(iptc->Text(90), c.city) << c.what;
  }
}

}  // namespace
}  // namespace cv
