// The gdi32 entries that older systems lack, looked up when the unit
// starts: the Unicode coverage of a font built from GetFontUnicodeRanges,
// and the ABC widths of glyphs by index. Both are published through routine
// variables, set at start-up, which answer false when gdi32 has no entry.
#pragma once

#include <cstdint>

#include "imaging/cvColorUtils.h"
#include "text/winDWTextUtils.h"
#include "winport/gdi32/gdi32_glyphs.h"

namespace cv {

// Adds the font's ranges to the set; true when the size of its ranges
// could be read.
using TBuildCoverageRoutine = bool (*)(const TFontParams& font, TFontUnicodeChars* set);
// The widths of count glyphs of the array from offset (0-based); both must
// lie within the array's length, else std::out_of_range is raised.
using TCharAbcWidthsRoutine = bool (*)(HDC dc, const uint16_t* glyphs, int32_t length, int32_t offset,
                                       int32_t count, ABC* abc);

extern TBuildCoverageRoutine BuildCoverageGdi;
extern TCharAbcWidthsRoutine GetCharAbcWidthsI;

}  // namespace cv
