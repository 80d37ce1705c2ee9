// Fixture shows of the engine tests: projects of one-colour slides written
// by the test, packed with tools/orvpack and played with the showframes
// machinery at exact play times.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/TestFolder.h"
#include "tools/showframes/ShowFrames.h"

namespace cv::enginetest {

inline constexpr int32_t kW = 192, kH = 108;

struct TSlideSpec {
  uint32_t color;
  // Cross-fade into the slide, ms; 0 for none.
  int32_t fadeIn = 0;
  // "pause" or "loop"; empty for none.
  std::string endAction;
  std::string objects;
};

inline std::string Hex(uint32_t c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", c & 0xFFFFFF);
  return text;
}

// A box over the whole slide in one colour.
inline std::string FullBox(const std::string& name, uint32_t color) {
  return "object " + name + ":Box\nGUID={" + name + "}\nSize=" + std::to_string(kW) + "," + std::to_string(kH) +
         "\nFitMode=None\nColor1=" + Hex(color) + "\nend\n";
}

// Slides of 2000 ms each, in order.
inline std::string ShowProject(const std::vector<TSlideSpec>& slides, const std::string& mainKeys = "opt_repeat=close\n",
                               int32_t slideMs = 2000) {
  std::string text = "[Main]\nopt_scr_width=" + std::to_string(kW) + "\nopt_scr_height=" + std::to_string(kH) + "\n" +
                     mainKeys + "[Times]\nopt_slidescount=" + std::to_string(slides.size()) + "\n";
  for (size_t i = 0; i < slides.size(); ++i)
    text += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(int64_t(i + 1) * slideMs) + "\n";
  for (size_t i = 0; i < slides.size(); ++i) {
    const TSlideSpec& s = slides[i];
    text += "[Slide" + std::to_string(i + 1) + "]\n";
    if (!s.endAction.empty()) text += "Pers_EndAction=" + s.endAction + "\n";
    text += "object Container:Root\nGUID={R" + std::to_string(i + 1) + "}\n" +
            FullBox("b" + std::to_string(i + 1), s.color) + s.objects + "end\n";
    if (s.fadeIn > 0) text += "object TheEffect:AnEffect\n  ref=Dissolve\n  time=" + std::to_string(s.fadeIn) + "\nend\n";
  }
  return text;
}

// b drawn with vertex alpha over a: each channel rounded.
inline uint32_t Blend(uint32_t a, uint32_t b, int alpha) {
  auto mix = [&](int shift) {
    const int x = int((a >> shift) & 0xFF), y = int((b >> shift) & 0xFF);
    return uint32_t((y * alpha + x * (255 - alpha) + 127) / 255) << shift;
  };
  return 0xFF000000u | mix(16) | mix(8) | mix(0);
}

// The channels of the cross-fade from a to b at time t of a fade of d ms:
// the incoming slide's vertex alpha is the truncated 255 x t / d.
inline uint32_t CrossFade(uint32_t a, uint32_t b, double t, double d) { return Blend(a, b, int(255.0 * t / d)); }

class ShowTest : public testing::TestFolder {
 protected:
  // Packs the project (and the extra files, entry name and path) into a
  // show and opens it.
  std::unique_ptr<showframes::TShowPlayer> Play(const std::string& project,
                                                const std::vector<std::pair<std::string, std::string>>& files = {}) {
    const std::string show = Pack(project, files);
    auto player = std::make_unique<showframes::TShowPlayer>(TSize{kW, kH});
    std::u16string error;
    EXPECT_TRUE(player->Open(testing::U16(show), error));
    return player;
  }
  std::string Pack(const std::string& project, const std::vector<std::pair<std::string, std::string>>& files = {}) {
    MakeFile("project.orv", project);
    const std::string show = (dir_ / "show.ovshow").string();
    std::string command = std::string(CV_BINARY_DIR) + "/tools/orvpack -o '" + show + "' --entry Project.orv '" +
                          (dir_ / "project.orv").string() + "' 1";
    for (const auto& [name, path] : files) command += " --entry '" + name + "' '" + path + "' 0";
    EXPECT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    return show;
  }
};

inline uint32_t Centre(const showframes::TFramePixels& p) { return p.Width ? p.At(p.Width / 2, p.Height / 2) : 0; }

}  // namespace cv::enginetest
