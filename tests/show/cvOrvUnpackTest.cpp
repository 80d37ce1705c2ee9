/*
 * Packs small shows into container files, optionally moves or damages them, and checks what
 * TOrvUnpack makes of the result. Opening goes from the trailer at the end of the file to the
 * directory, and from there to the entries, whose stored positions are corrected by a shift. An
 * entry can then be looked up by name and opened as a stream that undoes its storage mode. The
 * scramble key and the inflation limit are settings shared by the whole process, so the tests that
 * change them put them back.
 */
#include "show/cvOrvUnpack.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/cvIni.h"
#include "core/cvUtils.h"
#include "core/cxZLib.h"
#include "tests/show/ContainerFixture.h"

namespace cv {
namespace {

using testing::Bytes;
using testing::ContainerTest;
using testing::HostBytes;
using testing::ReadRest;
using testing::StandardEntries;
using orvpack::TPackLayout;
using orvpack::TPackOptions;
using orvpack::TTrailerForm;

// The length of the block put in front of a container, and so the entry shift expected after the
// move.
constexpr int64_t kInserted = 4321;

// Moves the container without touching the positions stored in it, so they are all too small by
// kInserted afterwards.
void InsertInFront(std::vector<uint8_t>& file, const TPackLayout&) { file.insert(file.begin(), kInserted, 0xAB); }

// Overwrites the first eight bytes of the trailer, which hold the directory position with the low
// byte first. The trailer has 20 bytes in the current form and 12 in the older one. The value is
// made unsigned before shifting, so -5 is written as FB followed by seven FF.
void PokeDirectoryPosition(std::vector<uint8_t>& file, int64_t value, int64_t trailerSize) {
  size_t at = file.size() - static_cast<size_t>(trailerSize);
  for (int k = 0; k < 8; ++k) file[at + k] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * k));
}

// The defaults describe an ordinary protected container that may not be moved. The version is
// fixed because later tests expect this text back.
TPackOptions Options(TTrailerForm form, bool allowModify = false, bool protection = true,
                     std::u16string strucpos = u"") {
  TPackOptions options;
  options.form = form;
  options.allowModify = allowModify;
  options.protection = protection;
  options.version = u"9.1.4";
  options.strucpos = std::move(strucpos);
  return options;
}

// One way of packing and then altering a container, with the expected outcome. An empty change
// leaves the file as packed. An entryShift of -1 stands for the directory's position, which is
// known only after packing; for a refused container the shift is not looked at.
struct Case {
  const char* what;
  TPackOptions options;
  std::function<void(std::vector<uint8_t>&, const TPackLayout&)> change;
  bool open;
  std::u16string error;
  int64_t entryShift;
};

// A refusal with an empty error means the file was not recognised as a container, while the
// damaged and modified texts mean it was recognised but rejected. Where moving is not allowed, an
// unsuitable strucpos counts as a modification and not as damage. Adding 1 << 32 to the directory
// position leaves its low 32 bits unchanged, so this case would slip through if the position were
// cut to 32 bits.
const Case kCases[] = {
    {"current form untouched", Options(TTrailerForm::Current), nullptr, true, u"", 0},
    {"older form untouched", Options(TTrailerForm::Older), nullptr, true, u"", 0},
    {"moved, moving allowed", Options(TTrailerForm::Current, true), InsertInFront, true, u"", kInserted},
    {"moved, moving not allowed", Options(TTrailerForm::Current), InsertInFront, false, kPackedModifiedText, 0},
    {"strucpos beyond the directory", Options(TTrailerForm::Current, true, true, u"999999"), nullptr, false,
     kPackedDamagedText, 0},
    {"strucpos beyond the directory, moving not allowed", Options(TTrailerForm::Current, false, true, u"999999"),
     nullptr, false, kPackedModifiedText, 0},
    {"strucpos no number", Options(TTrailerForm::Current, true, true, u"12x"), nullptr, false, kPackedDamagedText, 0},
    {"strucpos smaller: entries shifted", Options(TTrailerForm::Current, true, true, u"0"), nullptr, true, u"", -1},
    {"no protection section", Options(TTrailerForm::Current, false, false), nullptr, true, u"", 0},
    {"truncated", Options(TTrailerForm::Current), [](auto& f, auto&) { f.resize(f.size() - 3); }, false, u"", 0},
    {"cut before the directory", Options(TTrailerForm::Current),
     [](auto& f, const TPackLayout& l) { f.resize(static_cast<size_t>(l.directoryPosition)); }, false, u"", 0},
    {"damaged directory data", Options(TTrailerForm::Current),
     [](auto& f, const TPackLayout& l) {
       // Each byte of the directory changes, but its place and length do not, so its contents
       // alone give the damage away.
       for (int64_t k = 0; k < l.directorySize; ++k) f[static_cast<size_t>(l.directoryPosition + k)] ^= 0x5A;
     },
     false, kPackedDamagedText, 0},
    {"directory cut short", Options(TTrailerForm::Older),
     [](auto& f, const TPackLayout& l) {
       // The trailer moves up by the bytes removed, while the stored position still points at the
       // directory's start. The directory is found but ends too early.
       f.erase(f.begin() + l.directoryPosition + l.directorySize / 2, f.begin() + l.directoryPosition + l.directorySize);
     },
     false, kPackedDamagedText, 0},
    {"directory position negative", Options(TTrailerForm::Current),
     [](auto& f, auto&) { PokeDirectoryPosition(f, -5, 20); }, false, kPackedDamagedText, 0},
    {"directory position beyond the trailer", Options(TTrailerForm::Current),
     [](auto& f, auto&) { PokeDirectoryPosition(f, static_cast<int64_t>(f.size()), 20); }, false,
     kPackedDamagedText, 0},
    {"directory position overflows with the shift", Options(TTrailerForm::Current), [](auto& f, auto&) {
       // With 16 bytes put in front, the shift to be added is 16, and INT64_MAX + 16 does not fit
       // a signed 64-bit number. The range has to be checked without forming that sum.
       PokeDirectoryPosition(f, INT64_MAX, 20);
       f.insert(f.begin(), 16, 0);
     },
     false, kPackedDamagedText, 0},
    {"directory position of a 64-bit file", Options(TTrailerForm::Older),
     [](auto& f, const TPackLayout& l) { PokeDirectoryPosition(f, l.directoryPosition + (int64_t(1) << 32), 12); },
     false, kPackedDamagedText, 0},
    {"merely ends in the marker", Options(TTrailerForm::Current), [](auto& f, auto&) { f = Bytes("notes.dne"); },
     false, kPackedDamagedText, 0},
    {"marker only", Options(TTrailerForm::Current), [](auto& f, auto&) { f = Bytes(".dne"); }, false,
     kPackedDamagedText, 0},
    {"own position overflows the shift", Options(TTrailerForm::Current),
     [](auto& f, auto&) {
       // The last eight bytes hold the trailer's own position. Zeros with 0x80 in the highest byte
       // make it the smallest int64, and subtracting that from a file position overflows.
       for (size_t k = f.size() - 8; k < f.size(); ++k) f[k] = k + 1 == f.size() ? 0x80 : 0;
     },
     false, u"", 0},
    {"no marker", Options(TTrailerForm::Current), [](auto& f, auto&) { f = Bytes("plain file without trailer"); },
     false, u"", 0},
    {"empty file", Options(TTrailerForm::Current), [](auto& f, auto&) { f.clear(); }, false, u"", 0},
};

TEST_F(ContainerTest, OpensOrRefusesEveryFormAsItShould) {
  auto entries = StandardEntries();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TPackLayout layout;
    std::vector<uint8_t> file = orvpack::PackContainer(HostBytes(), entries, c.options, &layout);
    // The change comes after packing, so the layout still describes the container as it was
    // before.
    if (c.change) c.change(file, layout);
    TRef<TOrvUnpack> unpack = TRef<TOrvUnpack>::Adopt(New<TOrvUnpack>(Write("show.bin", file)));
    ASSERT_EQ(unpack->IsOpen(), c.open);
    EXPECT_EQ(unpack->ErrorText(), c.error);
    if (!c.open) {
      EXPECT_EQ(unpack->Directory(), nullptr);
      continue;
    }
    // With strucpos 0 the directory seems to have moved from the start of the file to its real
    // place, so the shift equals the whole directory position.
    int64_t shift = c.entryShift >= 0 ? c.entryShift : layout.directoryPosition;
    EXPECT_EQ(unpack->EntryShift(), shift);
    int64_t size = static_cast<int64_t>(file.size());
    // In the current form the eight bytes after the trailer position hold the trailer's own
    // position. The older form has no such field, so the position is the end of the file.
    EXPECT_EQ(unpack->TrailerPosition(), c.options.form == TTrailerForm::Current ? size - 8 : size);
    // The version is stored with the protection data. A container without that section still
    // opens, but its version text is empty.
    EXPECT_EQ(unpack->VersionText(), c.options.protection ? u"9.1.4" : u"");
    // With this false shift the entry positions do not lead to the packed data, so there is
    // nothing to compare.
    if (c.entryShift < 0) continue;
    for (size_t k = 0; k < entries.size(); ++k) {
      SCOPED_TRACE(std::string(entries[k].name.begin(), entries[k].name.end()));
      int64_t position, entrySize;
      int32_t mode;
      ASSERT_TRUE(unpack->FindEntry(entries[k].name, position, entrySize, mode));
      // FindEntry returns a position in the file as it is now, with the shift already added.
      EXPECT_EQ(position, layout.entryPositions[k] + shift);
      EXPECT_EQ(entrySize, layout.entrySizes[k]);
      // An entry whose mode was not written to the directory has to be read as stored.
      EXPECT_EQ(mode, entries[k].writeMode ? entries[k].mode : pm_Stored);
      TRef<TStream> stream = TRef<TStream>::Adopt(unpack->OpenEntry(entries[k].name));
      ASSERT_TRUE(stream);
      EXPECT_EQ(ReadRest(stream.Get()), entries[k].data);
    }
  }
}

TEST_F(ContainerTest, MissingFileIsReportedAsNotFound) {
  // Write returns the name of the file it made, and the suffix turns that into a name under which
  // no file was written.
  TRef<TOrvUnpack> unpack = TRef<TOrvUnpack>::Adopt(New<TOrvUnpack>(Write("x", {}) + u"-missing"));
  EXPECT_FALSE(unpack->IsOpen());
  EXPECT_EQ(unpack->ErrorText(), kPackedNotFoundText);
}

TEST_F(ContainerTest, NamesAreLookedUpEscapedAndWithoutRegardToCase) {
  TRef<TOrvUnpack> unpack = TRef<TOrvUnpack>::Adopt(New<TOrvUnpack>(
      Write("show.bin", orvpack::PackContainer(HostBytes(), StandardEntries(), Options(TTrailerForm::Current)))));
  ASSERT_TRUE(unpack->IsOpen());
  TIniFile* ini = unpack->Directory()->Ini();
  // The directory holds the escaped names, so a direct section search needs angle brackets; the
  // name with square brackets is not found there.
  EXPECT_TRUE(FindSection(ini, u"C:\\Show\\<Pictures>\\Photo.jpg"));
  EXPECT_TRUE(FindSection(ini, u"Music#09Track.mp3"));
  EXPECT_FALSE(FindSection(ini, u"C:\\Show\\[Pictures]\\Photo.jpg"));
  struct Lookup {
    std::u16string name;
    bool found;
  };
  const Lookup lookups[] = {
      {u"c:\\show\\[pictures]\\PHOTO.JPG", true},
      {u"MUSIC\tTRACK.MP3", true},
      {u"project.ORV", true},
      // Escaping keeps "#", so the escaped text names the same section.
      {u"Music#09Track.mp3", true},
      {u"C:\\Show\\<Pictures>\\Photo.jpg", true},
      {u"Music Track.mp3", false},
      {u"$protection$", false},
      {u"", false},
  };
  // FindEntry escapes the name first and then ignores case: the tab in "MUSIC\tTRACK.MP3" becomes
  // "#09", which matches "Music#09Track.mp3". A blank is not a control character, so "Music
  // Track.mp3" stays as it is and finds nothing. The protection section's name is refused because
  // it does not denote an entry.
  for (const Lookup& l : lookups) {
    int64_t position, size;
    int32_t mode;
    EXPECT_EQ(unpack->FindEntry(l.name, position, size, mode), l.found) << std::string(l.name.begin(), l.name.end());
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
      {u"[a]\\[b]", u"<a>\\<b>"},
      {u"a\tb", u"a#09b"},
      {std::u16string(u"\x01\x1F\x20", 3), u"#01#1F "},
      {u"<kept>#kept", u"<kept>#kept"},
      {u"\u00e9\u4e2d", u"\u00e9\u4e2d"},
  };
  // Square brackets become angle brackets, and characters below 0x20 become "#" with two
  // upper-case hex digits, so 0x1F gives "#1F" while the blank, 0x20, stays. The result cannot be
  // turned back, since "[a]" and "<a>" both give "<a>". Escaping a second time changes nothing.
  for (const Case& c : cases) EXPECT_EQ(EscapeSectionName(c.name), c.escaped);
}

class ScrambledEntryTest : public ContainerTest {};

TEST_F(ScrambledEntryTest, ReadsFromTheMiddleWithTheKeyOfThatPosition) {
  auto entries = StandardEntries();
  TPackLayout layout;
  std::vector<uint8_t> file = orvpack::PackContainer(HostBytes(), entries, Options(TTrailerForm::Current), &layout);
  const std::vector<uint8_t>& plain = entries[2].data;
  const std::string& key = PackedScrambleKey();
  // The key repeats after 32 bytes and is counted from the start of the entry, not of the file, so
  // moving an entry does not change its scrambled bytes.
  for (size_t p = 0; p < plain.size(); ++p)
    ASSERT_EQ(file[static_cast<size_t>(layout.entryPositions[2]) + p], plain[p] ^ static_cast<uint8_t>(key[p % 32]));
  TRef<TOrvUnpack> unpack = TRef<TOrvUnpack>::Adopt(New<TOrvUnpack>(Write("show.bin", file)));
  TRef<TStream> stream = TRef<TStream>::Adopt(unpack->OpenEntry(entries[2].name));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->GetSize(), static_cast<int64_t>(plain.size()));
  // Position 37 needs key character 37 % 32 = 5, position 32 starts the key again, and 2999 is the
  // last of 3000 bytes. From there a request for 10 bytes has to return 1.
  for (int64_t start : {int64_t(37), int64_t(32), int64_t(2999)}) {
    stream->SetPosition(start);
    std::vector<uint8_t> part(10);
    int32_t n = stream->Read(part, 0, 10);
    part.resize(static_cast<size_t>(n));
    EXPECT_EQ(part, std::vector<uint8_t>(plain.begin() + start, plain.begin() + std::min<int64_t>(start + 10, 3000)));
  }
}

TEST(ScrambleKey, IsOneSettingOf32UpperCaseHexDigits) {
  // A copy, because the setting itself is replaced below and has to be restored from it.
  std::string original = PackedScrambleKey();
  EXPECT_EQ(original.size(), kScrambleKeyLength);
  // In turn: empty, 31 digits, lower-case letters, 33 digits, and 32 characters with a G at the
  // end. A rejected key has to leave the current one in force.
  for (const char* bad : {"", "0123456789ABCDEF0123456789ABCDE", "0123456789abcdef0123456789ABCDEF",
                          "0123456789ABCDEF0123456789ABCDEF0", "0123456789ABCDEF0123456789ABCDEG"}) {
    EXPECT_FALSE(SetPackedScrambleKey(bad)) << bad;
    EXPECT_EQ(PackedScrambleKey(), original);
  }
  EXPECT_TRUE(SetPackedScrambleKey("00112233445566778899AABBCCDDEEFF"));
  EXPECT_EQ(PackedScrambleKey(), "00112233445566778899AABBCCDDEEFF");
  // Other tests in this process pack and read with the same setting, so the former key has to come
  // back.
  EXPECT_TRUE(SetPackedScrambleKey(original));
}

TEST_F(ContainerTest, ClosedContainerGivesNoStreamsAndNoEntries) {
  TRef<TOrvUnpack> unpack =
      TRef<TOrvUnpack>::Adopt(New<TOrvUnpack>(Write("show.bin", Bytes("no container here"))));
  ASSERT_FALSE(unpack->IsOpen());
  int64_t position, size;
  int32_t mode;
  // On a closed container the calls answer with null or false and do not throw, so callers may ask
  // without checking IsOpen first.
  EXPECT_EQ(unpack->OpenFileStream(), nullptr);
  EXPECT_FALSE(unpack->FindEntry(u"Project.orv", position, size, mode));
  EXPECT_EQ(unpack->OpenEntry(u"Project.orv"), nullptr);
  EXPECT_EQ(unpack->FindEntrySection(u"Project.orv"), nullptr);

  TRef<TOrvUnpack> open = TRef<TOrvUnpack>::Adopt(New<TOrvUnpack>(
      Write("show2.bin", orvpack::PackContainer(HostBytes(), StandardEntries(), Options(TTrailerForm::Current)))));
  ASSERT_TRUE(open->IsOpen());
  // Opened before Close and read after it, to show that the stream does not depend on the
  // container staying open.
  TRef<TStream> entry = TRef<TStream>::Adopt(open->OpenEntry(u"C:\\Show\\[Pictures]\\Photo.jpg"));
  open->Close();
  EXPECT_FALSE(open->IsOpen());
  EXPECT_FALSE(open->FindEntry(u"Project.orv", position, size, mode));
  // An entry stream has its own handle and outlives the container's.
  EXPECT_EQ(ReadRest(entry.Get()), StandardEntries()[1].data);
}

TEST_F(ContainerTest, EntryStreamsRefuseWindowsOutsideTheFileAndOversizedInflation) {
  auto entries = StandardEntries();
  TPackLayout layout;
  std::vector<uint8_t> file = orvpack::PackContainer(HostBytes(), entries, Options(TTrailerForm::Current), &layout);
  std::u16string name = Write("show.bin", file);
  // A null source gives a null stream, unlike a bad window on a real file, which throws.
  EXPECT_EQ(OpenPackedEntryStream(nullptr, 0, 1, pm_Stored, true, PackedScrambleKey()), nullptr);
  struct Window {
    int64_t position;
    int64_t size;
  };
  // The third window ends one byte past the end of the file. In the last one, position plus size
  // overflows int64, so the check has to manage without that sum.
  const Window windows[] = {{-1, 10}, {0, -1}, {static_cast<int64_t>(file.size()) - 4, 5}, {INT64_MAX, INT64_MAX}};
  for (const Window& w : windows) {
    for (int32_t mode : {pm_Stored, pm_Deflated, pm_Scrambled}) {
      // The argument true hands the source over to the call, even when it throws. That is why each
      // pass opens a new one and nothing here releases it.
      TFileStream* source = New<TFileStream>(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
      EXPECT_THROW(OpenPackedEntryStream(source, w.position, w.size, mode, true, PackedScrambleKey()), EStreamError);
    }
  }
  TFileStream* source = New<TFileStream>(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  int64_t project = static_cast<int64_t>(entries[0].data.size());
  // The limit is one byte below the inflated size and has to fail. The call further down passes
  // the exact size and succeeds, so the limit itself is still allowed.
  EXPECT_THROW(OpenPackedEntryStream(source, layout.entryPositions[0], layout.entrySizes[0], pm_Deflated, true,
                                     PackedScrambleKey(), project - 1),
               EZDecompressionError);
  // The argument false leaves this source with the test, which uses it for two calls; the TRef
  // releases it at the end.
  TRef<TFileStream> kept = TRef<TFileStream>::Adopt(New<TFileStream>(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  TRef<TStream> exact = TRef<TStream>::Adopt(OpenPackedEntryStream(
      kept.Get(), layout.entryPositions[0], layout.entrySizes[0], pm_Deflated, false, PackedScrambleKey(), project));
  EXPECT_EQ(ReadRest(exact.Get()), entries[0].data);
  // Damaged deflated data of an entry is the opener's error.
  EXPECT_THROW(OpenPackedEntryStream(kept.Get(), layout.entryPositions[1], layout.entrySizes[1], pm_Deflated, false,
                                     PackedScrambleKey()),
               EZDecompressionError);
}

TEST_F(ContainerTest, EntryInflationLimitIsASetting) {
  int64_t previous = MaxInflatedEntrySize();
  // This holds only if nothing earlier in the process has left a changed limit behind.
  EXPECT_EQ(previous, kDefaultMaxInflatedEntrySize);
  TRef<TOrvUnpack> unpack = TRef<TOrvUnpack>::Adopt(New<TOrvUnpack>(
      Write("show.bin", orvpack::PackContainer(HostBytes(), StandardEntries(), Options(TTrailerForm::Current)))));
  // The limit is applied when an entry is opened, so it also affects a container that was opened
  // before the change.
  SetMaxInflatedEntrySize(8);
  EXPECT_THROW(unpack->OpenEntry(u"Project.orv"), EZDecompressionError);
  SetMaxInflatedEntrySize(previous);
  // The same container is used again, which shows that the failed attempt did not make it
  // unusable.
  TRef<TStream> stream = TRef<TStream>::Adopt(unpack->OpenEntry(u"Project.orv"));
  EXPECT_EQ(ReadRest(stream.Get()), StandardEntries()[0].data);
}

TEST_F(ContainerTest, ProbeGivesTheVersionOfValidContainersOnly) {
  std::u16string version = u"unchanged";
  EXPECT_TRUE(ProbePackedShowVersion(
      Write("show.bin", orvpack::PackContainer(HostBytes(), StandardEntries(), Options(TTrailerForm::Older))),
      version));
  EXPECT_EQ(version, u"9.1.4");
  // Set back to a marker text, because the version may be written on success only. Both failing
  // calls below have to leave it alone.
  version = u"unchanged";
  EXPECT_FALSE(ProbePackedShowVersion(Write("plain.bin", Bytes("plain")), version));
  EXPECT_FALSE(ProbePackedShowVersion(Write("x", {}) + u"-missing", version));
  EXPECT_EQ(version, u"unchanged");
}

}  // namespace
}  // namespace cv
