// Text-picture names from arbitrary bytes (one character per byte, or raw
// UTF-16 units when the first byte is odd): every reader must take them
// without fault, and the names must agree with themselves:
// - expanding the marked text gives the text back;
// - the glyph-outline name reads as the same font, style and lines;
// - parameters and lines read from the name, written into a new name and
//   read back, come back unchanged (reals to their written precision).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvStrings.h"
#include "show/cvOrvTextParams.h"

namespace {

using cv::TRef;
using cv::TStringList;

void Check(bool ok) {
  if (!ok) std::abort();
}

TRef<TStringList> NewList() { return TRef<TStringList>::Adopt(cv::New<TStringList>()); }

std::vector<std::u16string> Texts(TStringList* list) {
  std::vector<std::u16string> out;
  for (int32_t k = 0; k < list->GetCount(); ++k) out.push_back(list->GetString(k));
  return out;
}

std::u16string Decode(const uint8_t* data, size_t size) {
  if (size > 0 && (data[0] & 1)) {
    std::u16string units;
    for (size_t i = 1; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    return units;
  }
  std::u16string latin1;
  for (size_t i = 0; i < size; ++i) latin1 += static_cast<char16_t>(data[i]);
  return latin1;
}

bool CloseReal(double written, double read) {
  if (!std::isfinite(written) || std::fabs(written) > 1e15) return true;
  return std::fabs(written - read) <= 1e-6 + std::fabs(written) * 1e-12;
}

bool CloseSingle(float written, float read) {
  if (!std::isfinite(written)) return true;
  return std::fabs(static_cast<double>(written) - read) <= 1e-6 + std::fabs(written) * 1e-6;
}

void CheckMarkers(const std::u16string& text) {
  TRef<TStringList> one = NewList();
  one->Add(text);
  TRef<TStringList> marked = TRef<TStringList>::Adopt(cv::InsertAngleMarkers(one.Get()));
  Check(marked->GetCount() == 1);
  Check(cv::ExpandAngleMarkers(marked->GetString(0)) == text);
}

void CheckVectorName(const std::u16string& name, const cv::TTextParams& read, TStringList* lines) {
  // Seeded with what a missing field leaves, so both readers must agree.
  cv::TFontParams font{};
  TRef<TStringList> vectorLines = NewList();
  cv::ParseVectorTextName(cv::TextNameToVectorTextName(name), vectorLines.Get(), font);
  Check(font.Name == read.FontName);
  Check(font.Style == read.Style);
  Check(Texts(vectorLines.Get()) == Texts(lines));
}

void CheckRoundTrip(const cv::TTextParams& params, TStringList* lines) {
  // Font names are written without markers, so brackets in one would be
  // taken for markers when the whole name is expanded.
  if (params.FontName.find_first_of(u"<>") != std::u16string::npos) return;
  TRef<TStringList> marked = TRef<TStringList>::Adopt(cv::InsertAngleMarkers(lines));
  std::u16string name = cv::BuildTextResourceName(params, marked.Get());
  cv::TTextParams back = cv::DefaultTextParams;
  TRef<TStringList> backLines = NewList();
  cv::ParseTextResourceName(cv::ExpandAngleMarkers(name), backLines.Get(), back);
  Check(back.FontName == params.FontName);
  Check(back.Style == (params.Style & 15));
  Check(back.Alignment == params.Alignment);
  Check(back.LineSpacing == params.LineSpacing);
  Check(CloseReal(params.Scale, back.Scale));
  Check(CloseReal(params.HeightRatio, back.HeightRatio));
  Check(CloseSingle(params.Offset.X, back.Offset.X));
  Check(CloseSingle(params.Offset.Y, back.Offset.Y));
  // The lines hold no breaks; only a last empty line is lost, since a
  // final break makes none.
  std::vector<std::u16string> expected = Texts(lines);
  if (!expected.empty() && expected.back().empty()) expected.pop_back();
  Check(Texts(backLines.Get()) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string name = Decode(data, size);
  CheckMarkers(name);

  std::u16string expanded = cv::ExpandAngleMarkers(name);
  for (const std::u16string* text : {&name, &expanded}) {
    cv::TTextParams params = cv::DefaultTextParams;
    params.FontName.clear();
    params.Style = 0;
    TRef<TStringList> lines = NewList();
    cv::ParseTextResourceName(*text, lines.Get(), params);
    CheckVectorName(*text, params, lines.Get());
    CheckRoundTrip(params, lines.Get());
  }
  return 0;
}
