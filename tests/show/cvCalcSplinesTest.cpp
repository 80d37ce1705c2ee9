#include "show/cvCalcSplines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "show/CurveLinearInterpolation.h"
#include "tests/show/CalcTestTools.h"

namespace cv {
namespace {

using calctest::Compile;
using calctest::Evaluate;
using calctest::Listing;
using calctest::TVariables;

// The object modifiers register the function when they start; here the
// tests do it once.
class SplineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool registered = false;
    if (!registered) RegisterQSplineGraph(kQSplineGraphName);
    registered = true;
  }
};

TEST_F(SplineTest, StraightCurvesGiveXAndEndsAreFixed) {
  // The control points as constants (the cut copy) and through a variable
  // (the halving search at run time) must agree.
  const char* controls[] = {"0, 0, 1, 1", "0.25, 0.25, 0.75, 0.75", "0.42, 0, 0.58, 1", "0.1, 0.9, 0.2, 1",
                            "1, 0, 0, 1"};
  TVariables vars;
  for (const char* c : controls) {
    const std::string constant = std::string("QSplineGraph(x, ") + c + ")";
    const std::string variable = std::string("QSplineGraph(x, n+") + c + ")";
    vars.N->Value = 0;
    for (double x : {0.0, 1.0}) {
      vars.X->Value = x;
      EXPECT_NEAR(Evaluate(constant, vars), x, 1e-6) << constant << " at " << x;
      EXPECT_NEAR(Evaluate(variable, vars), x, 1e-6) << variable << " at " << x;
    }
    for (double x = 0.05; x < 1; x += 0.1) {
      vars.X->Value = x;
      double cut = Evaluate(constant, vars), searched = Evaluate(variable, vars);
      EXPECT_NEAR(cut, searched, 2e-3) << c << " at " << x;
      if (c == controls[0] || c == controls[1]) {
        EXPECT_NEAR(cut, x, 1e-3) << c << " at " << x;
      }
    }
  }
}

TEST_F(SplineTest, ConstantControlPointsCompileIntoTheCutCopy) {
  TVariables vars;
  TExpressionParser parser;
  ASSERT_TRUE(Compile(parser, "QSplineGraph(x, 0.42, 0, 0.58, 1)", vars));
  EXPECT_EQ(Listing(parser.Cmds), "call x; call(1) QSplineGraph-opt(0.42:0;0.58:1)");
  ASSERT_TRUE(Compile(parser, "qsplinegraph(x*2, 1/3, -0.5, 2/3, 1.25)", vars));
  EXPECT_EQ(Listing(parser.Cmds), "call x; mulc 2; call(1) QSplineGraph-opt(0.33333:-0.5;0.66667:1.25)");
  ASSERT_TRUE(Compile(parser, "QSplineGraph(x, 0.42, x, 0.58, 1)", vars));
  EXPECT_EQ(Listing(parser.Cmds), "call x; load 0.42; call x; load 0.58; load 1; call(5) QSplineGraph");
  ASSERT_TRUE(Compile(parser, "QSplineGraph(0.5, 0.42, 0, 0.58, 1)", vars));
  EXPECT_EQ(parser.Cmds.Count(), 1);
  EXPECT_EQ(parser.Cmds[0].Code, kCalcLoad);
  EXPECT_NEAR(parser.Cmds[0].Value, 0.5, 1e-3);  // symmetric curve
}

// The cut copy remembers the piece it found last; the values must not
// depend on the order in which x is asked.
TEST_F(SplineTest, CutCopyGivesTheSameValuesInAnyOrder) {
  TVariables vars;
  TExpressionParser parser;
  ASSERT_TRUE(Compile(parser, "QSplineGraph(x, 0.7, 0.1, 0.2, 0.95)", vars));
  auto run = [&](double x) {
    vars.X->Value = x;
    TCalcStack stack;
    EXPECT_TRUE(ExecuteCalcCmds(parser.Cmds, stack));
    return stack.Top;
  };
  std::vector<double> xs;
  for (int i = -10; i <= 110; ++i) xs.push_back(i / 100.0);
  std::vector<double> rising;
  for (double x : xs) rising.push_back(run(x));
  for (size_t i = xs.size(); i-- > 0;) EXPECT_EQ(run(xs[i]), rising[i]) << xs[i];
  std::vector<size_t> order(xs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (size_t i : order) EXPECT_EQ(run(xs[i]), rising[i]) << xs[i];
  // Outside 0..1 the end pieces' lines go on; the curve rises.
  EXPECT_LT(rising.front(), 0.0);
  EXPECT_GT(rising.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(rising.begin(), rising.end()));
}

TEST_F(SplineTest, PiecesCoverTheCurveInOrder) {
  TRef<TCubicBezier> curve = TRef<TCubicBezier>::Adopt(New<TCubicBezier>());
  EXPECT_EQ(curve->Evaluate(0.3), 0.3);  // no pieces yet
  curve->P1 = {0.42f, 0.0f};
  curve->P2 = {0.58f, 1.0f};
  curve->P3 = {1.0f, 1.0f};
  curve->Build(0, 1, kCurveTolerance);
  ASSERT_GT(curve->PieceCount(), 4);
  EXPECT_EQ(curve->Piece(0)->X0, 0.0);
  EXPECT_EQ(curve->Piece(curve->PieceCount() - 1)->X1, 1.0);
  for (int32_t i = 1; i < curve->PieceCount(); ++i) EXPECT_EQ(curve->Piece(i)->X0, curve->Piece(i - 1)->X1);
  for (double x = 0; x <= 1; x += 0.01)
    EXPECT_NEAR(curve->Evaluate(x), curve->SolveY(0, 1, x, kCurveTolerance), 2e-3) << x;
  int32_t pieces = curve->PieceCount();
  curve->Build(0, 1, kCurveTolerance);
  EXPECT_EQ(curve->PieceCount(), pieces);
}

// Control points that are not finite, or so large that the squared
// distances overflow, never make an interval straight; the halving stops
// at its bound instead of running on.
TEST_F(SplineTest, CurvesOfNonFiniteOrHugePointsEnd) {
  TVariables vars;
  vars.X->Value = 0.5;
  vars.N->Value = std::nan("");
  EXPECT_TRUE(std::isnan(Evaluate("QSplineGraph(x, n, 0, 1, 1)", vars)));
  vars.N->Value = 1e30;
  Evaluate("QSplineGraph(x, n, 0, 1, 1)", vars);

  TExpressionParser parser;
  ASSERT_TRUE(Compile(parser, "QSplineGraph(x, 1e30, -1e30, 1e30, 1)", vars));
  ASSERT_EQ(parser.Cmds.Count(), 2);
  auto* opt = static_cast<TQSplineGraph_opt*>(parser.Cmds[1].Func);
  EXPECT_LE(opt->Curve()->PieceCount(), 1 << kMaxSplitDepth);
  TCalcStack stack;
  EXPECT_TRUE(ExecuteCalcCmds(parser.Cmds, stack));
}

}  // namespace
}  // namespace cv
