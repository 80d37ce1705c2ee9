// The transitions that move a whole captured picture in depth or sweep it
// in with a turning line: the page roll, the clock wipe, the broom sweep,
// the flip and the swap. Each registers its maker with the factory.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/ArrowGenerator.h"
#include "effects/BroomGenerator.h"
#include "effects/RollTriangles3.h"
#include "effects/cvTriController.h"
#include "imaging/cvPixelFormat.h"
#include "render3d/cvDrawFilter.h"

namespace cv {

// 2 p^2 up to the middle, mirrored after it.
double EaseInOut(double p);

// Opaque black behind the flip and the swap.
constexpr uint32_t kBackdropColor = 0xFF000000u;
// Both triangles of every tile of the grid in the backdrop colour.
void PaintBackdrop(TEffController* controller);

class TRollEffect2 : public TDrawFilter {
 public:
  static constexpr int32_t kSideKind = 14;
  static constexpr int32_t kDiagonalKind = 15;
  static constexpr int32_t kMirroredVariants = 4;

  // A kind or variant outside 14 .. 15 and 1 .. 8 fails an assertion.
  TRollEffect2(int32_t kind, int32_t variant);

  int32_t RollKind;
  int32_t Variant;
  // Made on first draw and again whenever the clip rectangle changes.
  TRoller3* Roller;
  T2DSeparator* BackSeparator;
  T2DSeparator* FrontSeparator;
  bool Pipe;
  int32_t Radius;
  bool UseColor;
  TFColor Color;
  bool UseVolume;
  float Volume;
  float StartPosition, EndPosition;
  // The grid's columns and rows that meet the clip rectangle.
  std::vector<int32_t> Columns, Rows;
  TEffController* Controller;

  int32_t RollerType() const;
  void Draw(TEffController* controller) override;

 protected:
  void Dispose() override;

 private:
  // What the separators and the roller were made for.
  TRect builtClip{};
  std::vector<float> builtXEdges, builtYEdges;
  bool built = false;

  void Rebuild(TEffController* controller, const TRect& clip);
  void DrawCells(T2DSeparator* separator, bool back);
  static void AddStripTriangle(void* data, const TEffVertex tri[3], bool backFacing);
  static void DrawCell(void* data, int32_t column, int32_t row);
};

class TClockEffect : public TDrawFilter {
 public:
  // reverse: the hand turns counter-clockwise.
  TClockEffect(float centreX, float centreY, bool reverse);

  TArrow* Arrow;
  float CentreX, CentreY;
  bool Mirrored;
  TEffTile* Tile;

  void Draw(TEffController* controller) override;

 protected:
  void Dispose() override;

 private:
  static void EmitTriangle(void* data, const TEffVertex tri[3]);
};

class TBroomEffect : public TDrawFilter {
 public:
  // An offset from the show beyond this many pixels is taken as this.
  static constexpr float kMaxOffset = 1.0e6f;

  // Codes 9 .. 16 sweep codes 1 .. 8 backwards.
  TBroomEffect(int32_t code, float offset);

  TBroom* Broom;
  float Offset;
  int32_t Code;
  float StartAngle, Span;
  TEffTile* Tile;

  void Draw(TEffController* controller) override;

 protected:
  void Dispose() override;

 private:
  static void EmitTriangle(void* data, const TEffVertex tri[3]);
};

// Directions 1, 2 turn about the vertical centre line one way and the
// other, 3, 4 about the horizontal one; 5 .. 8 the same spinning about the
// centre.
class TOverturnEffect : public TDrawFilter {
 public:
  static constexpr float kEdgeOnShade = 100.0f;
  static constexpr float kShadeRange = 155.0f;

  TOverturnEffect(int32_t direction, float volume, bool spin, bool nonLinear);

  TEffTile* Tile;
  int32_t Direction;
  bool NonLinear;
  float Volume;

  void Draw(TEffController* controller) override;
  TDrawFilterKind Kind() const override { return TDrawFilterKind::Overturn; }
};

// Directions 1 .. 4 as the slides move: 1 and 2 sideways with a
// reflection below, 3 and 4 up and down.
class TTwoSlidesEffect : public TDrawFilter {
 public:
  static constexpr float kReflectedPart = 0.33f;

  TTwoSlidesEffect(int32_t direction, float depth, float distance, float angleDegrees);

  TEffTile* Tile;
  int32_t Direction;
  float Depth;
  float Distance;
  // Radians.
  float Angle;
  // Which slide the next Draw gets: 0 the outgoing, 1 the coming one.
  int32_t DrawnSlide;

  void Draw(TEffController* controller) override;
  TDrawFilterKind Kind() const override { return TDrawFilterKind::TwoSlides; }
  void SelectSlide(int32_t slide) override { DrawnSlide = slide; }

 private:
  void DrawSlide(TEffController* controller, double fraction, double offsetX, double offsetY);
  T3DPoint Displace(double x, double y, double fraction, double offsetX, double offsetY) const;
};

}  // namespace cv
