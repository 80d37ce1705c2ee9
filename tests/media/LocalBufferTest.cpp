/*
 * Checks the byte buffer that is filled at its end and consumed from its front, by following its
 * count and capacity through growing, stream reads and appends from another buffer.
 */
#include "media/LocalBuffer.h"

#include <gtest/gtest.h>

#include "tests/media/MediaTestSupport.h"

namespace cv {
namespace {

using testing::Hold;

// EnsureFree(2) changes nothing, as 8 - 6 = 2 bytes are free; EnsureFree(5) grows to exactly 6 + 5
// = 11. Consuming more than is held just empties the buffer.
TEST(LocalBuffer, GrowsKeepingItsContentAndConsumesFromTheFront) {
  auto b = Hold(New<TLocalBuffer>());
  b->Grow(8);
  EXPECT_EQ(b->Capacity(), 8u);
  for (uint8_t i = 0; i < 6; ++i) b->WritePointer()[i] = i;
  b->Commit(6);
  b->EnsureFree(2);
  EXPECT_EQ(b->Capacity(), 8u);
  b->EnsureFree(5);
  EXPECT_EQ(b->Capacity(), 11u);
  EXPECT_EQ(b->FreeSpace(), 5u);
  b->Consume(2);
  EXPECT_EQ(b->Count(), 4u);
  EXPECT_EQ(b->Data()[0], 2);
  b->Consume(100);
  EXPECT_EQ(b->Count(), 0u);
}

// The limit is a stream position, not a length: from 10 to 50 gives 40 bytes. At or past the limit
// nothing is read. The last successful read stops at the 24 bytes still free.
TEST(LocalBuffer, ReadsFromAStreamUpToALimit) {
  auto stream = testing::StreamOf(testing::Bytes(100, 7));
  auto b = Hold(New<TLocalBuffer>());
  b->Grow(64);
  stream->SetPosition(10);
  EXPECT_TRUE(b->ReadFromStream(stream.Get(), 50));
  EXPECT_EQ(b->Count(), 40u);
  EXPECT_FALSE(b->ReadFromStream(stream.Get(), 50));
  EXPECT_FALSE(b->ReadFromStream(stream.Get(), 20));
  EXPECT_TRUE(b->ReadFromStream(stream.Get(), 1000));
  EXPECT_EQ(b->Count(), 64u);
  EXPECT_FALSE(b->ReadFromStream(stream.Get(), 1000));
}

// A refused append leaves both buffers unchanged; a successful one empties the source.
TEST(LocalBuffer, AppendsOnlyWhatFits) {
  auto a = Hold(New<TLocalBuffer>());
  auto b = Hold(New<TLocalBuffer>());
  a->Grow(4);
  b->Grow(6);
  b->SetCount(6);
  try {
    a->AppendFrom(b.Get());
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), u"Buffer overrun");
    EXPECT_EQ(e.UnitName(), u"LocalBuffer");
    EXPECT_EQ(e.Line(), 117);
  }
  EXPECT_EQ(a->Count(), 0u);
  EXPECT_EQ(b->Count(), 6u);
  b->Consume(3);
  EXPECT_TRUE(a->AppendFrom(b.Get()));
  EXPECT_EQ(a->Count(), 3u);
  EXPECT_EQ(b->Count(), 0u);
  EXPECT_FALSE(a->AppendFrom(b.Get()));
}

}  // namespace
}  // namespace cv
