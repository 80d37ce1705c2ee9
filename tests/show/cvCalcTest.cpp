/*
 * Checks the formula calculator from text to result. Compile parses a formula into a command list,
 * folding constants on the way, and Listing writes that list out so a test can compare it;
 * Evaluate compiles again and runs the commands on a fresh stack. The variable x comes from
 * TVariables and is not folded, so its value may change between runs of one compiled list. Other
 * tests drive the command list and the stack directly and check who owns a called function. The
 * trace test installs a hook outside the parser and has to take it off again.
 */
#include "show/cvCalc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/cxExceptions.h"
#include "tests/show/CalcTestTools.h"

namespace cv {
namespace {

using calctest::Compile;
using calctest::Evaluate;
using calctest::Listing;
using calctest::TVariables;

// In the listings csub c stands for c minus the value and cdiv c for c divided by it. So 2/x*3
// becomes cdiv 6, as (2/x)*3 is 6/x, and 5-x+1 becomes csub 6. In x+1+2-3 the constants add up to
// 0 and the command vanishes. Signs in a row cancel while they are read, but the brackets of -(-x)
// leave two neg commands. A number too small for a double, 1e-999, becomes 0 instead of an error.
TEST(CalcCompile, FoldsConstantsAndMergesCommands) {
  struct Case {
    const char* formula;
    const char* listing;
  } cases[] = {
      {"2*3+4", "load 10"},
      {"x*2*3", "call x; mulc 6"},
      {"x*1", "call x"},
      {"x+0", "call x"},
      {"x*-1", "call x; neg"},
      {"0-x", "call x; csub 0"},
      {"1/x", "call x; cdiv 1"},
      {"--x", "call x"},
      {"-(-x)", "call x; neg; neg"},
      {"-x*3", "call x; mulc -3"},
      {"-x+5", "call x; csub 5"},
      {"-x+0", "call x; neg"},
      {"x/4", "call x; mulc 0.25"},
      {"2/x*3", "call x; cdiv 6"},
      {"x+1+2-3", "call x"},
      {"5-x+1", "call x; csub 6"},
      {"2*x", "call x; mulc 2"},
      {"x*x", "call x; call x; mul"},
      {"x-x/x", "call x; call x; call x; div; sub"},
      {"Sin(x)*2", "call x; call(1) Sin; mulc 2"},
      {"Sin(0)", "load 0"},
      {"Hypot(3, 4) * x", "call x; mulc 5"},
      {"Power(x,2)", "call x; call(1) Sqr"},
      {"pow(x, 2.0000001)", "call x; call(1) Sqr"},
      {"Power(x,3)", "call x; load 3; call(2) Power"},
      {"Power(2,x)", "load 2; call x; call(2) Power"},
      {"Lerp(x, 4, 0.5)", "call x; load 4; load 0.5; call(3) Lerp"},
      {"Rnd", "call Rnd"},
      {"pi", "load 3.1415926536"},
      {"PI*x", "call x; mulc 3.1415926536"},
      {"  1.  ", "load 1"},
      {"1.5e2+2E-1+1e+1", "load 160.2"},
      {"1e-999", "load 0"},
  };
  TVariables vars;
  for (const Case& c : cases) {
    TExpressionParser parser;
    // Stops at a formula that fails to compile, as its listing would mean nothing.
    ASSERT_TRUE(Compile(parser, c.formula, vars)) << c.formula << " error " << parser.ErrorCode;
    EXPECT_EQ(Listing(parser.Cmds), c.listing) << c.formula;
    EXPECT_EQ(parser.ErrorCode, kCalcNoError);
  }
}

// A zero divisor is noticed once it has been read and folded, so x/(1-1) reports position 7, the
// end of the text. A malformed number reports where it starts: 2 in 2*1.5E-x.
TEST(CalcCompile, ReportsTheFirstErrorAndLeavesNoCommands) {
  struct Case {
    const char* formula;
    int32_t code;
    // What the parser expected at that place; empty for the other kinds of error.
    const char16_t* text;
    int32_t tokenStart;  // where the offending token starts
  } cases[] = {
      {"2 3", kCalcExpected, u"Operator", 2},
      {"2)", kCalcExpected, u"Operator", 1},
      {"(2", kCalcExpected, u"Operator or \")\"", 2},
      {"(2 3)", kCalcExpected, u"Operator or \")\"", 3},
      {"", kCalcExpected, u"Expression", 0},
      {"   ", kCalcExpected, u"Expression", 3},
      {"*2", kCalcExpected, u"Expression", 0},
      {".5", kCalcExpected, u"Expression", 0},
      {"x+", kCalcExpected, u"Expression", 2},
      {"x $ 1", kCalcExpected, u"Operator", 2},
      {"Sin x", kCalcExpected, u"(", 4},
      {"Sin(x", kCalcExpected, u")", 5},
      {"Sin(x,1)", kCalcExpected, u")", 5},
      {"Lerp(1,2)", kCalcExpected, u",", 8},
      {"Lerp(1 2 3)", kCalcExpected, u",", 7},
      {"Pi()", kCalcExpected, u"Operator", 2},
      {"1e", kCalcInvalidNumber, u"", 0},
      {"1e+", kCalcInvalidNumber, u"", 0},
      {"2*1.5E-x", kCalcInvalidNumber, u"", 2},
      {"1e999", kCalcInvalidNumber, u"", 0},
      {"1/0", kCalcDivisionByZero, u"", 3},
      {"x/0", kCalcDivisionByZero, u"", 3},
      {"x/(1-1)", kCalcDivisionByZero, u"", 7},
      {"y+1", kCalcUnknownName, u"", 0},
      {"x+Pos.X", kCalcUnknownName, u"", 2},
      {"Sinus(1)", kCalcUnknownName, u"", 0},
  };
  TVariables vars;
  for (const Case& c : cases) {
    TExpressionParser parser;
    EXPECT_FALSE(Compile(parser, c.formula, vars)) << c.formula;
    EXPECT_EQ(parser.ErrorCode, c.code) << c.formula;
    EXPECT_EQ(parser.ErrorText, c.text) << c.formula;
    EXPECT_EQ(parser.TokenStart, c.tokenStart) << c.formula;
    // Commands emitted before the error are dropped as well, such as the call of x in "x+".
    EXPECT_EQ(parser.Cmds.Count(), 0) << c.formula;
  }
  EXPECT_EQ(CalcErrorMessage(kCalcNoError), u"No Error");
  EXPECT_EQ(CalcErrorMessage(kCalcDivisionByZero), u"Division by Zerro");
  EXPECT_EQ(CalcErrorMessage(kCalcUnknownName), u"Unknown Function or Variable");
  EXPECT_EQ(CalcErrorMessage(kCalcCallError), u"Function Call Error");
}

TEST(CalcCompile, ParsesOnlyTheGivenRange) {
  TVariables vars;
  TExpressionParser parser;
  parser.Text = TByteString("[x*2]junk");
  // Three characters from position 1 are x*2; the brackets and the text behind them are not looked
  // at.
  ASSERT_TRUE(ParseExpression(parser, 1, 3, vars.Resolver()));
  EXPECT_EQ(Listing(parser.Cmds), "call x; mulc 2");
  // A start beyond the text is clamped to its end: nothing to parse.
  EXPECT_FALSE(ParseExpression(parser, 100, 5, vars.Resolver()));
  EXPECT_EQ(parser.ErrorText, u"Expression");
  // One character from -4 ends before the text begins, so this range is empty too.
  EXPECT_FALSE(ParseExpression(parser, -4, 1, vars.Resolver()));
  EXPECT_EQ(parser.ErrorText, u"Expression");
}

// Brackets nest as deep as the bound and no deeper; beyond it the parse
// fails instead of exhausting the machine's stack.
TEST(CalcCompile, BoundsTheNestingOfBracketsAndCalls) {
  TVariables vars;
  // nested("(", 2) gives ((x)). The opening text must hold exactly one bracket, since one is
  // closed per level.
  auto nested = [](const std::string& open, int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += "x";
    return s + std::string(static_cast<size_t>(depth), ')');
  };
  // One parser serves all the calls, so each parse must replace the commands and the error of the
  // one before.
  TExpressionParser parser;
  EXPECT_TRUE(Compile(parser, nested("(", kMaxCalcNesting), vars));
  EXPECT_TRUE(Compile(parser, nested("Abs(", kMaxCalcNesting), vars));
  EXPECT_FALSE(Compile(parser, nested("(", kMaxCalcNesting + 1), vars));
  EXPECT_EQ(parser.ErrorCode, kCalcTooDeep);
  EXPECT_FALSE(Compile(parser, nested("Sqrt(-", 100000), vars));
  EXPECT_EQ(parser.ErrorCode, kCalcTooDeep);
  EXPECT_EQ(parser.Cmds.Count(), 0);
  // Signs repeat without nesting.
  EXPECT_TRUE(Compile(parser, std::string(100001, '-') + "x", vars));
  // 100001 signs are an odd number, so a single neg is left.
  EXPECT_EQ(Listing(parser.Cmds), "call x; neg");
}

// Checks grouping through results: x-3-2 at 8 gives 3, where grouping from the right would give 7.
// In the last case Trunc(-2.5) is -2, so Round(2.5) must be 2, the even neighbour.
TEST(CalcExecute, RunsFormulasWithTheirPrecedence) {
  struct Case {
    const char* formula;
    double x;
    double result;
  } cases[] = {
      {"x-3-2", 8, 3},
      {"x/4/2", 8, 1},
      {"2+x*4", 3, 14},
      {"(2+x)*4", 3, 20},
      {"x-(3-2)", 8, 7},
      {"10-x", 4, 6},
      {"12/x", 4, 3},
      {"-x*-x", 3, 9},
      {"x*x-x/x+x", 3, 11},
      {"Sin(x)*Sin(x)+Cos(x)*Cos(x)", 0.7, 1},
      {"Power(x,2)+Pow(x,0.5)", 4, 18},
      {"Lerp(x, 4, 0.5)", 2, 3},
      {"Lerp(2, 4, x)", 0.25, 2.5},
      {"ArcTan2(x, 0)", 1, M_PI / 2},
      {"Round(x)+Trunc(-x)", 2.5, 0},
  };
  TVariables vars;
  for (const Case& c : cases) {
    vars.X->Value = c.x;
    // Evaluate answers -12345 or -54321 on failure, far from every expected result, so a failed
    // compile or run shows up here.
    EXPECT_NEAR(Evaluate(c.formula, vars), c.result, 1e-12) << c.formula;
  }
  // Run-time divisions by zero give IEEE results, not errors.
  vars.X->Value = 0;
  EXPECT_EQ(Evaluate("1/x", vars), HUGE_VAL);
  EXPECT_TRUE(std::isnan(Evaluate("x/x", vars)));
  // Negating 0 must give minus zero; computing 0 - x instead would give plus zero.
  EXPECT_TRUE(std::signbit(Evaluate("-x", vars)));
}

TEST(CalcExecute, EmptyListLeavesTheStackAndStacksAreReused) {
  TCalcCmdList empty;
  TCalcStack stack;
  stack.Push(4);
  stack.Push(5);
  // Running no commands succeeds and leaves both values in place.
  EXPECT_TRUE(ExecuteCalcCmds(empty, stack));
  EXPECT_EQ(stack.Count, 2);
  EXPECT_EQ(stack.Top, 5);

  TVariables vars;
  vars.X->Value = 2;
  TExpressionParser parser;
  ASSERT_TRUE(Compile(parser, "x*x+x", vars));
  TCalcStack reused;
  for (int run = 0; run < 3; ++run) {
    // The caller has to empty a reused stack: otherwise each run would add its result on top of
    // the last one and Count would not stay 1.
    reused.Count = 0;
    ASSERT_TRUE(ExecuteCalcCmds(parser.Cmds, reused));
    EXPECT_EQ(reused.Count, 1);
    EXPECT_EQ(reused.Top, 6);
  }
  // Three runs on the same stack have not made its storage grow.
  EXPECT_EQ(reused.Storage.Items.size(), static_cast<size_t>(TCalcStack::kFirstCapacity));
}

TEST(CalcCmdList, GrowsByDoublingAndOwnsItsFunctions) {
  TCalcCmdList list;
  for (int i = 0; i < 17; ++i) EXPECT_EQ(list.Add(kCalcLoad, i), i);
  EXPECT_EQ(list.Count(), 17);
  list.Delete(0);
  // Deleting moves the later commands down, so the one holding 1 is now first.
  EXPECT_EQ(list[0].Value, 1);
  EXPECT_EQ(list.Count(), 16);

  TRef<calctest::TVariable> v = TRef<calctest::TVariable>::Adopt(New<calctest::TVariable>(u"v", 1));
  // AddCall takes over a reference without adding one, so it is given an extra one here. The count
  // stays 2 until Delete or Clear releases the list's share and leaves the test's own.
  v->AddRef();
  list.AddCall(v.Get());
  EXPECT_EQ(list[16].Code, kCalcCall);
  EXPECT_EQ(v->RefCount(), 2);
  list.Delete(16);
  EXPECT_EQ(v->RefCount(), 1);
  v->AddRef();
  list.AddCall(v.Get());
  list.Clear();
  EXPECT_EQ(v->RefCount(), 1);
  EXPECT_EQ(list.Count(), 0);
  // A missing function and an index outside the now empty list both raise instead of being
  // ignored.
  EXPECT_THROW(list.AddCall(nullptr), EAssertionFailed);
  EXPECT_THROW(list.Delete(0), EAssertionFailed);
}

TEST(CalcTrace, ReportsEmissionsAndRemovals) {
  struct Recorder {
    std::vector<std::u16string> lines;
    void Add(const std::u16string& line) { lines.push_back(line); }
  } recorder;
  // The hook points at the local recorder and outlasts the parser, so it is taken off below before
  // the recorder goes. The compile in between is checked with EXPECT, because an ASSERT would
  // leave the test with the hook still set.
  SetCalcTrace(TCalcTrace::Of<&Recorder::Add>(&recorder));
  TVariables vars;
  TExpressionParser parser;
  EXPECT_TRUE(Compile(parser, "x*2*0.5+0*x", vars));
  SetCalcTrace(TCalcTrace());
  const std::vector<std::u16string> expected = {
      u"call x", u"load 2", u"/drop",  u"mulc 2",   u"load 0.5", u"/drop", u"/drop",
      u"(mulc 1 \\drop)", u"load 0", u"call x", u"/drop(1)", u"mulc 0", u"add"};
  // Each constant is loaded first, then dropped and merged into a mulc. 2 * 0.5 makes that mulc 1,
  // which is removed too. For 0*x the load beneath the call goes, hence /drop(1).
  EXPECT_EQ(recorder.lines, expected);
  // Multiplying by 0 is not folded away: x is still called, so a NaN in it would reach the result.
  EXPECT_EQ(Listing(parser.Cmds), "call x; call x; mulc 0; add");
}

}  // namespace
}  // namespace cv
