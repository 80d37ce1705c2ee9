/*
 * Expands macros by running one pass over the text for each row of a fixed table. A pass finds the
 * macro's name in a lower-cased copy, cuts it out of the text, asks the owner's callback for a
 * value, derives the wanted form from it and inserts that. The owner is asked only for plain
 * facts: the path forms are cut from the full path here, and date and time from their shared
 * value. The order of the table matters, since a value can bring in macros that only later rows
 * will see.
 */
#include "text/Orv_MacrosToTextParser.h"

#include <cstddef>

#include "core/cxExceptions.h"
#include "core/cxFileUtils.h"
#include "core/cxStringUtils.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"Orv_MacrosToTextParser";
constexpr int kNoCallbackLine = 204;

constexpr char16_t kBlank = u' ';
constexpr const char16_t* kEmptyResult = u" ";
// Also the name the owner is asked for when one of the derived path forms is met, so it need not
// know those forms.
constexpr const char16_t* kFullPathMacro = u"<%MainImg.PathNameExt%>";

// How the inserted text follows from the value the owner gives.
enum class TDerivation {
  AsGiven,
  // From the full path of the main picture.
  FileName,
  PathName,
  FileNameExt,
  FolderPath,
  FolderName,
  // From the EXIF date and time, "date time".
  Date,
  Time,
};

struct TMacro {
  const char16_t* Name;
  TDerivation Derivation;
};

// In expansion order: a value may hold a macro of a later row, which its
// row's pass then expands.
constexpr TMacro kMacros[] = {
    {u"<%SlideIndex%>", TDerivation::AsGiven},
    {u"<%SlidesCount%>", TDerivation::AsGiven},
    {u"<%MainImg.Width%>", TDerivation::AsGiven},
    {u"<%MainImg.Height%>", TDerivation::AsGiven},
    {u"<%MainImg.Exif.Comment%>", TDerivation::AsGiven},
    {u"<%MainImg.Exif.Description%>", TDerivation::AsGiven},
    {kFullPathMacro, TDerivation::AsGiven},
    {u"<%MainImg.IPTC.DocumentTitle%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.SpecialInstructions%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.AuthorByline%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.AuthorTitle%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.City%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.Sublocation%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.ProvinceState%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.Country%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.OTR%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.Headline%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.Credits%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.Source%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.Copyright%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.CaptionDescription%>", TDerivation::AsGiven},
    {u"<%MainImg.IPTC.CaptionWriter%>", TDerivation::AsGiven},
    {u"<%MainImg.FileName%>", TDerivation::FileName},
    {u"<%MainImg.PathName%>", TDerivation::PathName},
    {u"<%MainImg.FileNameExt%>", TDerivation::FileNameExt},
    {u"<%MainImg.FolderPath%>", TDerivation::FolderPath},
    {u"<%MainImg.FolderName%>", TDerivation::FolderName},
    {u"<%MainImg.Exif.Date%>", TDerivation::Date},
    {u"<%MainImg.Exif.Time%>", TDerivation::Time},
};

// A range test on the enumerators: the path forms must stay next to each other, with FileName
// first and FolderName last.
bool DerivedFromFullPath(TDerivation derivation) {
  return derivation >= TDerivation::FileName && derivation <= TDerivation::FolderName;
}

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The text between the last two separators, a trailing one ignored; empty
// when there are fewer than two.
std::u16string FolderNameOf(const std::u16string& path) {
  // For C:\Photos\Rome\a.jpg, last stops at 15, just after the third separator, and before at 10,
  // just after the second, which gives the 4 characters "Rome". C:\a.jpg has one separator, so
  // before reaches 0 and the result is empty.
  const std::u16string trimmed = RemoveTrailingBackslash(path);
  size_t last = trimmed.size();
  while (last > 0 && !IsPathSeparator(trimmed[last - 1])) --last;
  if (last == 0) return {};
  size_t before = last - 1;
  while (before > 0 && !IsPathSeparator(trimmed[before - 1])) --before;
  if (before == 0) return {};
  return trimmed.substr(before, last - 1 - before);
}

std::u16string Derive(TDerivation derivation, const std::u16string& value) {
  // Splits date from time at the first blank: "2001:02:03 10:20:30" gives "2001:02:03" and
  // "10:20:30". Without a blank the whole value counts as the date and the time is empty.
  const size_t blank = value.find(kBlank);
  switch (derivation) {
    case TDerivation::AsGiven:
      return value;
    case TDerivation::FileName:
      return ReplaceExtension(GetLastPathComponent(value), std::u16string());
    case TDerivation::PathName:
      return ReplaceExtension(value, std::u16string());
    case TDerivation::FileNameExt:
      return GetLastPathComponent(value);
    case TDerivation::FolderPath:
      return ExtractFolder(value, true);
    case TDerivation::FolderName:
      return FolderNameOf(value);
    case TDerivation::Date:
      return blank == std::u16string::npos ? value : value.substr(0, blank);
    case TDerivation::Time:
      return blank == std::u16string::npos ? std::u16string() : value.substr(blank + 1);
  }
  return value;
}

}  // namespace

std::u16string TMTParser::ExpandMacros(const std::u16string& text) {
  // Checked before the search, so even a text without macros needs a callback.
  if (!Callback.Assigned()) AssertFailure(u"", kUnit, kNoCallbackLine);
  std::u16string result = text;
  for (const TMacro& macro : kMacros) {
    const std::u16string name = macro.Name;
    const std::u16string lowerName = LowerCaseW(name);
    const std::u16string asked = DerivedFromFullPath(macro.Derivation) ? std::u16string(kFullPathMacro) : name;
    // The search resumes after each inserted value, so a value that holds
    // its own macro is inserted as it is and the pass ends.
    size_t position = 0;
    for (;;) {
      // Lower-cased anew each time because the text has changed. The position found in the copy is
      // used on the original, so lower-casing must keep the length.
      const size_t found = LowerCaseW(result).find(lowerName, position);
      if (found == std::u16string::npos) break;
      result.erase(found, name.size());
      // Starts empty, so a macro the callback leaves unanswered just vanishes from the text.
      std::u16string value;
      Callback(this, asked, value);
      const std::u16string inserted = Derive(macro.Derivation, value);
      result.insert(found, inserted);
      // In "a<%SlideIndex%>b" with the value "12", found is 1, the text becomes "a12b" and the
      // search goes on from 3.
      position = found + inserted.size();
    }
  }
  if (result.empty()) result = kEmptyResult;
  return result;
}

}  // namespace cv
