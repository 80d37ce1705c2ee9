// The bytes of the built-in ICC profiles: sRGB (whose description is
// "sRGB IEC61966-2.1"), the Adobe RGB (1998) colour space and FunkyRGB, a
// wide-gamut space. All are RGB display profiles over XYZ.
#pragma once

#include <cstdint>
#include <vector>

namespace cv {

const std::vector<uint8_t>& BuiltinProfileSRGB();
const std::vector<uint8_t>& BuiltinProfileAdobeRGB();
const std::vector<uint8_t>& BuiltinProfileFunkyRGB();

}  // namespace cv
