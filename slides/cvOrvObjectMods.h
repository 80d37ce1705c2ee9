// Expression modifiers of keyframes: a formula, compiled once per revision
// of its node, whose value replaces one animated parameter or the time
// fraction of a parameter group every frame. Also the variables formulas
// read, the per-index chains a keyframe keeps, and byte index ranges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/cvByteString.h"
#include "core/cvMethod.h"
#include "show/cvCalc.h"
#include "slides/cvOrvObjectFilters.h"

namespace cv {

inline constexpr char16_t kModNodeType[] = u"Mod";
inline constexpr char16_t kKeyFormula[] = u"fn";
inline constexpr char16_t kKeyDestination[] = u"dst";
inline constexpr char16_t kKeyParamCount[] = u"pcount";
inline constexpr char16_t kKeyParamInfo[] = u"pinfo";
// Formulas longer than this (in UTF-8 bytes) are not compiled.
constexpr int32_t kMaxFormulaBytes = 256;

// A variable of a formula: never folded, read when the formula runs.
class TParamGetter : public TCalcFunc {
 public:
  explicit TParamGetter(std::u16string_view name) : TCalcFunc(name, 0, false) {}
  virtual double ReadValue() = 0;
  virtual void WriteValue(double value) = 0;
};

// The variables of an object: with time set, the text names a group and
// the answer is its time fraction; otherwise the text is a parameter name
// and the answer its current value. One reference for the caller, or nil.
using TParamResolver = TMethod<TParamGetter*(const TByteString& text, int32_t start, int32_t count, bool time)>;

class TOrvObjectMod : public TObjectFilter {
 public:
  explicit TOrvObjectMod(const TParamResolver& resolver) : resolver_(resolver) {}

  // Compiles "fn" for "dst"; False (no commands) when either is empty, the
  // formula is too long or it does not compile.
  bool Update() override;
  // The formula's value; 0 when it has no commands or leaves other than
  // one value.
  double GetValue() override;
  int32_t GetKind() override;
  int32_t GetParamCount() override;
  TFilterParamInfoArray GetParamInfos() override;
  std::u16string GetCaption() override;
  bool SetParamText(int32_t index, const std::u16string& text) override;

  // The parser's resolver: functions, time variables, "value", the node's
  // own keys, then the object's parameters.
  TCalcFunc* ResolveName(const TByteString& text, int32_t start, int32_t count);
  const TCalcCmdList& Cmds() const { return cmds_; }

  TByteString Dst;
  // The row or group of the target, set by the keyframe loader.
  int32_t ParamIndex = 0;
  bool IsTimeMod = false;

 protected:
  void Dispose() override;

 private:
  void LoadParamInfos();
  void ForgetTimeVariable();

  TCalcCmdList cmds_;
  TCalcStack stack_;
  TFilterParamInfoArray paramInfos_;
  bool paramInfosLoaded_ = false;
  TParamResolver resolver_;
  TParamGetter* timeVariable_ = nullptr;
  bool resolvingValue_ = false;
};

// A byte range [First, End) of indexes; empty when First >= End.
struct TIndexRange {
  uint8_t First = 255;
  uint8_t End = 0;
  bool Empty() const { return First >= End; }
};
// An empty range takes the other whole.
TIndexRange UnionIndexRange(TIndexRange a, TIndexRange b);
bool InIndexRange(TIndexRange range, int32_t index);

using TOrvObjectModArray = std::vector<TObjectFilter*>;

// Chains of modifiers by row or group index; it owns them.
class TModList {
 public:
  static constexpr int32_t kMaxIndex = 254;
  static constexpr int32_t kFirstCapacity = 4;

  TModList() = default;
  TModList(const TModList&) = delete;
  TModList& operator=(const TModList&) = delete;

  // Puts the modifier in front of the chain at the index (at most 254).
  void SetMod(int32_t index, TObjectFilter* mod);
  // nil beyond the array.
  TObjectFilter* GetMod(int32_t index) const;
  // Takes a chain out of its slot; the caller owns it.
  TObjectFilter* ExtractMod(int32_t index);
  // Puts a whole chain into an empty slot inside the array.
  void PutChain(int32_t index, TObjectFilter* chain);
  void Swap(TModList& other);
  void Clear();
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }

  TIndexRange Range;

 private:
  TOrvObjectModArray items_;
};

// The position of the last "." in the range (start clamped to the text,
// count to what remains); the end of the range when there is none.
int32_t FindLastDot(const TByteString& text, int32_t start, int32_t count);

}  // namespace cv
