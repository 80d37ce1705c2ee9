/*
 * Checks the table of character properties for 16-bit code units in three ways. The plain tests
 * compare chosen entries with values written out here. The fixture reads the Unicode data files
 * and Python's category data into points_ and blocks_, works out what each entry should be under
 * Unicode 3.0, and compares the whole table with that. The last test runs the generator again and
 * compares its output with the committed file. Tests of the fixture are skipped where Python or
 * the data files are absent.
 */
#include "text/UnicodeProperties.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace cv;

// Both come from the build's definitions. An empty kPython makes the fixture skip its tests.
const std::string kDataDir = CV_UNICODE_DATA_DIR;
const std::string kPython = CV_PYTHON3;

TEST(UnicodeProperties, KindOfSingleCharacters) {
  struct Case {
    char16_t unit;
    uint8_t kind;
  } cases[] = {
      {0x0301, kKindMark},        {0x0041, kKindLetter},     {0x0030, kKindNumber},      {0x0020, kKindSeparator},
      {0x0000, kKindControl},     {0x0021, kKindPunctuation}, {0x0024, kKindSymbol},      {0x0378, kKindOther},
      {0xFFFC, kKindSymbol},      {0xFFFD, kKindControl},    {0x200B, kKindSeparator},   {0x4E01, kKindOther},
      // A soft hyphen was a dash then, not a format character.
      {0x00AD, kKindPunctuation}, {0xFEFF, kKindControl},    {0x2028, kKindSeparator},   {0x0488, kKindMark},
      {0x05D0, kKindLetter},      {0x0F33, kKindNumber},     {0x3007, kKindNumber},      {0x20AF, kKindSymbol},
      // Assigned after 3.0: the drachma sign is 3.0, the next currency
      // sign 3.2; U+03F4 is 3.1.
      {0x20B0, kKindOther},       {0x03F4, kKindOther},      {0x0220, kKindOther},       {0xFDD0, kKindOther},
      {0xFFFE, kKindOther},       {0xFFFF, kKindOther},
      // Moved by 3.2: given as they were in 3.0.
      {0x06DD, kKindMark},        {0x180B, kKindControl},
  };
  for (const Case& c : cases) {
    // The kind is read from the table and through CharKind, which must agree. HasProperties has to
    // be false exactly where the kind is kKindOther.
    const TMapInfo& info = UnicodeTable()[c.unit];
    EXPECT_EQ(info.Kind, c.kind) << std::hex << "U+" << int(c.unit);
    EXPECT_EQ(CharKind(c.unit), c.kind);
    EXPECT_EQ(info.HasProperties, c.kind != kKindOther) << std::hex << "U+" << int(c.unit);
  }
}

// Only the first and last unit of such a block carry its kind, and everything between them is
// kKindOther. The neighbours are checked too: the unit after U+DB7F is a control because the next
// block starts there, while the one after U+9FA5 is kKindOther.
TEST(UnicodeProperties, RangedBlocksHaveTheirKindAtTheEndPointsOnly) {
  struct Case {
    char16_t first, last;
    uint8_t kind;
    uint8_t before, after;
  } blocks[] = {
      {0x3400, 0x4DB5, kKindLetter, kKindOther, kKindOther},  {0x4E00, 0x9FA5, kKindLetter, kKindOther, kKindOther},
      {0xAC00, 0xD7A3, kKindLetter, kKindOther, kKindOther},   {0xD800, 0xDB7F, kKindControl, kKindOther, kKindControl},
      {0xDB80, 0xDBFF, kKindControl, kKindControl, kKindControl},
      {0xDC00, 0xDFFF, kKindControl, kKindControl, kKindControl},
      {0xE000, 0xF8FF, kKindControl, kKindControl, kKindLetter},
  };
  for (const Case& b : blocks) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << int(b.first));
    EXPECT_EQ(CharKind(b.first), b.kind);
    EXPECT_EQ(CharKind(b.last), b.kind);
    EXPECT_EQ(CharKind(b.first - 1), b.before);
    EXPECT_EQ(CharKind(b.last + 1), b.after);
    int inside = 0;
    // Counts the units strictly between the end points that have a kind.
    for (uint32_t cp = b.first + 1; cp < b.last; ++cp) inside += CharKind(static_cast<char16_t>(cp)) != kKindOther;
    EXPECT_EQ(inside, 0);
  }
}

// CaseMap1 is the upper-case form and CaseMap2 the lower-case one; a unit without a partner maps
// to itself. The title-case letter U+01C5 differs from both of its forms, and U+0130 has a
// lower-case form only.
TEST(UnicodeProperties, CaseFormsAndCombiningClasses) {
  struct Case {
    char16_t unit, upper, lower;
    uint8_t combiningClass;
  } cases[] = {
      {u'A', u'A', u'a', 0},          {u'a', u'A', u'a', 0},          {u'1', u'1', u'1', 0},
      {0x01C5, 0x01C4, 0x01C6, 0},    {0x0130, 0x0130, 0x0069, 0},    {0x0131, 0x0049, 0x0131, 0},
      {0x03C2, 0x03A3, 0x03C2, 0},    {0x212A, 0x212A, 0x006B, 0},    {0x2160, 0x2160, 0x2170, 0},
      {0x24D0, 0x24B6, 0x24D0, 0},    {0x0345, 0x0399, 0x0345, 240},  {0x0301, 0x0301, 0x0301, 230},
      {0x0316, 0x0316, 0x0316, 220},  {0x093C, 0x093C, 0x093C, 7},    {0x0E38, 0x0E38, 0x0E38, 103},
      {0x302A, 0x302A, 0x302A, 218},
      // Partners that came after 3.0 (U+2C6F, U+1C90, U+AB70) are left out.
      {0x0250, 0x0250, 0x0250, 0},    {0x10D0, 0x10D0, 0x10D0, 0},    {0x13A0, 0x13A0, 0x13A0, 0},
      {0x0378, 0x0378, 0x0378, 0},    {0x4E01, 0x4E01, 0x4E01, 0},
  };
  for (const Case& c : cases) {
    const TMapInfo& info = UnicodeTable()[c.unit];
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << int(c.unit));
    EXPECT_EQ(int(info.CaseMap1), int(c.upper));
    EXPECT_EQ(int(info.CaseMap2), int(c.lower));
    EXPECT_EQ(info.CombiningClass, c.combiningClass);
  }
}

// The generator's inputs, read here on their own: DerivedAge.txt,
// UnicodeData.txt and the Unicode 3.2 categories of Python's unicodedata.
class UnicodePropertiesData : public testing::Test {
 protected:
  // The defaults describe a code point that no input mentions: unassigned, of class 0, with 0
  // standing for no case partner.
  struct TCodePoint {
    bool assigned = false;
    std::string category = "Cn";
    int combiningClass = 0;
    uint32_t upper = 0, lower = 0;
  };
  struct TBlock {
    uint32_t first, last;
  };

  // The order matters: points_ must have its full size before anything is stored by code point,
  // and ReadUnicodeData needs the assigned flags from ReadAges to find where the blocks end.
  void SetUp() override {
    if (kPython.empty()) GTEST_SKIP() << "no Python 3";
    for (const char* name : {"/UnicodeData.txt", "/DerivedAge.txt"})
      if (!std::filesystem::exists(kDataDir + name)) GTEST_SKIP() << "no " << kDataDir << name;
    points_.resize(kMapInfoCount);
    ReadAges();
    ReadUnicodeData();
    ReadCategories();
  }

  // Cuts off a comment, splits at semicolons and trims blanks; a field of blanks becomes an empty
  // string. An empty field after the last semicolon is not returned, because getline finds nothing
  // more to read there.
  static std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line.substr(0, line.find('#')));
    std::string field;
    while (std::getline(in, field, ';')) {
      size_t b = field.find_first_not_of(' '), e = field.find_last_not_of(' ');
      out.push_back(b == std::string::npos ? std::string() : field.substr(b, e - b + 1));
    }
    return out;
  }

  // Marks the code points that existed in Unicode 3.0. A row names one code point or a range such
  // as 0041..005A.
  void ReadAges() {
    std::ifstream in(kDataDir + "/DerivedAge.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> f = Fields(line);
      // Blank lines and lines holding only a comment give no fields.
      if (f.size() < 2) continue;
      // The conversion stops at the first dot, so 0041..005A gives 0x41 here and 0x5A comes from
      // the text after the dots.
      uint32_t first = std::stoul(f[0], nullptr, 16);
      size_t dots = f[0].find("..");
      uint32_t last = dots == std::string::npos ? first : std::stoul(f[0].substr(dots + 2), nullptr, 16);
      int major = 0, minor = 0;
      ASSERT_EQ(std::sscanf(f[1].c_str(), "%d.%d", &major, &minor), 2) << line;
      // Ages up to 3.0 pass; 3.1 and 4.0 do not.
      if (major > 3 || (major == 3 && minor > 0)) continue;
      for (uint32_t cp = first; cp <= last && cp < kMapInfoCount; ++cp) points_[cp].assigned = true;
    }
  }

  // Must run after ReadAges. Large blocks are listed as a pair of rows, First and Last, and go to
  // blocks_; every other row describes a single code point.
  void ReadUnicodeData() {
    std::ifstream in(kDataDir + "/UnicodeData.txt");
    std::string line;
    uint32_t blockStart = 0;
    while (std::getline(in, line)) {
      std::vector<std::string> f = Fields(line);
      // A row has 15 fields, but when the last is empty Fields returns 14. The highest index used
      // below is 13.
      ASSERT_GE(f.size(), 14u) << line;
      uint32_t cp = std::stoul(f[0], nullptr, 16);
      // The rows are in ascending order, so nothing after this one concerns the table.
      if (cp >= kMapInfoCount) break;
      if (f[1].ends_with(", First>")) {
        blockStart = cp;
      } else if (f[1].ends_with(", Last>")) {
        // Blocks may have grown since 3.0, so the end moves back to the last code point assigned
        // then. The block from U+4E00 has to end at U+9FA5, however far its row reaches.
        uint32_t last = cp;
        while (last > blockStart && !points_[last].assigned) --last;
        // A block whose first code point came after 3.0 is left out altogether.
        if (points_[blockStart].assigned) blocks_.push_back({blockStart, last});
      } else {
        points_[cp].combiningClass = std::stoi(f[3]);
        if (!f[12].empty()) points_[cp].upper = std::stoul(f[12], nullptr, 16);
        if (!f[13].empty()) points_[cp].lower = std::stoul(f[13], nullptr, 16);
      }
    }
  }

  // Has Python print the Unicode 3.2 category of each of the 65536 code units, one to a line, so
  // that the line number gives the code unit. A skip raised in here still keeps the test body from
  // running.
  void ReadCategories() {
    // ctest runs the tests of this fixture side by side in one folder, so
    // each process writes a file of its own.
    std::string out = "categories32-" + std::to_string(getpid()) + ".txt";
    std::string command = "'" + kPython +
                          "' -c 'import unicodedata as u; d = u.ucd_3_2_0; "
                          "print(\"\\n\".join(d.category(chr(c)) for c in range(65536)))' > " +
                          out + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "Python has no unicodedata.ucd_3_2_0";
    std::ifstream in(out);
    std::string category;
    uint32_t cp = 0;
    while (std::getline(in, category) && cp < kMapInfoCount) points_[cp++].category = category;
    // Removed before the count is checked, so that a wrong count leaves no file behind.
    std::remove(out.c_str());
    // A short list would leave the remaining code points at the default Cn and pass them off as
    // unassigned.
    ASSERT_EQ(cp, static_cast<uint32_t>(kMapInfoCount));
  }

  // The first letter of the category decides, except that Cn has to be tested before the other C
  // categories, which are controls. A letter outside the map makes at() throw.
  static uint8_t KindOf(const std::string& category) {
    static const std::map<char, uint8_t> kByClass = {
        {'L', kKindLetter}, {'M', kKindMark},        {'N', kKindNumber},
        {'Z', kKindSeparator}, {'P', kKindPunctuation}, {'S', kKindSymbol},
    };
    if (category == "Cn") return kKindOther;
    if (category[0] == 'C') return kKindControl;
    return kByClass.at(category[0]);
  }

  // The special cases come before the general rule. U+FFFD is a symbol by category but a control
  // in the table, and units strictly inside a block have no kind although they are assigned.
  uint8_t ExpectedKind(uint32_t cp) const {
    if (cp == 0xFFFD) return kKindControl;
    for (const TBlock& b : blocks_)
      if (cp > b.first && cp < b.last) return kKindOther;
    // Unicode 3.2 moved these; 3.0 had the end-of-ayah sign as an enclosing
    // mark and the Mongolian free variation selectors as format characters.
    static const std::map<uint32_t, uint8_t> kIn30 = {
        {0x06DD, kKindMark}, {0x180B, kKindControl}, {0x180C, kKindControl}, {0x180D, kKindControl}};
    if (auto it = kIn30.find(cp); it != kIn30.end()) return it->second;
    // The categories are those of 3.2, so the assigned flag is needed to turn additions such as
    // U+03F4, which came with 3.1, into kKindOther.
    return points_[cp].assigned ? KindOf(points_[cp].category) : kKindOther;
  }

  // Gives the code point itself when there is no mapping, when the partner lies outside the table
  // or when it came after 3.0. U+0250 thus keeps itself, as its partner U+2C6F is newer.
  uint32_t Partner(uint32_t cp, uint32_t mapped) const {
    return mapped != 0 && mapped < kMapInfoCount && points_[mapped].assigned ? mapped : cp;
  }

  std::vector<TCodePoint> points_;
  std::vector<TBlock> blocks_;
};

// Guards the reading of the data: a block found wrongly here would also distort the expected kinds
// in the next test.
TEST_F(UnicodePropertiesData, RangedBlocksAreTheListedOnes) {
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (const TBlock& b : blocks_) got.emplace_back(b.first, b.last);
  std::vector<std::pair<uint32_t, uint32_t>> want = {{0x3400, 0x4DB5}, {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3},
                                                     {0xD800, 0xDB7F}, {0xDB80, 0xDBFF}, {0xDC00, 0xDFFF},
                                                     {0xE000, 0xF8FF}};
  EXPECT_EQ(got, want);
}

TEST_F(UnicodePropertiesData, TableMatchesTheDataForEveryCodeUnit) {
  int mismatches = 0;
  for (uint32_t cp = 0; cp < kMapInfoCount; ++cp) {
    const TMapInfo& info = UnicodeTable()[cp];
    const TCodePoint& p = points_[cp];
    uint8_t kind = ExpectedKind(cp);
    // Inside a block the kind is kKindOther, so case partners are not expected there even for
    // assigned units.
    bool hasCase = p.assigned && kind != kKindOther;
    uint32_t upper = hasCase ? Partner(cp, p.upper) : cp;
    uint32_t lower = hasCase ? Partner(cp, p.lower) : cp;
    // A class is expected on marks only; for other kinds the table holds 0 whatever the data says.
    uint8_t combining = kind == kKindMark ? static_cast<uint8_t>(p.combiningClass) : 0;
    // The counter is raised only when a field differs. The first five mismatches are described and
    // the rest merely counted, so a shifted table does not flood the log.
    if ((info.Kind != kind || info.HasProperties != (kind != kKindOther) || info.CaseMap1 != upper ||
         info.CaseMap2 != lower || info.CombiningClass != combining) &&
        ++mismatches <= 5)
      ADD_FAILURE() << std::hex << "U+" << cp << " kind " << int(info.Kind) << " want " << int(kind) << ", case "
                    << int(info.CaseMap1) << "/" << int(info.CaseMap2) << " want " << upper << "/" << lower
                    << ", class " << std::dec << int(info.CombiningClass) << " want " << int(combining);
  }
  EXPECT_EQ(mismatches, 0);
}

// Catches a table edited by hand, or a generator changed without writing the table again. The
// process number in the name keeps tests running side by side apart.
TEST_F(UnicodePropertiesData, CommittedTableIsWhatTheGeneratorWrites) {
  std::string out = "UnicodePropertiesTables-" + std::to_string(getpid()) + ".inc";
  // A leftover from an earlier run must not be taken for the generator's output.
  std::filesystem::remove(out);
  std::string command = "'" + kPython + "' '" + std::string(CV_SOURCE_DIR) + "/tools/gen_unicode_properties.py' '" +
                        kDataDir + "' " + out;
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto read = [](const std::string& path) {
    // Binary mode makes the comparison byte for byte, line ends included.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::string committed = read(std::string(CV_SOURCE_DIR) + "/text/UnicodePropertiesTables.inc");
  // A file that cannot be opened reads as an empty string, and two of those would compare equal.
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(read(out), committed);
  std::filesystem::remove(out);
}

}  // namespace
