// An opened show: the show locator with its file accessor, the project tree
// and the show source made from it, opened from a packed container or from a
// project on disk; the file sources that serve a project's files through its
// file-name map and picture rotations; and the show's colour management with
// the colour transforms that a packed show carries ready-made.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/cvHashLists.h"
#include "imaging/cvColorProfile.h"
#include "show/cvOrvFileAccessor2.h"
#include "show/cvOrvUnpack.h"

namespace cv {

class TIniFile;
class TIniList;
class TStream;
class TSysBitmap;
class TProjectTreeLock;

// Project sections and keys read here.
inline constexpr char16_t kMainSection[] = u"Main";
inline constexpr char16_t kOrvVersionMainKey[] = u"OrvVersion";
inline constexpr char16_t kColorManagementKey[] = u"ColorManagement";
inline constexpr char16_t kExeFileNameKey[] = u"opt_exefn";
inline constexpr char16_t kFileMapSection[] = u"FileMap";
inline constexpr char16_t kRotationStateSection[] = u"RotationState";
inline constexpr char16_t kPathModifiersSection[] = u"PathModifiers";
inline constexpr char16_t kPathModifierCountKey[] = u"Count";
inline constexpr char16_t kPathModifierMacroKey[] = u"Env";
inline constexpr char16_t kPathModifierFolderKey[] = u"Path";
inline constexpr char16_t kPathModifierDefaultKey[] = u"Def";

// The project inside a packed show.
inline constexpr char16_t kPackedProjectName[] = u"Project.orv";
inline constexpr char16_t kPackedShowOpenErrorText[] = u"Executable SlideShow Open Error";

// The hash lists of a mapped source.
inline constexpr int32_t kFileMapBuckets = 251;
// A FileMap chain longer than this is cut: the name is not found.
inline constexpr int32_t kMaxFileMapChain = 32;

// Exif orientations that RotationState may give.
inline constexpr int32_t kOrientationNormal = 1;
inline constexpr int32_t kOrientationHalfTurn = 3;
inline constexpr int32_t kOrientationClockwise = 6;
inline constexpr int32_t kOrientationCounterClockwise = 8;

// The cached colour transform of a source profile inside a packed show:
// prefix, the profile's name, suffix (a closing bracket only).
inline constexpr char16_t kCachedTransformPrefix[] = u"ColorSpaceExe_";
inline constexpr char16_t kCachedTransformSuffix[] = u"].CVGFX";

// Values of "ColorManagement" with a meaning of their own.
inline constexpr char16_t kColorManagementAny[] = u"*";
inline constexpr char16_t kColorManagementDefault[] = u"?";

// An ICC profile file larger than this is not read.
inline constexpr int64_t kMaxIccProfileFileSize = int64_t(64) << 20;

// One to-name of a FileMap key.
class TMappingStr : public TRefObject {
 public:
  explicit TMappingStr(std::u16string text) : Text(std::move(text)) {}
  std::u16string Text;
};

// The orientation of a RotationState key.
class TRotationValue : public TRefObject {
 public:
  explicit TRotationValue(int32_t orientation) : Orientation(orientation) {}
  int32_t Orientation;
};

// One FileMap line: ";" optional, from-name "=" to-name, each trimmed of
// blanks and of one pair of enclosing double quotes; the first "=" outside
// double quotes splits. False for lines to ignore.
bool ParseFileMapLine(const std::u16string& line, std::u16string& fromName, std::u16string& toName);
// One RotationState line: ";", a double-quoted picture name, "=" and 1, 3,
// 6 or 8. The name comes back upper-cased. False for lines to ignore.
bool ParseRotationLine(const std::u16string& line, std::u16string& name, int32_t& orientation);

// A project's files on disk, through its file-name map and with its
// picture rotations.
class TMappedFileSource : public TFileSource {
 public:
  // Made with the first entry; keyed by the upper-cased name.
  THashList* FileMap;
  THashList* RotationState;

  void LoadFileMap(TIniList* section);
  // Sets the picture-load hook when at least one entry was read.
  void LoadRotationState(TIniList* section);

  // The first to-name of a mapped name.
  bool FindMapping(const std::u16string& name, std::u16string& toName);
  // The orientation of a picture; 0 when it has none.
  int32_t FindOrientation(const std::u16string& name);

  // A mapped name opens its first to-name (chains are followed, up to
  // kMaxFileMapChain links); else a name with "|" opens the part before the
  // first "|"; else the path modifiers apply and an existing file opens.
  TStream* Open(const std::u16string& name) override;
  // The rotation of a picture being loaded: 3 the half turn, 6 and 8 the
  // quarter turns clockwise and counter-clockwise with width and height
  // swapped; none otherwise.
  TPostLoadProc GetRotationHook(TImageParams* params);

 protected:
  void Dispose() override;
  // The name after the FileMap has had its say; depth counts the links.
  virtual TStream* OpenUnmapped(const std::u16string& name, int32_t depth);
  TStream* OpenAtDepth(const std::u16string& name, int32_t depth);
};

// The files of a packed container.
class TPackedFileSource : public TMappedFileSource {
 public:
  TPackedFileSource(TOrvUnpack* container, bool ownsContainer);

  TOrvUnpack* Container;
  bool OwnsContainer;

 protected:
  void Dispose() override;
  // The entry of that very name (no disk, no "|"), in a window whose chunks
  // go to the load-yield callback; an entry whose data cannot be read is
  // logged and not found.
  TStream* OpenUnmapped(const std::u16string& name, int32_t depth) override;
};

// A transform that a packed show carries: the transformed colour cube.
class TEmbededColorTransform : public TColorTransform {
 public:
  // The lookup is the picture's 32 x 1024 bitmap as 24-bit RGB with the
  // identity added back; the picture is released when owned.
  TEmbededColorTransform(TColorProfile* source, TColorProfile* dest, TImage* picture, bool ownsPicture);

  TSysBitmap* Lookup;

  // Copies the lookup into the cube being transformed.
  void TransformBitmap(TSysBitmap* bitmap) override;

 protected:
  void Dispose() override;
};

// Makes the show source of a project (owning neither the accessor nor the
// tree); the slides folder installs it.
using TShowSourceFactoryFunc = TRefObject* (*)(TFileAccessor* accessor, TIniFile* projectTree);
// Returns the previous one.
TShowSourceFactoryFunc SetShowSourceFactory(TShowSourceFactoryFunc factory);

class TOrvShowLocator : public TRefObject {
 public:
  // Asserts an accessor. Opens the project by its name through the
  // accessor; a mapped source then gets the project's "FileMap" and
  // "RotationState".
  TOrvShowLocator(TFileAccessor* accessor, bool ownsAccessor, const std::u16string& projectName);

  TFileAccessor* Accessor;
  bool OwnsAccessor;
  // nil when the project is missing or unreadable.
  TIniFile* ProjectTree;
  std::u16string ProjectName;
  // "Main" "OrvVersion".
  std::u16string Version;
  bool Packed;

  // The show source, made on the first call through the installed factory
  // (nil without one); later calls return the same object, not referenced
  // for the caller.
  TRefObject* GetSource();
  // The lock every thread takes on ProjectTree (see cvProjectTreeLock).
  TProjectTreeLock* TreeLock() const { return treeLock_; }

 protected:
  void Dispose() override;

 private:
  TRefObject* source_;
  TProjectTreeLock* treeLock_;
  std::mutex sourceLock_;
};

// The project tree of a stream, or nil when it cannot be read.
TIniFile* LoadProjectTree(TStream* stream);

// The show's opening and the start-up settings.
struct TReplacePair {
  std::u16string ExeName;
  std::u16string ProjectPath;
};

struct TShowColorSettings {
  bool ColorManagementDisabled = false;
  // One reference held; nil for none.
  TColorProfile* ForcedOutputProfile = nullptr;
  std::u16string DefaultProfileName = u"sRGB";
};

// The start-up settings (switches "noicc" and "icc"); a forced profile is
// referenced here.
void SetColorManagementDisabled(bool disabled);
bool ColorManagementDisabled();
void SetForcedOutputProfile(TColorProfile* profile);
void SetDefaultProfileName(const std::u16string& name);
// Whether the show's colour management chose the output profile.
bool ShowColorManagementActive();
void SetPreviewReplacement(const TReplacePair& pair);
TReplacePair GetPreviewReplacement();

// The locator of the running show, with one reference for the caller, and
// its replacement (one reference taken).
TOrvShowLocator* GetCurrentShowLocator();
void SetCurrentShowLocator(TOrvShowLocator* locator);

// nil with the container's error text when it does not open, or with
// "Executable SlideShow Open Error" when its project cannot be read.
TOrvShowLocator* OpenPackedShow(const std::u16string& fileName, std::u16string& errorText);
// nil when the project is missing or unreadable.
TOrvShowLocator* OpenProjectShow(const std::u16string& projectFileName);
void ApplyShowColorManagement(TOrvShowLocator* locator);
// A profile of an ICC profile file, named by the file name; nil for a file
// that is missing, too large or no ICC profile.
TColorProfile* LoadIccProfileFile(const std::u16string& fileName);
// The factory hook: the show's cached transform while a packed show runs
// without colour management of its own, else the previous factory's.
TColorTransform* CreateShowColorTransform(TColorProfile* source, TColorProfile* dest);

}  // namespace cv
