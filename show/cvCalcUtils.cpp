/*
 * Holds the calculator's value stack, its function types and the process-wide registry of
 * functions by name. A function takes its arguments from the stack, last one first, and leaves its
 * result in Top. The registry is a hash table of linked chains: changes are made under a lock,
 * while lookups walk the chains without it, so an entry is filled in before it is published. The
 * built-in functions are registered at the first lookup or registration, and a lookup adds a
 * reference for its caller.
 */
#include "show/cvCalcUtils.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "core/SysLock.h"
#include "core/cvSharedRandom.h"
#include "core/cxExceptions.h"
#include "imaging/SysRounding.h"

namespace cv {
namespace {

constexpr const char16_t* kUnit = u"cvCalcUtils";
// The mask reaches every bucket only if kCalcBucketCount is a power of two.
constexpr uint32_t kBucketMask = kCalcBucketCount - 1;
constexpr double kPi = 3.141592653589793;

// Non-finite and out-of-range values saturate; NaN gives 0.
int64_t SaturateInt64(double x) {
  if (std::isnan(x)) return 0;
  // As a double this literal is 2^63, one more than the largest int64_t, so the comparison must
  // include equality: converting 2^63 itself would be undefined.
  if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

double Cotan(double x) { return 1.0 / std::tan(x); }
double Sqr(double x) { return x * x; }
double Abs(double x) { return std::fabs(x); }
// Keeps the sign of x: -1.25 gives -0.25.
double FracPart(double x) { return x - std::trunc(x); }
// Halves go to even under the default rounding mode.
double RoundValue(double x) { return static_cast<double>(SaturateInt64(std::nearbyint(x))); }
double TruncValue(double x) { return static_cast<double>(SaturateInt64(std::trunc(x))); }
double CeilValue(double x) { return static_cast<double>(CeilInt(x)); }
// t isn't limited to 0 to 1. Lerp(2, 6, 0.25) is 3, and a t of 2 gives 10.
double Lerp(double a, double b, double t) { return (b - a) * t + a; }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double ArcSin(double x) { return std::asin(x); }
double ArcCos(double x) { return std::acos(x); }
double ArcTan(double x) { return std::atan(x); }
double ArcTan2(double y, double x) { return std::atan2(y, x); }
double Hypot(double a, double b) { return std::hypot(a, b); }
double Sqrt(double x) { return std::sqrt(x); }

// 0 to 1, both included, from the process's shared generator.
double Rnd() { return static_cast<double>(RandomInt(kRndHigh + 1)) / kRndHigh; }

struct CalcRegistry {
  HANDLE Lock = nullptr;
  TMathFunc* volatile Buckets[kCalcBucketCount] = {};
  std::atomic<bool> BuiltInsDone{false};

  CalcRegistry() { CreateSysLock(Lock); }
  // At exit the lock may already be closed, and no other thread calls in.
  ~CalcRegistry() { ReleaseAll(); }

  void ReleaseAll() {
    for (auto& bucket : Buckets) {
      TMathFunc* f = bucket;
      bucket = nullptr;
      while (f) {
        // Read before Free, which may destroy the function and its link.
        TMathFunc* next = f->Next;
        Free(f);
        f = next;
      }
    }
    // The built-in functions are gone too, so the next lookup or registration has to add them
    // again.
    BuiltInsDone.store(false);
  }
};
// After the lock registry, whose lock it takes.
__attribute__((init_priority(430))) CalcRegistry registry;

class TRegistryLockScope {
 public:
  TRegistryLockScope() { EnterSysLock(registry.Lock); }
  ~TRegistryLockScope() { LeaveSysLock(registry.Lock); }
  TRegistryLockScope(const TRegistryLockScope&) = delete;
  TRegistryLockScope& operator=(const TRegistryLockScope&) = delete;
};

// Under the registry lock. Readers walk the chains without it, so the
// function is complete before the exchange publishes it.
void InsertLocked(TMathFunc* function) {
  if (function->Name.IsEmpty()) {
    Free(function);
    return;
  }
  void* volatile* head = reinterpret_cast<void* volatile*>(
      &registry.Buckets[function->Name.HashText() & kBucketMask]);
  void* old;
  do {
    // The new function goes to the front of its chain, so it hides an earlier one of the same
    // name. If the head changes before the exchange, the loop links to the new head and tries
    // again.
    old = *head;
    function->Next = static_cast<TMathFunc*>(old);
  } while (CompareExchangePointer(head, function, old) != old);
}

void RegisterBuiltInsLocked() {
  InsertLocked(New<TMathConst>(u"Pi", kPi));
  InsertLocked(New<TMathWrapper1Ext>(u"Sin", &Sin, true));
  InsertLocked(New<TMathWrapper1Ext>(u"Cos", &Cos, true));
  InsertLocked(New<TMathWrapper1Ext>(u"Tan", &Tan, true));
  InsertLocked(New<TMathWrapper1Ext>(u"Cotan", &Cotan, true));
  InsertLocked(New<TMathWrapper1Ext>(u"ArcSin", &ArcSin, true));
  InsertLocked(New<TMathWrapper1Ext>(u"ArcCos", &ArcCos, true));
  InsertLocked(New<TMathWrapper1Ext>(u"ArcTan", &ArcTan, true));
  InsertLocked(New<TMathWrapper2Ext>(u"ArcTan2", &ArcTan2, true));
  InsertLocked(New<TMathWrapper2Ext>(u"Hypot", &Hypot, true));
  InsertLocked(New<TMathWrapper1Ext>(u"Sqrt", &Sqrt, true));
  InsertLocked(New<TPowerOptFunc>(u"Power"));
  InsertLocked(New<TPowerOptFunc>(u"Pow"));
  InsertLocked(New<TMathWrapper1>(u"Sqr", &Sqr, true));
  InsertLocked(New<TMathWrapper1>(u"Abs", &Abs, true));
  InsertLocked(New<TMathWrapper1Ext>(u"Frac", &FracPart, true));
  InsertLocked(New<TMathWrapper1>(u"Round", &RoundValue, true));
  InsertLocked(New<TMathWrapper1>(u"Trunc", &TruncValue, true));
  InsertLocked(New<TMathWrapper1>(u"Ceil", &CeilValue, true));
  InsertLocked(New<TMathWrapper3>(u"Lerp", &Lerp, true));
  // Not foldable, or a formula would keep the one number drawn while it was parsed.
  InsertLocked(New<TMathWrapper0>(u"Rnd", &Rnd, false));
}

void EnsureBuiltInsLocked() {
  if (registry.BuiltInsDone.load()) return;
  RegisterBuiltInsLocked();
  // Set only after the last insertion, since a thread that sees true skips the lock and expects
  // the full set.
  registry.BuiltInsDone.store(true);
}

void EnsureBuiltIns() {
  if (registry.BuiltInsDone.load()) return;
  TRegistryLockScope scope;
  // Tests the flag again under the lock, because another thread may have registered the functions
  // while this one waited.
  EnsureBuiltInsLocked();
}

void CheckRoutine(const void* routine) { CV_ASSERT(routine != nullptr, u"", kUnit); }

}  // namespace

void TCalcStack::Push(double value) {
  // The top value lives in Top and only those below it in Storage, so the first push needs no
  // storage. Pushing 5 onto a lone 3 moves the 3 to Items[0] and puts the 5 in Top.
  if (Count < 1) {
    Count = 1;
    Top = value;
    return;
  }
  std::vector<double>& items = Storage.Items;
  size_t below = static_cast<size_t>(Count - 1);
  if (below >= items.size()) items.resize(items.empty() ? kFirstCapacity : items.size() * 2);
  items[below] = Top;
  ++Count;
  Top = value;
}

double TCalcStack::Pop() {
  double value = Top;
  // Reverses Push: with two values the lower one returns from Items[0]. Popping the last value
  // leaves Top unchanged, and an empty stack gives Top again without Count going below 0.
  if (Count > 1) Top = Storage.Items[static_cast<size_t>(Count - 2)];
  if (Count > 0) --Count;
  return value;
}

TFloatPoint TCalcStack::PopPoint() {
  CV_ASSERT(Count >= 2, u"", kUnit);
  TFloatPoint point;
  // A point is pushed X first, so Y is on top.
  point.Y = static_cast<float>(Pop());
  point.X = static_cast<float>(Pop());
  return point;
}

TCalcFunc::TCalcFunc(std::u16string_view name, int32_t paramCount, bool canFold)
    : ParamCount(paramCount), CanFold(canFold) {
  Name.SetUnicode(name);
}

bool TCalcFunc::Specialize(TCalcStack&, TCalcFunc*&) { return false; }

TMathConst::TMathConst(std::u16string_view name, double value) : TMathFunc(name, 0, true), Value(value) {}

void TMathConst::Calc(TCalcStack& stack) { stack.Push(Value); }

TMathWrapper0::TMathWrapper0(std::u16string_view name, TMathRoutine0 routine, bool canFold)
    : TMathFunc(name, 0, canFold), routine_(routine) {
  CheckRoutine(reinterpret_cast<const void*>(routine));
}

void TMathWrapper0::Calc(TCalcStack& stack) { stack.Push(routine_()); }

TMathWrapper1::TMathWrapper1(std::u16string_view name, TMathRoutine1 routine, bool canFold)
    : TMathFunc(name, 1, canFold), routine_(routine) {
  CheckRoutine(reinterpret_cast<const void*>(routine));
}

// Replacing Top in place is a pop and a push in one; Count stays the same.
void TMathWrapper1::Calc(TCalcStack& stack) { stack.Top = routine_(stack.Top); }

TMathWrapper1Ext::TMathWrapper1Ext(std::u16string_view name, TMathRoutine1Ext routine, bool canFold)
    : TMathFunc(name, 1, canFold), routine_(routine) {
  CheckRoutine(reinterpret_cast<const void*>(routine));
}

void TMathWrapper1Ext::Calc(TCalcStack& stack) { stack.Top = routine_(stack.Top); }

TMathWrapper2Ext::TMathWrapper2Ext(std::u16string_view name, TMathRoutine2Ext routine, bool canFold)
    : TMathFunc(name, 2, canFold), routine_(routine) {
  CheckRoutine(reinterpret_cast<const void*>(routine));
}

void TMathWrapper2Ext::Calc(TCalcStack& stack) {
  TCalcExtended b = stack.Pop();
  // The first argument is still in Top after the pop, so the routine gets both in the order
  // written in the formula.
  stack.Top = routine_(stack.Top, b);
}

TMathWrapper3::TMathWrapper3(std::u16string_view name, TMathRoutine3 routine, bool canFold)
    : TMathFunc(name, 3, canFold), routine_(routine) {
  CheckRoutine(reinterpret_cast<const void*>(routine));
}

void TMathWrapper3::Calc(TCalcStack& stack) {
  double t = stack.Pop();
  double b = stack.Pop();
  stack.Top = routine_(stack.Top, b, t);
}

TPowerOptFunc::TPowerOptFunc(std::u16string_view name) : TMathFunc(name, 2, true) {}

void TPowerOptFunc::Calc(TCalcStack& stack) {
  double e = stack.Pop();
  stack.Top = std::pow(stack.Top, e);
}

bool TPowerOptFunc::Specialize(TCalcStack& constants, TCalcFunc*& replacement) {
  // The last constant is the exponent. The negated comparison also turns down NaN, which would
  // pass a plain test for too large a difference.
  if (constants.Count < 1 || !(std::fabs(constants.Top - 2.0) < kPowerSquareTolerance)) return false;
  // The lookup's reference passes to the caller through replacement. If nothing is found, the
  // result is false and the call of the power function stays.
  replacement = FindCalcFunction(u"Sqr");
  return replacement != nullptr;
}

void RegisterCalcFunction(TMathFunc* function) {
  TRegistryLockScope scope;
  // The built-in functions must go in first; added later, they would land in front of the caller's
  // function and hide one of the same name.
  EnsureBuiltInsLocked();
  InsertLocked(function);
}

TCalcFunc* FindCalcFunction(std::u16string_view name) {
  TByteString text;
  text.SetUnicode(name);
  return FindCalcFunctionRange(text, 0, text.Length());
}

TCalcFunc* FindCalcFunctionRange(const TByteString& text, int32_t start, int32_t count) {
  EnsureBuiltIns();
  uint32_t bucket = text.HashText(start, count) & kBucketMask;
  // The acquiring load makes the contents of a function visible along with the pointer that
  // published it. Different names can share a bucket, so the name is compared as well.
  for (TMathFunc* f = __atomic_load_n(&registry.Buckets[bucket], __ATOMIC_ACQUIRE); f; f = f->Next) {
    if (CompareByteStrings(f->Name, text, start, count) == 0) {
      f->AddRef();
      return f;
    }
  }
  return nullptr;
}

void UnregisterCalcFunctions() {
  TRegistryLockScope scope;
  // Drops the registry's references. Later lookups bring back the built-in functions only; others
  // must be registered again.
  registry.ReleaseAll();
}

}  // namespace cv
