/*
 * Checks the layer through which decoders reach streams: a wrapper that opens, seeks and closes
 * them, and a table of callbacks that take the stream as a bare pointer. Positions carry over from
 * call to call, so the expected values hold only in the order written. Assertions are compared by
 * text and source line, so moving the asserting code changes the expected numbers.
 */
#include "media/MusicTypes.h"

#include <gtest/gtest.h>

#include "core/cxFileUtils.h"
#include "media/Mp3ShiftStream.h"
#include "tests/media/MediaTestSupport.h"

namespace cv {
namespace {

using testing::Bytes;
using testing::Hold;

template <class F>
std::pair<std::u16string, int> AssertionOf(F&& call) {
  try {
    call();
  } catch (const EAssertionFailed& e) {
    return {e.Text(), e.Line()};
  }
  return {u"(none)", 0};
}

TEST(StreamWrapper, SeeksFromEveryOrigin) {
  auto stream = testing::StreamOf(Bytes(100));
  auto* w = DecoderStreamWrapper();
  // Each case starts where the last one ended: 30, then 30 + 5 = 35, then 35 - 10 = 25. Origin 2
  // counts back from the end, so 10 lands on 90.
  struct Case {
    int64_t offset;
    uint32_t origin;
    int64_t expected;
  } cases[] = {{30, 0, 30}, {5, 1, 35}, {-10, 1, 25}, {0, 2, 100}, {10, 2, 90}};
  for (const auto& c : cases) EXPECT_EQ(w->Seek(stream.Get(), c.offset, c.origin), c.expected);
  EXPECT_EQ(w->GetSize(stream.Get()), 100);
  EXPECT_EQ(w->GetPosition(stream.Get()), 90);
  EXPECT_EQ(AssertionOf([&] { w->Seek(stream.Get(), 0, 3); }), (std::pair<std::u16string, int>{u"", 231}));
}

TEST(StreamWrapper, StripsTheQuerySuffix) {
  struct Case {
    const char16_t* name;
    const char16_t* stripped;
  } cases[] = {{u"song.mp3?2", u"song.mp3"}, {u"song.mp3", u"song.mp3"}, {u"a?b.mp3?7", u"a?b.mp3"}, {u"?", u""}};
  for (const auto& c : cases) EXPECT_EQ(StripQuerySuffix(c.name), c.stripped);
}

bool AllVirtual(const std::u16string& name) { return name == u"virtual"; }

class OpeningStreams : public testing::MediaTest {};

TEST_F(OpeningStreams, OpensFilesHandlersAndShiftedViews) {
  auto* w = DecoderStreamWrapper();
  Bytes content(50);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
  Write("a.bin", content);
  const std::u16string path = Name("a.bin");

  TStream* file = w->OpenStream(nullptr, path, nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(w->GetSize(file), 50);
  w->CloseStream(nullptr, file, nullptr);
  EXPECT_THROW(w->OpenStream(nullptr, Name("missing.bin"), nullptr), EFileOpenError);

  // A name the hook claims opens as null without an exception. The hook stays set until cleared.
  SetVirtualStreamNameHook(AllVirtual);
  EXPECT_EQ(w->OpenStream(nullptr, u"virtual", nullptr), nullptr);
  SetVirtualStreamNameHook(nullptr);

  std::vector<TStream*> closed;
  TStreamOpenHandler open = [&](TRefObject*, const std::u16string& name) -> TStream* {
    return name == u"mine" ? New<TMemoryStream>() : nullptr;
  };
  TStreamCloseHandler close = [&](TRefObject*, TStream* s) {
    closed.push_back(s);
    cv::Free(s);
  };
  TStream* mine = w->OpenStream(nullptr, u"mine", open);
  ASSERT_NE(mine, nullptr);
  w->CloseStream(nullptr, mine, close);
  EXPECT_EQ(closed, std::vector<TStream*>{mine});

  // The view hides the first 20 of 50 bytes, so its position 5 is 25 in the inner stream.
  TStream* shifted = w->OpenShiftedStream(nullptr, path, nullptr, 20);
  auto* view = dynamic_cast<TMp3ShiftStream*>(shifted);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetPosition(), 0);
  EXPECT_EQ(view->GetSize(), 30);
  uint8_t byte = 0;
  EXPECT_EQ(w->Read(view, &byte, 1), 1);
  EXPECT_EQ(byte, 20);
  view->SetPosition(5);
  EXPECT_EQ(view->Inner()->GetPosition(), 25);
  EXPECT_EQ(AssertionOf([&] { view->SetSize(3); }), (std::pair<std::u16string, int>{u"", 60}));
  closed.clear();
  // Noted before the close ends the view; the handler must get this stream, not the view.
  TStream* inner = view->Inner();
  w->CloseStream(nullptr, shifted, close);
  EXPECT_EQ(closed, std::vector<TStream*>{inner});
}

TEST(DecoderCallbacks, ServeTheStreamAndNeverRaiseIntoThePlugin) {
  auto stream = testing::StreamOf(Bytes(1000, 3));
  void* h = stream.Get();
  const TDecoderCallbacks& cb = DecoderCallbacks;
  EXPECT_EQ(cb.Size32(h), 1000);
  EXPECT_EQ(cb.Size64(h), 1000);
  EXPECT_EQ(cb.Seek64(h, -10, 2), 990);
  EXPECT_EQ(cb.Seek32(h, 0, 2), 1000);
  EXPECT_EQ(cb.Seek64(h, 100, 0), 100);
  EXPECT_EQ(cb.Seek32(h, 50, 1), 150);
  EXPECT_EQ(cb.Tell32(h), 150);
  // Failed seeks leave the position at 150, so the read below gets 1000 - 150 = 850 bytes.
  EXPECT_EQ(cb.Seek64(h, -1, 0), -1);
  EXPECT_EQ(cb.Seek64(h, 0, 7), -1);
  Bytes buffer(2000);
  EXPECT_EQ(cb.Read32(h, buffer.data(), 2000), 850);
  EXPECT_EQ(cb.Tell64(h), 1000);
  EXPECT_EQ(cb.Read64(h, buffer.data(), 10), 0);
  // This one does raise: a count above kMaxCallbackRead asserts.
  EXPECT_EQ(AssertionOf([&] { cb.Read64(h, buffer.data(), kMaxCallbackRead + 1); }),
            (std::pair<std::u16string, int>{u"Too many", 125}));

}

TEST(StandardWaveFormat, IsCdAudio) {
  const WAVEFORMATEX expected = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  EXPECT_TRUE(SameWaveFormat(StandardWaveFormat, expected));
}

}  // namespace
}  // namespace cv
