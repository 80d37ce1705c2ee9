// The player's own error box as the golden picture shows it: the text,
// caption, button, icon and roles that both the headless test and the
// window test give it.
#pragma once

#include <string>
#include <vector>

#include "ui/controls/cvFrameMessageBox.h"

namespace cv::playerbox {

inline const std::u16string kText =
    u"The show \"Holiday & Friends.exe\" cannot be opened: the file is damaged or was not written by "
    u"this program, or it lies on a drive that is no longer there.";
inline const std::u16string kCaption = u"Slideshow Error";
inline const std::vector<std::u16string> kButtons{u"Ok"};
constexpr int32_t kDefaultIndex = 0;
constexpr int32_t kCancelIndex = 1;

inline std::string GoldenFile() { return std::string(CV_SOURCE_DIR) + "/tests/ui/controls/golden/player_box.ppm"; }

}  // namespace cv::playerbox
