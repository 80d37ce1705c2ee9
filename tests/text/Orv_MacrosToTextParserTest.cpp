/*
 * Runs texts with macros through the parser and compares both the expanded text and the questions
 * it put to its owner. TOwner stands in for that owner: the fixture binds its Answer to the
 * parser's callback, each test fills its table of values, and Expand drives the two together.
 * Because the questions are recorded in order, the tests can tell a value that was asked for again
 * from one that was reused. The last test leaves the callback unset and expects an assertion.
 */
#include "text/Orv_MacrosToTextParser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/cvUTF8.h"
#include "core/cxExceptions.h"

namespace cv {
namespace {

std::string U8(const std::u16string& text) { return Utf16ToUtf8(text); }

// Answers from a table of values, counting what it was asked; a macro the
// table lacks gets "#" and the number of its question, so each answer is
// fresh.
class TOwner {
 public:
  std::map<std::u16string, std::u16string> values;
  std::vector<std::u16string> asked;

  // The parser has to pass itself and an empty value. The question is recorded before the fallback
  // is built, so the first unknown macro gets #1, not #0.
  void Answer(TMTParser* parser, const std::u16string& macro, std::u16string& value) {
    EXPECT_NE(parser, nullptr);
    EXPECT_TRUE(value.empty());
    asked.push_back(macro);
    auto it = values.find(macro);
    value = it != values.end() ? it->second : u"#" + Utf8ToUtf16(std::to_string(asked.size()));
  }
};

// Each test gets its own owner and parser, so values and recorded questions never carry over from
// one test to another.
class MacroExpansion : public ::testing::Test {
 protected:
  void SetUp() override { parser->Callback = TMacroValueMethod::Of<&TOwner::Answer>(&owner); }

  std::u16string Expand(const std::u16string& text) { return parser->ExpandMacros(text); }

  // The parser's callback points at owner. Declared first, owner is destroyed last and so outlives
  // the parser.
  TOwner owner;
  TRef<TMTParser> parser = TRef<TMTParser>::Adopt(New<TMTParser>());
};

// These three names serve both as macros in the texts and as keys of the owner's table. Several
// other macros are derived from the value of kPath.
constexpr const char16_t* kPath = u"<%MainImg.PathNameExt%>";
constexpr const char16_t* kExifDate = u"<%MainImg.Exif.Date%>";
constexpr const char16_t* kExifTime = u"<%MainImg.Exif.Time%>";

// Most rows insert the owner's answer as it is. The file and folder rows ask for the full path
// instead and cut their part out of it, and the Exif rows keep one half of a date and time.
TEST_F(MacroExpansion, EveryMacroAsksItsValueAndInsertsItsForm) {
  owner.values[kPath] = u"C:\\Pics\\Holiday\\beach.jpg";
  owner.values[kExifDate] = u"2023:07:14 18:30:05";
  owner.values[kExifTime] = u"2023:07:14 18:30:05";
  struct Case {
    const char16_t* macro;
    // The name the owner is asked for.
    const char16_t* asks;
    // Empty: the value the owner gives.
    const char16_t* inserted;
  } cases[] = {
      {u"<%SlideIndex%>", u"<%SlideIndex%>", u""},
      {u"<%SlidesCount%>", u"<%SlidesCount%>", u""},
      {u"<%MainImg.Width%>", u"<%MainImg.Width%>", u""},
      {u"<%MainImg.Height%>", u"<%MainImg.Height%>", u""},
      {u"<%MainImg.Exif.Comment%>", u"<%MainImg.Exif.Comment%>", u""},
      {u"<%MainImg.Exif.Description%>", u"<%MainImg.Exif.Description%>", u""},
      {u"<%MainImg.PathNameExt%>", u"<%MainImg.PathNameExt%>", u"C:\\Pics\\Holiday\\beach.jpg"},
      {u"<%MainImg.IPTC.DocumentTitle%>", u"<%MainImg.IPTC.DocumentTitle%>", u""},
      {u"<%MainImg.IPTC.SpecialInstructions%>", u"<%MainImg.IPTC.SpecialInstructions%>", u""},
      {u"<%MainImg.IPTC.AuthorByline%>", u"<%MainImg.IPTC.AuthorByline%>", u""},
      {u"<%MainImg.IPTC.AuthorTitle%>", u"<%MainImg.IPTC.AuthorTitle%>", u""},
      {u"<%MainImg.IPTC.City%>", u"<%MainImg.IPTC.City%>", u""},
      {u"<%MainImg.IPTC.Sublocation%>", u"<%MainImg.IPTC.Sublocation%>", u""},
      {u"<%MainImg.IPTC.ProvinceState%>", u"<%MainImg.IPTC.ProvinceState%>", u""},
      {u"<%MainImg.IPTC.Country%>", u"<%MainImg.IPTC.Country%>", u""},
      {u"<%MainImg.IPTC.OTR%>", u"<%MainImg.IPTC.OTR%>", u""},
      {u"<%MainImg.IPTC.Headline%>", u"<%MainImg.IPTC.Headline%>", u""},
      {u"<%MainImg.IPTC.Credits%>", u"<%MainImg.IPTC.Credits%>", u""},
      {u"<%MainImg.IPTC.Source%>", u"<%MainImg.IPTC.Source%>", u""},
      {u"<%MainImg.IPTC.Copyright%>", u"<%MainImg.IPTC.Copyright%>", u""},
      {u"<%MainImg.IPTC.CaptionDescription%>", u"<%MainImg.IPTC.CaptionDescription%>", u""},
      {u"<%MainImg.IPTC.CaptionWriter%>", u"<%MainImg.IPTC.CaptionWriter%>", u""},
      {u"<%MainImg.FileName%>", kPath, u"beach"},
      {u"<%MainImg.PathName%>", kPath, u"C:\\Pics\\Holiday\\beach"},
      {u"<%MainImg.FileNameExt%>", kPath, u"beach.jpg"},
      {u"<%MainImg.FolderPath%>", kPath, u"C:\\Pics\\Holiday\\"},
      {u"<%MainImg.FolderName%>", kPath, u"Holiday"},
      {u"<%MainImg.Exif.Date%>", kExifDate, u"2023:07:14"},
      {u"<%MainImg.Exif.Time%>", kExifTime, u"18:30:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.macro));
    // Clearing the record restarts the numbering, which is why a macro without a value expands to
    // #1 in each row.
    owner.asked.clear();
    const std::u16string inserted = *c.inserted ? c.inserted : u"#1";
    // The brackets show that the text around the macro is kept.
    EXPECT_EQ(U8(Expand(u"[" + std::u16string(c.macro) + u"]")), U8(u"[" + inserted + u"]"));
    // One macro means one question, also for the forms that are cut out of the path.
    ASSERT_EQ(owner.asked.size(), 1u);
    EXPECT_EQ(U8(owner.asked[0]), U8(c.asks));
  }
}

// The table holds only the standard spelling, so <%sLiDeScOuNt%> gives 12 only if the parser asks
// for <%SlidesCount%>. Asking with the text's own spelling would bring back a numbered fallback
// instead.
TEST_F(MacroExpansion, NamesMatchWhateverTheirCase) {
  owner.values[u"<%SlideIndex%>"] = u"3";
  owner.values[u"<%SlidesCount%>"] = u"12";
  owner.values[u"<%MainImg.Width%>"] = u"640";
  struct Case {
    const char16_t* text;
    const char16_t* expanded;
  } cases[] = {
      {u"Slide <%slideindex%> of <%SlidesCount%>", u"Slide 3 of 12"},
      {u"<%SLIDEINDEX%>/<%sLiDeScOuNt%>", u"3/12"},
      {u"Größe <%MAINIMG.WIDTH%> px, Ä", u"Größe 640 px, Ä"},
      // Not a macro: the markers must enclose the name exactly.
      {u"<% SlideIndex%> <%SlideIndex %> <%SlideIndex", u"<% SlideIndex%> <%SlideIndex %> <%SlideIndex"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(Expand(c.text)), U8(c.expanded));
}

// A result that would be empty becomes a single blank, whether the text was empty or its macros
// had empty values. A text of two blanks is not empty and stays as it is.
TEST_F(MacroExpansion, TextsWithoutMacrosAndEmptyResults) {
  owner.values[u"<%MainImg.Exif.Comment%>"] = u"";
  // Without a blank in the value there is no time part, so the Exif time expands to nothing.
  owner.values[kExifTime] = u"2023:07:14";
  struct Case {
    const char16_t* text;
    const char16_t* expanded;
  } cases[] = {
      {u"Plain text, 100% <% and %>", u"Plain text, 100% <% and %>"},
      {u"", u" "},
      {u"<%MainImg.Exif.Comment%>", u" "},
      {u"<%MainImg.Exif.Time%><%MainImg.Exif.Comment%>", u" "},
      {u"  ", u"  "},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(Expand(c.text)), U8(c.expanded)) << U8(c.text);
  // One question comes from the row with the comment alone and two from the row with time and
  // comment. Rows without macros ask nothing.
  EXPECT_EQ(owner.asked.size(), 3u);
}

// One text with all five forms is expanded for each path, so a row shows how the forms of the same
// path differ. For a trailing separator, the file name is the last folder, while the path name
// keeps the whole path.
TEST_F(MacroExpansion, PathFormsFromTheFullPath) {
  struct Case {
    const char16_t* path;
    const char16_t *fileName, *pathName, *fileNameExt, *folderPath, *folderName;
  } cases[] = {
      {u"C:\\Pics\\Holiday\\beach.jpg", u"beach", u"C:\\Pics\\Holiday\\beach", u"beach.jpg", u"C:\\Pics\\Holiday\\",
       u"Holiday"},
      {u"beach.jpg", u"beach", u"beach", u"beach.jpg", u"", u""},
      {u"", u"", u"", u"", u"", u""},
      // One separator: no folder name.
      {u"C:\\beach.jpg", u"beach", u"C:\\beach", u"beach.jpg", u"C:\\", u""},
      // A trailing separator is ignored by the component forms.
      {u"C:\\Pics\\Holiday\\", u"Holiday", u"C:\\Pics\\Holiday\\", u"Holiday", u"C:\\Pics\\", u"Pics"},
      // A dot in a folder is no extension.
      {u"C:\\Pics.old\\beach", u"beach", u"C:\\Pics.old\\beach", u"beach", u"C:\\Pics.old\\", u"Pics.old"},
      {u"\\\\server\\share\\a.b.png", u"a.b", u"\\\\server\\share\\a.b", u"a.b.png", u"\\\\server\\share\\",
       u"share"},
      // Native paths.
      {u"/home/ann/pics/sea.png", u"sea", u"/home/ann/pics/sea", u"sea.png", u"/home/ann/pics/", u"pics"},
  };
  // The bars keep the empty parts apart. They also keep the result from being empty, so the empty
  // path gives four bars and not the single blank.
  const std::u16string text =
      u"<%MainImg.FileName%>|<%MainImg.PathName%>|<%MainImg.FileNameExt%>|<%MainImg.FolderPath%>|"
      u"<%MainImg.FolderName%>";
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.path));
    owner.values[kPath] = c.path;
    owner.asked.clear();
    const std::u16string expected = std::u16string(c.fileName) + u"|" + c.pathName + u"|" + c.fileNameExt + u"|" +
                                    c.folderPath + u"|" + c.folderName;
    EXPECT_EQ(U8(Expand(text)), U8(expected));
    // Five forms put five questions for the same full path; the value is not kept from one form to
    // the next.
    EXPECT_EQ(owner.asked, std::vector<std::u16string>(5, kPath));
  }
}

// Only the first blank separates. With two blanks the second stays at the head of the time, and a
// leading blank leaves the date empty and 18:30 as the time.
TEST_F(MacroExpansion, ExifDateAndTimeSplitAtTheFirstBlank) {
  struct Case {
    const char16_t* value;
    const char16_t *date, *time;
  } cases[] = {
      {u"2023:07:14 18:30:05", u"2023:07:14", u"18:30:05"},
      {u"2023:07:14", u"2023:07:14", u""},
      {u"", u"", u""},
      {u"2023:07:14  18:30", u"2023:07:14", u" 18:30"},
      {u" 18:30", u"", u"18:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.value));
    // Date and time are asked for under separate names, so both need the value.
    owner.values[kExifDate] = c.value;
    owner.values[kExifTime] = c.value;
    EXPECT_EQ(U8(Expand(u"[<%MainImg.Exif.Date%>][<%MainImg.Exif.Time%>]")),
              U8(u"[" + std::u16string(c.date) + u"][" + c.time + u"]"));
  }
}

// The owner is asked once per occurrence, and the answers go in from left to right. The lower-case
// occurrence is asked for under the standard spelling too.
TEST_F(MacroExpansion, EachOccurrenceGetsAFreshValue) {
  EXPECT_EQ(U8(Expand(u"<%SlideIndex%>, <%slideindex%> and <%SlideIndex%>")), "#1, #2 and #3");
  EXPECT_EQ(owner.asked, std::vector<std::u16string>(3, u"<%SlideIndex%>"));
}

TEST_F(MacroExpansion, ValuesHoldingMacros) {
  // Its own macro: inserted unchanged, once per occurrence in the text.
  owner.values[u"<%MainImg.IPTC.City%>"] = u"in <%MainImg.IPTC.City%>";
  EXPECT_EQ(U8(Expand(u"<%MainImg.IPTC.City%>; <%MainImg.IPTC.City%>")),
            "in <%MainImg.IPTC.City%>; in <%MainImg.IPTC.City%>");
  // Two occurrences make two questions. If the inserted text were searched again for the same
  // macro, the count would go on growing.
  EXPECT_EQ(owner.asked.size(), 2u);

  // A later row's macro is expanded by its own pass, an earlier one's not.
  owner.values[u"<%SlideIndex%>"] = u"<%SlidesCount%>";
  owner.values[u"<%SlidesCount%>"] = u"<%SlideIndex%>";
  owner.values[u"<%MainImg.IPTC.Headline%>"] = u"<%MainImg.Exif.Time%>!";
  owner.values[kExifTime] = u"2023:07:14 09:15";
  // The slide index turns into <%SlidesCount%>, whose later pass turns it into <%SlideIndex%>;
  // that macro's pass is over, so it stays in the text. The headline becomes the Exif time macro
  // and an exclamation mark, and the later time pass makes it 09:15!.
  EXPECT_EQ(U8(Expand(u"<%SlideIndex%> <%MainImg.IPTC.Headline%>")), "<%SlideIndex%> 09:15!");
  // Started from the count, the text takes one step only, because the index pass has already run.
  EXPECT_EQ(U8(Expand(u"<%SlidesCount%>")), "<%SlideIndex%>");
}

// Returning normally is reported as a failure, and an exception of another type is not caught
// here, so it fails the test as well.
TEST(MacroExpansionWithoutOwner, AnUnsetCallbackIsAnAssertion) {
  TRef<TMTParser> parser = TRef<TMTParser>::Adopt(New<TMTParser>());
  try {
    parser->ExpandMacros(u"<%SlideIndex%>");
    ADD_FAILURE() << "expanded without a callback";
  } catch (const EAssertionFailed& failure) {
    EXPECT_EQ(failure.UnitName(), u"Orv_MacrosToTextParser");
    // The reported unit and line are part of the expected result, so a change to either shows up
    // here.
    EXPECT_EQ(failure.Line(), 204);
    EXPECT_EQ(failure.Text(), u"");
  }
}

}  // namespace
}  // namespace cv
