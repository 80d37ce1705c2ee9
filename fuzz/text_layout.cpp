// Feeds arbitrary UTF-16 text to the line layout of the glyph vectorizer:
// font substitution, character placement and the GDI text element. Every
// text must lay out, and every answer of the element must stay inside it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/cvTextServices.h"
#include "text/winTextElement.h"
#include "text/winTextVectorizer.h"

using namespace cv;

namespace {

constexpr const char16_t* kFaces[] = {u"Arial", u"Segoe UI", u"Courier New", u"Georgia"};
// Every character that the face lacks is shaped again through each font of
// the fallback chain, so a run costs about its length times the chain: short
// texts reach every path of the layout at many runs a second.
constexpr size_t kMaxUnits = 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte chooses the face, style and direction; the rest is text.
  const uint8_t choice = data[0];
  std::u16string text;
  for (size_t i = 1; i + 1 < size && text.size() < kMaxUnits; i += 2)
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  TFontParams font{kFaces[choice & 3], 12.0f + (choice >> 6) * 20.0f, static_cast<TFontStyles>((choice >> 2) & 3),
                   {}, {}, true};
  const int32_t direction = (choice >> 4) & 3 ? ((choice >> 4) & 3) + (choice >> 7) : 0;

  TRef<TWinTextElement> element = TRef<TWinTextElement>::Adopt(New<TWinTextElement>(font, direction));
  element->InsertText(1, text, 1, static_cast<int32_t>(text.size()));
  if (element->Count != static_cast<int32_t>(text.size())) std::abort();
  const int32_t glyphs = element->GetGlyphCount();
  if (glyphs < 0) std::abort();
  for (int32_t i = 0; i < glyphs; ++i) {
    TGlyphInfo info{};
    element->GetGlyphInfo(i, info);
  }
  for (int32_t i = -1; i <= element->Count + 1; ++i) {
    element->GetCaretSpan(i);
    element->IsInsideCluster(i);
  }
  TTextExtents extents{};
  element->GetExtents(extents);
  if (element->Count > 0) {
    element->MeasureRange(1, element->Count);
    element->MeasureRange(element->Count / 2 + 1, element->Count);
    TRef<TTextElement> half =
        TRef<TTextElement>::Adopt(element->CreateSubElement(1, (element->Count + 1) / 2));
    half->GetExtents(extents);
    element->FitCharCount(1, extents.Width, [](TTextElement*, int32_t n, int32_t) { return n - 1; });
  }
  return 0;
}
