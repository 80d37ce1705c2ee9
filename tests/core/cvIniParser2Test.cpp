/*
 * Checks the way of ini text in both directions. Loading turns a stream into UTF-8 bytes according
 * to its byte order mark, the tokenizer splits these bytes into lines of a kind with a key and a
 * value, and decoding resolves the escapes inside a value. The text savers do the reverse, writing
 * to memory, as an escaped value or through a buffer to a stream.
 */
#include "core/cvIniParser2.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cvIniInterfaces.h"

namespace cv {
namespace {

// Copies the bytes so that they can be compared and printed as ordinary strings.
std::string Str(const TByteString& b) { return std::string(b.View()); }

TEST(IniTokenizer, LineKinds) {
  struct Case {
    std::string line;
    int32_t kind;
    std::string key;
    std::string value;
  } cases[] = {
      {"  key  =  value  ", kIniKeyLine, "key", "value"},
      {"\tkey\t=\t", kIniKeyLine, "key", ""},
      {"key=", kIniKeyLine, "key", ""},
      {"=value", kIniPlainLine, "", "=value"},
      {"x=y=z", kIniKeyLine, "x", "y=z"},
      {"; a comment = no key", kIniPlainLine, "", "; a comment = no key"},
      {"", kIniPlainLine, "", ""},
      {"   ", kIniPlainLine, "", ""},
      {"just text", kIniPlainLine, "", "just text"},
      {"[Main]   ; comment", kIniSectionLine, "Main", ""},
      {"[ Main Part ]", kIniSectionLine, "Main Part", ""},
      {"[]", kIniSectionLine, "", ""},
      {"  [  broken  ", kIniPlainLine, "", "[  broken"},
      {"[   ", kIniPlainLine, "", "["},
      {"object  Pic  :  Picture  ", kIniObjectLine, "Pic", "Picture"},
      {"object Pic:Picture", kIniObjectLine, "Pic", "Picture"},
      {"OBJECT Pic:Picture", kIniObjectLine, "Pic", "Picture"},
      {"object p:q:r", kIniObjectLine, "p:q", "r"},
      {"object name only", kIniObjectLine, "name only", ""},
      {"object :T", kIniObjectLine, "", "T"},
      {"object", kIniObjectLine, "", ""},
      {"objects=1", kIniKeyLine, "objects", "1"},
      {"object = 1", kIniKeyLine, "object", "1"},
      {"end", kIniEndLine, "", ""},
      {"    end", kIniEndLine, "", ""},
      {"End of block", kIniEndLine, "", ""},
      {"END", kIniEndLine, "", ""},
      {"end=1", kIniKeyLine, "end", "1"},
      {"end  = 1", kIniKeyLine, "end", "1"},
      {"endless", kIniPlainLine, "", "endless"},
      {"end_x=2", kIniKeyLine, "end_x", "2"},
      {"k\x01=\x02v\x7F", kIniKeyLine, "k", "v\x7F"},
  };
  // An equals sign with a key before it wins over the words "object" and "end", but not over a
  // leading semicolon. The words match in any letter case and only as whole words, so "endless"
  // stays plain. An object line is split at its last colon: "p:q:r" gives "p:q" and "r". Control
  // characters are trimmed like blanks, while 0x7F is kept.
  for (const auto& c : cases) {
    TIniParserParams p{TByteString(c.line)};
    EXPECT_EQ(p.NextLine(), c.kind) << c.line;
    EXPECT_EQ(Str(p.KeyBytes()), c.key) << c.line;
    EXPECT_EQ(Str(p.ValueBytes()), c.value) << c.line;
    // A line without a line end is still consumed completely by one call.
    EXPECT_TRUE(p.AtEnd()) << c.line;
  }
}

TEST(IniTokenizer, LineEnds) {
  struct Case {
    std::string text;
    int32_t lines;
  } cases[] = {
      {"a=1\r\n\r\n", 2}, {"a=1\n\rb=2", 2}, {"a=1\r\rb=2", 3}, {"a=1\n\nb=2\n", 3},
      {"a=1", 1},         {"\r\n", 1},       {"", 0},             {"a\n\r\n\r", 2},
  };
  for (const auto& c : cases) {
    TIniParserParams p{TByteString(c.text)};
    int32_t n = 0;
    while (!p.AtEnd()) {
      p.NextLine();
      ++n;
    }
    // CR LF and LF CR each count as one line end, while the same character twice counts as two. A
    // line end closing the text opens no further line, so "a\n\r\n\r" has 2 lines and not 3.
    EXPECT_EQ(n, c.lines) << c.text;
  }
  TIniParserParams p{TByteString("a=1\n\rb=2")};
  p.NextLine();
  EXPECT_EQ(p.NextLine(), kIniKeyLine);
  // "a=1" takes 3 bytes and its line end 2, so the second line starts at offset 5, counted from 0.
  EXPECT_EQ(p.lineStart, 5);
  EXPECT_EQ(p.KeyText(), u"b");
}

TEST(IniText, EncodingsAndBOMs) {
  struct Case {
    std::string bytes;
    int32_t encoding;
    std::string text;
  } cases[] = {
      {"\xEF\xBB\xBF" "a=\xC3\xA9", kIniTextUtf8, "a=\xC3\xA9"},
      {std::string("\xFF\xFE" "a\0=\0\xE9\0", 8), kIniTextUtf16LE, "a=\xC3\xA9"},
      {std::string("\xFF\xFE" "a\0=", 5), kIniTextUtf16LE, "a"},
      {"a=\xE9", kIniTextCodePage, "a=\xC3\xA9"},
      {"a=\xC3\xA9", kIniTextCodePage, "a=\xC3\x83\xC2\xA9"},
      {"", kIniTextCodePage, ""},
      {"\xEF\xBB", kIniTextCodePage, "\xC3\xAF\xC2\xBB"},
      {"\xEF\xBB\xBF", kIniTextUtf8, ""},
      // Every ill-formed sequence becomes U+FFFD (EF BF BD), one for each
      // longest start of a well-formed sequence, never the character an
      // overlong form would spell; well-formed text stays as it is.
      {"\xEF\xBB\xBF" "a=\x80x\xC3", kIniTextUtf8, "a=\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"\xEF\xBB\xBF" "\xF4\x90\x80\x80!", kIniTextUtf8, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
      {"\xEF\xBB\xBF" "\xF0\x9F\x98\x80\xFEz", kIniTextUtf8, "\xF0\x9F\x98\x80\xEF\xBF\xBDz"},
      {"\xEF\xBB\xBF" "File=\xC0\xAE\xC0\xAE\xC0\xAF" "etc\xE0\x80\xAFpasswd\xFF", kIniTextUtf8,
       "File=\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "etc\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDpasswd\xEF\xBF\xBD"},
      {"\xEF\xBB\xBF" "File=\xC0\xAE\xC0\xAE\xF0\x8F\xBF\xBF", kIniTextUtf8,
       "File=\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBB\xBF" "\xE2\x82\xAC\xF4\x8F\xBF\xBF\xE2\x82", kIniTextUtf8,
       "\xE2\x82\xAC\xF4\x8F\xBF\xBF\xEF\xBF\xBD"},
      // Surrogates in the system's own 3-byte form, a pair or alone, stay as
      // written; UTF-16 is encoded unit by unit, so a pair gives two 3-byte
      // sequences and a lone surrogate its own one.
      {"\xEF\xBB\xBF" "\xED\xA0\xBD\xED\xB8\x80-\xED\xB8\x80-\xED\xA0\xBD", kIniTextUtf8,
       "\xED\xA0\xBD\xED\xB8\x80-\xED\xB8\x80-\xED\xA0\xBD"},
      {std::string("\xFF\xFE" "\x3D\xD8\x00\xDE" "\x00\xDE" "\x3D\xD8" "a\0", 12), kIniTextUtf16LE,
       "\xED\xA0\xBD\xED\xB8\x80\xED\xB8\x80\xED\xA0\xBD" "a"},
  };
  for (const auto& c : cases) {
    TRef<TStringStream> s = TRef<TStringStream>::Adopt(New<TStringStream>(c.bytes));
    TByteString bytes;
    // Without a complete byte order mark the bytes are read in the given code page, here 1252, so
    // C3 A9 becomes two characters. An odd last byte of UTF-16 is dropped. In the ill-formed
    // cases, F4 90 80 80 gives four replacements, as 90 cannot follow F4, while E2 82 at the end
    // is one unfinished start and gives one.
    EXPECT_EQ(LoadTextBytes(bytes, s.Get(), 1252), c.encoding) << c.bytes;
    EXPECT_EQ(Str(bytes), c.text) << c.bytes;
    // Bytes kept as surrogates must also pass the conversion back to UTF-16.
    EXPECT_NO_THROW(bytes.ToUnicode());
  }
  TByteString none;
  // A null stream is reported as a failure and not followed.
  EXPECT_EQ(LoadTextBytes(none, nullptr, 0), kIniTextFailed);
  // What was kept reads back as the units that were written.
  TRef<TStringStream> pair = TRef<TStringStream>::Adopt(
      New<TStringStream>(std::string("\xEF\xBB\xBF" "\xED\xA0\xBD\xED\xB8\x80\xED\xB8\x80")));
  TByteString kept;
  ASSERT_EQ(LoadTextBytes(kept, pair.Get(), 1252), kIniTextUtf8);
  EXPECT_EQ(kept.ToUnicode(), std::u16string(u"\xD83D\xDE00\xDE00"));
}

// A stream that claims any size and reads nothing.
class TClaimingStream : public TStream {
 public:
  explicit TClaimingStream(int64_t size) : size_(size) {}
  int64_t GetPosition() override { return 0; }
  void SetPosition(int64_t) override {}
  int64_t GetSize() override { return size_; }
  void SetSize(int64_t) override {}
  // Reading nothing makes a claimed size above 0 end in a short read.
  int32_t Read(std::span<uint8_t>, int32_t, int32_t) override { return 0; }
  int32_t Write(std::span<const uint8_t>, int32_t, int32_t) override { return 0; }

 private:
  int64_t size_;
};

TEST(IniText, SizeLimitAndShortReads) {
  struct Case {
    int64_t size;
  } cases[] = {{kMaxIniTextSize + 1}, {-1}, {kMaxIniTextSize}, {10}};
  for (const auto& c : cases) {
    TRef<TClaimingStream> s = TRef<TClaimingStream>::Adopt(New<TClaimingStream>(c.size));
    TByteString bytes;
    // The limit itself and 10 are acceptable sizes, so these two can fail only because the read
    // delivers nothing. The result must stay empty rather than hold unread bytes.
    EXPECT_EQ(LoadTextBytes(bytes, s.Get(), 0), kIniTextFailed) << c.size;
    EXPECT_TRUE(bytes.IsEmpty());
  }
}

TEST(IniText, LargestTextIsAccepted) {
  std::string big(static_cast<size_t>(kMaxIniTextSize), 'a');
  // Overwrites three letters instead of adding to them, so the total stays exactly at the limit,
  // mark included.
  big.replace(0, 3, "\xEF\xBB\xBF");
  TRef<TStringStream> s = TRef<TStringStream>::Adopt(New<TStringStream>(big));
  big.clear();
  TByteString bytes;
  EXPECT_EQ(LoadTextBytes(bytes, s.Get(), 1252), kIniTextUtf8);
  // The mark counts towards the size limit but is not part of the result.
  EXPECT_EQ(bytes.Length(), kMaxIniTextSize - 3);
}

TEST(IniText, EscapedValues) {
  struct Case {
    std::string source;
    int32_t length;
    std::string decoded;
  } cases[] = {
      {"D:\\\\x\\nb=2", 9, "D:\\x\r\nb=2"}, {"plain", 5, "plain"}, {"", 0, ""},
      {"bad\\t", -1, ""},                   {"end\\", -1, ""},     {"\\\\\\\\", 2, "\\\\"},
  };
  for (const auto& c : cases) {
    std::string out;
    // A doubled backslash stands for one and \n for CR LF; other escapes, or a backslash at the
    // end, give -1. In the first case "D:\x" is 4 characters, the line break 2 and "b=2" 3, which
    // makes 9.
    EXPECT_EQ(IniDecodeBytes(TByteString(c.source), 0, kWholeString, out), c.length) << c.source;
    if (c.length >= 0) {
      EXPECT_EQ(out, c.decoded);
    }
    TByteString value;
    IniDecodeValueBytes(value, TByteString(c.source), 0, kWholeString);
    // A value that cannot be decoded becomes empty, not partly decoded.
    EXPECT_EQ(Str(value), c.decoded);
  }
  std::u16string text = u"old";
  IniDecodeValue(text, TByteString("caf\xC3\xA9\\n\\\\"));
  EXPECT_EQ(text, u"caf\u00E9\r\n\\");
  // A failed decode also clears the text from the call before, so no old value is left behind.
  IniDecodeValue(text, TByteString("x\\"));
  EXPECT_EQ(text, u"");
}

TEST(TextSavers, BytesGrowAndValueFormEscapes) {
  TRef<TBytesTextSaver> saver = TRef<TBytesTextSaver>::Adopt(New<TBytesTextSaver>());
  saver->Indent(200);
  // Each euro sign takes 3 bytes in UTF-8, which makes 9000 bytes and forces the saver's memory to
  // grow.
  std::u16string euros(3000, u'\u20AC');
  saver->WriteLine(euros);
  saver->Close();
  ASSERT_EQ(saver->Result().size(), 200u + 9000u + 2u);
  EXPECT_EQ(saver->Result()[199], ' ');
  // After the 200 spaces of indent, at indexes 0 to 199, comes the first byte of the first euro
  // sign; the LF of the line end is the last byte, 9201.
  EXPECT_EQ(saver->Result()[200], 0xE2);
  EXPECT_EQ(saver->Result()[9201], '\n');

  TRef<TValueTextSaver> value = TRef<TValueTextSaver>::Adopt(New<TValueTextSaver>());
  value->WriteText(u"a\\b", 1, kWholeString);
  value->NewLine();
  value->WriteByteString(TByteString("\\"));
  value->Close();
  // The line break is written as the two characters \n and backslashes are doubled, from wide text
  // and byte strings alike, so the result fits on one ini line.
  EXPECT_EQ(Str(value->ResultBytes()), "a\\\\b\\n\\\\");
}

TEST(TextSavers, StreamSaverFlushesWhenFullAndOnClose) {
  TRef<TMemoryStream> stream = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  {
    TRef<TStreamTextSaver> saver = TRef<TStreamTextSaver>::Adopt(New<TStreamTextSaver>(stream.Get(), false));
    saver->WriteBOM();
    // The mark has already taken 3 bytes of the buffer, so a text of the buffer's size overflows
    // it by 3. One full buffer is written and 3 bytes wait.
    saver->WriteText(std::u16string(TStreamTextSaver::kBufferSize, u'x'), 1, kWholeString);
    EXPECT_EQ(stream->GetSize(), TStreamTextSaver::kBufferSize);
  }
  // The waiting 3 bytes arrive when the saver is released at the end of the inner scope, with no
  // explicit Close. The stream must therefore outlive the saver.
  EXPECT_EQ(stream->GetSize(), TStreamTextSaver::kBufferSize + 3);
  EXPECT_EQ(stream->Memory()[0], 0xEF);
}

}  // namespace
}  // namespace cv
