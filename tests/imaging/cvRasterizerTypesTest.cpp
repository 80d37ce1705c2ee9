/*
 * Checks how a path stores its points and which points its shape builders append. Points is the
 * allocated array and Count the number in use, and builders add to what is already there.
 * Coordinates are compared exactly.
 */
#include "imaging/cvRasterizerTypes.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

TEST(Path, GrowsByDoublingAndKeepsItsPoints) {
  TPath path;
  for (int i = 0; i < 16; ++i) path.AddPoint(static_cast<float>(i), 0, kPathLine);
  EXPECT_EQ(path.Points.size(), 16u);
  path.AddPoint(16, 0, kPathLine);
  EXPECT_EQ(path.Points.size(), 32u);
  EXPECT_EQ(path.Count, 17);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(path.Points[static_cast<size_t>(i)].X, i);
}

TEST(Path, ShapeBuilders) {
  // Kind 0 starts a contour, 1 ends a straight side, and 2 marks the control point and end point
  // of a rounded corner.
  struct Point {
    float x, y;
    int32_t kind;
  };
  // These repeat the literals in the build lambdas, which can't capture, so both must change
  // together. The frame lies t to either side of the rectangle: its outer contour starts at (7,
  // 17), its inner one at (13, 23) and runs the other way round, which leaves a hole under the
  // nonzero rule.
  const float x = 10, y = 20, w = 100, h = 50, t = 3, r = 5;
  struct Case {
    const char* name;
    void (*build)(TPath&);
    std::vector<Point> points;
  } cases[] = {
      {"rect", [](TPath& p) { p.AddRect(10, 20, 100, 50); },
       {{x, y, 0}, {x + w, y, 1}, {x + w, y + h, 1}, {x, y + h, 1}, {x, y, 1}}},
      {"frame", [](TPath& p) { p.AddFrame(10, 20, 100, 50, 3); },
       {{x - t, y - t, 0}, {x + w + t, y - t, 1}, {x + w + t, y + h + t, 1}, {x - t, y + h + t, 1}, {x - t, y - t, 1},
        {x + t, y + t, 0}, {x + t, y + h - t, 1}, {x + w - t, y + h - t, 1}, {x + w - t, y + t, 1}, {x + t, y + t, 1}}},
      {"round", [](TPath& p) { p.AddRoundRect(10, 20, 100, 50, 5); },
       {{x + r, y, 0}, {x + w - r, y, 1}, {x + w, y, 2}, {x + w, y + r, 2}, {x + w, y + h - r, 1}, {x + w, y + h, 2},
        {x + w - r, y + h, 2}, {x + r, y + h, 1}, {x, y + h, 2}, {x, y + h - r, 2}, {x, y + r, 1}, {x, y, 2},
        {x + r, y, 2}}},
  };
  for (const auto& c : cases) {
    TPath path;
    // A point that is already there shows that the builders append; the expected points are
    // therefore compared from index 1 on.
    path.AddPoint(-1, -1, kPathMove);
    c.build(path);
    ASSERT_EQ(path.Count, static_cast<int32_t>(c.points.size()) + 1) << c.name;
    for (size_t i = 0; i < c.points.size(); ++i) {
      const TPathItem& item = path.Points[i + 1];
      EXPECT_EQ(item.X, c.points[i].x) << c.name << " " << i;
      EXPECT_EQ(item.Y, c.points[i].y) << c.name << " " << i;
      EXPECT_EQ(item.Kind, c.points[i].kind) << c.name << " " << i;
    }
  }
}

}  // namespace
}  // namespace cv
