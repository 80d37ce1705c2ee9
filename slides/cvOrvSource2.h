// The show source: what the engine, the slide loader, the slide producer
// and the music player read from a project before any slide is built. The
// show size, repeat mode and drawing options of "Main", the timeline of
// "Times" (where every slide starts and ends and how long the transitions
// into it and out of it last), the time questions on that timeline, and
// the transitions of the slides read through the effect manager into
// effect records, with the shuffled choice of the "default" slides.
//
// The project tree is shared under its reader-writer lock: the source is
// made under the write lock, and everything the source and its effect
// manager would write into the tree is written then; afterwards they read
// it under the read lock, so the timeline and the manager may be read from
// any thread. The transition readers change the choice state and are used
// by one thread at a time (the loader's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "effects/OrvEffManager.h"
#include "effects/cvOrvTypes2.h"
#include "imaging/cvPixelFormat.h"

namespace cv {

class TFileAccessor;
class TIniFile;
class TIniSection;

constexpr int32_t kRepeatModeRepeat = 0;
constexpr int32_t kRepeatModeClose = 1;
constexpr int32_t kRepeatModeStop = 2;

struct TSlideInfo : TSlideSpan {
  std::u16string SlideId;
};
using TSlideInfoList = std::vector<TSlideInfo>;

// The span's rest after the incoming transition.
double SlideSpanRestLength(const TSlideSpan& span);

// Whether a program of this file name runs as a screen saver.
bool IsScreenSaverFileName(const std::u16string& fileName);

class TOrvSource : public TRefObject {
 public:
  // Where the spans of the time before the first slide begin and end.
  static constexpr double kBeforeShowStart = -1073741823.0;
  static constexpr double kLongBeforeShowStart = -2147483647.0;

  // Made by CreateOrvSource.
  TOrvSource(TFileAccessor* accessor, TIniFile* tree, bool screenSaver);

  // Loop number of the repetition the span lies in, -1 before the show.
  int32_t GetSlideSpan(int32_t index, TSlideSpan& span) const;
  // The first slide index (counted on through the repetitions) whose span
  // holds the time; a time on a boundary belongs to the lower index.
  int32_t FindSlideAtTime(double time) const;
  bool GetEndAction(int32_t index, double& value) const;
  bool GetRunApp(int32_t index, std::u16string& fileName) const;
  double GetTransitionLength(int32_t index) const;

  void LoadDefaultEffects();
  // A copy of the next default transition, reduced to one variant; the
  // caller owns it. Nil when the project checks none.
  TOrvEffect* PickDefaultEffect(int32_t index);

  TORVEffectManager* GetEffectManager() const { return effectManager_; }
  TIniFile* GetTree() const { return tree_; }
  TFileAccessor* GetFileAccessor() const { return accessor_; }
  bool OwnsFileAccessor() const { return ownsAccessor_; }
  void SetOwnsFileAccessor(bool owns) { ownsAccessor_ = owns; }
  TIniSection* GetMainSection() const { return main_; }
  TIniSection* GetTimesSection() const { return times_; }
  const TSlideInfoList& GetSlides() const { return slides_; }
  int32_t GetSlideCount() const { return slideCount_; }
  int32_t GetRepeatMode() const { return repeatMode_; }
  double GetShowLength() const { return showLength_; }
  TFColor GetHiderColor() const { return hiderColor_; }
  float GetUnsharpAmount() const { return unsharpAmount_; }
  int32_t GetMotionBlurFrames() const { return motionBlurFrames_; }
  int32_t GetMotionBlurFade() const { return motionBlurFade_; }
  double GetDefaultLength() const { return defaultLength_; }
  const std::vector<TOrvEffect*>& GetDefaultEffects() const { return defaultEffects_; }
  bool IsScreenSaver() const { return screenSaver_; }
  bool PausesWhenInactive() const { return pauseWhenInactive_; }

 protected:
  void Dispose() override;

 private:
  friend TOrvSource* CreateOrvSource(TFileAccessor* accessor, TIniFile* tree, bool ownsTree, bool screenSaver);
  void Build();
  void ReadSlideTimes();
  void ClearDefaultEffects();

  TORVEffectManager* effectManager_;
  TIniFile* tree_;
  bool ownsTree_;
  TFileAccessor* accessor_;
  bool ownsAccessor_;
  TIniSection* main_;
  TIniSection* times_;
  TSlideInfoList slides_;
  int32_t slideCount_;
  int32_t repeatMode_;
  double showLength_;
  bool alternation_;
  int32_t pickCounter_;
  TFColor hiderColor_;
  float unsharpAmount_;
  int32_t motionBlurFrames_;
  int32_t motionBlurFade_;
  double defaultLength_;
  std::vector<TOrvEffect*> defaultEffects_;
  std::vector<int32_t> defaultOrder_;
  bool screenSaver_;
  bool pauseWhenInactive_;
};

// Both arguments are asserted. The accessor is held, not used here, and
// released at disposal only when owned (the opener says so afterwards);
// the tree when ownsTree. The slides folder installs this, owning neither,
// as the show locator's source factory. A project whose times decrease fails "Incorrect
// time": no source is made and the tree stays the caller's.
TOrvSource* CreateOrvSource(TFileAccessor* accessor, TIniFile* tree, bool ownsTree, bool screenSaver);
// As the running program opens a show: a screen saver when the program's
// extension is ".scr".
TOrvSource* CreateOrvSource(TFileAccessor* accessor, TIniFile* tree, bool ownsTree);

// The slide's transition (the caller owns it) with its length in ms and
// its softness; nil for none.
TOrvEffect* ReadSlideTransition(TOrvSource* source, int32_t index, double& length, float& softness);
TOrvEffect* EffectFromDefinition(TOrvSource* source, TEffectProp* definition);

// The readers of the transition types; a nil entry gives nil, and so does
// an entry that ends with no variant.
TOrvEffect* ReadDissolveEffect(TEffectProp* entry);
TOrvEffect* ReadHourHandEffect(TEffectProp* entry);
TOrvEffect* ReadShapesEffect(TEffectProp* entry);
// Gates (type 4) and page (type 5).
TOrvEffect* ReadLinesEffect(int32_t effectType, TEffectProp* entry);
TOrvEffect* ReadMosaicEffect(TEffectProp* entry);
// Push (type 7) and slide (type 8).
TOrvEffect* ReadPushEffect(int32_t effectType, TEffectProp* entry);
TOrvEffect* ReadCurlingEffect(TEffectProp* entry);
TOrvEffect* ReadFlipEffect(TEffectProp* entry);
TOrvEffect* ReadSwapEffect(TEffectProp* entry);
// The slide-made record on the entry's first enabled variant.
TOrvEffect* ReadSlideMadeEffect(TEffectProp* entry);

TOrvEffect* CloneOrvEffect(const TOrvEffect* effect);
// Seeds the shared generator from the tick count, then swaps each index
// in turn with one drawn from the whole array's first count - i.
void ShuffleIndices(std::vector<int32_t>& indices, int32_t count);
int32_t NewMosaicSeed();

}  // namespace cv
