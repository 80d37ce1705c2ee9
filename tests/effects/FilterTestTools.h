// Tools of the transition tests: a tile controller that records the
// triangles the filters give its tiles, and a small rasteriser that turns
// recorded alpha and mapped triangles into a coverage map (0..255 per
// pixel, sampled at pixel centres with the top-left fill rule), and
// textured or coloured 3-D triangles into a grey picture through the 3-D
// screen's perspective.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "effects/cvTriController.h"
#include "imaging/cvFloatGeometry.h"

namespace cv::filtertest {

struct Triangle {
  TEffVertex v[3];
};

// A 3-D triangle in the order the tiles got it: textured (source points in
// texels with their shades) or coloured.
struct Drawn3D {
  bool textured;
  TEffVertex source[3];
  T3DPoint points[3];
  uint32_t colors[3];
};

class RecordingController;

class RecordingTile : public TEffTile {
 public:
  using TEffTile::TEffTile;
  std::vector<Triangle> alpha;
  // At their destination, with the source shades.
  std::vector<Triangle> mapped;
  int batches = 0;
  bool open = false;

  void BeginTriangles(bool textured, bool flag) override {
    EXPECT_FALSE(open);
    open = true;
    ++batches;
    begins.push_back({textured, flag});
  }
  void AddAlphaTriangle(const TEffVertex tri[3]) override { alpha.push_back({{tri[0], tri[1], tri[2]}}); }
  // Each batch's two flags.
  std::vector<std::pair<bool, bool>> begins;
  void AddColorTriangle(const TEffVertex tri[3], const uint32_t colors[3]) override;
  void AddMappedTriangle(const TEffVertex s[3], const TEffVertex d[3]) override {
    Triangle t;
    for (int k = 0; k < 3; ++k) t.v[k] = {d[k].X, d[k].Y, s[k].Value};
    mapped.push_back(t);
  }
  void AddColorTriangle3D(const T3DPoint points[3], const uint32_t colors[3]) override;
  void AddMappedTriangle3D(const TEffVertex source[3], const T3DPoint points[3]) override;
  void EndTriangles() override {
    EXPECT_TRUE(open);
    open = false;
  }
};

class RecordingController : public TEffController {
 public:
  TRect clip{};
  // Colour and 3-D triangles are recorded only when a test expects them.
  bool accepts3D = false;
  std::vector<Drawn3D> drawn;
  TEffTile* CreateTile(const TRect& rect, TPoint cell) override { return New<RecordingTile>(this, rect, cell); }
  TRect GetClipRect() override { return clip; }

  RecordingTile* Recorded(int32_t column, int32_t row) {
    return static_cast<RecordingTile*>(Tiles[size_t(column)][size_t(row)]);
  }
  template <class F>
  void ForEachTile(F f) {
    for (auto& column : Tiles)
      for (TEffTile* t : column)
        if (t) f(static_cast<RecordingTile*>(t));
  }
  size_t AlphaCount() {
    size_t n = 0;
    ForEachTile([&](RecordingTile* t) { n += t->alpha.size(); });
    return n;
  }
};

inline void RecordingTile::AddColorTriangle(const TEffVertex tri[3], const uint32_t colors[3]) {
  auto* c = static_cast<RecordingController*>(Owner);
  if (!c->accepts3D) {
    ADD_FAILURE() << "colour triangle";
    return;
  }
  Drawn3D d{false, {}, {}, {colors[0], colors[1], colors[2]}};
  for (int k = 0; k < 3; ++k) d.points[k] = {tri[k].X, tri[k].Y, 0};
  c->drawn.push_back(d);
}

inline void RecordingTile::AddColorTriangle3D(const T3DPoint points[3], const uint32_t colors[3]) {
  auto* c = static_cast<RecordingController*>(Owner);
  if (!c->accepts3D) {
    ADD_FAILURE() << "3-D triangle";
    return;
  }
  c->drawn.push_back({false, {}, {points[0], points[1], points[2]}, {colors[0], colors[1], colors[2]}});
}

inline void RecordingTile::AddMappedTriangle3D(const TEffVertex source[3], const T3DPoint points[3]) {
  auto* c = static_cast<RecordingController*>(Owner);
  if (!c->accepts3D) {
    ADD_FAILURE() << "3-D triangle";
    return;
  }
  c->drawn.push_back({true, {source[0], source[1], source[2]}, {points[0], points[1], points[2]}, {}});
}

// A controller over a grid of the given edges.
inline TRef<RecordingController> Grid(std::vector<float> xs, std::vector<float> ys, TRect clip) {
  auto c = TRef<RecordingController>::Adopt(New<RecordingController>());
  c->SetEdges(xs, ys);
  c->clip = clip;
  return c;
}

struct Coverage {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> data;
  uint8_t At(int32_t x, int32_t y) const { return data[size_t(y) * size_t(width) + size_t(x)]; }
};

// Draws each triangle over the map (its value composited over what is
// there), the value interpolated at the pixel centre and truncated.
inline void Rasterise(Coverage& map, const Triangle& t) {
  double x[3], y[3], v[3];
  for (int k = 0; k < 3; ++k) {
    x[k] = t.v[k].X;
    y[k] = t.v[k].Y;
    v[k] = t.v[k].Value;
  }
  double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  if (area == 0) return;
  if (area < 0) {
    std::swap(x[1], x[2]);
    std::swap(y[1], y[2]);
    std::swap(v[1], v[2]);
    area = -area;
  }
  auto edge = [&](int a, int b, double px, double py) {
    return (x[b] - x[a]) * (py - y[a]) - (y[b] - y[a]) * (px - x[a]);
  };
  // Top or left edges of a triangle wound this way own their pixels.
  auto owns = [&](int a, int b) {
    double dx = x[b] - x[a], dy = y[b] - y[a];
    return (dy == 0 && dx > 0) || dy < 0;
  };
  int x0 = std::max(0, int(std::floor(std::min({x[0], x[1], x[2]}))));
  int x1 = std::min(map.width - 1, int(std::ceil(std::max({x[0], x[1], x[2]}))));
  int y0 = std::max(0, int(std::floor(std::min({y[0], y[1], y[2]}))));
  int y1 = std::min(map.height - 1, int(std::ceil(std::max({y[0], y[1], y[2]}))));
  for (int py = y0; py <= y1; ++py)
    for (int px = x0; px <= x1; ++px) {
      double cx = px + 0.5, cy = py + 0.5;
      double w0 = edge(1, 2, cx, cy), w1 = edge(2, 0, cx, cy), w2 = edge(0, 1, cx, cy);
      auto inside = [&](double w, int a, int b) { return w > 0 || (w == 0 && owns(a, b)); };
      if (!inside(w0, 1, 2) || !inside(w1, 2, 0) || !inside(w2, 0, 1)) continue;
      double value = (w0 * v[0] + w1 * v[1] + w2 * v[2]) / area;
      // The small lift keeps a constant value from truncating to one less.
      double a = std::clamp(std::trunc(value + 1e-4), 0.0, 255.0) / 255.0;
      uint8_t& out = map.data[size_t(py) * size_t(map.width) + size_t(px)];
      out = uint8_t(std::lround(a * 255 + out * (1 - a)));
    }
}

inline Coverage CoverageOf(RecordingController* c, int32_t width, int32_t height) {
  Coverage map{width, height, std::vector<uint8_t>(size_t(width) * size_t(height), 0)};
  c->ForEachTile([&](RecordingTile* t) {
    for (const Triangle& tri : t->alpha) Rasterise(map, tri);
    for (const Triangle& tri : t->mapped) Rasterise(map, tri);
  });
  return map;
}

// How many recorded alpha triangles own each pixel centre.
inline std::vector<int> CoverCounts(RecordingController* c, int32_t width, int32_t height) {
  std::vector<int> counts(size_t(width) * size_t(height), 0);
  Coverage map{width, height, std::vector<uint8_t>(counts.size(), 0)};
  c->ForEachTile([&](RecordingTile* t) {
    for (const Triangle& tri : t->alpha) {
      Triangle solid = tri;
      for (TEffVertex& v : solid.v) v.Value = 255;
      std::fill(map.data.begin(), map.data.end(), 0);
      Rasterise(map, solid);
      for (size_t i = 0; i < counts.size(); ++i) counts[i] += map.data[i] == 255;
    }
  });
  return counts;
}

// The 3-D screen's perspective for a view of the given height whose
// vanishing point is (cx, cy): depth z shrinks a point towards it by
// 1 + z tan 30 / height.
struct Perspective {
  double cx, cy, height;
};

// Paints a 3-D triangle over the picture: textured ones sample the texture
// (texels to grey) times the shade, coloured ones take their green channel;
// attributes are interpolated perspective-correctly.
template <class Texture>
void Paint(Coverage& map, const Drawn3D& d, Perspective view, Texture texture) {
  const double t30 = std::tan(30.0 * 3.14159265358979323846 / 180.0);
  double x[3], y[3], iw[3], a[3][3];
  for (int k = 0; k < 3; ++k) {
    const double w = 1 + double(d.points[k].Z) * t30 / view.height;
    if (!(w > 0.01)) return;
    x[k] = view.cx + (d.points[k].X - view.cx) / w;
    y[k] = view.cy + (d.points[k].Y - view.cy) / w;
    iw[k] = 1 / w;
    if (d.textured) {
      a[k][0] = d.source[k].X;
      a[k][1] = d.source[k].Y;
      a[k][2] = d.source[k].Value;
    } else {
      a[k][0] = (d.colors[k] >> 8) & 0xFF;
      a[k][1] = a[k][2] = 0;
    }
  }
  double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  if (area == 0) return;
  int o[3] = {0, 1, 2};
  if (area < 0) {
    std::swap(o[1], o[2]);
    area = -area;
  }
  auto edge = [&](int i, int j, double px, double py) {
    return (x[o[j]] - x[o[i]]) * (py - y[o[i]]) - (y[o[j]] - y[o[i]]) * (px - x[o[i]]);
  };
  auto owns = [&](int i, int j) {
    const double dx = x[o[j]] - x[o[i]], dy = y[o[j]] - y[o[i]];
    return (dy == 0 && dx > 0) || dy < 0;
  };
  const int x0 = std::max(0, int(std::floor(std::min({x[0], x[1], x[2]}))));
  const int x1 = std::min(map.width - 1, int(std::ceil(std::max({x[0], x[1], x[2]}))));
  const int y0 = std::max(0, int(std::floor(std::min({y[0], y[1], y[2]}))));
  const int y1 = std::min(map.height - 1, int(std::ceil(std::max({y[0], y[1], y[2]}))));
  for (int py = y0; py <= y1; ++py)
    for (int px = x0; px <= x1; ++px) {
      const double cx = px + 0.5, cy = py + 0.5;
      const double w0 = edge(1, 2, cx, cy), w1 = edge(2, 0, cx, cy), w2 = edge(0, 1, cx, cy);
      auto inside = [&](double w, int i, int j) { return w > 0 || (w == 0 && owns(i, j)); };
      if (!inside(w0, 1, 2) || !inside(w1, 2, 0) || !inside(w2, 0, 1)) continue;
      const double b[3] = {w0 / area * iw[o[0]], w1 / area * iw[o[1]], w2 / area * iw[o[2]]};
      const double sum = b[0] + b[1] + b[2];
      double attr[3];
      for (int c = 0; c < 3; ++c) attr[c] = (b[0] * a[o[0]][c] + b[1] * a[o[1]][c] + b[2] * a[o[2]][c]) / sum;
      const double value = d.textured ? texture(attr[0], attr[1]) * attr[2] / 255 : attr[0];
      map.data[size_t(py) * size_t(map.width) + size_t(px)] = uint8_t(std::clamp(std::lround(value), 0L, 255L));
    }
}

// The map kept as a binary PGM in tests/effects/golden; CV_UPDATE_GOLDEN=1
// writes it anew.
inline void CompareWithGolden(const Coverage& map, const std::string& name) {
  std::string path = std::string(CV_SOURCE_DIR) + "/tests/effects/golden/" + name + ".pgm";
  std::string data = "P5\n" + std::to_string(map.width) + " " + std::to_string(map.height) + "\n255\n";
  data.append(map.data.begin(), map.data.end());
  if (const char* update = std::getenv("CV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << data;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, data) << name;
}

inline Coverage ReadGolden(const std::string& name) {
  std::string path = std::string(CV_SOURCE_DIR) + "/tests/effects/golden/" + name + ".pgm";
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  Coverage map;
  int maxValue = 0;
  in >> magic >> map.width >> map.height >> maxValue;
  in.get();
  map.data.resize(size_t(map.width) * size_t(map.height));
  in.read(reinterpret_cast<char*>(map.data.data()), std::streamsize(map.data.size()));
  return map;
}

}  // namespace cv::filtertest
