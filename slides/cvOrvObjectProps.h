// The animation data of slide objects: the 15 animated parameters in 8
// groups, the object types, the props tree read from a slide's project
// node with its keyframes (reused by GUID and position on a reload), and
// the evaluation of all 15 values at a slide time through per-group
// cursors, with the expression modifiers bent in. Evaluation allocates
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/SysObj.h"
#include "core/cvByteString.h"
#include "core/cvByteStringLists.h"
#include "slides/cvOrvObjectFilters.h"
#include "slides/cvOrvObjectMods.h"

namespace cv {

class TIniItem;
class TIniObject;

enum TOrvObjectType : uint8_t {
  pot_Unknown = 0,
  pot_Frame = 1,
  pot_Box = 2,
  pot_Splitter = 3,
  pot_StaticImage = 4,
  pot_AniImage = 5,
  pot_Text = 6,
  pot_Button = 7,
  pot_Video = 8,
  pot_MaskRoot = 9,
  pot_MaskStencil = 10,
  pot_MaskContent = 11,
};
constexpr int32_t kObjectTypeCount = 12;

// The whole text without regard to case; anything unknown is pot_Unknown.
TOrvObjectType ParseObjectType(std::u16string_view text);
// The name a project writes for a type; nil for pot_Unknown and
// pot_AniImage.
const char16_t* ObjectTypeName(TOrvObjectType type);

constexpr int32_t kGroupCount = 8;
constexpr int32_t kRowCount = 15;
// The group whose bit and cursor serve the colour-filter chains.
constexpr int32_t kGroupColor = 6;
constexpr int32_t kGroupFrame = 7;
constexpr int32_t kRowFrameS = 12;
constexpr int32_t kRowFrameX = 13;
constexpr int32_t kRowFrameY = 14;
// Group 255 ends the parameter table.
constexpr uint8_t kEndOfTableGroup = 255;
constexpr int32_t kPairCount = 2;

// One row of the parameter table. Link 1: the second item of the key of
// the row above, which then holds a list.
struct TAnimatedFieldDesk {
  uint8_t Group;
  uint8_t Index;
  const char16_t* Name;
  const char16_t* Key;
  uint8_t Link;
  double Multiplier;
  float Default;
};
extern const TAnimatedFieldDesk AnimatedFieldDesk[kRowCount + 1];
extern const char16_t* const ParamGroupNames[kGroupCount];

// What the start-up check derives from the table.
struct TAnimatedFieldTables {
  // The rows of each group: [GroupFirst, GroupEnd).
  uint8_t GroupFirst[kGroupCount];
  uint8_t GroupEnd[kGroupCount];
  // The first row of a row's linked pair, or -1; the pair's number.
  int8_t PairHead[kRowCount];
  uint8_t PairNumber[kRowCount];
  uint8_t PairHeads[kPairCount];
};
// Checks a table (ended by group 255) and derives its tables; assertions
// name what is wrong.
void ValidateAnimatedFields(const TAnimatedFieldDesk* table, TAnimatedFieldTables& out);
// The tables of AnimatedFieldDesk, checked at start-up.
const TAnimatedFieldTables& AnimatedFields();

// Keyframe origins.
constexpr uint8_t kOriginSlideBegin = 0;
constexpr uint8_t kOriginPrevEffectEnd = 1;
constexpr uint8_t kOriginNextEffectBegin = 2;
constexpr uint8_t kOriginSlideEnd = 3;

// In ms: span = slide end - slide start + out-transition length.
struct TOrvTimes {
  int32_t Span = 0;
  int32_t InLength = 0;
  int32_t OutLength = 0;
};

// Where a group stands between its keyframes. Last -1: no keyframe sets
// the group.
struct TGroupCursor {
  int32_t First = 0;
  int32_t Last = -1;
  int32_t Start = 0;
  int32_t End = 0;
  double Inverse = 0.0;
  double Fraction = 0.0;
};

class TOrvObjectProps;

// One "KeyPoint" node of an object.
class TOrvKeyFrame : public TRefObject {
 public:
  TOrvObjectProps* Owner = nullptr;
  int32_t Index = 0;
  TIniObject* Node = nullptr;
  // ms from the slide start.
  double Time = 0.0;
  uint8_t Origin = kOriginSlideBegin;
  // The texts of "Position" and "CenterPos".
  TCommaList Pairs[kPairCount];
  int32_t GroupMask = 0;
  // Every modifier of the keyframe (a reference each), then the same
  // modifiers by group (time fractions) and by row (values).
  std::vector<TObjectFilter*> Mods;
  TModList GroupMods;
  TModList ValueMods;
  // The colour filters, the last added first.
  TObjectFilter* Filters = nullptr;

  bool SetsGroup(int32_t group) const { return (GroupMask >> group & 1) != 0; }
  bool HasMods() const { return !Mods.empty(); }
  // True when the keyframe sets the row's group; the value is its own, or
  // the row's default (always the default when it returns False).
  bool GetRowValue(int32_t row, float& value) const;
  // Writes the value into the node and marks the row's group.
  void SetRowValue(int32_t row, double value);

 protected:
  void Dispose() override;

 private:
  friend void LoadKeyFrame(TOrvKeyFrame* keyFrame, TIniObject* node);
  void ReadRowValues();
  void ReleaseMods();

  // The rows' values read from the node when it was loaded, so that no
  // frame parses text.
  float rowValues_[kRowCount];
};

// Reads one "KeyPoint" node into a keyframe of its owner, keeping the
// modifiers and filters of the last load whose nodes did not change.
void LoadKeyFrame(TOrvKeyFrame* keyFrame, TIniObject* node);

class TOrvObjectProps : public TRefObject {
 public:
  static constexpr int32_t kFirstKeyFrameCapacity = 8;

  int32_t ChildCount() const { return static_cast<int32_t>(children_.size()); }
  TOrvObjectProps* Child(int32_t index) const { return children_[static_cast<size_t>(index)]; }
  int32_t ChildCapacity() const { return static_cast<int32_t>(children_.capacity()); }
  int32_t KeyFrameCount() const { return static_cast<int32_t>(keyFrames_.size()); }
  TOrvKeyFrame* KeyFrame(int32_t index) const { return keyFrames_[static_cast<size_t>(index)]; }

  // A new keyframe at the end.
  TOrvKeyFrame* AddKeyFrame();
  void DeleteKeyFrame(int32_t index);

  // New times; DeltaTime1, DeltaTime2 and every keyframe time are
  // multiplied by the factor (below 0.0001 counts as 1) and rounded to ms.
  // With recurse the children are scaled alike.
  void ScaleTimes(const TOrvTimes& times, double factor, bool recurse);
  // The aspect factors of the pan for content of this size.
  void ApplyAspect(double width, double height);
  void SetValue(int32_t row, float value);
  // Cursors as after loading: every group without keyframes.
  void ResetCursors();
  void RecomputeModRanges();

  // The node's key, nil without node or key; the caller holds the tree's
  // lock while it uses the item.
  TIniItem* FindNodeItem(std::u16string_view key) const;
  std::u16string ReadNodeText(std::u16string_view key, std::u16string_view defaultValue) const;
  TIniItem* FindOrAddNodeItem(std::u16string_view key);

  // The variables of this object's modifier formulas.
  TParamGetter* ResolveVariable(const TByteString& text, int32_t start, int32_t count, bool time);
  TParamResolver Resolver() { return TParamResolver::Of<&TOrvObjectProps::ResolveVariable>(this); }

  TIniObject* Node = nullptr;
  TByteString Guid;
  TByteString NodeName;
  TOrvObjectType Type = pot_Unknown;
  TOrvObjectProps* Parent = nullptr;
  int32_t ParentIndex = 0;
  // Rises with every change of the keyframes' structure.
  uint32_t ChangeCounter = 0;
  uint32_t SavedCounter = 0;
  bool Reordered = false;
  uint32_t SeenCounter = 0;
  TGroupCursor Cursors[kGroupCount];
  float Values[kRowCount];
  double LastTime = -1.0;
  TOrvTimes Times;
  int32_t TreeNode = 1;
  TIndexRange GroupModRange;
  TIndexRange ValueModRange;
  float AspectX = 0.01f;
  float AspectY = 0.01f;
  // The object made for these props; not counted, but released with them.
  TRefObject* Object = nullptr;
  double DeltaTime1 = 0.0;
  double DeltaTime2 = 0.0;

 protected:
  void Dispose() override;

 private:
  friend class TOrvKeyFrame;
  friend void LoadObjectProps(TOrvObjectProps* props, TIniObject* node, const TOrvTimes& times);
  friend void EvaluateObjectProps(TOrvObjectProps* props, double t, bool recurse);

  void LoadFrom(TIniObject* node, const TOrvTimes& times);
  void DetachKeyFrame(TOrvKeyFrame* keyFrame);
  void SortKeyFrames();
  void LoadChildren(TIniObject* node, const TOrvTimes& times, int32_t& keyFramesRead);
  void InitCursors();
  void AdvanceGroupCursor(int32_t group, double t);
  float InterpolateRow(int32_t row, const TGroupCursor& cursor) const;

  std::vector<TOrvObjectProps*> children_;
  std::vector<TOrvKeyFrame*> keyFrames_;
  // The cursors were reset since the last evaluation.
  bool cursorsStale_ = false;
};

// (Re)loads a props tree from a node; times go to every props of it.
void LoadObjectProps(TOrvObjectProps* props, TIniObject* node, const TOrvTimes& times);
// The 15 values at the slide-relative time t (ms); with recurse also of
// every child.
void EvaluateObjectProps(TOrvObjectProps* props, double t, bool recurse);

// A group's time fraction as a formula variable.
class TTimeGetter : public TParamGetter {
 public:
  TTimeGetter(std::u16string_view name, TOrvObjectProps* props, int32_t index)
      : TParamGetter(name), Props(props), Index(index) {}
  void Calc(TCalcStack& stack) override { stack.Push(ReadValue()); }
  double ReadValue() override { return Props->Cursors[Index].Fraction; }
  void WriteValue(double value) override { Props->Cursors[Index].Fraction = value; }
  // Not counted: the props own the modifiers that hold the variable.
  TOrvObjectProps* Props;
  int32_t Index;
};

// A row's current value as a formula variable.
class TFieldGetter : public TParamGetter {
 public:
  TFieldGetter(std::u16string_view name, TOrvObjectProps* props, int32_t index)
      : TParamGetter(name), Props(props), Index(index) {}
  void Calc(TCalcStack& stack) override { stack.Push(ReadValue()); }
  double ReadValue() override { return Props->Values[Index]; }
  void WriteValue(double value) override { Props->Values[Index] = static_cast<float>(value); }
  TOrvObjectProps* Props;
  int32_t Index;
};

}  // namespace cv
