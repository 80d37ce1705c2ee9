/*
 * Checks the pixel format names, the registry that keeps one object per name, and the converters
 * between formats. A name gives the parts of a pixel from the highest bits to the lowest;
 * FindPixelFormat turns it into a format, and FindPixelConverter picks or builds the converter for
 * a destination and a source, in that order. The conversion results are compared with a slow
 * reference written here: RefParts and GeneralReference work from the names alone, and
 * SpecialRules holds the pairs that follow rules of their own.
 */
#include "imaging/SysPixelFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "core/cxExceptions.h"

namespace cv {
namespace {

// The cast gives access to Parts and the flags. A bad name does not come back as null but fails an
// assertion inside FindPixelFormat.
TCommonPixelFormat* Format(const char16_t* name) { return static_cast<TCommonPixelFormat*>(FindPixelFormat(name)); }

TEST(PixelFormatNames, GrammarTable) {
  // The name runs from high bits to low and the parts from low to high, so R5G6B5 is listed as
  // B5G6R5. Lower-case colour or grey letters mean premultiplied. A G without a width adds no
  // part: GR8 has only R8. Bits are rounded up to whole bytes, so R3 takes one byte, and bitLevel
  // is set when a part does not fill whole bytes.
  struct Case {
    const char16_t* name;
    const char* parts;  // letters and widths, lowest bits first
    int32_t bits, bytes;
    bool color, grey, alpha, premul, bitLevel;
  } cases[] = {
      {u"A8R8G8B8", "B8G8R8A8", 32, 4, true, false, true, false, false},
      {u"R5G6B5", "B5G6R5", 16, 2, true, false, false, false, true},
      {u"A8r8g8b8", "b8g8r8A8", 32, 4, true, false, true, true, false},
      {u"X8", "X8", 8, 1, false, false, false, false, false},
      {u"GR8", "R8", 8, 1, true, false, false, false, false},
      {u"Y8", "Y8", 8, 1, false, true, false, false, false},
      {u"y8", "y8", 8, 1, false, true, false, true, false},
      {u"A16R16G16B16", "B16G16R16A16", 64, 8, true, false, true, false, false},
      {u"X1R5G5B5", "B5G5R5X1", 16, 2, true, false, false, false, true},
      {u"R3", "R3", 3, 1, true, false, false, false, true},
  };
  for (const auto& c : cases) {
    TCommonPixelFormat* f = Format(c.name);
    std::string parts;
    for (const auto& p : f->Parts.Items) parts += p.Letter + std::to_string(p.Bits);
    EXPECT_EQ(parts, c.parts) << f->Name;
    EXPECT_EQ(f->Parts.Count, static_cast<int32_t>(f->Parts.Items.size()));
    EXPECT_EQ(f->BitsPerPixel, c.bits) << f->Name;
    EXPECT_EQ(f->BytesPerPixel, c.bytes) << f->Name;
    EXPECT_EQ(f->HasColor, c.color) << f->Name;
    EXPECT_EQ(f->IsGrey, c.grey) << f->Name;
    EXPECT_EQ(f->HasAlpha, c.alpha) << f->Name;
    EXPECT_EQ(f->Premultiplied, c.premul) << f->Name;
    EXPECT_EQ(f->BitLevel, c.bitLevel) << f->Name;
  }
  // Objects belong to names, not to layouts: GR8 has the single part R8 and is still a format of
  // its own.
  EXPECT_NE(Format(u"GR8"), Format(u"R8"));
}

TEST(PixelFormatNames, InvalidNamesFailTheirAssertion) {
  // These break the grammar by a lower-case a or x, a missing letter, a missing or zero width, or
  // a foreign character. In the last one each width fits into 32 signed bits, but their sum of
  // 4000000000 does not.
  for (const char16_t* name : {u"a8R8G8B8", u"8R8", u"x8", u"R0", u"", u"R", u"R8-G8", u"A8 R8", u"R2000000000G2000000000"})
    EXPECT_THROW(FindPixelFormat(name), EAssertionFailed) << std::string(name, name + std::char_traits<char16_t>::length(name));
}

TEST(PixelFormatRegistry, OneObjectPerNameAcrossThreads) {
  EXPECT_EQ(FindPixelFormat(u"A8R8G8B8"), A8R8G8B8);
  // Names are case-sensitive, since the case of the colour letters carries the premultiplied flag.
  EXPECT_NE(FindPixelFormat(u"A8r8g8b8"), A8R8G8B8);
  EXPECT_EQ(PixelFormatByName(u"Y8"), Y8);
  EXPECT_EQ(PixelFormatOf(nullptr), nullptr);
  EXPECT_EQ(PixelFormatOf(R8G8B8), R8G8B8);
  // A thread writes only its own element and the arrays are read after the joins, so they need no
  // lock.
  TPixelFormat* seen[4] = {};
  TPixelConverter* converters[4] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // No other test here uses this name, so the threads compete to create the format and its
      // converter. They must still all end up with the same two objects.
      seen[t] = FindPixelFormat(u"A7R9G8B8");
      converters[t] = FindPixelConverter(A8R8G8B8, seen[t]);
    });
  for (auto& t : threads) t.join();
  for (int t = 1; t < 4; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(converters[t], converters[0]);
  }
  EXPECT_EQ(FindPixelConverter(nullptr, R8G8B8), nullptr);
  EXPECT_EQ(FindPixelConverter(R8G8B8, nullptr), nullptr);
}

// The globals are named from the lowest bits up, the opposite of registry names. The global B5G6R5
// is the registry's "R5G6B5", while the registry's "B5G6R5" is another format with red in the low
// bits.
TEST(PixelFormatRegistry, SixteenBitGlobalsHoldRedInTheHighBits) {
  EXPECT_EQ(B5G6R5, FindPixelFormat(u"R5G6B5"));
  EXPECT_EQ(B5G5R5X1, FindPixelFormat(u"X1R5G5B5"));
  EXPECT_NE(B5G6R5, FindPixelFormat(u"B5G6R5"));
}

// Which converter class serves which pair.
TEST(PixelConverterGraph, ClassTable) {
  // Pairs without a class of their own fall to TByteConvertor when both formats consist of 8-bit
  // parts, as with Y8 to A8R8G8B8, and to TBitConvertor when one has other widths. The typeid
  // comparison needs the exact class; a subclass would fail.
  struct Case {
    TPixelFormat* dest;
    TPixelFormat* source;
    const std::type_info& type;
  } cases[] = {
      {R8G8B8, R8G8B8, typeid(TDirectConvertor)},
      {B8G8R8, A8, typeid(TAYtoRGBConvertor)},
      {R8G8B8, Y8, typeid(TAYtoRGBConvertor)},
      {A8R8G8B8, R8G8B8, typeid(TRGBToRGBA)},
      {A8B8G8R8, B8G8R8, typeid(TRGBToRGBA)},
      {A8r8g8b8, R8G8B8, typeid(TRGBToRGBA)},
      {R8G8B8, A8R8G8B8, typeid(TRGBAToRGB)},
      {R8G8B8, B5G6R5, typeid(TR5G6B5ToBGR8)},
      {R8G8B8, B5G5R5X1, typeid(TX1R5G5B5ToBGR8)},
      {A8r8g8b8, A8R8G8B8, typeid(TBGRAToPremulBGRA)},
      {A8R8G8B8, A8r8g8b8, typeid(TPremulBGRAToBGRA)},
      {B5G6R5, Y8, typeid(TAYto16Convertor)},
      {B5G5R5X1, A8, typeid(TAYto16Convertor)},
      {A8R8G8B8, Y8, typeid(TByteConvertor)},
      {X8B8G8R8, A8R8G8B8, typeid(TByteConvertor)},
      {X8B8G8R8, B5G6R5, typeid(TBitConvertor)},
      {A8R8G8B8, A16R16G16B16, typeid(TBitConvertor)},
  };
  for (const auto& c : cases) {
    TPixelConverter* converter = FindPixelConverter(c.dest, c.source);
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(typeid(*converter), c.type) << c.source->Name << " to " << c.dest->Name;
    // A converter carries its destination, so it serves a single one. The second lookup must
    // return the same object and not build another.
    EXPECT_EQ(static_cast<TConvertOperator*>(converter)->Dest, c.dest);
    EXPECT_EQ(FindPixelConverter(c.dest, c.source), converter);
  }
}

// The byte converter takes one byte per part, so it serves only formats of
// 8-bit parts; a part wider than the bit converter's tables has no
// converter at all, and a copy that needs one fails its assertion.
TEST(PixelConverterGraph, PartsOfOtherWidthsNeverReachTheByteConverter) {
  std::u16string wide = u"A17";
  // The name adds up to 17 + 20 = 37 bits. The 17-bit part is the one that is too wide; the X1
  // parts only pad the pixel.
  for (int i = 0; i < 20; ++i) wide += u"X1";
  for (auto [dest, source] : {std::pair{A8R8G8B8, FindPixelFormat(wide)}, std::pair{FindPixelFormat(wide), A8R8G8B8}})
    EXPECT_EQ(FindPixelConverter(dest, source), nullptr) << source->Name << " to " << dest->Name;
  try {
    RequirePixelConverter(A8R8G8B8, FindPixelFormat(wide));
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"No pixel converter from A17X1"), std::u16string::npos);
  }

  // A two-byte filler: five bytes a pixel, which the byte converter would
  // step through four at a time.
  TPixelConverter* converter = FindPixelConverter(A8R8G8B8, FindPixelFormat(u"X16R8G8B8"));
  ASSERT_NE(converter, nullptr);
  EXPECT_EQ(typeid(*converter), typeid(TBitConvertor));
  // The parts from the low end are B8, G8, R8 and X16, so the second pixel starts at byte 5. The
  // first becomes 0xFF030201: the filler is dropped and the missing alpha is filled with ones.
  // Steps of four bytes would start the second pixel at a filler byte.
  const uint8_t source[10] = {1, 2, 3, 0, 0, 4, 5, 6, 0, 0};
  uint32_t out[2] = {};
  converter->Convert32(reinterpret_cast<TFColorA*>(out), source, 0, 0, 2);
  EXPECT_EQ(out[0], 0xFF030201u);
  EXPECT_EQ(out[1], 0xFF060504u);
}

TEST(PixelConverterGraph, RegistrationRules) {
  TPixelFormat* dest = FindPixelFormat(u"X8R8G8B8");
  TPixelFormat* source = FindPixelFormat(u"R8G8B8X8");
  // A successful registration keeps the converter, so mine is not freed here. The two refused ones
  // below stay with the test, which frees them.
  auto* mine = New<TRGBAToRGB>();
  RegisterPixelConverter(dest, source, mine);
  EXPECT_EQ(FindPixelConverter(dest, source), mine);
  auto* again = New<TRGBAToRGB>();
  // The pair is already served by mine, and this converter also has a destination before it is
  // registered.
  again->Dest = dest;
  EXPECT_THROW(RegisterPixelConverter(dest, source, again), EAssertionFailed);
  again->Free();
  auto* orphan = New<TRGBAToRGB>();
  EXPECT_THROW(RegisterPixelConverter(nullptr, source, orphan), EAssertionFailed);
  orphan->Free();
}

// The plain reference of every conversion: each channel decoded by its bit
// position, rescaled, and packed again; the specialised pairs by their rules.
struct RefPart {
  char letter;
  int bits;
};

// Reads a name without using the code under test. Inserting at the front turns the order round, so
// "R5G6B5" yields B5, G6, R5, lowest bits first.
std::vector<RefPart> RefParts(const std::string& name) {
  std::vector<RefPart> parts;
  for (size_t i = 0; i < name.size();) {
    char letter = name[i++];
    int bits = 0;
    while (i < name.size() && isdigit(static_cast<unsigned char>(name[i]))) bits = bits * 10 + (name[i++] - '0');
    parts.insert(parts.begin(), {letter, bits});
  }
  return parts;
}

// Groups the letters that may feed each other. Alpha and grey share the kind '4', so Y8 can fill
// A8, and a lower-case colour matches its upper-case one: the general path neither multiplies nor
// divides by alpha.
char KindOf(char letter) {
  switch (letter) {
    case 'r': return 'R';
    case 'g': return 'G';
    case 'b': return 'B';
    case 'A': case 'Y': case 'y': return '4';
    default: return letter;
  }
}
bool IsGreyLetter(char letter) { return letter == 'Y' || letter == 'y'; }

// Narrowing drops the low bits. Widening shifts up and fills the new bits with ones, except that 0
// stays 0: from 5 to 8 bits, 1 becomes (1 << 3) | 7 = 15 and 31 becomes 255.
uint64_t Rescale(uint64_t v, int s, int d) {
  if (v == 0 || s == d) return v;
  if (d < s) return v >> (s - d);
  return (v << (d - s)) | ((uint64_t(1) << (d - s)) - 1);
}

// Puts the bytes together with the lowest first, whatever the machine's byte order; Store is its
// inverse. At most 8 bytes fit.
uint64_t Load(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
void Store(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Splits the source pixel into its parts, finds a source part for each destination part, rescales
// it and packs the result. Filler parts are written as 0.
void GeneralReference(TPixelFormat* dest, TPixelFormat* source, const uint8_t* in, uint8_t* out) {
  auto sp = RefParts(source->Name), dp = RefParts(dest->Name);
  uint64_t v = Load(in, source->BytesPerPixel);
  std::map<int, std::pair<uint64_t, int>> values;  // part index -> value, bits
  int shift = 0;
  for (size_t i = 0; i < sp.size(); ++i) {
    // A shift by 64 is undefined in C++, so a part of full width gets its mask separately.
    values[static_cast<int>(i)] = {(v >> shift) & ((sp[i].bits >= 64) ? ~0ull : ((1ull << sp[i].bits) - 1)), sp[i].bits};
    shift += sp[i].bits;
  }
  bool sourceColor = false, sourceGrey = false, destColor = false;
  for (auto& p : sp) sourceColor |= p.letter != 'X' && KindOf(p.letter) != '4', sourceGrey |= IsGreyLetter(p.letter);
  for (auto& p : dp) destColor |= p.letter != 'X' && KindOf(p.letter) != '4';
  uint64_t result = 0;
  shift = 0;
  for (auto& p : dp) {
    uint64_t value = 0;
    if (p.letter != 'X') {
      int from = -1;
      // There is no break, so with two parts of one kind the higher one wins.
      for (size_t i = 0; i < sp.size(); ++i)
        if (sp[i].letter != 'X' && KindOf(sp[i].letter) == KindOf(p.letter)) from = static_cast<int>(i);
      // A source with grey and no colour feeds its grey to red, green and blue alike.
      if (KindOf(p.letter) != '4' && from < 0 && sourceGrey && !sourceColor)
        for (size_t i = 0; i < sp.size(); ++i)
          if (IsGreyLetter(sp[i].letter)) from = static_cast<int>(i);
      // Grey must not become the alpha of a coloured pixel: Y8 to A8R8G8B8 gives alpha 255. From
      // Y8 to A8 there is no colour to carry the grey, so the value is kept.
      if (KindOf(p.letter) == '4' && from >= 0 && destColor && p.letter == 'A' && IsGreyLetter(sp[from].letter))
        from = -1;
      // With no source part, alpha or grey is filled with ones, meaning opaque, and a missing
      // colour stays 0.
      if (from >= 0)
        value = Rescale(values[from].first, values[from].second, p.bits);
      else if (KindOf(p.letter) == '4')
        value = (1ull << p.bits) - 1;
    }
    result |= value << shift;
    shift += p.bits;
  }
  Store(out, result, dest->BytesPerPixel);
}

using Rule = std::function<void(const uint8_t*, uint8_t*)>;

// Byte rules for the pairs with converter classes of their own, keyed by destination and then
// source. The test looks here before it turns to GeneralReference.
std::map<std::pair<TPixelFormat*, TPixelFormat*>, Rule> SpecialRules() {
  std::map<std::pair<TPixelFormat*, TPixelFormat*>, Rule> rules;
  // Needed for A8 above all: by the general rules alpha feeds no colour and the result would be
  // black, but these pairs treat it like grey.
  Rule replicate = [](const uint8_t* s, uint8_t* d) { d[0] = d[1] = d[2] = s[0]; };
  Rule addAlpha = [](const uint8_t* s, uint8_t* d) { d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255; };
  Rule dropAlpha = [](const uint8_t* s, uint8_t* d) { d[0] = s[0], d[1] = s[1], d[2] = s[2]; };
  Rule premul = [](const uint8_t* s, uint8_t* d) {
    unsigned a = s[3];
    // Adding 127 before the division rounds to the nearest value: a = 128 and 200 give (25600 +
    // 127) / 255 = 100.
    for (int c = 0; c < 3; ++c) d[c] = a == 255 ? s[c] : a == 0 ? 0 : static_cast<uint8_t>((a * s[c] + 127) / 255);
    d[3] = static_cast<uint8_t>(a);
  };
  // Divides by alpha, rounded by adding half of it: 100 at a = 128 gives (25500 + 64) / 128 = 199.
  // A colour above its alpha would pass 255, as 200 at a = 100 gives 510, hence the min. With
  // alpha 0 the bytes are copied, which also avoids a division by zero.
  Rule unpremul = [](const uint8_t* s, uint8_t* d) {
    unsigned a = s[3];
    for (int c = 0; c < 3; ++c)
      d[c] = a == 0 || a == 255 ? s[c] : static_cast<uint8_t>(std::min(255u, (s[c] * 255u + a / 2) / a));
    d[3] = static_cast<uint8_t>(a);
  };
  for (auto* dest : {B8G8R8, R8G8B8})
    for (auto* source : {A8, Y8}) rules[{dest, source}] = replicate;
  rules[{A8B8G8R8, B8G8R8}] = rules[{A8R8G8B8, R8G8B8}] = rules[{A8r8g8b8, R8G8B8}] = rules[{A8b8g8r8, B8G8R8}] =
      addAlpha;
  rules[{B8G8R8, A8B8G8R8}] = rules[{R8G8B8, A8R8G8B8}] = dropAlpha;
  // These readers fill the low bits with zeros, not ones: 31 becomes 248 and 63 becomes 252, where
  // Rescale would give 255.
  rules[{R8G8B8, B5G6R5}] = [](const uint8_t* s, uint8_t* d) {
    unsigned v = s[0] | (s[1] << 8);
    d[0] = static_cast<uint8_t>((v & 31) << 3), d[1] = static_cast<uint8_t>(((v >> 5) & 63) << 2),
    d[2] = static_cast<uint8_t>((v >> 11) << 3);
  };
  rules[{R8G8B8, B5G5R5X1}] = [](const uint8_t* s, uint8_t* d) {
    unsigned v = s[0] | (s[1] << 8);
    d[0] = static_cast<uint8_t>((v & 31) << 3), d[1] = static_cast<uint8_t>(((v >> 5) & 31) << 3),
    d[2] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
  };
  rules[{A8r8g8b8, A8R8G8B8}] = rules[{A8b8g8r8, A8B8G8R8}] = premul;
  rules[{A8R8G8B8, A8r8g8b8}] = rules[{A8B8G8R8, A8b8g8r8}] = unpremul;
  // The grey byte goes into all three parts, cut to 5, 6 and 5 bits, so 255 gives 31, 63 and 31
  // and the word 0xFFFF.
  Rule to565 = [](const uint8_t* s, uint8_t* d) { Store(d, (s[0] >> 3) | ((s[0] >> 2) << 5) | ((s[0] >> 3) << 11), 2); };
  Rule to555 = [](const uint8_t* s, uint8_t* d) { Store(d, (s[0] >> 3) | ((s[0] >> 3) << 5) | ((s[0] >> 3) << 10), 2); };
  rules[{B5G6R5, A8}] = rules[{B5G6R5, Y8}] = to565;
  rules[{B5G5R5X1, A8}] = rules[{B5G5R5X1, Y8}] = to555;
  return rules;
}

TEST(PixelConverters, EveryPairMatchesThePlainReference) {
  std::vector<TPixelFormat*> formats = {Y8,       A8,       R8G8B8,   A8R8G8B8, A16R16G16B16,
                                        B8G8R8,   A8B8G8R8, B5G6R5,   B5G5R5X1, X8B8G8R8,
                                        A8r8g8b8, A8b8g8r8, FindPixelFormat(u"B5G6R5"), FindPixelFormat(u"A4R4G4B4"),
                                        FindPixelFormat(u"A1R5G5B5")};
  constexpr int kPixels = 9;
  // The fixed seed makes the pixels the same in every run, so a failure can be repeated.
  std::mt19937 random(8);
  // Eight bytes are room for the widest format in the list, A16R16G16B16. Narrower sources take
  // the first bytes of each group of eight.
  std::vector<uint8_t> pixels(kPixels * 8);
  for (auto& b : pixels) b = static_cast<uint8_t>(random());
  // Edge values: black, white, opaque and transparent.
  std::memset(pixels.data(), 0, 8);
  std::memset(pixels.data() + 8, 0xFF, 8);
  auto rules = SpecialRules();
  for (auto* dest : formats)
    for (auto* source : formats) {
      std::vector<uint8_t> in(static_cast<size_t>(kPixels * source->BytesPerPixel));
      for (int i = 0; i < kPixels; ++i)
        std::memcpy(&in[static_cast<size_t>(i * source->BytesPerPixel)], &pixels[static_cast<size_t>(i * 8)],
                    static_cast<size_t>(source->BytesPerPixel));
      size_t outBytes = static_cast<size_t>(kPixels * dest->BytesPerPixel);
      // Eight extra bytes of 0xA5 follow the output. They must survive, which catches a converter
      // that writes past its last pixel.
      std::vector<uint8_t> out(outBytes + 8, 0xA5), expected(outBytes);
      FindPixelConverter(dest, source)->Convert8(out.data(), in.data(), 0, 0, kPixels);
      for (int i = 0; i < kPixels; ++i) {
        const uint8_t* s = &in[static_cast<size_t>(i * source->BytesPerPixel)];
        uint8_t* d = &expected[static_cast<size_t>(i * dest->BytesPerPixel)];
        auto rule = rules.find({dest, source});
        // Equal formats are copied byte for byte, filler included; the general path would set the
        // filler to 0.
        if (dest == source)
          std::memcpy(d, s, static_cast<size_t>(source->BytesPerPixel));
        else if (rule != rules.end())
          rule->second(s, d);
        else
          GeneralReference(dest, source, s, d);
      }
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << source->Name << " to " << dest->Name;
      for (size_t k = outBytes; k < out.size(); ++k) ASSERT_EQ(out[k], 0xA5) << source->Name << " to " << dest->Name;
    }
}

// A converter must test the count before it handles the first pixel; one that works first and
// tests later would change out.
TEST(PixelConverters, ZeroPixelsTouchNothing) {
  uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8] = {};
  for (auto* dest : {R8G8B8, A8R8G8B8, B5G6R5, A16R16G16B16})
    for (auto* source : {Y8, R8G8B8, A8R8G8B8, B5G6R5}) FindPixelConverter(dest, source)->Convert8(out, in, 0, 0, 0);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
}

TEST(PixelConverters, RgbToRgbaAndBackIsTheIdentity) {
  std::vector<uint8_t> rgb(256 * 3), rgba(256 * 4), back(256 * 3);
  // A pattern with differing neighbours, so swapped channels or a shift by one byte would show.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 3);
  for (auto [wide, narrow] : {std::pair{A8R8G8B8, R8G8B8}, std::pair{A8B8G8R8, B8G8R8}}) {
    FindPixelConverter(wide, narrow)->Convert8(rgba.data(), rgb.data(), 0, 0, 256);
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(rgba[4 * i + 3], 255);
    FindPixelConverter(narrow, wide)->Convert8(back.data(), rgba.data(), 0, 0, 256);
    EXPECT_EQ(back, rgb);
  }
}

TEST(PixelConverters, PremultiplyThenUnpremultiplyStaysWithinOneLevel) {
  TPixelConverter* premul = FindPixelConverter(A8r8g8b8, A8R8G8B8);
  TPixelConverter* unpremul = FindPixelConverter(A8R8G8B8, A8r8g8b8);
  for (int a = 0; a < 256; ++a)
    for (int v = 0; v < 256; ++v) {
      // The three channels hold v, its complement and its half, so each pass tests different
      // values under the same alpha.
      uint8_t straight[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2),
                             static_cast<uint8_t>(a)};
      uint8_t p[4], u[4], again[4];
      premul->Convert8(p, straight, 0, 0, 1);
      unpremul->Convert8(u, p, 0, 0, 1);
      premul->Convert8(again, u, 0, 0, 1);
      for (int c = 0; c < 3; ++c) {
        ASSERT_LE(std::abs(again[c] - p[c]), 1) << a << " " << v;
        // Straight values come back within the step of one premultiplied level.
        if (a > 0) {
          // Rounding while premultiplying loses up to half a level, which is 255 / (2 * a) in
          // straight values, and the way back rounds by another half. At a = 255 the bound is 1,
          // at a = 1 it is 128. Alpha 0 is left out, since the colour is lost there.
          ASSERT_LE(std::abs(u[c] - straight[c]), 255.0 / (2 * a) + 0.5) << a << " " << v;
        }
      }
      ASSERT_EQ(u[3], a);
    }
  // Under alpha 0 the colour is dropped, so the pixel becomes 0 in all four bytes.
  uint8_t transparent[4] = {9, 9, 9, 0}, out[4];
  premul->Convert8(out, transparent, 0, 0, 1);
  EXPECT_EQ(Load(out, 4), 0u);
}

TEST(PixelConverters, GreyStaysGreyAndOpaque) {
  uint8_t grey[3] = {0, 77, 255};
  uint8_t out[12];
  FindPixelConverter(A8R8G8B8, Y8)->Convert8(out, grey, 0, 0, 3);
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(out[4 * i + c], c == 3 ? 255 : grey[i]);
  uint16_t word;
  // White has to set all 16 bits: 31, 63 and 31 leave no gap.
  FindPixelConverter(B5G6R5, Y8)->Convert16(&word, &grey[2], 0, 0, 1);
  EXPECT_EQ(word, 0xFFFF);
  uint8_t alpha = 0;
  FindPixelConverter(A8, Y8)->Convert8(&alpha, &grey[1], 0, 0, 1);
  // One byte goes over unchanged here, although the same grey gives alpha 255 when the destination
  // has colour.
  EXPECT_EQ(alpha, 77);
}

// Pure red, green and blue through every writer and reader of 16-bit data.
TEST(PixelConverters, SixteenBitPrimaries) {
  // The registry name puts red in the low five bits, so red is 0x001F here and 0xF800 in the
  // global B5G6R5.
  TPixelFormat* redLow = FindPixelFormat(u"B5G6R5");
  struct Case {
    TPixelFormat* format;
    uint16_t words[3];  // red, green, blue
  } cases[] = {
      {B5G6R5, {0xF800, 0x07E0, 0x001F}},
      {B5G5R5X1, {0x7C00, 0x03E0, 0x001F}},
      {redLow, {0x001F, 0x07E0, 0xF800}},
  };
  const uint32_t colors[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (const auto& c : cases)
    for (int k = 0; k < 3; ++k) {
      uint16_t word = 0;
      FindPixelConverter(c.format, A8R8G8B8)->Convert16(&word, reinterpret_cast<const uint8_t*>(&colors[k]), 0, 0, 1);
      EXPECT_EQ(word, c.words[k]) << c.format->Name << " " << k;
    }
  // The way back depends on the pair. R8G8B8 from the two globals uses the classes that fill with
  // zeros, hence F8 and FC; the other pairs widen with ones and reach FF. For X8B8G8R8 and B8G8R8
  // red is the lowest byte, so red reads as 0x0000FF.
  struct Back {
    TPixelFormat* source;
    TPixelFormat* dest;
    uint32_t expected[3];  // the destination pixel's value without its top byte
  } backs[] = {
      {B5G6R5, R8G8B8, {0xF80000, 0x00FC00, 0x0000F8}},
      {B5G5R5X1, R8G8B8, {0xF80000, 0x00F800, 0x0000F8}},
      {redLow, R8G8B8, {0xFF0000, 0x00FF00, 0x0000FF}},
      {B5G6R5, A8R8G8B8, {0xFF0000, 0x00FF00, 0x0000FF}},
      {B5G5R5X1, A8R8G8B8, {0xFF0000, 0x00FF00, 0x0000FF}},
      {redLow, A8R8G8B8, {0xFF0000, 0x00FF00, 0x0000FF}},
      {B5G6R5, X8B8G8R8, {0x0000FF, 0x00FF00, 0xFF0000}},
      {B5G5R5X1, B8G8R8, {0x0000FF, 0x00FF00, 0xFF0000}},
  };
  for (const auto& b : backs) {
    // Takes the input words from the case with the same source format, so both tables must cover
    // the same three formats.
    const Case* c = b.source == B5G6R5 ? &cases[0] : b.source == B5G5R5X1 ? &cases[1] : &cases[2];
    for (int k = 0; k < 3; ++k) {
      uint8_t out[4] = {};
      FindPixelConverter(b.dest, b.source)->Convert8(out, reinterpret_cast<const uint8_t*>(&c->words[k]), 0, 0, 1);
      // Only three bytes are compared: the fourth is alpha or filler, or lies outside a 24-bit
      // pixel.
      EXPECT_EQ(Load(out, 3), b.expected[k]) << b.source->Name << " to " << b.dest->Name << " " << k;
    }
  }
}

TEST(PixelConverters, BitConvertorWidensWithOnes) {
  uint16_t red31 = 31 << 11, red1 = 1 << 11;
  uint8_t out[4];
  TPixelConverter* c = FindPixelConverter(X8B8G8R8, B5G6R5);
  c->Convert8(out, reinterpret_cast<uint8_t*>(&red31), 0, 0, 1);
  EXPECT_EQ(out[0], 255);
  c->Convert8(out, reinterpret_cast<uint8_t*>(&red1), 0, 0, 1);
  // Red 1 widens to (1 << 3) | 7 = 15, not 8, and it stands in byte 0 because red is the lowest
  // part of X8B8G8R8.
  EXPECT_EQ(out[0], 15);
}

}  // namespace
}  // namespace cv
