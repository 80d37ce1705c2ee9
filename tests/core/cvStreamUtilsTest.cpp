/*
 * Exercises two streams that work on top of another one: a window limited to part of its source,
 * and a stream that XORs each byte with a repeating key. Both act on the source's own position and
 * bytes, so the tests look at the source to see the effect. The last test stacks them, with the
 * key stream over a window over a memory stream, to show which position selects the key byte.
 */
#include "core/cvStreamUtils.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/TestFolder.h"

namespace cv {
namespace {

using testing::Hold;

// Each byte holds its own offset, modulo 256, so a value read through a window tells where in the
// source it came from.
TRef<TMemoryStream> NewSource(int64_t size) {
  auto s = Hold(New<TMemoryStream>());
  s->SetSize(size);
  for (int64_t i = 0; i < size; ++i) s->Memory()[i] = static_cast<uint8_t>(i);
  return s;
}

// Returns the message of a stream error so that a table can compare it. Other exception types pass
// through to the test.
std::u16string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EStreamError& e) {
    return e.Message();
  }
  return u"(nothing raised)";
}

TEST(PartialStream, IsAWindowOnItsSource) {
  auto source = NewSource(200);
  auto w = Hold(New<TPartialStream>(source.Get(), 100, 50, false));
  EXPECT_EQ(w->GetSize(), 50);
  // Creating the window already moves the source to the window's first byte.
  EXPECT_EQ(source->GetPosition(), 100);
  w->SetPosition(10);
  EXPECT_EQ(source->GetPosition(), 110);
  uint8_t buf[100];
  // The window covers source bytes 100 to 149. From position 10 there are 40 bytes left, with the
  // values 110 to 149.
  EXPECT_EQ(w->Read(buf, 0, 100), 40);
  EXPECT_EQ(buf[0], 110);
  EXPECT_EQ(buf[39], 149);
  w->SetPosition(50);
  EXPECT_EQ(w->Read(buf, 0, 1), 0);

  // Position 50, the end, is allowed, but 51 is not: the window raises where a memory stream would
  // clamp. Its range must fit at creation too, and 100 + 150 exceeds the source's 200 bytes.
  struct Case {
    std::function<void()> call;
    const char16_t* message;
  } cases[] = {
      {[&] { w->SetPosition(-1); }, u"Incorrect Position"},
      {[&] { w->SetPosition(51); }, u"Incorrect Position"},
      {[&] { w->SetSize(10); }, u"Stream Cannot be resized"},
      {[&] { Hold(New<TPartialStream>(source.Get(), 100, 150, false)); }, u"Insufficient Source Size"},
      {[&] { Hold(New<TPartialStream>(source.Get(), -1, 10, false)); }, u"Insufficient Source Size"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.call), c.message);
}

TEST(PartialStream, WritesAndCopiesStayInsideTheWindow) {
  auto source = NewSource(20);
  auto w = Hold(New<TPartialStream>(source.Get(), 5, 10, false));
  std::vector<uint8_t> ones(30, 0xEE);
  w->SetPosition(8);
  // The window is source bytes 5 to 14, so a write at position 8 has room for two bytes, at 13 and
  // 14.
  EXPECT_EQ(w->Write(ones, 0, 30), 2);
  auto other = Hold(New<TStringStream>(std::string(30, 'z')));
  w->SetPosition(6);
  EXPECT_EQ(w->CopyFrom(other.Get(), 30), 4);
  // The copy overwrote the write's bytes and stopped at the window's end.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(source->Memory()[i], i >= 11 && i < 15 ? 'z' : i) << i;
}

TEST(PartialStream, ANotificationComesAfterEveryChunk) {
  auto source = NewSource(2000);
  auto w = Hold(New<TPartialStream>(source.Get(), 0, 2000, true));
  // The window was created with true and now owns the source, so the test gives up its own
  // reference. Keeping both would release the source twice.
  source.Detach();
  int calls = 0;
  w->SetCopyCallback([&](TStream* s) {
    EXPECT_EQ(s, w.Get());
    ++calls;
  }, 4096);
  std::vector<uint8_t> buf(1000);
  EXPECT_EQ(w->Read(buf, 0, 1000), 1000);
  // The requested chunk of 4096 is cut down, since 1000 bytes would otherwise go through in a
  // single call.
  EXPECT_EQ(calls, 4);
  calls = 0;
  w->SetCopyCallback([&](TStream*) { ++calls; }, 0);
  EXPECT_EQ(w->Read(buf, 0, 3), 3);
  // A chunk size of 0 is raised to one byte, so three bytes bring three notifications.
  EXPECT_EQ(calls, 3);
  calls = 0;
  w->SetCopyCallback(nullptr, 0);
  EXPECT_EQ(w->Read(buf, 0, 900), 900);
  EXPECT_EQ(calls, 0);
}

TEST(CryptStream, KeysEachByteByItsPositionInTheSource) {
  auto source = Hold(New<TStringStream>(std::string(4, '\0')));
  const std::string key = "\x01\x02\x03";
  auto c = Hold(New<TCryptStream>(source.Get(), false, key));
  c->SetPosition(2);
  std::vector<uint8_t> buf(4);
  EXPECT_EQ(c->Read(buf, 0, 2), 2);
  // The source holds zeros, so XOR shows the key itself. Position 2 uses the third key byte, 3,
  // and position 3 wraps round to the first, 1.
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(buf[1], 1);
  // The reads moved the source itself to its end, so this appends two bytes and makes it six long.
  source->WriteAnsi(std::string(2, '\0'));
  c->SetPosition(2);
  EXPECT_EQ(c->Read(buf, 0, 4), 4);
  EXPECT_EQ(buf, (std::vector<uint8_t>{3, 1, 2, 3}));
  std::vector<uint8_t> copy = buf;
  c->SetPosition(2);
  // Writing the keyed bytes at the same position applies the same key bytes again, which restores
  // the zeros. The caller's buffer must come out unchanged, so the XOR cannot be done in place.
  EXPECT_EQ(c->Write(buf, 0, 4), 4);
  EXPECT_EQ(buf, copy);
  EXPECT_EQ(source->DataString(), std::string(6, '\0'));

  EXPECT_THROW(Hold(New<TCryptStream>(nullptr, false, key)), EAssertionFailed);
  EXPECT_THROW(Hold(New<TCryptStream>(source.Get(), false, "")), EAssertionFailed);
  // An offset outside the buffer raises here, unlike the plain memory stream, which reads nothing
  // or starts at 0.
  EXPECT_THROW(c->Read(buf, 5, 1), EAssertionFailed);
  EXPECT_THROW(c->Write(buf, -1, 1), EAssertionFailed);
}

TEST(CryptStream, OverAPartialWindowRoundTrips) {
  auto file = NewSource(300);
  const std::string key = "sh0w-k3y";
  std::string plain = "The slides of a packed show, scrambled in place.";
  auto window = Hold(New<TPartialStream>(file.Get(), 100, static_cast<int64_t>(plain.size()), false));
  auto crypt = Hold(New<TCryptStream>(window.Get(), false, key));
  crypt->WriteAnsi(plain);
  for (size_t k = 0; k < plain.size(); ++k)
    EXPECT_EQ(file->Memory()[100 + k], static_cast<uint8_t>(plain[k] ^ key[k % key.size()])) << k;
  // The neighbours on both sides of the window keep their old values, so nothing was written
  // outside it.
  EXPECT_EQ(file->Memory()[99], 99);
  EXPECT_EQ(file->Memory()[100 + plain.size()], static_cast<uint8_t>(100 + plain.size()));
  // Read back from the middle: keyed by the position within the window.
  crypt->SetPosition(10);
  std::string back(plain.size() - 10, ' ');
  // The string has room for 38 characters, which cuts the 1000 asked for. Decoding starts at key
  // index 10 % 8 = 2.
  EXPECT_EQ(crypt->ReadAnsi(back, 1, 1000), static_cast<int32_t>(plain.size() - 10));
  EXPECT_EQ(back, plain.substr(10));
}

}  // namespace
}  // namespace cv
