/*
 * Checks the calculator's functions, the registry that finds them by name and the value stack they
 * run on. A function is looked up, takes its arguments from the top of a stack and leaves one
 * result there, which is compared with a known value. What a test registers is not taken out
 * again, so a new test needs names of its own.
 */
#include "show/cvCalcUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/cxExceptions.h"

namespace cv {
namespace {

// Runs a registered function on its arguments, as a call does at run time.
double Call(const char16_t* name, const std::vector<double>& args) {
  TRef<TCalcFunc> f = TRef<TCalcFunc>::Adopt(FindCalcFunction(name));
  EXPECT_TRUE(f) << "missing";
  if (!f) return 0;
  EXPECT_EQ(f->ParamCount, static_cast<int32_t>(args.size()));
  TCalcStack stack;
  stack.Push(-100);  // a value below the arguments, which must stay
  for (double a : args) stack.Push(a);
  f->Calc(stack);
  // Two values remain whatever the function takes: for Lerp the count goes from 4 to 2, for Pi
  // from 1 to 2.
  EXPECT_EQ(stack.Count, 2);
  double result = stack.Pop();
  EXPECT_EQ(stack.Top, -100);
  return result;
}

// Round takes halves to the even neighbour (2.5 to 2, 3.5 to 4). Results too large for an integer
// stop at its limit, which is 64 bits wide for Round and Trunc and 32 for Ceil. Frac keeps the
// sign, and Lerp runs on past its end: 2 + (4 - 2) * 2 = 6.
TEST(CalcFunctions, BuiltInTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char16_t* name;
    std::vector<double> args;
    double result;
  } cases[] = {
      {u"Pi", {}, 3.141592653589793},
      {u"Sin", {M_PI / 2}, 1},
      {u"Cos", {0}, 1},
      {u"Tan", {M_PI / 4}, 1},
      {u"Cotan", {M_PI / 4}, 1},
      {u"ArcSin", {1}, M_PI / 2},
      {u"ArcCos", {1}, 0},
      {u"ArcTan", {1}, M_PI / 4},
      {u"ArcTan2", {1, 0}, M_PI / 2},
      {u"ArcTan2", {0, -1}, M_PI},
      {u"Hypot", {3, 4}, 5},
      {u"Sqrt", {2.25}, 1.5},
      {u"Power", {2, 10}, 1024},
      {u"Pow", {9, 0.5}, 3},
      {u"Sqr", {-3}, 9},
      {u"Abs", {-2.5}, 2.5},
      {u"Frac", {-1.25}, -0.25},
      {u"Frac", {3.75}, 0.75},
      {u"Round", {2.5}, 2},
      {u"Round", {3.5}, 4},
      {u"Round", {-2.5}, -2},
      {u"Round", {1e30}, 9223372036854775807.0},
      {u"Trunc", {-1.7}, -1},
      {u"Trunc", {-1e30}, -9223372036854775808.0},
      {u"Ceil", {-1.5}, -1},
      {u"Ceil", {1.2}, 2},
      {u"Ceil", {1e10}, 2147483647},
      {u"Lerp", {2, 4, 0.5}, 3},
      {u"Lerp", {2, 4, 2}, 6},
      // Domain errors give NaN, not a failure.
      {u"Sqrt", {-1}, nan},
      {u"ArcSin", {2}, nan},
  };
  for (const Case& c : cases) {
    double r = Call(c.name, c.args);
    if (std::isnan(c.result)) {
      EXPECT_TRUE(std::isnan(r)) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    } else {
      EXPECT_NEAR(r, c.result, 1e-12) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    }
  }
}

TEST(CalcFunctions, RndStaysInTheClosedUnitRangeAndIsNeverFolded) {
  TRef<TCalcFunc> rnd = TRef<TCalcFunc>::Adopt(FindCalcFunction(u"Rnd"));
  ASSERT_TRUE(rnd);
  // Folding would replace the call with one constant, and later draws would repeat it.
  EXPECT_FALSE(rnd->CanFold);
  double low = 1, high = 0;
  TCalcStack stack;
  for (int i = 0; i < 2000; ++i) {
    stack.Count = 0;
    rnd->Calc(stack);
    low = std::min(low, stack.Top);
    high = std::max(high, stack.Top);
  }
  EXPECT_GE(low, 0.0);
  EXPECT_LE(high, 1.0);
  // If the values are evenly spread, 2000 draws all miss the lowest hundredth about twice in 10^9
  // runs (0.99^2000), so this hardly fails by chance.
  EXPECT_LT(low, 0.01);
  EXPECT_GT(high, 0.99);
}

TEST(CalcRegistry, FindsNamesWithoutRegardToCase) {
  TRef<TCalcFunc> pi = TRef<TCalcFunc>::Adopt(FindCalcFunction(u"Pi"));
  ASSERT_TRUE(pi);
  for (const char16_t* name : {u"PI", u"pi", u"pI"}) {
    TRef<TCalcFunc> other = TRef<TCalcFunc>::Adopt(FindCalcFunction(name));
    EXPECT_EQ(other.Get(), pi.Get());
  }
  TByteString text("2*ARCTAN2(y,x)");
  // Start and length select the name: 7 characters from index 2 give ARCTAN2, 6 give ARCTAN, and 5
  // give ARCTA, which no function bears.
  TRef<TCalcFunc> ranged = TRef<TCalcFunc>::Adopt(FindCalcFunctionRange(text, 2, 7));
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->Name.View(), "ArcTan2");
  TRef<TCalcFunc> arcTan = TRef<TCalcFunc>::Adopt(FindCalcFunctionRange(text, 2, 6));
  ASSERT_TRUE(arcTan);
  EXPECT_EQ(arcTan->Name.View(), "ArcTan");
  EXPECT_EQ(FindCalcFunctionRange(text, 2, 5), nullptr);
  EXPECT_EQ(FindCalcFunction(u"Sinus"), nullptr);
  EXPECT_EQ(FindCalcFunction(u""), nullptr);
}

TEST(CalcRegistry, LaterRegistrationHidesTheEarlier) {
  RegisterCalcFunction(New<TMathConst>(u"TestHidden", 1));
  RegisterCalcFunction(New<TMathConst>(u"testhidden", 2));
  TRef<TCalcFunc> f = TRef<TCalcFunc>::Adopt(FindCalcFunction(u"TESTHIDDEN"));
  ASSERT_TRUE(f);
  TCalcStack stack;
  f->Calc(stack);
  EXPECT_EQ(stack.Top, 2);
  // A nameless function is not kept; the registry drops its reference.
  TMathConst* nameless = New<TMathConst>(u"", 3);
  // The extra reference keeps the object alive past the registry's release, so its count can still
  // be read.
  nameless->AddRef();
  RegisterCalcFunction(nameless);
  EXPECT_EQ(nameless->RefCount(), 1);
  nameless->Free();
}

TEST(CalcRegistry, PowerOfTwoSpecialisesIntoSqr) {
  TRef<TCalcFunc> power = TRef<TCalcFunc>::Adopt(FindCalcFunction(u"Power"));
  TRef<TCalcFunc> sqr = TRef<TCalcFunc>::Adopt(FindCalcFunction(u"Sqr"));
  struct Case {
    double exponent;
    bool specialised;
  } cases[] = {{2, true}, {2.0000009, true}, {1.9999991, true}, {2.000002, false}, {3, false}};
  // The exponent may be off by a little: 0.0000009 away from 2 still counts as 2, 0.000002 does
  // not.
  for (const Case& c : cases) {
    TCalcStack constants;
    constants.Push(c.exponent);
    TCalcFunc* replacement = nullptr;
    EXPECT_EQ(power->Specialize(constants, replacement), c.specialised) << c.exponent;
    if (replacement) {
      EXPECT_EQ(replacement, sqr.Get());
      // A replacement comes with a reference that the caller must give back.
      replacement->Free();
    }
  }
  TCalcStack none;
  TCalcFunc* replacement = nullptr;
  EXPECT_FALSE(power->Specialize(none, replacement));
}

TEST(CalcStack, PushPopAndPoints) {
  TCalcStack s;
  EXPECT_FALSE(s.HasStorage());
  s.Push(1);
  EXPECT_EQ(s.Count, 1);
  EXPECT_FALSE(s.HasStorage());  // the one value is the top
  EXPECT_EQ(s.Pop(), 1);
  EXPECT_EQ(s.Count, 0);
  EXPECT_EQ(s.Pop(), 1);  // an empty stack stays empty
  EXPECT_EQ(s.Count, 0);
  // The top is kept outside the storage, so 20 values leave 19 to store, and in the series 8, 16,
  // 32 the last is the first that holds them.
  for (int i = 1; i <= 20; ++i) s.Push(i);
  EXPECT_EQ(s.Count, 20);
  EXPECT_EQ(s.Storage.Items.size(), 32u);  // 8, then doubling
  for (int i = 20; i >= 3; --i) EXPECT_EQ(s.Pop(), i);
  // Y was pushed last and comes off first: 2 becomes Y and 1 becomes X.
  TFloatPoint p = s.PopPoint();
  EXPECT_EQ(p.X, 1.0f);
  EXPECT_EQ(p.Y, 2.0f);
  EXPECT_EQ(s.Count, 0);
  s.Push(7);
  EXPECT_THROW(s.PopPoint(), EAssertionFailed);
  EXPECT_THROW(New<TMathWrapper1>(u"Nothing", nullptr, true), EAssertionFailed);
}

}  // namespace
}  // namespace cv
