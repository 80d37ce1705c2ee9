// The transition effect manager: which transition a slide uses, how long
// it lasts and with which parameters, answered from the project tree. A
// slide's "TheEffect" entry names a definition kept under the project
// default transition, a built-in name or a transition type; what the slide
// does not set falls back to the definition and then to the project
// default. Entries are views of the tree and cache nothing but entries.
//
// The tree is shared by the engine, the slide loader and the music player
// under its reader-writer lock (show/cvProjectTreeLock.h). Every write the
// manager would make while a show plays is made once by CompleteTree, under
// the write lock, when the show opens; from then on the manager reads the
// tree under the read lock and writes only when its caller holds the write
// lock (the editing operations take it), and fills its entry caches under
// its own lock, so it may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/SysObj.h"
#include "core/cvByteString.h"
#include "core/cvByteStringLists.h"
#include "core/cvLists.h"

namespace cv {

class TCriticalSection;
class TIniFile;
class TIniItem;
class TIniList;
class TIniObject;
class TIniSection;
class TORVEffectManager;

// 0 for an empty text or none on, 1 mixed, 2 all on: the first character
// decides between none and all, the first one that differs makes it mixed.
int32_t FlagStringState(const TByteString& text);

class TEffectProp : public TRefObject {
 public:
  TEffectProp(TIniObject* node, TORVEffectManager* manager);

  TIniObject* Node() const { return node_; }
  TORVEffectManager* Manager() const { return manager_; }

  // A slide's or the project's "TheEffect" entry, as opposed to a
  // definition (nested or built-in).
  bool IsAnEffect();
  // Case-folded: an AnEffect entry's "ref", a definition's own name.
  std::u16string GetRef();
  std::u16string GetTypeName();
  // A definition finds "time" in its parent, the project default node.
  TIniItem* FindKey(std::u16string_view key, bool create);
  // The entry's own value, else its definition's, else the project
  // default's; empty when nothing is found.
  std::u16string GetValue(std::u16string_view key);
  TByteString GetValueBytes(std::u16string_view key);
  virtual int32_t GetTime();
  const TCommaList& GetKeyList();
  int32_t GetCheckState();
  int32_t GetStdIndex();
  TCommaList GetCustomKeys();
  int32_t GetVariantCount();
  bool IsVariantEnabled(int32_t variant);
  TIniItem* GetVariantItem(int32_t variant);
  virtual TIniSection* GetVariantDataSection(int32_t variant, bool create);
  virtual TIniSection* GetEffectSection(std::u16string_view name, bool create);
  // A new free-standing copy of the variant's data section with the user
  // properties and the background merged in; the caller owns it.
  TIniSection* GetVariantSection(int32_t variant);
  void MergeUserProps(TIniSection* section);
  virtual void WriteBackground(TIniList* target);
  // Editing: the node becomes a copy of the other's. Always false.
  virtual bool Assign(TEffectProp* other, bool withVariants);
  virtual void SetNameAndType(std::u16string_view name, std::u16string_view typeName);

  // Bounds on what a damaged definition may ask for: a longer flag
  // string, or more variants, and the definition offers no variant.
  static constexpr int32_t kMaxFlagStringLength = 64;
  static constexpr int32_t kMaxVariantCount = 4096;
  static constexpr int32_t kMaxUserProps = 10000;

 protected:
  void Dispose() override;

 private:
  friend class TORVEffectManager;
  // The definition an AnEffect entry's ref names (nested or built-in).
  TEffectProp* RefDefinition();
  void BuildKeyList();

  TCommaList keyList_;
  // 0 not known yet, 1 AnEffect, -1 a definition.
  std::atomic<int32_t> kind_;
  TORVEffectManager* manager_;
  TIniObject* node_;
};

class TORVEffectManager : public TRefObject {
 public:
  static constexpr int32_t kDefaultWidth = 1920;
  static constexpr int32_t kDefaultHeight = 1080;
  static constexpr int32_t kNewProjectTime = 2000;
  // Slide indexes from here on name no slide: the show source refuses
  // larger slide counts.
  static constexpr int32_t kMaxSlideCount = 100000;

  // width or height below 1 is read from "Main".
  TORVEffectManager(TIniFile* tree, int32_t width, int32_t height);

  int32_t GetTransitionTime(int32_t slide);
  TEffectProp* GetSlideEffect(int32_t slide);
  virtual int32_t GetSlideCount();
  virtual int32_t GetWidth() { return width_; }
  virtual int32_t GetHeight() { return height_; }
  virtual TIniFile* GetTree() { return tree_; }
  virtual TEffectProp* CreateSlideEffect(int32_t slide);
  virtual TEffectProp* CreateEffectProp(TIniObject* node);
  // After a definition was edited.
  virtual void Changed() {}
  virtual void ClearCache();
  virtual bool ReleaseEffectProp(TEffectProp* entry);
  // Empty: nothing in this system sets a folder text.
  virtual std::u16string GetQualifiedName() { return std::u16string(); }
  virtual std::u16string GetLocalName() { return std::u16string(); }

  TIniObject* GetDefaultEffectNode();
  int32_t GetDefaultTime();
  std::u16string GetDefaultTimeText();
  int32_t GetDefinitionCount();
  TEffectProp* GetDefinition(int32_t index);
  int32_t IndexOfDefinition(std::u16string_view name);
  TEffectProp* FindDefinition(std::u16string_view name);
  bool HasEnabledDefinitions();
  TEffectProp* GetBuiltInEntry(int32_t which);

  // Makes, once, everything that reading the transitions of the show would
  // otherwise add to the tree while it plays: "Main", "Times" and the
  // project default node, the slides' entries with their "defowntime"
  // times, and the variant items and data sections of the definitions.
  void CompleteTree();
  bool TreeCompleted() const { return treeCompleted_.load(); }
  // Whether the manager may write into the tree now: always before the
  // tree was completed or on a tree no other thread sees, afterwards only
  // under the caller's write lock.
  bool MayWriteTree();

 protected:
  void Dispose() override;

 private:
  int32_t ReadSlideCount();
  int32_t NestedCount();
  TIniObject* NestedDefinition(int32_t index);

  TList* definitions_;
  TList* slides_;
  TIniFile* tree_;
  int32_t width_;
  int32_t height_;
  TEffectProp* builtIns_[3];
  // Guards the caches of the manager; re-entrant, since filling one entry
  // may look up others.
  TCriticalSection* lock_;
  std::atomic<bool> treeCompleted_;
  // "Times" "opt_slidescount" as the completed tree holds it: nothing
  // writes that section afterwards, so the count is read once rather than
  // for every slide asked about. ClearCache reads it again.
  std::atomic<int32_t> slideCount_{0};
};

TORVEffectManager* CreateEffectManager(TIniFile* tree, int32_t width, int32_t height);

}  // namespace cv
