/*
 * Tests how a run of text is divided among fonts when the requested one lacks some characters. The
 * plain tests check the order of the fallback names and the length of a cluster and need no
 * installed fonts. The fixture tests run the replacer itself: SplitRun reports pieces to a sink,
 * and the Split helper records them so that they can be compared with the expected list. Most of
 * them use the replacer from GetFontReplacer, so a callback set on it has to be removed again.
 */
#include "text/winFontSubstitute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/winSysLocale.h"
#include "platform/win/winVersion.h"
#include "text/cvTextServices.h"
#include "text/winFontUtils.h"
#include "tests/winport/FontTestUtils.h"
#include "winport/gdi32/gdi32_fonts.h"
#include "winport/user32/user32_dc.h"

namespace {

using winport::testing::InstalledFace;

using namespace cv;

TFontParams Font(const std::u16string& name, float size, TFontStyles style = 0) {
  TFontParams params;
  InitFontParams(params, name, size, style, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
  return params;
}

// One call of the sink. start counts from 1 and count is in UTF-16 units; face is the font offered
// for the piece, and supported is false when no font was found for it.
struct Piece {
  int32_t start;
  int32_t count;
  std::u16string face;
  bool supported;
};

// The font size is left out on purpose of comparison here; tests that care about it collect the
// sizes separately through Split.
bool operator==(const Piece& a, const Piece& b) {
  return a.start == b.start && a.count == b.count && a.face == b.face && a.supported == b.supported;
}

// Lets a failed comparison print the pieces. The face is narrowed unit by unit, which keeps ASCII
// names readable.
std::ostream& operator<<(std::ostream& out, const Piece& piece) {
  return out << "(" << piece.start << ", " << piece.count << ", "
             << std::string(piece.face.begin(), piece.face.end()) << (piece.supported ? "" : ", unsupported") << ")";
}

// The pieces the replacer reports, and the sizes of their fonts; refuse
// tells which supported pieces the sink sends on.
std::vector<Piece> Split(const std::u16string& text, int32_t start, int32_t count, const TFontParams& font,
                         const std::function<bool(const TFontParams&)>& refuse = nullptr,
                         std::vector<float>* sizes = nullptr) {
  std::vector<Piece> pieces;
  GetFontReplacer()->SplitRun(text, start, count, font,
                              [&](const std::u16string& seen, int32_t at, int32_t length, const TFontParams& used,
                                  bool supported, bool& accepted) {
                                // The sink has to be handed the caller's own string object, not a
                                // copy, since the positions refer to it.
                                EXPECT_EQ(&seen, &text);
                                // Recorded before the refusal below, so a refused piece stays in
                                // the list and the result shows the whole search, not just the
                                // final choice.
                                pieces.push_back({at, length, used.Name, supported});
                                if (sizes) sizes->push_back(used.Size);
                                // accepted is touched only to refuse; an unsupported piece is the
                                // end of the search and is never sent on.
                                if (supported && refuse && refuse(used)) accepted = false;
                              });
  return pieces;
}

std::vector<Piece> Split(const std::u16string& text, const TFontParams& font, std::vector<float>* sizes = nullptr) {
  return Split(text, 1, static_cast<int32_t>(text.size()), font, nullptr, sizes);
}

// Selects the font into a screen DC and reads back the ascent GDI really gives it. A height other
// than 0 replaces the one computed from the size, which lets a caller try heights one by one.
LONG AscentOf(const std::u16string& face, int32_t dpi, float size, TFontStyles style, LONG height = 0) {
  LOGFONTW logFont;
  EXPECT_TRUE(FontParamsToLogFont(logFont, dpi, face, size, style));
  if (height) logFont.lfHeight = height;
  HDC dc = GetDC(nullptr);
  HFONT font = CreateFontIndirectW(&logFont);
  HGDIOBJ previous = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  EXPECT_TRUE(GetTextMetricsW(dc, &metrics));
  // The old font goes back first, because GDI does not delete a font that is still selected into a
  // DC.
  SelectObject(dc, previous);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return metrics.tmAscent;
}

// The expected pieces depend on which characters the installed faces cover, so a machine without
// these four skips the tests instead of failing them.
class FontSubstitution : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<const char*, const char*> faces[] = {
        {"Liberation Sans", "Regular"}, {"Liberation Mono", "Regular"}, {"DejaVu Sans", "Book"}, {"DejaVu Serif", "Book"}};
    for (const auto& [family, style] : faces)
      if (!InstalledFace(family, style)) GTEST_SKIP() << family << " is not installed";
    ASSERT_NE(GetFontReplacer(), nullptr);
  }
};

// Later and version 8 share one base list followed by the East-Asian group; the older versions
// start from another list, to which 7 and Vista add their own faces and XP and older add nothing.
// The language matters only in the first two: 9 and 4 give the same chain on version 7.
TEST(FontSubstitutionNames, TheChainDependsOnTheVersionClassAndTheLanguage) {
  const std::vector<std::u16string> later = {u"Arial", u"Segoe UI", u"Verdana", u"Georgia", u"Ebrima", u"Gadugi"};
  const std::vector<std::u16string> eastAsian = {
      u"EmojiOne Color",     u"Leelawadee UI",   u"Malgun Gothic",     u"Microsoft JhengHei UI", u"Microsoft YaHei UI",
      u"Mongolian Baiti",    u"Microsoft PhagsPa", u"Nirmala UI",      u"Yu Gothic UI"};
  const std::vector<std::u16string> earlier = {u"Kartika", u"Vrinda", u"Mv Boli", u"Gautami", u"Tunga",
                                               u"Shruti",  u"Raavi",  u"Sylfaen", u"Estrangelo Edessa",
                                               u"Arial",   u"Latha",  u"Mangal",  u"Microsoft Sans Serif",
                                               u"Ms Gothic"};
  const std::vector<std::u16string> windows7 = {u"Aparajita",         u"Kokila",         u"Khmer UI",
                                                u"Lao UI",            u"Meiryo UI",      u"Microsoft PhagsPa",
                                                u"Microsoft Tai Le", u"Sakkal Majalla", u"Malgun Gothic"};
  const std::vector<std::u16string> vista = {u"Batang", u"\tDFKai-SB",     u"FangSong", u"Gulim",     u"Malgun Gothic",
                                             u"Meiryo", u"Browallia New", u"Andalus",  u"Cordia New"};
  auto join = [](std::vector<std::u16string> a, const std::vector<std::u16string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The preferred faces of the language move to the front of the East-Asian
  // group; the rest keep their order.
  auto preferring = [&](const std::vector<std::u16string>& first) {
    // For language 4 the group becomes Malgun Gothic, Microsoft JhengHei UI, EmojiOne Color,
    // Leelawadee UI and so on. Skipping the faces already in front keeps each name in the group
    // once.
    std::vector<std::u16string> group = first;
    for (const std::u16string& face : eastAsian)
      if (std::find(first.begin(), first.end(), face) == first.end()) group.push_back(face);
    return join(later, group);
  };
  struct Case {
    int32_t versionKind;
    uint32_t language;
    std::vector<std::u16string> names;
  } cases[] = {
      {kVersionLater, 9, join(later, eastAsian)},
      {kVersion8, 9, join(later, eastAsian)},
      {kVersionLater, 4, preferring({u"Malgun Gothic", u"Microsoft JhengHei UI"})},
      {kVersion8, 17, preferring({u"Nirmala UI"})},
      {kVersionLater, 18, preferring({u"Leelawadee UI"})},
      {kVersion7, 9, join(earlier, windows7)},
      {kVersion7, 4, join(earlier, windows7)},
      {kVersionVista, 17, join(earlier, vista)},
      {kVersionXP, 9, earlier},
      {kVersionOlder, 18, earlier},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FallbackFontNames(c.versionKind, c.language), c.names) << c.versionKind << " " << c.language;
}

TEST(FontSubstitutionClusters, MarksAndSurrogatePairsStayWithTheirCharacter) {
  // pos counts from 1, end is the last position that may be read, and length is in UTF-16 units.
  // For a surrogate pair, a mark and an x, the cluster is 2 + 1 = 3 units. An end inside the
  // cluster cuts it, even between the halves of a pair, and an end before pos gives 0. A pos past
  // the text still gives 1.
  struct Case {
    std::u16string text;
    int32_t pos;
    int32_t end;
    int32_t length;
  } cases[] = {
      {u"ab", 1, 2, 1},
      {u"ab", 1, 0, 0},
      {u"e\u0301\u0302x", 1, 4, 3},
      {u"e\u0301\u0302x", 1, 2, 2},
      {u"e\u0301\u0302x", 2, 4, 2},
      {u"\U0001D538x", 1, 3, 2},
      {u"\U0001D538x", 1, 1, 1},
      {u"\U0001D538\u0301x", 1, 4, 3},
      {u"\xD835" u"a", 1, 2, 1},
      {u"\xDC00\u0301", 1, 2, 2},
      // An end past the text reads nothing beyond it.
      {u"a\u0301", 1, 10, 2},
      {u"a", 5, 10, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClusterLength(c.text, c.pos, c.end), c.length)
        << std::string(c.text.begin(), c.text.end()) << " " << c.pos << ".." << c.end;
}

TEST_F(FontSubstitution, TheChainIsBuiltAtStartUpWithItsCoverage) {
  TFontReplacer* replacer = GetFontReplacer();
  TSysLocaleInfo locale;
  GetSysLocaleInfo(locale);
  // Worked out from the running system's version and language, so the test holds on whichever
  // system it runs.
  const std::vector<std::u16string> names = FallbackFontNames(GetWindowsVersionKind(), locale.primaryLanguage);
  ASSERT_NE(replacer->Chain, nullptr);
  ASSERT_EQ(replacer->Chain->Count(), static_cast<int32_t>(names.size()));
  for (int32_t i = 0; i < replacer->Chain->Count(); ++i) {
    auto* item = static_cast<TFontItem*>(replacer->Chain->GetItem(i));
    EXPECT_EQ(item->Font.Name, names[static_cast<size_t>(i)]);
    EXPECT_EQ(item->Font.Size, 10.0f);
    EXPECT_TRUE(item->Prepared);
    // The Win32 bit has the opposite sense of its name: it is set for a variable-pitch font, so
    // the chain's faces carry it and Courier New below has 0.
    EXPECT_EQ(item->FixedPitchBit, TMPF_FIXED_PITCH) << i;
    for (TFontUnicodeChars* set : item->Glyphs) {
      // A null set would mean that the coverage for that entry was not loaded, and the next line
      // would dereference it.
      ASSERT_NE(set, nullptr) << i;
      EXPECT_TRUE(set->Contains(u'A')) << i;
    }
  }
  // The face is looked up without regard to case.
  TFontItem* arial = replacer->GetFontItem(Font(u"ARIAL", 30), true);
  EXPECT_EQ(arial->Font.Name, u"Arial");
  // The count is unchanged, so the lookup in capitals found the existing Arial and did not add a
  // second one.
  EXPECT_EQ(replacer->Chain->Count(), static_cast<int32_t>(names.size()));
  EXPECT_EQ(replacer->GetFontItem(Font(u"Courier New", 12), false)->FixedPitchBit, 0);
}

// Each case gives the text, the requested face and the pieces expected in text order. Positions
// are UTF-16 units: in "a", a double-struck A and "b", the pair takes 2 and 3, so "b" starts at 4.
// Neighbouring characters that no font draws come back as one unsupported piece in the requested
// face, as the two after "a" in the CJK case do.
TEST_F(FontSubstitution, PiecesGoToTheFirstFontThatDrawsThem) {
  const std::u16string arabic = u"\u0633\u0644\u0627\u0645";
  struct Case {
    const char* what;
    std::u16string text;
    std::u16string face;
    std::vector<Piece> pieces;
  } cases[] = {
      {"Latin in Arial", u"Hello, world", u"Arial", {{1, 12, u"Arial", true}}},
      {"Arabic between Latin",
       u"ab" + arabic + u"cd",
       u"Arial",
       {{1, 2, u"Arial", true}, {3, 4, u"Segoe UI", true}, {7, 2, u"Arial", true}}},
      // Arial has no combining acute; the whole cluster moves.
      {"a combining mark", u"xe\u0301y", u"Arial",
       {{1, 1, u"Arial", true}, {2, 2, u"Segoe UI", true}, {4, 1, u"Arial", true}}},
      {"a double-struck A", u"a\U0001D538b", u"Arial",
       {{1, 1, u"Arial", true}, {2, 2, u"Segoe UI", true}, {4, 1, u"Arial", true}}},
      // Only the serif face has the mathematical italic A.
      {"a mathematical italic A", u"\U0001D434", u"Arial", {{1, 2, u"Georgia", true}}},
      {"CJK and private use", u"a\u4E2D\uE000", u"Arial", {{1, 1, u"Arial", true}, {2, 2, u"Arial", false}}},
      {"an unpaired surrogate", u"a\xD835", u"Arial", {{1, 1, u"Arial", true}, {2, 1, u"Arial", false}}},
      // A fixed-pitch font falls back to the variable-pitch chain when no
      // fixed-pitch font is left.
      {"Arabic in Courier New",
       u"ab" + arabic,
       u"Courier New",
       {{1, 2, u"Courier New", true}, {3, 4, u"Segoe UI", true}}},
      // Right to left inside left to right: three segments, each its own
      // piece, though one font draws them all.
      {"Hebrew in Segoe UI",
       u"ab \u05D0\u05D1\u05D2 cd",
       u"Segoe UI",
       {{1, 3, u"Segoe UI", true}, {4, 3, u"Segoe UI", true}, {7, 3, u"Segoe UI", true}}},
  };
  for (const Case& c : cases) {
    std::vector<float> sizes;
    const std::vector<Piece> pieces = Split(c.text, Font(c.face, 12), &sizes);
    EXPECT_EQ(pieces, c.pieces) << c.what;
    for (size_t i = 0; i < pieces.size(); ++i) {
      // Pieces that stay in the requested face keep its size. A substitute may be resized to match
      // the ascent, so its size is left to the next test.
      if (pieces[i].face == c.face) {
        EXPECT_EQ(sizes[i], 12.0f) << c.what;
      }
    }
  }
}

// Checks the size chosen for a substitute against a search made here with GDI alone. The Hebrew
// letter is missing from Arial and goes to Segoe UI, whose size must be the first whose ascent is
// above that of Arial.
TEST_F(FontSubstitution, ASubstituteFirstExceedsTheRequestedAscent) {
  TFontReplacer* replacer = GetFontReplacer();
  for (TFontStyles style : {TFontStyles{0}, TFontStyles{fsBold}}) {
    for (float size : {12.0f, 30.0f}) {
      std::vector<float> sizes;
      const std::vector<Piece> pieces = Split(u"\u05D0", Font(u"Arial", size, style), &sizes);
      ASSERT_EQ(pieces.size(), 1u);
      ASSERT_EQ(pieces[0].face, u"Segoe UI");
      // Measured at the replacer's own Dpi, since rounding to pixels at another resolution could
      // lead to a different height.
      const LONG requested = AscentOf(u"Arial", replacer->Dpi, size, style);
      // The smallest cell height whose ascent is larger.
      LONG height = -1;
      while (AscentOf(u"Segoe UI", replacer->Dpi, size, style, height) <= requested) --height;
      // Turns the pixel height back into points: at 96 dpi a height of -20 is 20 * 72 / 96 = 15
      // points.
      EXPECT_FLOAT_EQ(sizes[0], static_cast<float>(-height * 72.0 / replacer->Dpi)) << size << " " << int(style);
      // One item serves the face for all four combinations of size and style, so these fields must
      // follow the latest split; a match kept from an earlier round would fail here.
      TFontItem* item = replacer->GetFontItem(Font(u"Segoe UI", 10), false);
      EXPECT_EQ(item->MatchedAscent, requested);
      EXPECT_EQ(item->MatchedStyle, style);
    }
  }
}

TEST_F(FontSubstitution, ARefusedPieceGoesOnAlongTheChain) {
  TFontReplacer* replacer = GetFontReplacer();
  const std::u16string text = u"abc";
  // Tahoma is in no chain; the pieces refused go to the chain's faces in
  // order until one is accepted.
  std::vector<Piece> pieces =
      Split(text, 1, 3, Font(u"Tahoma", 12), [](const TFontParams& font) { return font.Name != u"Verdana"; });
  // The refused offers are listed too, because Split records a piece before it refuses it. Verdana
  // is third in the chain and is the first one the sink accepts.
  std::vector<Piece> expected = {
      {1, 3, u"Tahoma", true}, {1, 3, u"Arial", true}, {1, 3, u"Segoe UI", true}, {1, 3, u"Verdana", true}};
  EXPECT_EQ(pieces, expected);

  // The search from the requested font starts at the head of the chain, so
  // Arial, the chain's first face, is offered the piece once more.
  pieces = Split(text, 1, 3, Font(u"Arial", 12), [](const TFontParams& font) { return font.Name == u"Arial"; });
  expected = {{1, 3, u"Arial", true}, {1, 3, u"Arial", true}, {1, 3, u"Segoe UI", true}};
  EXPECT_EQ(pieces, expected);

  // Refused by every font, it comes back unsupported in the requested one.
  pieces = Split(text, 1, 3, Font(u"Tahoma", 12), [](const TFontParams&) { return true; });
  expected = {{1, 3, u"Tahoma", true}};
  // With every font refused, the list holds the requested font, then each face of the chain once,
  // then the unsupported piece: two more entries than the chain has.
  for (int32_t i = 0; i < replacer->Chain->Count(); ++i)
    expected.push_back({1, 3, static_cast<TFontItem*>(replacer->Chain->GetItem(i))->Font.Name, true});
  // This last call is a report and not an offer, so the sink is not asked to accept it.
  expected.push_back({1, 3, u"Tahoma", false});
  EXPECT_EQ(pieces, expected);
}

// start and count name a stretch of positions, and only the part inside 1 to 3 is split. From 0
// with a count of 2 the stretch is 0 and 1, which leaves the single character at 1; from 2 with a
// count of 10 it leaves 2 and 3. A stretch wholly outside the text calls the sink not at all.
TEST_F(FontSubstitution, TheRangeIsCutToTheText) {
  TFontReplacer* replacer = GetFontReplacer();
  const std::u16string text = u"abc";
  struct Case {
    int32_t start;
    int32_t count;
    std::vector<Piece> pieces;
  } cases[] = {
      {2, 1, {{2, 1, u"Arial", true}}},
      {2, 10, {{2, 2, u"Arial", true}}},
      {0, 2, {{1, 1, u"Arial", true}}},
      {4, 1, {}},
      {1, 0, {}},
      {-5, 3, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(text, c.start, c.count, Font(u"Arial", 12)), c.pieces) << c.start;
  EXPECT_TRUE(Split(u"", 1, 5, Font(u"Arial", 12)).empty());

  // The callback in place before a split is back afterwards.
  int calls = 0;
  // The lambda holds a reference to calls, a local of this test, so it must not stay in the
  // replacer after the test.
  replacer->SetCallback([&](const std::u16string&, int32_t, int32_t, const TFontParams&, bool, bool&) { ++calls; });
  Split(text, Font(u"Arial", 12));
  ASSERT_TRUE(replacer->Callback);
  bool accepted = true;
  replacer->Callback(text, 1, 1, Font(u"Arial", 12), true, accepted);
  // Exactly one call shows two things: the split did not reach this callback, and the callback now
  // in place is this one and not the split's sink.
  EXPECT_EQ(calls, 1);
  // Clears the callback before calls goes out of scope.
  replacer->SetCallback(nullptr);
}

TEST_F(FontSubstitution, AKeyWithoutAnItemIsReplaced) {
  // A replacer of its own, so the foreign object put into Items below does not reach the other
  // tests.
  TRef<TFontReplacer> replacer = TRef<TFontReplacer>::Adopt(New<TFontReplacer>());
  ASSERT_NE(replacer->GetFontItem(Font(u"Arial", 12), false), nullptr);
  TRef<TList> stranger = TRef<TList>::Adopt(New<TList>());
  // Puts an object that is not a TFontItem under the lower-case key, so that the key exists but
  // has no usable item behind it.
  replacer->Items->FindOrAdd(u"verdana")->Add(stranger.Get());
  TFontItem* item = replacer->GetFontItem(Font(u"Verdana", 12), false);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Font.Name, u"Verdana");
  // The same pointer under another spelling shows that the new item was stored and is not made
  // afresh at each lookup.
  EXPECT_EQ(replacer->GetFontItem(Font(u"verdana", 12), false), item);
  // Looking up single fonts does not build the chain.
  EXPECT_EQ(replacer->Chain, nullptr);
}

}  // namespace
