/*
 * Turns the text of a formula into commands for a stack machine and runs them. ParseExpression
 * resets the parser record and starts a recursive-descent compiler, in which sums call terms,
 * terms call factors, and factors call primaries or a bracketed sum. An operation is emitted only
 * after its operands, so the list is in postfix order, and the emitting methods look back at its
 * end to fold constants at once. ExecuteCalcCmds then walks the finished list without the text.
 * The list owns the functions its calls hold, and a failed parse leaves it empty.
 */
#include "show/cvCalc.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/SysObj.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"

namespace cv {
namespace {

constexpr const char16_t* kUnit = u"cvCalc";

// Constants this close to the neutral value of their operation are dropped.
constexpr double kNeutralTolerance = 1e-8;
// Decimals of the constants in trace lines.
constexpr int32_t kTraceDecimals = 16;

// Indexed by command code, so the order must follow kCalcLoad to kCalcConstDiv.
constexpr const char16_t* kCodeNames[] = {u"load", u"neg",  u"add",  u"sub",  u"mul",
                                          u"div",  u"addc", u"mulc", u"csub", u"cdiv"};

// Indexed by error code, so a new code needs its message at the same position; CalcErrorMessage
// gives an empty string past the end.
constexpr const char16_t* kErrorMessages[] = {u"No Error",
                                              u"Expected",
                                              u"Invalid Number Format",
                                              u"Division by Zerro",
                                              u"Unknown Function or Variable",
                                              u"Function Call Error",
                                              u"Nesting Too Deep"};

// One receiver for the whole process. Emit, EmitCall and Drop test it before they build a line, so
// that parsing without a receiver skips the formatting.
TCalcTrace trace;

void Trace(const std::u16string& line) {
  if (trace.Assigned()) trace(line);
}

// The number of stack operands a command consumes.
int32_t OperandCount(const TCalcCmd& cmd) {
  switch (cmd.Code) {
    case kCalcLoad:
      return 0;
    case kCalcAdd:
    case kCalcSub:
    case kCalcMul:
    case kCalcDiv:
      return 2;
    default:
      // A call's parameter count is its distance from kCalcCall: code 12 takes two operands, code
      // 10 none. The other codes left here, neg and those with a built-in constant, work on the
      // top value alone.
      return cmd.Code >= kCalcCall ? cmd.Code - kCalcCall : 1;
  }
}

bool IsLoad(const TCalcCmdList& cmds, int32_t index) {
  return index >= 0 && index < cmds.Count() && cmds[index].Code == kCalcLoad;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsOperatorChar(uint8_t c) {
  return c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == '-' || c == '/';
}

// The code generator and the recursive-descent parser over one record.
class TCompiler {
 public:
  explicit TCompiler(TExpressionParser& p) : p_(p), cmds_(p.Cmds) {}

  bool Run() {
    // The grammar methods expect their first token to be read already and stop on the first token
    // they can't use, so one token is read before ParseSum. A token left over is an error: "2 3"
    // stops at the 3.
    if (!NextToken() || !ParseSum()) return false;
    if (p_.TokenKind != kTokenEnd) return Expected(kExpectOperator);
    return true;
  }

 private:
  bool Fail(int32_t code) {
    p_.ErrorCode = code;
    return false;
  }
  bool Expected(const char16_t* what) {
    p_.ErrorText = what;
    return Fail(kCalcExpected);
  }

  bool IsChar(char c) const {
    // The kind is tested first because an end token starts at RangeEnd, where there may be no byte
    // to read.
    return p_.TokenKind == kTokenOperator && p_.Text.ByteAt(p_.TokenStart) == static_cast<uint8_t>(c);
  }

  bool NextToken() {
    const int32_t end = p_.RangeEnd;
    // Scanning goes on where the previous token ended, which is why ParseExpression sets TokenEnd
    // to the start of the range. A leading sign is a token of its own; "-5" becomes one constant
    // only in EmitNegation.
    int32_t pos = p_.TokenEnd;
    while (pos < end && p_.Text.ByteAt(pos) <= 32) ++pos;
    p_.TokenStart = pos;
    if (pos >= end) {
      p_.TokenEnd = pos;
      p_.TokenKind = kTokenEnd;
      return true;
    }
    uint8_t c = p_.Text.ByteAt(pos);
    if (IsOperatorChar(c)) {
      p_.TokenKind = kTokenOperator;
      ++pos;
    } else if (IsDigit(c)) {
      p_.TokenKind = kTokenNumber;
      while (pos < end && IsDigit(p_.Text.ByteAt(pos))) ++pos;
      // Digits may be missing after the point but not before it: "1." is a number, while the point
      // of ".5" becomes kTokenOther.
      if (pos < end && p_.Text.ByteAt(pos) == '.') {
        ++pos;
        while (pos < end && IsDigit(p_.Text.ByteAt(pos))) ++pos;
      }
      if (pos < end && (p_.Text.ByteAt(pos) == 'E' || p_.Text.ByteAt(pos) == 'e')) {
        ++pos;
        if (pos < end && (p_.Text.ByteAt(pos) == '+' || p_.Text.ByteAt(pos) == '-')) ++pos;
        // An exponent needs a digit, so "2e" and "2e+" fail here instead of being read as 2
        // followed by something else.
        if (pos >= end || !IsDigit(p_.Text.ByteAt(pos))) {
          p_.TokenEnd = pos;
          return Fail(kCalcInvalidNumber);
        }
        while (pos < end && IsDigit(p_.Text.ByteAt(pos))) ++pos;
      }
    } else if (IsLetter(c)) {
      p_.TokenKind = kTokenIdentifier;
      while (pos < end && (IsLetter(p_.Text.ByteAt(pos)) || IsDigit(p_.Text.ByteAt(pos)) || p_.Text.ByteAt(pos) == '.'))
        ++pos;
    } else {
      // Takes a single byte. No grammar method accepts this kind, so the parse ends with an
      // "Expected" error at this token.
      p_.TokenKind = kTokenOther;
      ++pos;
    }
    p_.TokenEnd = pos;
    return true;
  }

  // --- Emission ---

  void TraceLast() {
    if (cmds_.Count() == 0) {
      Trace(u"--nocmd--");
      return;
    }
    const TCalcCmd& cmd = cmds_[cmds_.Count() - 1];
    std::u16string line = CalcCodeName(cmd.Code);
    if (cmd.Code >= kCalcCall) {
      line += cmd.Func->Name.IsEmpty() ? std::u16string(u" ???") : u" " + cmd.Func->Name.ToUnicode();
    } else if (CalcCodeHasConst(cmd.Code)) {
      line += u" " + FloatToStrTrimmed(cmd.Value, kTraceDecimals);
    }
    Trace(line);
  }

  void Emit(int32_t code, double value = 0.0) {
    cmds_.Add(code, value);
    if (trace.Assigned()) TraceLast();
  }

  void EmitCall(TCalcFunc* function) {
    cmds_.AddCall(function);
    if (trace.Assigned()) TraceLast();
  }

  // Removes the command placesBeforeLast places before the last one.
  void Drop(int32_t placesBeforeLast) {
    int32_t index = cmds_.Count() - 1 - placesBeforeLast;
    CV_ASSERT(index >= 0, u"", kUnit);
    cmds_.Delete(index);
    if (trace.Assigned())
      Trace(placesBeforeLast == 0 ? std::u16string(u"/drop") : u"/drop(" + IntToDecStr(placesBeforeLast) + u")");
  }

  double LastValue() const { return cmds_[cmds_.Count() - 1].Value; }
  int32_t LastCode() const { return cmds_.Count() > 0 ? cmds_[cmds_.Count() - 1].Code : -1; }

  // The index of the first command of the sub-expression that ends with
  // the command at last.
  int32_t OperandStart(int32_t last) const {
    // Walks back while values are still needed: a command supplies one and asks for its own
    // operands. For load, load, add it starts at add with need 1, which rises to 2, then falls to
    // 1 and 0 at the loads, so the first load is the start.
    int32_t need = 1;
    int32_t index = last + 1;
    while (need > 0) {
      --index;
      CV_ASSERT(index >= 0 && index < cmds_.Count(), u"", kUnit);
      need += OperandCount(cmds_[index]) - 1;
    }
    return index;
  }

  void EmitMulConst(double x) {
    int32_t code = kCalcMulConst;
    double value = x;
    // Merges x into the command before it, which works on the same value: y * 2 * 3 becomes y * 6,
    // (2 / y) * 3 becomes 6 / y, and -y * 3 becomes y * -3. LastCode gives -1 for an empty list,
    // which matches no case.
    switch (LastCode()) {
      case kCalcMulConst:
        value = LastValue() * x;
        Drop(0);
        break;
      case kCalcConstDiv:
        code = kCalcConstDiv;
        value = LastValue() * x;
        Drop(0);
        break;
      case kCalcNeg:
        value = -x;
        Drop(0);
        break;
    }
    // Only a multiplication can vanish. After y * 2 / 2 the merged factor is 2 * 0.5 = 1 and
    // nothing is emitted; a merged factor of -1 becomes a neg. The same value in a cdiv still
    // means a division.
    if (code == kCalcMulConst) {
      if (std::fabs(value - 1.0) < kNeutralTolerance) {
        Trace(u"(mulc 1 \\drop)");
        return;
      }
      if (std::fabs(value + 1.0) < kNeutralTolerance) {
        Emit(kCalcNeg);
        return;
      }
    }
    Emit(code, value);
  }

  void EmitAddConst(double x) {
    int32_t code = kCalcAddConst;
    double value = x;
    // The same merging for sums: y + 2 + 3 becomes y + 5, (2 - y) + 3 becomes 5 - y, and -y + 3
    // becomes 3 - y. Subtraction of a constant arrives here with its sign changed.
    switch (LastCode()) {
      case kCalcAddConst:
        value = LastValue() + x;
        Drop(0);
        break;
      case kCalcConstSub:
        code = kCalcConstSub;
        value = LastValue() + x;
        Drop(0);
        break;
      case kCalcNeg:
        code = kCalcConstSub;
        Drop(0);
        break;
    }
    if (std::fabs(value) < kNeutralTolerance) {
      if (code == kCalcAddConst) {
        Trace(u"(addc 0 \\drop)");
      } else {
        // A csub with 0 still turns the sign, so it can't be dropped like an addc: (3 - y) - 3
        // leaves -y.
        Emit(kCalcNeg);
      }
      return;
    }
    Emit(code, value);
  }

  // Replaces the last command, a load, by a load of value.
  void ReplaceLastLoad(double value) {
    Drop(0);
    Emit(kCalcLoad, value);
  }

  bool EmitBinary(char op) {
    // Both operands are already in the list, the right one at its end. A load takes no operands,
    // so if an operand's last command is a load, that load is the whole operand and the operand is
    // constant. Both values are copied before Drop moves or removes commands.
    const int32_t last = cmds_.Count() - 1;
    const bool right = IsLoad(cmds_, last);
    const double r = right ? cmds_[last].Value : 0.0;
    const int32_t leftIndex = OperandStart(last) - 1;
    CV_ASSERT(leftIndex >= 0, u"", kUnit);
    const bool left = IsLoad(cmds_, leftIndex);
    const double l = left ? cmds_[leftIndex].Value : 0.0;
    const int32_t leftPlaces = last - leftIndex;

    // Tested before anything is dropped, and only for a constant divisor. A divisor known only at
    // run time is divided by as it is.
    if (op == '/' && right && r == 0.0) return Fail(kCalcDivisionByZero);
    if (right && left) {
      double value = op == '*' ? l * r : op == '+' ? l + r : op == '-' ? l - r : l / r;
      Drop(0);
      ReplaceLastLoad(value);
      return true;
    }
    if (right) {
      // Without its load, the list ends with the left operand's last command, which the constant
      // can merge into. x - 3 becomes addc -3, and x / 4 becomes mulc 0.25.
      Drop(0);
      switch (op) {
        case '*': EmitMulConst(r); break;
        case '+': EmitAddConst(r); break;
        case '-': EmitAddConst(-r); break;
        default: EmitMulConst(1.0 / r); break;
      }
      return true;
    }
    if (left) {
      // The constant lies below the right operand's commands, so it is removed from the middle.
      // For 2 * (x + 3), with x a call, the list is load 2, call, addc 3; leftPlaces is 2, and
      // call, addc 3, mulc 2 remains. Swapping the operands is fine for * and +, while - and /
      // need commands that keep the constant on the left.
      Drop(leftPlaces);
      switch (op) {
        case '*': EmitMulConst(l); break;
        case '+': EmitAddConst(l); break;
        case '-': Emit(kCalcConstSub, l); break;
        default: Emit(kCalcConstDiv, l); break;
      }
      return true;
    }
    Emit(op == '*' ? kCalcMul : op == '+' ? kCalcAdd : op == '-' ? kCalcSub : kCalcDiv);
    return true;
  }

  void EmitNegation() {
    if (IsLoad(cmds_, cmds_.Count() - 1)) {
      ReplaceLastLoad(-LastValue());
    } else {
      Emit(kCalcNeg);
    }
  }

  // Emits the call of a function whose arguments were emitted; takes over
  // its reference.
  void EmitFunction(TCalcFunc* function) {
    TRef<TCalcFunc> f = TRef<TCalcFunc>::Adopt(function);
    const int32_t params = f->ParamCount;
    int32_t constants = 0;
    // Folding calls the function while parsing, so CanFold must be false where the result can
    // change between runs. That matters most without parameters: such a function counts as all
    // constant and becomes a load, as Pi does.
    if (f->CanFold) {
      while (constants < params && IsLoad(cmds_, cmds_.Count() - 1 - constants)) ++constants;
      scratch_.Count = 0;
      // Pushed in the order of the arguments, so the last one is on top, as it would be at run
      // time.
      for (int32_t i = cmds_.Count() - constants; i < cmds_.Count(); ++i) scratch_.Push(cmds_[i].Value);
      if (constants == params) {
        f->Calc(scratch_);
        for (int32_t i = 0; i < params; ++i) Drop(0);
        Emit(kCalcLoad, scratch_.Top);
        return;
      }
      TCalcFunc* replacement = nullptr;
      // Only constants at the end of the arguments can be bound. Pow(x, 2) has one and becomes a
      // call of Sqr on x, while Pow(2, x) has none and stays as it is.
      if (constants > 0 && f->Specialize(scratch_, replacement)) {
        TRef<TCalcFunc> r = TRef<TCalcFunc>::Adopt(replacement);
        // The replacement takes the arguments that remain, so the difference in parameter counts
        // tells how many trailing loads it has absorbed. It must absorb at least one, and none
        // that isn't constant.
        const int32_t dropped = params - r->ParamCount;
        CV_ASSERT(dropped > 0 && dropped <= constants, u"", kUnit);
        for (int32_t i = 0; i < dropped; ++i) Drop(0);
        EmitCall(r.Detach());
        return;
      }
    }
    EmitCall(f.Detach());
  }

  // --- Grammar ---

  bool Nest() {
    // Brackets and argument lists are what makes the parser call itself, so this limit bounds the
    // depth of the native stack. Signs are read in a loop and don't count.
    if (p_.Nesting >= kMaxCalcNesting) return Fail(kCalcTooDeep);
    ++p_.Nesting;
    return true;
  }

  bool ParseSum() {
    if (!ParseTerm()) return false;
    while (IsChar('+') || IsChar('-')) {
      char op = static_cast<char>(p_.Text.ByteAt(p_.TokenStart));
      // EmitBinary runs before the next operator is looked at, so operators of equal rank group
      // from the left: 7 - 2 - 1 is 4.
      if (!NextToken() || !ParseTerm() || !EmitBinary(op)) return false;
    }
    return true;
  }

  bool ParseTerm() {
    if (!ParseFactor()) return false;
    while (IsChar('*') || IsChar('/')) {
      char op = static_cast<char>(p_.Text.ByteAt(p_.TokenStart));
      if (!NextToken() || !ParseFactor() || !EmitBinary(op)) return false;
    }
    return true;
  }

  bool ParseFactor() {
    bool negate = false;
    while (IsChar('+') || IsChar('-')) {
      // Signs cancel in pairs, so "--x" emits no neg.
      if (IsChar('-')) negate = !negate;
      if (!NextToken()) return false;
    }
    if (IsChar('(')) {
      if (!Nest() || !NextToken() || !ParseSum()) return false;
      if (!IsChar(')')) return Expected(kExpectOperatorOrClose);
      --p_.Nesting;
      if (!NextToken()) return false;
    } else if (!ParsePrimary()) {
      return false;
    }
    // The sign belongs to this factor alone and comes before a product. In -x * 3 the neg is
    // already last when the 3 arrives, so the two merge into mulc -3.
    if (negate) EmitNegation();
    return true;
  }

  bool ParsePrimary() {
    if (p_.TokenKind == kTokenNumber) {
      // Text that can't be converted gives NaN, so the one test for a finite value covers it as
      // well as overflow.
      double value = p_.Text.ToFloatDef(std::numeric_limits<double>::quiet_NaN(), p_.TokenStart,
                                        p_.TokenEnd - p_.TokenStart);
      // A literal beyond the range of a double has no value to load.
      if (!std::isfinite(value)) return Fail(kCalcInvalidNumber);
      Emit(kCalcLoad, value);
      return NextToken();
    }
    if (p_.TokenKind == kTokenIdentifier) return ParseCall();
    return Expected(kExpectExpression);
  }

  bool ParseCall() {
    // Kept because the name is needed for both lookups, whatever happens to the current token.
    const int32_t start = p_.TokenStart;
    const int32_t count = p_.TokenEnd - p_.TokenStart;
    TCalcFunc* found = nullptr;
    // The resolver is asked before the registry, so a name it answers hides a registered function
    // of that name.
    if (p_.Resolver.Assigned()) found = p_.Resolver(p_.Text, start, count);
    if (!found) found = FindCalcFunctionRange(p_.Text, start, count);
    if (!found) return Fail(kCalcUnknownName);
    TRef<TCalcFunc> f = TRef<TCalcFunc>::Adopt(found);
    if (!NextToken()) return false;
    // A function without parameters is written without brackets; after "Pi(" the bracket is left
    // over and the parse fails.
    if (f->ParamCount > 0) {
      if (!IsChar('(')) return Expected(kExpectOpen);
      if (!Nest()) return false;
      for (int32_t i = 0; i < f->ParamCount; ++i) {
        if (i > 0 && !IsChar(',')) return Expected(kExpectComma);
        if (!NextToken() || !ParseSum()) return false;
      }
      if (!IsChar(')')) return Expected(kExpectClose);
      --p_.Nesting;
      if (!NextToken()) return false;
    }
    // The arguments' commands are in the list by now, in order, as EmitFunction needs them to find
    // the trailing constants.
    EmitFunction(f.Detach());
    return true;
  }

  TExpressionParser& p_;
  TCalcCmdList& cmds_;
  TCalcStack scratch_;
};

}  // namespace

bool CalcCodeHasConst(int32_t code) {
  return code == kCalcLoad || (code >= kCalcAddConst && code <= kCalcConstDiv);
}

std::u16string CalcCodeName(int32_t code) {
  if (code >= 0 && code < kCalcCall) return kCodeNames[code];
  if (code == kCalcCall) return u"call";
  if (code > kCalcCall) return u"call(" + IntToDecStr(code - kCalcCall) + u")";
  return std::u16string();
}

std::u16string CalcErrorMessage(int32_t code) {
  constexpr int32_t count = static_cast<int32_t>(sizeof(kErrorMessages) / sizeof(kErrorMessages[0]));
  return code >= 0 && code < count ? std::u16string(kErrorMessages[code]) : std::u16string();
}

// The other list's count becomes 0, so its destructor doesn't release functions that now belong to
// this list.
TCalcCmdList::TCalcCmdList(TCalcCmdList&& other) noexcept
    : items_(std::move(other.items_)), count_(std::exchange(other.count_, 0)) {}

TCalcCmdList& TCalcCmdList::operator=(TCalcCmdList&& other) noexcept {
  if (this != &other) {
    // Releases this list's own functions before its commands are overwritten.
    Clear();
    items_ = std::move(other.items_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

TCalcCmdList::~TCalcCmdList() { Clear(); }

int32_t TCalcCmdList::AddSlot() {
  // The vector's size is the capacity and count_ the part in use; the size starts at
  // kFirstCapacity and doubles.
  if (static_cast<size_t>(count_) == items_.size())
    items_.resize(items_.empty() ? kFirstCapacity : items_.size() * 2, TCalcCmd{});
  return count_++;
}

int32_t TCalcCmdList::Add(int32_t code, double value) {
  // A call's operand is a function, which only AddCall gives.
  CV_ASSERT(code >= 0 && code < kCalcCall, u"", kUnit);
  int32_t index = AddSlot();
  TCalcCmd& cmd = items_[static_cast<size_t>(index)];
  cmd.Code = code;
  cmd.Value = value;
  return index;
}

int32_t TCalcCmdList::AddCall(TCalcFunc* function) {
  CV_ASSERT(function != nullptr, u"", kUnit);
  int32_t index = AddSlot();
  TCalcCmd& cmd = items_[static_cast<size_t>(index)];
  cmd.Code = kCalcCall + function->ParamCount;
  cmd.Func = function;
  return index;
}

void TCalcCmdList::Delete(int32_t index) {
  CV_ASSERT(index >= 0 && index < count_, u"", kUnit);
  TCalcCmd& cmd = items_[static_cast<size_t>(index)];
  // The code tells which member of the union is valid; for other codes these bytes are a number
  // and must not be released.
  if (cmd.Code >= kCalcCall) Free(cmd.Func);
  for (int32_t i = index + 1; i < count_; ++i) items_[static_cast<size_t>(i - 1)] = items_[static_cast<size_t>(i)];
  --count_;
  // After the move the last slot still holds a copy of the last command. Clearing it leaves one
  // holder of the function pointer.
  items_[static_cast<size_t>(count_)] = TCalcCmd{};
}

void TCalcCmdList::Clear() {
  for (int32_t i = 0; i < count_; ++i) {
    TCalcCmd& cmd = items_[static_cast<size_t>(i)];
    if (cmd.Code >= kCalcCall) Free(cmd.Func);
    cmd = TCalcCmd{};
  }
  count_ = 0;
}

bool ParseExpression(TExpressionParser& parser, int32_t start, int32_t count, const TCalcResolver& resolver) {
  parser.Cmds.Clear();
  parser.Resolver = resolver;
  const int32_t length = parser.Text.Length();
  start = start < 0 ? 0 : (start > length ? length : start);
  // Added in 64 bits, so a huge count can't overflow and is cut to the text's length. A negative
  // count gives an empty range, which fails with kCalcExpected.
  const int64_t end = static_cast<int64_t>(start) + count;
  parser.RangeEnd = static_cast<int32_t>(end < length ? (end < start ? start : end) : length);
  parser.TokenStart = start;
  parser.TokenEnd = start;
  parser.TokenKind = kTokenEnd;
  parser.ErrorCode = kCalcNoError;
  parser.ErrorText.clear();
  parser.Nesting = 0;
  bool ok = TCompiler(parser).Run();
  // Commands emitted before the error are no complete formula, so they are removed and their
  // functions released.
  if (!ok) parser.Cmds.Clear();
  return ok;
}

bool ExecuteCalcCmds(const TCalcCmdList& cmds, TCalcStack& stack) {
  // A list compiled by ParseExpression adds one value to the stack per run. Values already on a
  // stack with storage stay below it, so a caller that reuses the stack has to reset Count to keep
  // it from growing.
  if (cmds.Count() == 0) return true;
  if (!stack.HasStorage()) {
    stack.Count = 0;
    stack.Top = 0.0;
  } else if (stack.Count == 0) {
    stack.Top = 0.0;
  }
  for (int32_t i = 0; i < cmds.Count(); ++i) {
    const TCalcCmd& cmd = cmds[i];
    switch (cmd.Code) {
      case kCalcLoad: stack.Push(cmd.Value); break;
      case kCalcNeg: stack.Top = -stack.Top; break;
      case kCalcAdd: { double b = stack.Pop(); stack.Top = stack.Top + b; break; }
      // The right operand is on top and is popped first, which brings the left one into Top: for 7
      // and 2, b is 2 and Top goes from 7 to 5.
      case kCalcSub: { double b = stack.Pop(); stack.Top = stack.Top - b; break; }
      case kCalcMul: { double b = stack.Pop(); stack.Top = stack.Top * b; break; }
      case kCalcDiv: { double b = stack.Pop(); stack.Top = stack.Top / b; break; }
      case kCalcAddConst: stack.Top = stack.Top + cmd.Value; break;
      case kCalcMulConst: stack.Top = stack.Top * cmd.Value; break;
      case kCalcConstSub: stack.Top = cmd.Value - stack.Top; break;
      case kCalcConstDiv: stack.Top = cmd.Value / stack.Top; break;
      default:
        if (cmd.Code < kCalcCall) return false;
        cmd.Func->Calc(stack);
        break;
    }
  }
  return true;
}

void SetCalcTrace(const TCalcTrace& newTrace) { trace = newTrace; }

}  // namespace cv
