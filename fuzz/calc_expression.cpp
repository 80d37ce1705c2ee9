// Feeds arbitrary bytes to the formula compiler as a formula, with two
// variables and the easing function known, and runs what compiles: a parse
// either fails with an error of the table and no commands, or gives
// commands that leave exactly one value on the stack.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/SysObj.h"
#include "show/cvCalc.h"
#include "show/cvCalcSplines.h"

using namespace cv;

namespace {

class TVariable : public TCalcFunc {
 public:
  TVariable(std::u16string_view name, double value) : TCalcFunc(name, 0, false), Value(value) {}
  void Calc(TCalcStack& stack) override { stack.Push(Value); }
  double Value;
};

struct TFuzzVariables {
  TVariable* X = New<TVariable>(u"x", 0.25);
  TVariable* Zero = New<TVariable>(u"Pos.Z", 0.0);

  TCalcFunc* Resolve(const TByteString& text, int32_t start, int32_t count) {
    for (TVariable* v : {X, Zero}) {
      if (CompareByteStrings(v->Name, text, start, count) == 0) {
        v->AddRef();
        return v;
      }
    }
    return nullptr;
  }
};

size_t traced = 0;
void Discard(void*, const std::u16string& line) { traced += line.size(); }

TFuzzVariables& Variables() {
  static TFuzzVariables* vars = [] {
    RegisterQSplineGraph(kQSplineGraphName);
    SetCalcTrace(TCalcTrace{nullptr, &Discard});
    return new TFuzzVariables;
  }();
  return *vars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzVariables& vars = Variables();
  TExpressionParser parser;
  parser.Text = TByteString(std::string_view(reinterpret_cast<const char*>(data), size));
  bool ok = ParseExpression(parser, 0, parser.Text.Length(),
                            TCalcResolver::Of<&TFuzzVariables::Resolve>(&vars));
  if (!ok) {
    if (parser.ErrorCode < kCalcExpected || parser.ErrorCode > kCalcTooDeep) std::abort();
    if (parser.Cmds.Count() != 0) std::abort();
    if ((parser.ErrorCode == kCalcExpected) == parser.ErrorText.empty()) std::abort();
    return 0;
  }
  if (parser.ErrorCode != kCalcNoError || parser.Cmds.Count() == 0) std::abort();
  TCalcStack stack;
  for (int run = 0; run < 2; ++run) {
    stack.Count = 0;
    if (!ExecuteCalcCmds(parser.Cmds, stack) || stack.Count != 1) std::abort();
  }
  return 0;
}
