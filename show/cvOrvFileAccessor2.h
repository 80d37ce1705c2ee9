// The file accessor of a show: every file is asked for by name through a
// TFileAccessor, which forwards to one file source (disk files here, a
// mapped project or a packed container in the locator's unit), expands the
// path macros on the way, and shares decoded pictures between all users
// through one process-wide picture cache. Pseudo file names of generated
// pictures reach their producers through the resolvers of a source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/cvMethod.h"
#include "core/cxFileStream.h"
#include "imaging/cvImage.h"

namespace cv {

class TStream;
class TFileSource;
class TKeyItem;

// A resolver answers a picture (the caller's reference) for the names it
// serves, nil for the others.
using TResolverMethod = TMethod<TImage*(TFileSource* source, const std::u16string& name)>;

// A registered resolver; releasing the handle unregisters it.
class TCallbackHandle : public TRefObject {
 public:
  TCallbackHandle(TFileSource* owner, TResolverMethod method);

  // nil once detached (the source went first).
  TFileSource* Owner() const;
  TResolverMethod Method;

 protected:
  void Dispose() override;

 private:
  TFileSource* owner_;
  friend class TFileSource;
};

// Where the files of a show lie.
class TFileSource : public TRefObject {
 public:
  TFileSource();

  // Held while the source opens a file.
  TSafeCriticalSection* Lock;
  // Pictures are cached per source id.
  int32_t SourceId;
  // Handed to the picture loaders with every stream decoded for this source.
  TLoadHook PictureLoadHook;

  // The stream of a name, or nil; the caller owns it. Called under Lock.
  virtual TStream* Open(const std::u16string& name) = 0;

  // Open under Lock, the stream wrapped in a window that passes every
  // chunk read to the load-yield callback.
  TStream* OpenStream(const std::u16string& name);
  // The shared picture of the name: from a resolver, else decoded from the
  // stream, else the missing-file picture. A loader's exception reaches the
  // caller. The caller owns the picture.
  TImage* OpenImage(const std::u16string& name);
  // The caller keeps the handle; releasing it unregisters the resolver.
  TCallbackHandle* AddResolver(TResolverMethod method);
  // The first resolver's answer in registration order, or nil.
  TImage* FindResolvedImage(const std::u16string& name);
  int32_t ResolverCount() const;

 protected:
  void Dispose() override;

 private:
  TList* resolvers_;
  friend class TCallbackHandle;
};

// Files on disk.
class TRealFileSource : public TFileSource {
 public:
  // A name with "|" opens the part before the first "|"; otherwise the
  // path modifiers apply and an existing file opens for reading, shared
  // for reading, writing and deletion.
  TStream* Open(const std::u16string& name) override;
};

// A disk file whose reads give 0 bytes instead of raising when the file
// becomes unreadable.
class TFileStreamEx : public TFileStream {
 public:
  using TFileStream::TFileStream;
  int32_t Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
};

class TFileAccessor : public TRefObject {
 public:
  // Asserts a source; holds one reference to it.
  explicit TFileAccessor(TFileSource* source);

  TFileSource* Source;
  // The show's folder with a trailing separator; disk files are also looked
  // for there by their last name part.
  std::u16string Folder;

  // A new accessor on the same source with the same folder.
  virtual TFileAccessor* Clone();
  // The caller owns the stream; nil when nothing is found.
  TStream* OpenStream(const std::u16string& name);
  // The file from disk whatever the source, when ResolveDiskFileName finds
  // it; nil otherwise and when the open fails.
  TFileStream* OpenDiskFile(const std::u16string& name);
  // True when the name is a file, or its path-modified form is (the name
  // becomes that), or the folder joined with its last name part is (the
  // name becomes that); else false with the name unchanged.
  bool ResolveDiskFileName(std::u16string& name);
  TImage* OpenImage(const std::u16string& name);

 protected:
  void Dispose() override;
};

// TFileAccessor.OpenImage on an accessor that may be nil: an assertion
// failure then.
TImage* OpenAccessorImage(TFileAccessor* accessor, const std::u16string& name);

// Path modifiers: a macro (case-folded, percent signs included) that a
// folder replaces in file names.
struct TPathModifierItem {
  std::u16string Macro;
  // Absolute, without a trailing separator.
  std::u16string Folder;
  // Used even when the file is not there.
  bool Default;
};

inline constexpr size_t kPathModifierFirstCapacity = 8;

class TPathModifiersList {
 public:
  TPathModifiersList();

  std::vector<TPathModifierItem> Items;

  // The folder loses a trailing separator, its platform macros are
  // expanded and a relative folder is resolved against the program folder.
  void Add(const std::u16string& macro, const std::u16string& folder, bool isDefault);
  // For each macro of the name the matching entries are tried in order: one
  // whose file exists (the name cut at its first "|") or a default one puts
  // its folder in place of the macro, and one whose file exists ends the
  // search. A macro no entry takes stays.
  std::u16string Apply(const std::u16string& name) const;
};

// The built-in macros.
inline constexpr char16_t kStylesMacro[] = u"%styles%";
inline constexpr char16_t kEffectsMacro[] = u"%effects%";
// The most entries a table takes; a project asking for more gets these.
inline constexpr int32_t kMaxPathModifiers = 1024;

// The global table's expansion, under its mutex.
std::u16string ApplyPathModifiers(const std::u16string& name);
// Whether the expanded name is an existing file (not a folder).
bool FileExistsExpanded(const std::u16string& name);
// Replaces the global table by a copy of the given one.
void SetPathModifiers(const TPathModifiersList& table);
// A copy of the global table.
TPathModifiersList GetPathModifiers();
// The four built-in entries.
TPathModifiersList BuiltInPathModifiers();

// The picture cache.
inline constexpr int32_t kImageCacheBuckets = 9997;
// The picture streams report progress in chunks of this size.
inline constexpr int32_t kReadProgressChunkSize = 32768;

// One decoded picture of one name for one source.
class TImageHandle : public TRefObject {
 public:
  TImageHandle(TKeyItem* keyList, int32_t sourceId);

  // Serialises the one load of the entry.
  TSafeCriticalSection* Lock;
  TKeyItem* KeyList;
  TBitmapStore* Store;
  bool Loaded;
  int32_t SourceId;

 protected:
  // Runs under the cache lock (every release does): the entry leaves its key
  // list.
  void Dispose() override;
};

namespace cvOrvFileAccessor2 {

// A picture of the cache: holds one reference to its entry.
class TOrvImage : public TImage {
 public:
  explicit TOrvImage(TImageHandle* handle);

  TImageHandle* Handle;

  // A new picture on the same entry.
  TImage* Clone() override;

 protected:
  void Dispose() override;
};

}  // namespace cvOrvFileAccessor2

// Entries alive in the picture cache.
int32_t ImageCacheLiveCount();

// The missing-file picture: " message " over " last name part " in the text
// layer's default font at scale 0.5, (230, 230, 230) on (100, 100, 100).
inline constexpr char16_t kImageNotFoundText[] = u"Image not found";
inline constexpr char16_t kImageLoadErrorText[] = u"Image load error:";
inline constexpr char16_t kVideoNotFoundText[] = u"Video not found";
inline constexpr char16_t kVideoLoadErrorText[] = u"Video load error:";
inline constexpr double kMissingPictureScale = 0.5;
inline constexpr uint32_t kMissingPictureTextColor = 0xFFE6E6E6u;
inline constexpr uint32_t kMissingPictureBackground = 0xFF646464u;

// The text layer draws lines of text in its default font into a picture:
// lines, scale, text and background colours (ARGB) -> picture or nil. The
// text folder installs it; until then there is no missing-file picture.
using TTextLinesPictureFunc = TImage* (*)(const std::vector<std::u16string>& lines, double scale, uint32_t textColor,
                                          uint32_t background);
// Returns the previous one.
TTextLinesPictureFunc SetTextLinesPictureMaker(TTextLinesPictureFunc maker);

// The two lines of the missing-file picture.
std::vector<std::u16string> MissingFilePictureLines(const std::u16string& name, bool loadError, bool video);
// nil without a text layer.
TImage* MakeMissingFilePicture(const std::u16string& name, bool loadError, bool video);

// An accessor over a TRealFileSource, made when the unit starts; no
// reference is added.
TFileAccessor* DefaultFileAccessor();
// A new disk accessor with the default accessor's folder.
TFileAccessor* CreateDiskFileAccessor();

}  // namespace cv
