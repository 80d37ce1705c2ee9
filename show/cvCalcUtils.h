// The run-time side of the formula calculator: the evaluation stack, the
// function objects that formulas call, and the process-wide registry that
// finds a function by its name without regard to case.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/SysObj.h"
#include "core/cvByteString.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

// A growable array of doubles; its size is its capacity.
struct TCalcFloatArray {
  std::vector<double> Items;
};

// The evaluation stack. The top value is held apart from the storage, so a
// stack of Count values keeps Count - 1 of them in Storage. The owner keeps
// one stack and reuses it; its storage only grows.
class TCalcStack {
 public:
  static constexpr int32_t kFirstCapacity = 8;

  TCalcFloatArray Storage;
  int32_t Count = 0;
  double Top = 0.0;

  bool HasStorage() const { return !Storage.Items.empty(); }
  // With no value yet the value becomes the top (an old top is dropped).
  void Push(double value);
  // The top; the value below becomes the top. An empty stack stays empty.
  double Pop();
  // The top two values as a point: X the lower one, Y the top one.
  TFloatPoint PopPoint();
};

// A function that formulas call. Calc consumes ParamCount arguments (the
// last one on top) and leaves the result on top.
class TCalcFunc : public TRefObject {
 public:
  TCalcFunc(std::u16string_view name, int32_t paramCount, bool canFold);

  virtual void Calc(TCalcStack& stack) = 0;
  // Given the trailing constant arguments of a call (the last one on top),
  // may hand out (with one reference) a function of fewer parameters that
  // replaces the call with those constants dropped.
  virtual bool Specialize(TCalcStack& constants, TCalcFunc*& replacement);

  TByteString Name;
  int32_t ParamCount = 0;
  // May be evaluated while compiling when every argument is constant.
  bool CanFold = false;
};

// A function that the registry can hold: Next links its bucket's chain.
class TMathFunc : public TCalcFunc {
 public:
  using TCalcFunc::TCalcFunc;
  TMathFunc* Next = nullptr;
};

// The widest floating-point type of the routines the "Ext" wrappers take.
// On the 64-bit target it is the double, so they compute as the plain ones.
using TCalcExtended = double;

using TMathRoutine0 = double (*)();
using TMathRoutine1 = double (*)(double);
using TMathRoutine1Ext = TCalcExtended (*)(TCalcExtended);
using TMathRoutine2Ext = TCalcExtended (*)(TCalcExtended, TCalcExtended);
using TMathRoutine3 = double (*)(double, double, double);

class TMathConst : public TMathFunc {
 public:
  TMathConst(std::u16string_view name, double value);
  void Calc(TCalcStack& stack) override;
  double Value;
};

class TMathWrapper0 : public TMathFunc {
 public:
  TMathWrapper0(std::u16string_view name, TMathRoutine0 routine, bool canFold);
  void Calc(TCalcStack& stack) override;

 private:
  TMathRoutine0 routine_;
};

class TMathWrapper1 : public TMathFunc {
 public:
  TMathWrapper1(std::u16string_view name, TMathRoutine1 routine, bool canFold);
  void Calc(TCalcStack& stack) override;

 private:
  TMathRoutine1 routine_;
};

class TMathWrapper1Ext : public TMathFunc {
 public:
  TMathWrapper1Ext(std::u16string_view name, TMathRoutine1Ext routine, bool canFold);
  void Calc(TCalcStack& stack) override;

 private:
  TMathRoutine1Ext routine_;
};

class TMathWrapper2Ext : public TMathFunc {
 public:
  TMathWrapper2Ext(std::u16string_view name, TMathRoutine2Ext routine, bool canFold);
  void Calc(TCalcStack& stack) override;

 private:
  TMathRoutine2Ext routine_;
};

class TMathWrapper3 : public TMathFunc {
 public:
  TMathWrapper3(std::u16string_view name, TMathRoutine3 routine, bool canFold);
  void Calc(TCalcStack& stack) override;

 private:
  TMathRoutine3 routine_;
};

// Power(x, e). A constant exponent of 2 specialises into "Sqr" of the base.
class TPowerOptFunc : public TMathFunc {
 public:
  explicit TPowerOptFunc(std::u16string_view name);
  void Calc(TCalcStack& stack) override;
  bool Specialize(TCalcStack& constants, TCalcFunc*& replacement) override;
};

// An exponent this close to 2 makes Power a square.
constexpr double kPowerSquareTolerance = 1e-6;
// "Rnd" divides the generator's integer in 0 .. kRndHigh by kRndHigh.
constexpr int32_t kRndHigh = 2147483646;
constexpr int32_t kCalcBucketCount = 16;

// Takes over the creation reference. A later function of an existing name
// hides the earlier one; a function without a name is released.
void RegisterCalcFunction(TMathFunc* function);
// The function with one reference for the caller, or nil.
TCalcFunc* FindCalcFunction(std::u16string_view name);
TCalcFunc* FindCalcFunctionRange(const TByteString& text, int32_t start, int32_t count);
// Releases every registered function; a later lookup registers the
// built-in table again.
void UnregisterCalcFunctions();

}  // namespace cv
