// Helpers of the calculator tests: variables that a resolver supplies, and
// a compiled formula written as a listing of its commands.
#pragma once

#include <string>

#include "core/cvUTF8.h"
#include "core/cvUtils.h"
#include "show/cvCalc.h"

namespace cv::calctest {

// A variable: a function of no parameters that is never folded.
class TVariable : public TCalcFunc {
 public:
  TVariable(std::u16string_view name, double value) : TCalcFunc(name, 0, false), Value(value) {}
  void Calc(TCalcStack& stack) override { stack.Push(Value); }
  double Value;
};

// Supplies the variables "x" and "n" (NaN unless changed) to formulas.
struct TVariables {
  TRef<TVariable> X = TRef<TVariable>::Adopt(New<TVariable>(u"x", 0.0));
  TRef<TVariable> N = TRef<TVariable>::Adopt(New<TVariable>(u"n", 0.0 / 0.0));

  TCalcFunc* Resolve(const TByteString& text, int32_t start, int32_t count) {
    for (TVariable* v : {X.Get(), N.Get()}) {
      if (CompareByteStrings(v->Name, text, start, count) == 0) {
        v->AddRef();
        return v;
      }
    }
    return nullptr;
  }
  TCalcResolver Resolver() { return TCalcResolver::Of<&TVariables::Resolve>(this); }
};

inline bool Compile(TExpressionParser& parser, const std::string& formula, TVariables& vars) {
  parser.Text = TByteString(formula);
  return ParseExpression(parser, 0, parser.Text.Length(), vars.Resolver());
}

// "call x; mulc 6": each command's name, its constant (10 decimals) or its
// function's name.
inline std::string Listing(const TCalcCmdList& cmds) {
  std::u16string out;
  for (int32_t i = 0; i < cmds.Count(); ++i) {
    if (i > 0) out += u"; ";
    out += CalcCodeName(cmds[i].Code);
    if (cmds[i].Code >= kCalcCall) {
      out += u" " + cmds[i].Func->Name.ToUnicode();
    } else if (CalcCodeHasConst(cmds[i].Code)) {
      out += u" " + FloatToStrTrimmed(cmds[i].Value, 10);
    }
  }
  return Utf16ToUtf8(out);
}

// Compiles and runs a formula; -12345 when it does not compile, -54321
// when the run fails or leaves other than one value.
inline double Evaluate(const std::string& formula, TVariables& vars) {
  TExpressionParser parser;
  if (!Compile(parser, formula, vars)) return -12345.0;
  TCalcStack stack;
  if (!ExecuteCalcCmds(parser.Cmds, stack) || stack.Count != 1) return -54321.0;
  return stack.Top;
}

}  // namespace cv::calctest
