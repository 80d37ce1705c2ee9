/*
 * Checks file streams, the hooks that open files or resources by name, and the caching stream.
 * TestFolder supplies the files, and Hold takes over each new stream so that it is released at the
 * end of its scope. RecordingSource notes the read requests it gets, which lets the copy and cache
 * tests check the block sizes and not just the bytes delivered.
 */
#include "core/cxFileStream.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/cvUTF8.h"
#include "tests/core/TestFolder.h"

namespace cv {
namespace {

using testing::Hold;

// A memory source that records the size of every read asked of it.
class RecordingSource : public TMemoryStream {
 public:
  // Holds the counts requested, not delivered; total sums the same figures, so it can exceed the
  // size of the source.
  std::vector<int32_t> asked;
  int64_t total = 0;
  int32_t Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    asked.push_back(count);
    total += count;
    return TMemoryStream::Read(buffer, offset, count);
  }
};

TRef<RecordingSource> NewSource(int64_t size) {
  auto s = Hold(New<RecordingSource>());
  s->SetSize(size);
  // Byte i is i * 7 modulo 256, so a byte read from a wrong nearby offset shows up as a wrong
  // value.
  for (int64_t i = 0; i < size; ++i) s->Memory()[i] = static_cast<uint8_t>(i * 7);
  return s;
}

using FileStreamTest = testing::TestFolder;

TEST_F(FileStreamTest, OpeningForReading) {
  // A missing file gives null, while a file that exists but cannot be opened throws, as the locked
  // case below shows.
  EXPECT_EQ(OpenFileRead(Name("missing.txt")), nullptr);
  MakeFile("a.txt", "hello");
  auto s = Hold(OpenFileRead(Name("a.txt")));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetSize(), 5);
  EXPECT_EQ(s->Access(), GENERIC_READ);
  EXPECT_EQ(s->ShareMode(), FILE_SHARE_READ);
  EXPECT_THROW(s->WriteByte(1), EStreamWriteError);
  // Releases the first handle; the exclusive open below would fail while it is still open.
  s.Reset();

  // Locked by a handle that shares nothing.
  HANDLE locked = CreateFileW(Name("a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  try {
    Hold(OpenFileRead(Name("a.txt")));
    ADD_FAILURE();
  } catch (const EFileOpenError& e) {
    EXPECT_EQ(e.Message(), Name("a.txt"));
  }
  CloseHandle(locked);
}

TEST_F(FileStreamTest, OpeningForWriting) {
  MakeFile("w.txt", "old content");
  {
    // With false the old content stays and writing starts at 0, so "NEW" replaces "old" and the
    // rest survives. With true the file is emptied on opening.
    auto s = Hold(OpenFileWrite(Name("w.txt"), false));
    EXPECT_EQ(s->GetPosition(), 0);
    s->WriteAnsi("NEW");
  }
  EXPECT_EQ(Content("w.txt"), "NEW content");
  {
    auto s = Hold(OpenFileWrite(Name("w.txt"), true));
    EXPECT_EQ(s->GetSize(), 0);
  }
  EXPECT_EQ(Content("w.txt"), "");
  EXPECT_THROW(OpenFileWrite(Name("no/such/dir/x"), true), EFileOpenError);
}

TEST_F(FileStreamTest, SizesPositionsAndErrors) {
  auto s = Hold(OpenFileWrite(Name("s.bin"), true));
  s->WriteAnsi("0123456789");
  s->SetPosition(4);
  s->SetSize(20);
  EXPECT_EQ(s->GetPosition(), 4);
  EXPECT_EQ(s->GetSize(), 20);
  s->SetSize(2);
  // Changing the size does not move the position, even when it now lies past the end: position 4
  // in a file of 2 bytes.
  EXPECT_EQ(s->GetPosition(), 4);
  EXPECT_THROW(s->SetPosition(-1), EStreamSeekError);
  s->Clear();
  EXPECT_EQ(s->GetSize(), 0);
  EXPECT_EQ(s->GetPosition(), 0);
  s->Close();
  EXPECT_FALSE(s->IsOpen());
  EXPECT_TRUE(s->FileName().empty());
  // On a closed stream Clear does nothing and CopyFrom returns 0, whereas GetSize and ReadBytes
  // throw.
  s->Clear();
  auto source = NewSource(10);
  EXPECT_EQ(s->CopyFrom(source.Get(), 10), 0);
  try {
    s->GetSize();
    ADD_FAILURE();
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), u"The handle is invalid");
  }
  uint8_t b;
  EXPECT_THROW(s->ReadBytes(&b, 1), EStreamReadError);
  EXPECT_THROW(Hold(New<TFileStream>(Name("missing"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)), EFileOpenError);
}

TEST_F(FileStreamTest, CopyFromUsesOneLargeBufferOnlyForLargeCopies) {
  struct Case {
    int64_t size;
    std::vector<int32_t> asked;
  } cases[] = {
      {100 * 1024, {32768, 32768, 32768, 4096}},
      {3 * 1024 * 1024, {3 * 1024 * 1024}},
      {10 * 1024 * 1024, {8 * 1024 * 1024, 2 * 1024 * 1024}},
  };
  for (const auto& c : cases) {
    auto source = NewSource(c.size);
    auto file = Hold(OpenFileWrite(Name("copy.bin"), true));
    EXPECT_EQ(file->CopyFrom(source.Get(), c.size), c.size);
    // 100 KB is copied in 32 KB blocks with 4096 bytes left over. 3 MB goes in one read, and 10 MB
    // is split at 8 MB, the largest block seen here.
    EXPECT_EQ(source->asked, c.asked) << c.size;
    file->SetPosition(c.size - 1);
    EXPECT_EQ(file->ReadByte(), static_cast<uint8_t>((c.size - 1) * 7));
  }
}

TEST_F(FileStreamTest, SaveStreamToFile) {
  auto source = Hold(New<TStringStream>("saved bytes"));
  // Saving must cover the whole stream from byte 0 and then put the position back to 3.
  source->SetPosition(3);
  EXPECT_TRUE(SaveStreamToFile(source.Get(), Name("out.bin")));
  EXPECT_EQ(Content("out.bin"), "saved bytes");
  EXPECT_EQ(source->GetPosition(), 3);
  EXPECT_FALSE(SaveStreamToFile(source.Get(), Name("no/dir/out.bin")));
}

TEST_F(FileStreamTest, TheOpenHooksOpenFilesAndResources) {
  MakeFile("plain.txt", "file");
  auto file = Hold(cvStream::ReadFile(Name("plain.txt")));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetSize(), 4);
  EXPECT_EQ(cvStream::ReadFile(Name("missing.txt")), nullptr);
  std::vector<uint8_t> fileBytes;
  EXPECT_FALSE(ReadFileToBytes(Name("missing.txt"), fileBytes));
  EXPECT_TRUE(ReadFileToBytes(Name("plain.txt"), fileBytes));
  EXPECT_EQ(std::string(fileBytes.begin(), fileBytes.end()), "file");
  {
    auto w = Hold(cvStream::WriteFile(Name("hooked.txt"), true));
    w->WriteAnsi("via hook");
  }
  EXPECT_EQ(Content("hooked.txt"), "via hook");

  std::string expected = "[Skin]\r\nName=Test skin\r\n";
  for (const char16_t* name : {u"RES:Skin.ini", u"res:SKIN.INI", u"Res:skin", u"RES:Skin.other.ext"}) {
    std::vector<uint8_t> bytes;
    // The prefix and the resource name ignore case, and whatever follows the first dot is ignored,
    // so the four spellings reach the same resource.
    ASSERT_TRUE(ReadFileToBytes(name, bytes)) << Utf16ToUtf8(name);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  }
  EXPECT_EQ(cvStream::ReadFile(u"RES:NoSuchResource.ini"), nullptr);
  // Without the colon it is an ordinary (here missing) file name.
  EXPECT_EQ(cvStream::ReadFile(u"resSkin.ini"), nullptr);
  // The name exists, but not under this resource type, so the lookup fails.
  EXPECT_EQ(OpenResourceStream(u"SKIN", MAKEINTRESOURCEW(3)), nullptr);
}

TEST(CacheStream, ReadsItsSourceInBlocksOnlyAsFarAsNeeded) {
  auto source = NewSource(5000);
  auto cache = Hold(New<TCacheStream>(source.Get()));
  EXPECT_EQ(cache->GetSize(), 5000);
  cache->SetPosition(4095);
  // Moving to 4095 already loads the first block of 4096 bytes.
  EXPECT_EQ(source->total, 4096);
  uint8_t buf[100];
  EXPECT_EQ(cache->Read(buf, 0, 10), 10);
  // Bytes 4095 to 4104 cross into the second block. A full 4096 is requested again, although the
  // source has only 904 bytes left.
  EXPECT_EQ(source->total, 8192);
  EXPECT_EQ(buf[0], static_cast<uint8_t>(4095 * 7));
  EXPECT_EQ(buf[9], static_cast<uint8_t>(4104 * 7));
  cache->SetPosition(4990);
  // Only 10 of the 5000 bytes remain after 4990; the next read returns 0 and does not throw.
  EXPECT_EQ(cache->Read(buf, 0, 100), 10);
  EXPECT_EQ(cache->Read(buf, 0, 100), 0);
  // Going back reads nothing more from the source.
  cache->SetPosition(1);
  EXPECT_EQ(cache->Read(buf, 0, 1), 1);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(source->total, 8192);
  cache->SetPosition(9000);
  // A position past the end is cut back to the size.
  EXPECT_EQ(cache->GetPosition(), 5000);
  // A buffer offset other than 0 is refused, even though buf has room for it.
  EXPECT_THROW(cache->Read(buf, 1, 1), EAssertionFailed);
}

}  // namespace
}  // namespace cv
