// The show's password prompt as its golden pictures show it, empty and
// with "secret" typed: shared by the headless test and the window test.
#pragma once

#include <string>

namespace cv::prompt {

inline const std::u16string kCaption = u"Password required";
inline const std::u16string kPrompt = u"Enter password:";

// For controltest::ExpectGolden, which reads below tests/ui/toolkit/golden.
inline std::string GoldenName(bool typed) {
  return typed ? "../../controls/golden/prompt_secret" : "../../controls/golden/prompt_empty";
}
inline std::string GoldenFile(bool typed) {
  return std::string(CV_SOURCE_DIR) + "/tests/ui/controls/golden/" + (typed ? "prompt_secret" : "prompt_empty") +
         ".ppm";
}

}  // namespace cv::prompt
