// The demo show as a viewer meets it. At a few moments of its play every
// text of the slides on screen lies inside the screen: its rectangle is
// worked out from the values orveval evaluates and the text geometry (the
// block is "Scale.Y" percent of its container's height, as wide as the
// aspect of its layout makes it, placed on its position by its centre), a
// button's caption inside its button, whose width follows from its theme
// and its caption. The frames showframes draws at those moments are
// pictures, not a blank or black screen, and each text that is fully
// shown has its colour inside its rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/TestFolder.h"
#include "tests/render3d/Render3DTestUtils.h"

namespace cv::enginetest {
namespace {

const std::string kProject = std::string(CV_SOURCE_DIR) + "/demo/Project.orv";
const std::string kShow = std::string(CV_BINARY_DIR) + "/demo/demo.ovshow";
const std::string kThemeFile = std::string(CV_BINARY_DIR) + "/demo/demo-files/aqua/btn.ini";
const std::string kTools = std::string(CV_BINARY_DIR) + "/tools/";

// Moments of the show, ms: every slide plainly, and each kind of transition
// under way.
const double kMoments[] = {3000, 6600, 9000, 12250, 14500, 17800, 20000, 22800, 25500, 28750, 31500};

std::vector<std::string> Lines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return lines;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct TSpan {
  int32_t number = 0;  // N of "Slide<N>"
  double start = 0, end = 0, in = 0, next = 0;
};

// One object as orveval prints it.
struct TObject {
  std::string path, type;
  std::map<std::string, double> values;
  double V(const std::string& name) const {
    auto it = values.find(name);
    EXPECT_NE(it, values.end()) << path << " " << name;
    return it == values.end() ? 0 : it->second;
  }
};

std::vector<TObject> Evaluate(const TSpan& span, double t) {
  std::vector<TObject> objects;
  char args[128];
  std::snprintf(args, sizeof args, " --in %g --out %g ", span.in, span.next);
  for (const std::string& line :
       Lines(kTools + "orveval" + args + Quote(kProject) + " " + std::to_string(span.number) + " " +
             std::to_string(int64_t(t - span.start)))) {
    std::istringstream words(line);
    TObject o;
    std::string word;
    words >> word >> o.path >> o.type;
    while (words >> word) {
      const size_t eq = word.find('=');
      if (eq == std::string::npos || word.find(".T=") != std::string::npos) continue;
      o.values[word.substr(0, eq)] = std::atof(word.c_str() + eq + 1);
    }
    objects.push_back(o);
  }
  return objects;
}

// The aspect (width / height) of each text's laid-out block on a slide, from
// the content origin of the built slide: the block's size scaled by the
// centre factors.
std::map<std::string, double> TextAspects(int32_t number, const std::vector<TObject>& objects, int32_t w, int32_t h) {
  std::map<std::string, double> aspects;
  const std::regex content(R"(^(\S+) plane .* content=\(([-0-9.e]+),([-0-9.e]+)\))");
  for (const std::string& line : Lines(kTools + "orvslide --size " + std::to_string(w) + "x" + std::to_string(h) +
                                       " " + Quote(kProject) + " " + std::to_string(number) + " t=0")) {
    std::smatch m;
    if (!std::regex_search(line, m, content)) continue;
    const std::string path = "Container/" + m[1].str();
    for (const TObject& o : objects) {
      if (o.path != path || o.type != "Text") continue;
      const double fx = o.V("Center.X") * 0.005 + 0.5, fy = o.V("Center.Y") * 0.005 + 0.5;
      if (fx == 0 || fy == 0) continue;
      const double bw = -std::atof(m[2].str().c_str()) / fx, bh = -std::atof(m[3].str().c_str()) / fy;
      if (bw > 0 && bh > 0) aspects[path] = bw / bh;
    }
  }
  return aspects;
}

struct TRectF {
  double left, top, right, bottom;
};

// The rectangle of an object w x h (in its container's units) in a container
// of cw x ch units whose centre is at (0, 0): percent positions and centres.
TRectF Place(const TObject& o, double w, double h, double cw, double ch) {
  const double x = cw * o.V("Pos.X") * 0.005, y = ch * o.V("Pos.Y") * 0.005;
  const double left = x - (o.V("Center.X") * 0.005 + 0.5) * w;
  const double top = y - (o.V("Center.Y") * 0.005 + 0.5) * h;
  return {left, top, left + w, top + h};
}

// A text's block in a container ch units high: "Scale.Y" percent of it
// high, its layout's aspect wide, stretched by "Scale.X" / "Scale.Y".
TRectF TextRect(const TObject& o, double aspect, double cw, double ch, double scaleX, double scaleY) {
  const double h = std::abs(scaleY) / 100 * ch;
  const double w = std::abs(scaleY) >= 0.0001 ? h * aspect * std::abs(scaleX / scaleY) : 0;
  return Place(o, w, h, cw, ch);
}

TRectF TextRect(const TObject& o, double aspect, double cw, double ch) {
  return TextRect(o, aspect, cw, ch, o.V("Scale.X"), o.V("Scale.Y"));
}

// The theme's picture height, its button offset and minimum width.
struct TTheme {
  double height = 0, offset = 0, minWidth = 0;
};

TTheme ReadTheme() {
  TTheme theme;
  std::ifstream in(kThemeFile);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind('[', 0) == 0) section = line;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (section == "[NormalState]" && key == "Bottom") theme.height = std::atof(value.substr(value.rfind(',') + 1).c_str());
    if (section == "[TextParams]" && key == "BtnOffset") theme.offset = std::atof(value.c_str());
    if (section == "[TextParams]" && key == "BtnMinWidth") theme.minWidth = std::atof(value.c_str());
  }
  return theme;
}

// "TextColor" of each text, by slide section and object name.
std::map<std::string, uint32_t> TextColors() {
  std::map<std::string, uint32_t> colors;
  std::ifstream in(kProject);
  std::string section, object;
  const std::regex header(R"(^\s*object\s+([^:]+):Text\s*$)"), color(R"(^\s*TextColor=#([0-9A-Fa-f]{6})\s*$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (line.rfind('[', 0) == 0) section = line.substr(1, line.find(']') - 1);
    if (std::regex_match(line, m, header)) object = m[1].str();
    if (std::regex_match(line, m, color)) colors[section + "/" + object] = uint32_t(std::stoul(m[1].str(), nullptr, 16));
  }
  return colors;
}

int Channel(uint32_t c, int shift) { return int(c >> shift & 0xFF); }

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(Channel(a, shift) - Channel(b, shift)) > tolerance) return false;
  return true;
}

class DemoShowTest : public testing::TestFolder {};

TEST_F(DemoShowTest, TextsStayOnScreenAndTheFramesShowPictures) {
  ASSERT_TRUE(std::filesystem::exists(kShow)) << "the build makes the demo show";
  int32_t w = 0, h = 0;
  std::vector<TSpan> spans;
  for (const std::string& line : Lines(kTools + "orvinfo " + Quote(kProject))) {
    std::sscanf(line.c_str(), "size %d x %d", &w, &h);
    TSpan s;
    int32_t index = 0;
    if (std::sscanf(line.c_str(), "slide %d id %*s [%lf, %lf] in %lf next %lf", &index, &s.start, &s.end, &s.in,
                    &s.next) == 5) {
      s.number = index + 1;
      spans.push_back(s);
    }
  }
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  ASSERT_GE(spans.size(), 2u);

  // Played on a monitor of half the show's size, where the window and its
  // slides take half the size too: a quarter of the pixels to draw, and
  // the smallest texts still a dozen pixels high.
  const int32_t mw = w / 2, mh = h / 2;
  const std::string out = (dir_ / "frames").string();
  std::filesystem::create_directories(out);
  std::string command = Quote(kTools + "showframes") + " -size " + std::to_string(mw) + "x" + std::to_string(mh) +
                        " " + Quote(kShow) + " " + Quote(out);
  for (double t : kMoments) command += " " + std::to_string(int64_t(t));
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  // The screen the slides are drawn on: the frames' size, the show's shape.
  {
    r3dtest::Pixels first;
    ASSERT_TRUE(r3dtest::ReadPng(out + "/" + std::to_string(int64_t(kMoments[0])) + ".png", first));
    ASSERT_EQ(int64_t(first.width) * h, int64_t(first.height) * w) << "the show's shape";
    w = int32_t(first.width);
    h = int32_t(first.height);
  }

  const TTheme theme = ReadTheme();
  ASSERT_GT(theme.height, 0) << "the button theme's picture height";
  const std::map<std::string, uint32_t> colors = TextColors();
  constexpr double kEdge = 0.5;  // a rounding's worth
  auto inside = [&](const TRectF& r) {
    return r.left >= -kEdge && r.top >= -kEdge && r.right <= w + kEdge && r.bottom <= h + kEdge;
  };

  for (double t : kMoments) {
    SCOPED_TRACE("t=" + std::to_string(int64_t(t)));
    r3dtest::Pixels frame;
    ASSERT_TRUE(r3dtest::ReadPng(out + "/" + std::to_string(int64_t(t)) + ".png", frame));
    ASSERT_EQ(frame.width, uint32_t(w));
    ASSERT_EQ(frame.height, uint32_t(h));

    // A picture: no colour covers nine tenths of it, and black not the
    // most of it (a flip half way shows black around the turning slide).
    std::map<uint32_t, size_t> counts;
    size_t black = 0;
    for (uint32_t c : frame.data) {
      ++counts[c & 0xFFFFFF];
      black += Near(c, 0, 12);
    }
    size_t most = 0;
    for (const auto& [c, n] : counts) most = std::max(most, n);
    EXPECT_LT(double(most), 0.9 * double(frame.data.size())) << "one colour fills the frame";
    EXPECT_LT(double(black), 0.6 * double(frame.data.size())) << "a black frame";

    for (const TSpan& span : spans) {
      // The slide is on screen from its start to the end of the
      // transition out of it; fully shown once its own transition is over
      // and until the next one begins.
      if (t < span.start || t >= span.end + span.next) continue;
      const bool plain = t >= span.start + span.in && t < span.end;
      SCOPED_TRACE("Slide" + std::to_string(span.number));
      const std::vector<TObject> objects = Evaluate(span, t);
      ASSERT_FALSE(objects.empty());
      const std::map<std::string, double> aspects = TextAspects(span.number, objects, w, h);
      for (size_t i = 0; i < objects.size(); ++i) {
        const TObject& o = objects[i];
        const bool top = o.path.rfind("Container/", 0) == 0 && o.path.find('/', 10) == std::string::npos;
        if (!top || (o.type != "Text" && o.type != "Button")) continue;
        SCOPED_TRACE(o.path);
        for (const char* angle : {"Angle", "Angle.X", "Angle.Y"}) EXPECT_EQ(o.V(angle), 0) << "a turned text";
        if (o.type == "Text") {
          ASSERT_TRUE(aspects.count(o.path)) << "the text's layout";
          TRectF r = TextRect(o, aspects.at(o.path), w, h);
          r = {r.left + w / 2.0, r.top + h / 2.0, r.right + w / 2.0, r.bottom + h / 2.0};
          EXPECT_TRUE(inside(r)) << r.left << "," << r.top << " - " << r.right << "," << r.bottom;
          const auto color = colors.find("Slide" + std::to_string(span.number) + "/" + o.path.substr(10));
          if (!plain || o.V("Opacity") < 99 || color == colors.end() || !inside(r)) continue;
          size_t hits = 0, all = 0;
          for (int32_t y = int32_t(r.top); y < int32_t(r.bottom); ++y)
            for (int32_t x = int32_t(r.left); x < int32_t(r.right); ++x, ++all)
              hits += Near(frame.At(uint32_t(x), uint32_t(y)), color->second, 24);
          EXPECT_GT(hits * 200, all) << "the text's colour in its rectangle";
          continue;
        }
        // A button and its caption, its first child. The theme's pictures
        // are the button's height; the caption is scaled to the height the
        // theme's button offset leaves; the button is as wide as its own
        // offset and the caption at its aspect in that height, at least the
        // theme's minimum width and square.
        ASSERT_LT(i + 1, objects.size());
        const TObject& caption = objects[i + 1];
        ASSERT_EQ(caption.type, "Text");
        ASSERT_EQ(caption.path.rfind(o.path + "/", 0), 0u) << "a caption";
        ASSERT_TRUE(aspects.count(caption.path)) << "the caption's layout";
        const double aspect = aspects.at(caption.path);
        constexpr double kOffsetX = 100;  // "BtnOffsetX", which the demo leaves at its default
        const double h0 = theme.height, margin = theme.offset, captionScale = 100 - theme.offset;
        double bw = std::nearbyint(h0 * kOffsetX / 100 + (h0 - std::nearbyint(h0 * margin / 100)) * aspect);
        bw = std::max({bw, std::nearbyint(h0 * theme.minWidth / 100), h0});
        const double sy = o.V("Scale.Y") * h / h0 / 100, sx = o.V("Scale.X") * h / h0 / 100;
        TRectF b = Place(o, bw * sx, h0 * sy, w, h);
        b = {b.left + w / 2.0, b.top + h / 2.0, b.right + w / 2.0, b.bottom + h / 2.0};
        EXPECT_TRUE(inside(b)) << "the button " << b.left << "," << b.top << " - " << b.right << "," << b.bottom;
        // The caption in the button's units, placed from the button's
        // position.
        const TRectF c = TextRect(caption, aspect, bw, h0, captionScale, captionScale);
        const double cx = w / 2.0 + w * o.V("Pos.X") * 0.005, cy = h / 2.0 + h * o.V("Pos.Y") * 0.005;
        const TRectF s = {cx + c.left * sx, cy + c.top * sy, cx + c.right * sx, cy + c.bottom * sy};
        EXPECT_TRUE(s.left >= b.left - kEdge && s.right <= b.right + kEdge && s.top >= b.top - kEdge &&
                    s.bottom <= b.bottom + kEdge)
            << "the caption " << s.left << "," << s.top << " - " << s.right << "," << s.bottom;
      }
    }
  }
}

}  // namespace
}  // namespace cv::enginetest
