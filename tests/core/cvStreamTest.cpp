/*
 * Exercises the memory and string streams: growth, limits, clamping, typed and text transfers,
 * copying between streams and the hooks that open files by name. The two helpers wrap new streams
 * in an adopting TRef, so no test frees one by hand. Reads and writes share one position, which is
 * why a test that writes first sets the position back before it reads. The file hooks are shared
 * state, so the last test saves them and puts them back at its end.
 */
#include "core/cvStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace cv {
namespace {

TRef<TMemoryStream> NewMemory() { return TRef<TMemoryStream>::Adopt(New<TMemoryStream>()); }

TRef<TStringStream> NewString(const std::string& text) {
  return TRef<TStringStream>::Adopt(New<TStringStream>(text));
}

TEST(MemoryStream, GrowsBySmallStepsThenDoubles) {
  auto m = NewMemory();
  std::vector<int64_t> capacities;
  for (int i = 0; i < 320; ++i) {
    m->WriteByte(static_cast<uint8_t>(i));
    // Records a capacity just when it changes, which turns 320 writes into the eight growth steps:
    // 16 bytes at a time up to 48, then 64 at a time up to 304, then doubling to 608.
    if (capacities.empty() || capacities.back() != m->Capacity()) capacities.push_back(m->Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int64_t>{16, 32, 48, 112, 176, 240, 304, 608}));
  EXPECT_EQ(m->GetSize(), 320);

  // The 49th byte is the first that does not fit into 48, so it triggers the first 64-byte step,
  // 48 + 64 = 112.
  auto small = NewMemory();
  for (int i = 0; i < 49; ++i) small->WriteByte(1);
  EXPECT_EQ(small->Capacity(), 112);
}

TEST(MemoryStream, TheSizeLimitHolds) {
  auto m = NewMemory();
  uint8_t byte = 7;
  m->SetSize(TMemoryStream::kMaxMemoryStreamSize);
  m->SetPosition(TMemoryStream::kMaxMemoryStreamSize);
  // At the limit a write stores nothing and reports 0, while SetSize beyond the limit raises.
  // Neither changes the size.
  EXPECT_EQ(m->WriteData(&byte, 1), 0);
  EXPECT_EQ(m->GetSize(), TMemoryStream::kMaxMemoryStreamSize);
  // One byte before the end the write replaces an existing byte and needs no growth, so it still
  // succeeds at the maximum size.
  m->SetPosition(TMemoryStream::kMaxMemoryStreamSize - 1);
  EXPECT_EQ(m->WriteData(&byte, 1), 1);
  EXPECT_THROW(m->SetSize(TMemoryStream::kMaxMemoryStreamSize + 1), EStreamError);
  EXPECT_EQ(m->GetSize(), TMemoryStream::kMaxMemoryStreamSize);
}

TEST(MemoryStream, PositionsSizesAndOffsets) {
  auto m = NewString("0123456789");
  struct Case {
    int64_t set;
    // Positions are clamped to 0..size instead of being refused: with ten bytes, -5 becomes 0 and
    // 20 becomes 10.
    int64_t expected;
  } cases[] = {{-5, 0}, {0, 0}, {4, 4}, {10, 10}, {20, 10}};
  for (const auto& c : cases) {
    m->SetPosition(c.set);
    EXPECT_EQ(m->GetPosition(), c.expected) << c.set;
  }
  m->SetPosition(8);
  // Shrinking below the position pulls it along, from 8 to 5. Growing again to 12 leaves it at 5.
  m->SetSize(5);
  EXPECT_EQ(m->GetPosition(), 5);
  m->SetSize(12);
  EXPECT_EQ(m->GetSize(), 12);
  EXPECT_EQ(m->GetPosition(), 5);
  for (int64_t empty : {0, -1}) {
    // Filled again in each round, so that both 0 and -1 have a buffer to release. A negative size
    // empties the stream just as 0 does.
    m->SetSize(12);
    m->SetSize(empty);
    EXPECT_EQ(m->GetSize(), 0);
    EXPECT_EQ(m->GetPosition(), 0);
    EXPECT_EQ(m->Capacity(), 0);
  }

  auto r = NewString("abcdef");
  uint8_t buf[4] = {};
  // Offset 4 lies past the last index of the four-byte buffer, so nothing is read and the position
  // stays where it was.
  EXPECT_EQ(r->Read(buf, 4, 1), 0);
  EXPECT_EQ(r->GetPosition(), 0);
  // A count larger than the buffer is cut to it.
  EXPECT_EQ(r->Read(buf, 2, 100), 2);
  EXPECT_EQ(buf[2], 'a');
  // A negative offset counts as 0. The two bytes read before left the position at 'c', and the
  // four that remain fill the buffer.
  EXPECT_EQ(r->Read(buf, -3, 100), 4);
  EXPECT_EQ(buf[0], 'c');
}

TEST(Stream, TypedReadersAndWriters) {
  // Captureless lambdas bring the different readers to one function pointer type. Signed results
  // are shifted above zero before widening, as in -2 + 100 = 98. Byte strings that contain zeros
  // need an explicit length, since a plain literal would end at the first zero.
  struct Case {
    std::string bytes;
    uint64_t (*read)(TStream&);
    uint64_t expected;
  } cases[] = {
      {"\x12\x34", [](TStream& s) -> uint64_t { return s.ReadWordBE(); }, 0x1234},
      {"\x12\x34", [](TStream& s) -> uint64_t { return s.ReadWord(); }, 0x3412},
      {"\xFF\xFE", [](TStream& s) -> uint64_t { return static_cast<uint64_t>(s.ReadSmallIntBE() + 100); }, 98},
      {std::string("\x01\x02\x03\x04", 4), [](TStream& s) -> uint64_t { return s.ReadDWordBE(); }, 0x01020304},
      {std::string("\x01\x02\x03\x04", 4), [](TStream& s) -> uint64_t { return s.ReadDWord(); }, 0x04030201},
      {"\xFE\xFF\xFF\xFF", [](TStream& s) -> uint64_t { return static_cast<uint64_t>(s.ReadInt32() + 10); }, 8},
      {std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8),
       [](TStream& s) -> uint64_t { return static_cast<uint64_t>(s.ReadInt64()); }, 0x0102030405060708},
      {std::string("\x00\x00\xC0\x3F", 4), [](TStream& s) -> uint64_t { return s.ReadSingle() == 1.5f; }, 1},
  };
  for (const auto& c : cases) {
    auto s = NewString(c.bytes);
    EXPECT_EQ(c.read(*s), c.expected);
    // Each case holds exactly as many bytes as its reader takes, so a second read finds the stream
    // at its end and must raise.
    EXPECT_THROW(c.read(*s), EStreamReadError);
  }

  auto m = NewMemory();
  m->WriteByte(0xAB);
  m->WriteWord(0x1234);
  EXPECT_EQ(m->WriteInt32(-2), 4);
  m->WriteDWord(0xDEADBEEF);
  m->WriteSingle(1.5f);
  m->SetPosition(0);
  EXPECT_EQ(m->ReadByte(), 0xAB);
  EXPECT_EQ(m->ReadWord(), 0x1234);
  EXPECT_EQ(m->ReadInt32(), -2);
  EXPECT_EQ(m->ReadDWord(), 0xDEADBEEFu);
  EXPECT_EQ(m->ReadSingle(), 1.5f);
  try {
    // All 15 bytes written (1 + 2 + 4 + 4 + 4) have been read back, so one more byte must raise.
    m->ReadByte();
    FAIL();
  } catch (const EStreamReadError& e) {
    EXPECT_EQ(e.Message(), u"Corvane Exception: \"EStreamReadError\"");
  }
}

TEST(Stream, TextTransfers) {
  auto m = NewMemory();
  std::string big(5000, 'x');
  big[4999] = 'y';
  m->WriteAnsi(big);
  EXPECT_EQ(m->GetSize(), 5000);
  m->Clear();
  // Text ranges count from 1. A start of 0 is taken as 1 without shortening the count, giving
  // "abc", and a count past the end is cut, giving "ef".
  m->WriteAnsiRange("abcdef", 0, 3);
  m->WriteAnsiRange("abcdef", 5, 100);
  m->WriteWideRange(u"\u20ACz", 1, 2);
  m->WriteWide(u"");
  EXPECT_EQ(m->GetSize(), 3 + 2 + 4);
  m->SetPosition(0);
  std::string ansi(5, '-');
  EXPECT_EQ(m->ReadAnsi(ansi, 1, 5), 5);
  EXPECT_EQ(ansi, "abcef");
  std::u16string wide(3, u'-');
  // Reading fills the string from index 2 and stays within its length: ten units are asked for,
  // but two places are left. The string is not resized, not even when nothing is read at the end
  // of the stream.
  EXPECT_EQ(m->ReadWide(wide, 2, 10), 2);
  EXPECT_EQ(wide, u"-\u20ACz");
  EXPECT_EQ(m->ReadWide(wide, 1, 3), 0);
  EXPECT_EQ(wide.size(), 3u);
}

TEST(Stream, LoadFromStreamCopiesTheWholeSource) {
  auto source = NewString("hello world");
  source->SetPosition(6);
  auto m = NewMemory();
  m->WriteAnsi("old content that is longer");
  // Loading ignores the source's position and puts it back afterwards. The target is cut to the 11
  // new bytes, though it held 26, and starts at 0.
  m->LoadFromStream(source.Get());
  EXPECT_EQ(m->GetSize(), 11);
  EXPECT_EQ(m->GetPosition(), 0);
  EXPECT_EQ(source->GetPosition(), 6);
  std::string text(11, ' ');
  m->ReadAnsi(text, 1, 11);
  EXPECT_EQ(text, "hello world");
}

TEST(Stream, CopyFromIntoAStringStreamAtItsPosition) {
  auto target = NewString("0123456789ABCDEF");
  target->SetPosition(10);
  auto source = NewString("xyz!");
  source->SetPosition(1);
  // The copy starts at the source's current position, so "yz!" is all it can deliver of the 100
  // bytes asked for. It overwrites "ABC" in the target and leaves the rest in place.
  EXPECT_EQ(target->CopyFrom(source.Get(), 100), 3);
  EXPECT_EQ(target->DataString(), "0123456789yz!DEF");
  EXPECT_EQ(target->GetPosition(), 13);
}

// A source whose size is known but whose bytes end early.
class ShortSource : public TMemoryStream {
 public:
  // Claims ten bytes more than are stored: after "abc" the size reads 13, but three bytes can be
  // delivered.
  int64_t GetSize() override { return TMemoryStream::GetSize() + 10; }
};

TEST(Stream, CopyFromAShortSourceRaises) {
  auto source = TRef<ShortSource>::Adopt(New<ShortSource>());
  source->WriteAnsi("abc");
  source->SetPosition(0);
  auto m = NewMemory();
  EXPECT_THROW(m->CopyFrom(source.Get(), 13), EStreamReadError);
  source->SetPosition(0);
  EXPECT_THROW(m->LoadFromStream(source.Get()), EStreamReadError);
  // The source's position is put back even when loading fails halfway. Otherwise it would stand
  // behind the bytes already read.
  EXPECT_EQ(source->GetPosition(), 0);
}

TEST(OpenHooks, DefaultsRaiseUntilReplaced) {
  // Setting null brings back the raising default and returns the hook that was in place, which is
  // needed for the restore at the end.
  auto previousRead = cvStream::SetReadFileHook(nullptr);
  auto previousWrite = cvStream::SetWriteFileHook(nullptr);
  try {
    cvStream::ReadFile(u"x");
    // ADD_FAILURE lets the test run on. FAIL would return here and leave the hooks changed for
    // later tests.
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.UnitName(), u"cvStream");
    // The assertion reports a fixed unit name and line number, so these values have to match what
    // the default hooks pass.
    EXPECT_EQ(e.Line(), 165);
    EXPECT_NE(e.Text().find(u"cxFileStream"), std::u16string::npos);
  }
  try {
    cvStream::WriteFile(u"x", true);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Line(), 171);
  }
  std::vector<uint8_t> bytes;
  // ReadFileToBytes opens its file through the read hook, so the default's exception reaches the
  // caller.
  EXPECT_THROW(ReadFileToBytes(u"x", bytes), EAssertionFailed);
  cvStream::SetReadFileHook([](const std::u16string& name) -> TStream* {
    return name == u"mem" ? New<TStringStream>("bytes") : nullptr;
  });
  EXPECT_TRUE(ReadFileToBytes(u"mem", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "bytes");
  // A hook that returns null means the file could not be opened, and that is reported as false,
  // without an exception.
  EXPECT_FALSE(ReadFileToBytes(u"missing", bytes));
  cvStream::SetReadFileHook(previousRead);
  cvStream::SetWriteFileHook(previousWrite);
}

}  // namespace
}  // namespace cv
