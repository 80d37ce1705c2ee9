// Tools of the tests of the page roll, clock wipe, broom sweep, flip and
// swap: the transitions as a show describes them, two slides of four grey
// quadrants each, and one frame composed as the 3-D drawer composes it,
// from the recorded triangles of a grid of recording tiles.
#pragma once

#include <string>
#include <vector>

#include "effects/cvDrawFilter2.h"
#include "effects/cvOrvTypes2.h"
#include "tests/effects/FilterTestTools.h"

namespace cv::meshtest {

using filtertest::Coverage;

constexpr int32_t kW = 64, kH = 48;
constexpr TRect kRect{0, 0, kW, kH};
constexpr double kDuration = 1000;
// The greys of the quadrants: top-left, top-right, bottom-left, bottom-right.
constexpr int kOldGreys[4] = {90, 60, 40, 20};
constexpr int kNewGreys[4] = {255, 200, 150, 100};

inline int Quadrant(double u, double v) { return (u < kW / 2 ? 0 : 1) + (v < kH / 2 ? 0 : 2); }
inline double OldTexel(double u, double v) { return kOldGreys[Quadrant(u, v)]; }
inline double NewTexel(double u, double v) { return kNewGreys[Quadrant(u, v)]; }

struct Case {
  const char* name;
  int32_t type;
  std::vector<int32_t> flags;
  std::vector<int32_t> ints;
  std::vector<float> floats;
  float softness;
};

// The cases drawn against goldens and on the device.
inline const std::vector<Case>& MeshCases() {
  static const std::vector<Case> cases = {
      {"roll_side", 9, {5}, {0, 0}, {0.15f, 0}, 0.001f},
      {"roll_reversed_colour", 9, {1, 8, 10}, {0, 0x00A0A0A0}, {0.2f, 0}, 0.001f},
      {"roll_diagonal", 9, {9}, {0, 0}, {0.1f, 0}, 0.001f},
      {"roll_diagonal_volume_pipe", 9, {2, 11}, {1, 0}, {0.15f, 0.3f}, 0.001f},
      {"roll_side_volume", 9, {6, 11}, {0, 0}, {0.2f, 0.125f}, 0.001f},
      {"clock", 2, {6}, {}, {}, 0.2f},
      {"clock_reverse", 2, {1, 6}, {}, {}, 0.1f},
      {"broom_top", 2, {3}, {}, {0.5f}, 0.2f},
      {"broom_bottom", 2, {9}, {}, {0.25f}, 0.2f},
      {"broom_corner_reversed", 2, {1, 10}, {}, {0}, 0.15f},
      {"flip", 10, {0}, {}, {0.5f}, 0},
      {"flip_spin_eased", 10, {3, 4, 5}, {}, {0.5f}, 0},
      {"swap", 11, {0}, {}, {4, 1, 60}, 0},
      {"swap_vertical", 11, {3}, {}, {2, 0.5f, 30}, 0},
  };
  return cases;
}

template <class T>
TRef<T> Own(T* object) {
  return TRef<T>::Adopt(object);
}

inline TRef<TOrvEffect> EffectOf(const Case& c) {
  auto e = Own(New<TOrvEffect>(c.type));
  e->Flags.assign(12, 0);
  for (int32_t f : c.flags) e->Flags[size_t(f)] = 1;
  e->IntParams = c.ints;
  e->FloatParams = c.floats;
  return e;
}

inline TRef<TDrawFilter> FilterOf(const Case& c, TRect rect = kRect) {
  auto effect = EffectOf(c);
  auto f = Own(CreateTransitionFilter(rect, effect.Get(), kDuration, c.softness, nullptr));
  if (f) f->DrawRect = rect;
  return f;
}

// A 3 x 2 grid of uneven cells, so that every transition is cut.
inline TRef<filtertest::RecordingController> CutGrid(TRect clip = kRect) {
  auto c = filtertest::Grid({0, 20, 41, 64}, {0, 17, 48}, clip);
  c->accepts3D = true;
  return c;
}

inline TRef<filtertest::RecordingController> WholeGrid(TRect clip = kRect) {
  auto c = filtertest::Grid({0, float(kW)}, {0, float(kH)}, clip);
  c->accepts3D = true;
  return c;
}

// The frame of the filter at the time as the drawer composes it on a black
// screen (old slide, new slide, the filter's kind and Reverse deciding
// which goes through the filter); at the duration it shows the filter's own
// last state. pullEdges moves alpha vertices on the left and top edge out
// by two pixels, as the device tiles do.
inline Coverage Scene(TDrawFilter* f, double time, bool cut, bool pullEdges = false) {
  f->SetTime(float(time));
  const float p = float(f->Time * f->InvDuration);
  Coverage picture{kW, kH, std::vector<uint8_t>(size_t(kW) * kH, 0)};
  auto plain = [&](bool coming) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        picture.data[size_t(y) * kW + size_t(x)] =
            uint8_t(coming ? NewTexel(x + 0.5, y + 0.5) : OldTexel(x + 0.5, y + 0.5));
  };
  auto through = [&](bool coming) {
    auto grid = cut ? CutGrid() : WholeGrid();
    f->SelectSlide(coming ? 1 : 0);
    f->Draw(grid.Get());
    if (pullEdges)
      grid->ForEachTile([](filtertest::RecordingTile* t) {
        for (auto& tri : t->alpha)
          for (TEffVertex& v : tri.v) {
            if (v.X == 0) v.X = -2;
            if (v.Y == 0) v.Y = -2;
          }
      });
    const Coverage alpha = filtertest::CoverageOf(grid.Get(), kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t i = size_t(y) * kW + size_t(x);
        const double a = alpha.data[i] / 255.0;
        const double tex = coming ? NewTexel(x + 0.5, y + 0.5) : OldTexel(x + 0.5, y + 0.5);
        picture.data[i] = uint8_t(std::lround(tex * a + picture.data[i] * (1 - a)));
      }
    for (const filtertest::Drawn3D& d : grid->drawn)
      filtertest::Paint(picture, d, {kW / 2.0, kH / 2.0, double(kH)},
                        [&](double u, double v) { return coming ? NewTexel(u, v) : OldTexel(u, v); });
  };
  switch (f->Kind()) {
    case TDrawFilterKind::Overturn:
      through((p < 0.5f) == f->Reverse);
      break;
    case TDrawFilterKind::TwoSlides:
      if ((p < 0.5f) != f->Reverse) {
        through(true);
        through(false);
      } else {
        through(false);
        through(true);
      }
      break;
    default:
      plain(f->Reverse);
      through(!f->Reverse);
      break;
  }
  return picture;
}

}  // namespace cv::meshtest
