// The formula calculator: compiles a short arithmetic formula into commands
// of a small stack machine, folding every constant part while it parses,
// and runs the commands as often as needed. Names that the function
// registry does not know are asked of a resolver that the caller supplies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cvByteString.h"
#include "core/cvMethod.h"
#include "show/cvCalcUtils.h"

namespace cv {

// Command codes. A call of a function with n parameters has the code
// kCalcCall + n.
constexpr int32_t kCalcLoad = 0;
constexpr int32_t kCalcNeg = 1;
constexpr int32_t kCalcAdd = 2;
constexpr int32_t kCalcSub = 3;
constexpr int32_t kCalcMul = 4;
constexpr int32_t kCalcDiv = 5;
constexpr int32_t kCalcAddConst = 6;
constexpr int32_t kCalcMulConst = 7;
constexpr int32_t kCalcConstSub = 8;
constexpr int32_t kCalcConstDiv = 9;
constexpr int32_t kCalcCall = 10;

// Codes 0 and 6 to 9 carry a constant, calls a function.
bool CalcCodeHasConst(int32_t code);
// The name of a code in trace output: "load" ... "cdiv", "call", "call(n)".
std::u16string CalcCodeName(int32_t code);

struct TCalcCmd {
  int32_t Code;
  union {
    double Value;
    TCalcFunc* Func;
  };
};

using TCalcCmdArray = std::vector<TCalcCmd>;

// The commands of one formula. It owns the functions its calls hold.
class TCalcCmdList {
 public:
  static constexpr int32_t kFirstCapacity = 16;

  TCalcCmdList() = default;
  TCalcCmdList(const TCalcCmdList&) = delete;
  TCalcCmdList& operator=(const TCalcCmdList&) = delete;
  TCalcCmdList(TCalcCmdList&& other) noexcept;
  TCalcCmdList& operator=(TCalcCmdList&& other) noexcept;
  ~TCalcCmdList();

  int32_t Count() const { return count_; }
  const TCalcCmd& operator[](int32_t index) const { return items_[static_cast<size_t>(index)]; }
  TCalcCmd& operator[](int32_t index) { return items_[static_cast<size_t>(index)]; }

  // The index of the new command; codes of calls fail an assertion.
  int32_t Add(int32_t code, double value = 0.0);
  // Takes over the function's reference; a nil function fails an assertion.
  int32_t AddCall(TCalcFunc* function);
  // Releases a call's function and moves the later commands down.
  void Delete(int32_t index);
  void Clear();

 private:
  int32_t AddSlot();

  TCalcCmdArray items_;
  int32_t count_ = 0;
};

// Gives a function (with one reference for the caller) for the identifier
// at text[start .. start + count - 1], or nil when the name is not its own.
using TCalcResolver = TMethod<TCalcFunc*(const TByteString& text, int32_t start, int32_t count)>;

// Token kinds.
constexpr int32_t kTokenEnd = -1;
constexpr int32_t kTokenOther = 0;
constexpr int32_t kTokenOperator = 1;
constexpr int32_t kTokenNumber = 2;
constexpr int32_t kTokenIdentifier = 3;

// Error codes; CalcErrorMessage gives their messages.
constexpr int32_t kCalcNoError = 0;
constexpr int32_t kCalcExpected = 1;
constexpr int32_t kCalcInvalidNumber = 2;
constexpr int32_t kCalcDivisionByZero = 3;
constexpr int32_t kCalcUnknownName = 4;
constexpr int32_t kCalcCallError = 5;
// Brackets and call arguments nested deeper than kMaxCalcNesting.
constexpr int32_t kCalcTooDeep = 6;
constexpr int32_t kMaxCalcNesting = 200;

// The texts an "Expected" error names.
inline constexpr char16_t kExpectExpression[] = u"Expression";
inline constexpr char16_t kExpectOperator[] = u"Operator";
inline constexpr char16_t kExpectOperatorOrClose[] = u"Operator or \")\"";
inline constexpr char16_t kExpectOpen[] = u"(";
inline constexpr char16_t kExpectComma[] = u",";
inline constexpr char16_t kExpectClose[] = u")";

// The message of an error code; empty for codes outside the table.
std::u16string CalcErrorMessage(int32_t code);

// One parse. The caller puts the formula (UTF-8) into Text; positions are
// byte offsets into it.
struct TExpressionParser {
  TCalcResolver Resolver;
  int32_t TokenStart = 0;
  int32_t TokenEnd = 0;
  int32_t RangeEnd = 0;
  int32_t TokenKind = kTokenEnd;
  TByteString Text;
  TCalcCmdList Cmds;
  int32_t ErrorCode = kCalcNoError;
  std::u16string ErrorText;
  // Open brackets and argument lists around the current token.
  int32_t Nesting = 0;
};

// Compiles Text[start .. start + count - 1] into parser.Cmds. On failure the
// error code (and for kCalcExpected the text) tells why and Cmds is empty.
bool ParseExpression(TExpressionParser& parser, int32_t start, int32_t count, const TCalcResolver& resolver);

// Runs the commands on the stack; the result is the stack's top. An empty
// list leaves the stack as it is.
bool ExecuteCalcCmds(const TCalcCmdList& cmds, TCalcStack& stack);

// A receiver of one trace line per command the compiler emits or removes.
// Nobody installs one in the player; nil removes it.
using TCalcTrace = TMethod<void(const std::u16string& line)>;
void SetCalcTrace(const TCalcTrace& trace);

}  // namespace cv
