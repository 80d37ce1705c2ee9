/*
 * Opens a show from a packed container or from a project on disk and settles its colour
 * management. Opening builds a file source, wraps it in an accessor and gives that to a locator,
 * which reads the project tree through it and then loads the tree's name map and rotations into
 * the same source. Later file requests go through that map before they reach the disk or the
 * container. A successful opening ends by choosing the output profile from the tree and the
 * start-up settings, so those must be set beforehand. A mutex-guarded unit holds the settings and
 * the current locator, which the colour transform factory hook consults.
 */
#include "show/cvOrvLoader2.h"

#include <utility>
#include <vector>

#include "core/cvCaseFolding.h"
#include "core/cvIni.h"
#include "core/cvLog.h"
#include "core/cvStream.h"
#include "core/cvStreamUtils.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxFileStream.h"
#include "core/cxFileUtils.h"
#include "core/cxLoadCallBack.h"
#include "core/cxLog.h"
#include "core/cxStringUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvPixelFormat.h"
#include "imaging/lcms2.h"
#include "show/ColorGradeGenerator.h"
#include "show/cvProjectTreeLock.h"
#include "winport/kernel32/kernel32_files.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvOrvLoader2";
constexpr char16_t kCommentMark = u';';
constexpr char16_t kQuote = u'"';
constexpr char16_t kEquals = u'=';
constexpr char16_t kBlank = u' ';
constexpr char16_t kNameSuffixMark = u'|';
// Other handles may read, write, rename or delete a file while a show stream has it open.
constexpr uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The ICC header: its size field, the signature "acsp" at byte 36, and the
// header's own length.
constexpr size_t kIccHeaderSize = 128;
constexpr size_t kIccSignatureOffset = 36;
constexpr char kIccSignature[] = "acsp";

// State shared by all threads. Outside the constructor and destructor its members are used under
// lock; callers copy out what they need and call factories or release objects after unlocking,
// since std::mutex is not recursive and such calls could come back here.
struct LoaderUnit {
  std::mutex lock;
  // Holds one reference; null while no show is set as current.
  TOrvShowLocator* current = nullptr;
  TShowColorSettings settings;
  bool showColorManagementActive = false;
  // An empty ProjectPath means that no replacement is wanted.
  TReplacePair preview;
  TShowSourceFactoryFunc sourceFactory = nullptr;
  TColorTransformFactoryFunc previousFactory = nullptr;

  // Puts the show's factory in front of the one already installed and remembers that one, which
  // CreateShowColorTransform calls when it has no say. ColorTransformFactory must therefore have
  // its own start value before this runs.
  LoaderUnit() {
    previousFactory = ColorTransformFactory;
    ColorTransformFactory = CreateShowColorTransform;
  }
  // The hook is taken out first, because CreateShowColorTransform reads the current locator that
  // is released next.
  ~LoaderUnit() {
    ColorTransformFactory = previousFactory;
    cv::Free(std::exchange(current, nullptr));
    cv::Free(std::exchange(settings.ForcedOutputProfile, nullptr));
    settings.DefaultProfileName.clear();
    preview = TReplacePair();
  }
};

// A lower priority number is constructed earlier and destroyed later, and objects without a number
// come after all numbered ones. The number thus fixes when the factory hook goes in and out
// relative to other globals.
__attribute__((init_priority(360))) LoaderUnit unit;

void LogLine(const std::u16string& text) { GetCurrentLog()->AddLine(text); }

// Blanks only, then one pair of enclosing double quotes.
std::u16string TrimUnquote(const std::u16string& text) {
  size_t first = text.find_first_not_of(kBlank);
  if (first == std::u16string::npos) return std::u16string();
  size_t last = text.find_last_not_of(kBlank);
  std::u16string trimmed = text.substr(first, last - first + 1);
  // Blanks inside the quotes stay: a quoted " a " keeps both of its blanks. The size test leaves a
  // lone quote as it is, since one character would otherwise count as both the opening and the
  // closing quote.
  if (trimmed.size() >= 2 && trimmed.front() == kQuote && trimmed.back() == kQuote)
    return trimmed.substr(1, trimmed.size() - 2);
  return trimmed;
}

// The text of a section line as written: comment lines are key-less items
// holding the whole line; a line the reader split at "=" is joined again.
std::u16string SectionLineOf(TIniItem* item) {
  // A nested list is not a line. It yields an empty string, which both line parsers refuse.
  if (!item || dynamic_cast<TIniList*>(item)) return std::u16string();
  if (item->Key().IsEmpty()) return GetValue(item);
  // The parsers find the quotes and the separator themselves, so they need the whole line back,
  // including an "=" that belongs to a quoted file name.
  return item->GetName() + kEquals + GetValue(item);
}

template <class Visit>
void ForEachSectionLine(TIniList* section, Visit visit) {
  // A project without the section gives null here, which leaves the caller's table unmade.
  if (!section) return;
  for (int32_t i = 0; i < section->Count(); ++i) visit(SectionLineOf(section->Child(i)));
}

void PackedReadProgress(TStream* stream) { LoadCallback(stream); }

// The data pointer is the one LoadRotationState stored as a TMappedFileSource; a cast from void*
// adjusts nothing, so it must be stored as exactly that type.
TPostLoadProc RotationHookOf(void* data, TImageParams* params) {
  return static_cast<TMappedFileSource*>(data)->GetRotationHook(params);
}

// Tests the header first and lets lcms parse the profile only when the library is loaded; without
// it the header alone decides.
bool IsIccProfile(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kIccHeaderSize) return false;
  // The size is big-endian: bytes 00 00 02 0C give 524. It may be smaller than the file, so
  // trailing bytes are tolerated, but a size beyond the data read is refused.
  uint32_t declared = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  if (declared < kIccHeaderSize || declared > bytes.size()) return false;
  // Four characters are compared, leaving out the terminating zero of the literal.
  for (size_t i = 0; i < 4; ++i)
    if (bytes[kIccSignatureOffset + i] != static_cast<uint8_t>(kIccSignature[i])) return false;
  TLcmsDll* lcms = GetLcms(false);
  if (!lcms || !lcms->Loaded()) return true;
  cmsHPROFILE profile = OpenProfile(lcms, bytes, 0, static_cast<int64_t>(declared));
  if (!profile) return false;
  lcms->cmsCloseProfile(profile);
  return true;
}

}  // namespace

// --- FileMap and RotationState ---

bool ParseFileMapLine(const std::u16string& line, std::u16string& fromName, std::u16string& toName) {
  // Worked example: in ;"a=b.jpg"="c.jpg" the scan starts at 1, the "=" at 3 lies inside quotes
  // and is passed over, and the one at 10 splits. The names come out as a=b.jpg and c.jpg.
  size_t start = !line.empty() && line[0] == kCommentMark ? 1 : 0;
  bool quoted = false;
  size_t split = std::u16string::npos;
  for (size_t i = start; i < line.size(); ++i) {
    if (line[i] == kQuote)
      quoted = !quoted;
    else if (line[i] == kEquals && !quoted) {
      split = i;
      break;
    }
  }
  // Refuses a line with no "=" outside quotes and a line with nothing after it.
  if (split == std::u16string::npos || split + 1 == line.size()) return false;
  fromName = TrimUnquote(line.substr(start, split - start));
  toName = TrimUnquote(line.substr(split + 1));
  return !fromName.empty() && !toName.empty();
}

bool ParseRotationLine(const std::u16string& line, std::u16string& name, int32_t& orientation) {
  if (line.size() < 2 || line[0] != kCommentMark || line[1] != kQuote) return false;
  // The search starts behind the opening quote, so that quote cannot pass for the closing one. For
  // ;"Photo.jpg"=6 the match is at 11, the number is read from 13, and the result is PHOTO.JPG
  // with 6.
  size_t close = line.find(u"\"=", 2);
  if (close == std::u16string::npos) return false;
  // Text that is no number becomes 0, which is not an accepted orientation, so the one test below
  // refuses both cases.
  int32_t value = UStrToIntDef(std::u16string_view(line).substr(close + 2), 0);
  if (value != kOrientationNormal && value != kOrientationHalfTurn && value != kOrientationClockwise &&
      value != kOrientationCounterClockwise)
    return false;
  // Upper case matches the key that FindOrientation builds for its lookup.
  name = UpperCaseW(std::u16string_view(line).substr(2, close - 2));
  if (name.empty()) return false;
  orientation = value;
  return true;
}

// --- mapped source ---

void TMappedFileSource::Dispose() {
  // The loop goes over the addresses of the members, so the exchange clears the fields themselves
  // and not copies of them.
  for (THashList** table : {&FileMap, &RotationState}) {
    if (!*table) continue;
    (*table)->ClearBuckets(true);
    cv::Free(std::exchange(*table, nullptr));
  }
  TFileSource::Dispose();
}

void TMappedFileSource::LoadFileMap(TIniList* section) {
  TLockScope<TSafeCriticalSection> hold(Lock);
  ForEachSectionLine(section, [this](const std::u16string& line) {
    std::u16string from, to;
    if (!ParseFileMapLine(line, from, to)) return;
    // Without a single valid line FileMap stays null, which FindMapping treats as "nothing is
    // mapped".
    if (!FileMap) FileMap = New<THashList>(kFileMapBuckets);
    // A repeated from-name puts a further to-name under the same key; FindMapping reads item 0
    // alone.
    FileMap->FindOrAdd(UpperCaseW(from))->Add(New<TMappingStr>(std::move(to)));
  });
}

void TMappedFileSource::LoadRotationState(TIniList* section) {
  TLockScope<TSafeCriticalSection> hold(Lock);
  ForEachSectionLine(section, [this](const std::u16string& line) {
    std::u16string name;
    int32_t orientation;
    if (!ParseRotationLine(line, name, orientation)) return;
    if (!RotationState) RotationState = New<THashList>(kFileMapBuckets);
    RotationState->FindOrAdd(name)->Add(New<TRotationValue>(orientation));
  });
  if (RotationState) PictureLoadHook = TLoadHook{RotationHookOf, this};
}

bool TMappedFileSource::FindMapping(const std::u16string& name, std::u16string& toName) {
  // The tables keep a lookup cache, so even reads take the source's lock.
  TLockScope<TSafeCriticalSection> hold(Lock);
  TKeyItem* item;
  // The order of the tests matters: item is read only after FindItem has reported success.
  if (!FileMap || !FileMap->FindItem(UpperCaseW(name), item) || item->Count() == 0) return false;
  // The text is copied while the lock is held, so the caller keeps no pointer into the table. The
  // cast relies on LoadFileMap adding nothing but TMappingStr objects.
  toName = static_cast<TMappingStr*>(item->GetItem(0))->Text;
  return true;
}

int32_t TMappedFileSource::FindOrientation(const std::u16string& name) {
  TLockScope<TSafeCriticalSection> hold(Lock);
  TKeyItem* item;
  // 0 says that no entry exists, while an entry of 1 says upright; GetRotationHook returns no hook
  // for either.
  if (!RotationState || !RotationState->FindItem(UpperCaseW(name), item) || item->Count() == 0) return 0;
  return static_cast<TRotationValue*>(item->GetItem(0))->Orientation;
}

// Besides choosing the hook, this changes params for the quarter turns: 1920 x 1080 becomes 1080 x
// 1920. A second call with the same params would swap the sides back, so it must be asked once per
// load.
TPostLoadProc TMappedFileSource::GetRotationHook(TImageParams* params) {
  switch (FindOrientation(params->FileName)) {
    case kOrientationHalfTurn:
      return PostLoadRotate180;
    case kOrientationClockwise:
      std::swap(params->Size.cx, params->Size.cy);
      return PostLoadRotateCW;
    case kOrientationCounterClockwise:
      std::swap(params->Size.cx, params->Size.cy);
      return PostLoadRotateCCW;
    default:
      return nullptr;
  }
}

TStream* TMappedFileSource::Open(const std::u16string& name) { return OpenAtDepth(name, 0); }

// Follows one link per call, taking the lock for each lookup and not across the opening. Depths 0
// to 31 may follow a link, so 32 links are allowed; a name mapped to itself ends at depth 32 with
// a log line and null.
TStream* TMappedFileSource::OpenAtDepth(const std::u16string& name, int32_t depth) {
  std::u16string toName;
  if (FindMapping(name, toName)) {
    if (depth >= kMaxFileMapChain) {
      LogLine(u"FileMap chain too long, not found: " + name);
      return nullptr;
    }
    return OpenAtDepth(toName, depth + 1);
  }
  // This virtual step is where a packed source departs from a disk source; the map handling above
  // is common to both.
  return OpenUnmapped(name, depth);
}

TStream* TMappedFileSource::OpenUnmapped(const std::u16string& name, int32_t depth) {
  size_t mark = name.find(kNameSuffixMark);
  if (mark != std::u16string::npos) {
    // Cutting the suffix counts as a link too. If "a" maps to "a|x", the cut leads back to "a" and
    // into the map again, and this count is what ends the loop.
    if (depth >= kMaxFileMapChain) {
      LogLine(u"FileMap chain too long, not found: " + name);
      return nullptr;
    }
    return OpenAtDepth(name.substr(0, mark), depth + 1);
  }
  std::u16string path = ApplyPathModifiers(name);
  if (!IsFilePresent(path)) return nullptr;
  // The file can vanish or be locked after the presence test, so a failed open is reported like a
  // missing file.
  try {
    return New<TFileStreamEx>(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  } catch (const Exception&) {
    return nullptr;
  }
}

// --- packed source ---

TPackedFileSource::TPackedFileSource(TOrvUnpack* container, bool ownsContainer)
    : Container(container), OwnsContainer(ownsContainer) {}

void TPackedFileSource::Dispose() {
  if (OwnsContainer) cv::Free(std::exchange(Container, nullptr));
  TMappedFileSource::Dispose();
}

TStream* TPackedFileSource::OpenUnmapped(const std::u16string& name, int32_t) {
  int64_t position, size;
  int32_t mode;
  // The three values are output of FindEntry and are used only after it has succeeded.
  if (!Container || !Container->FindEntry(name, position, size, mode)) return nullptr;
  TStream* stream;
  try {
    stream = OpenPackedEntryStream(Container->OpenFileStream(), position, size, mode, true, Container->ScrambleKey());
  } catch (const Exception& error) {
    LogLine(u"Packed entry cannot be read, not found: " + name + u": " + error.Message());
    return nullptr;
  }
  if (!stream) return nullptr;
  // The progress callback belongs to a TPartialStream. That is either the entry stream itself or
  // the source beneath a decrypting stream; if it is neither, a window over the whole stream is
  // put around it below.
  auto* window = dynamic_cast<TPartialStream*>(stream);
  if (auto* crypt = dynamic_cast<TCryptStream*>(stream)) window = dynamic_cast<TPartialStream*>(crypt->Source());
  if (!window) {
    try {
      window = New<TPartialStream>(stream, 0, stream->GetSize(), true);
    } catch (const Exception& error) {
      // The window that would have taken the stream over was not made, so the stream is released
      // here.
      stream->Free();
      LogLine(u"Packed entry cannot be read, not found: " + name + u": " + error.Message());
      return nullptr;
    }
    stream = window;
  }
  // With a decrypting stream the callback sits on the window underneath, while the caller still
  // gets the outer stream and reads decrypted data.
  window->SetCopyCallback(PackedReadProgress, kReadProgressChunkSize);
  return stream;
}

// --- embedded colour transform ---

TEmbededColorTransform::TEmbededColorTransform(TColorProfile* source, TColorProfile* dest, TImage* picture,
                                               bool ownsPicture)
    : TColorTransform(source, dest) {
  // The cube has 32 x 32 x 32 colours, laid out as 32 x 1024 = 32768 pixels.
  Lookup = CreateSysBitmap(kColorCubeWidth, kColorCubeHeight, R8G8B8);
  TBitmap* bitmap = picture ? picture->GetBitmap() : nullptr;
  if (bitmap && bitmap->Width == kColorCubeWidth && bitmap->Height == kColorCubeHeight) {
    Lookup->CopyFrom(bitmap);
  } else {
    // A cube of the wrong size holds no differences: the identity stays.
    for (int32_t y = 0; y < kColorCubeHeight; ++y)
      for (int32_t x = 0; x < kColorCubeWidth; ++x) Lookup->Lines24(y)[x] = TFColor{0, 0, 0};
  }
  // The picture stores differences from the identity cube, so adding the identity yields the final
  // colours. It must follow the fill, whichever branch did it.
  AddIdentityColorLUT(Lookup);
  // Released last, because bitmap belongs to the picture and is read above.
  if (ownsPicture) cv::Free(picture);
}

void TEmbededColorTransform::Dispose() {
  cv::Free(std::exchange(Lookup, nullptr));
  TColorTransform::Dispose();
}

// Overwrites the bitmap with the finished cube instead of mapping its pixels, so it expects the
// untouched identity cube as input. Bitmaps of other sizes stay unchanged.
void TEmbededColorTransform::TransformBitmap(TSysBitmap* bitmap) {
  if (bitmap && bitmap->Width == kColorCubeWidth && bitmap->Height == kColorCubeHeight) bitmap->CopyFrom(Lookup);
}

// --- locator ---

TShowSourceFactoryFunc SetShowSourceFactory(TShowSourceFactoryFunc factory) {
  std::lock_guard<std::mutex> hold(unit.lock);
  // Locators that have already made their source keep it; the new factory serves those that have
  // not.
  return std::exchange(unit.sourceFactory, factory);
}

// Takes over the caller's reference to the stream and releases it on every path. A null stream
// gives null, so the result of OpenStream can be passed straight in.
TIniFile* LoadProjectTree(TStream* stream) {
  if (!stream) return nullptr;
  TRef<TStream> held = TRef<TStream>::Adopt(stream);
  TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
  try {
    if (!tree->LoadFromStream(stream)) return nullptr;
  } catch (const Exception& error) {
    LogLine(u"Project cannot be read: " + error.Message());
    return nullptr;
  }
  // Detach hands the reference to the caller; on the failing paths the holder frees the half-read
  // tree.
  return tree.Detach();
}

TOrvShowLocator::TOrvShowLocator(TFileAccessor* accessor, bool ownsAccessor, const std::u16string& projectName) {
  CV_ASSERT(accessor, u"", kUnit);
  Accessor = accessor;
  OwnsAccessor = ownsAccessor;
  ProjectName = projectName;
  treeLock_ = New<TProjectTreeLock>();
  ProjectTree = LoadProjectTree(accessor->OpenStream(projectName));
  // A missing project is no exception: the object stays valid with a null tree, and the openers
  // test for that and free it.
  if (!ProjectTree) return;
  BindProjectTreeLock(ProjectTree, treeLock_);
  IniReadString(ProjectTree, Version, kMainSection, kOrvVersionMainKey, u"");
  // The project was opened before its own map existed, so its name is not subject to the map.
  // Sources of other types get neither table.
  if (auto* mapped = dynamic_cast<TMappedFileSource*>(accessor->Source)) {
    mapped->LoadFileMap(ProjectTree->FindSection(kFileMapSection));
    mapped->LoadRotationState(ProjectTree->FindSection(kRotationStateSection));
  }
}

void TOrvShowLocator::Dispose() {
  // The show source goes first, as it uses the accessor and the tree without owning them. The tree
  // is unbound from its lock before it is freed, the lock follows, and the accessor goes last.
  cv::Free(std::exchange(source_, nullptr));
  if (ProjectTree) {
    UnbindProjectTree(ProjectTree);
    cv::Free(std::exchange(ProjectTree, nullptr));
  }
  cv::Free(std::exchange(treeLock_, nullptr));
  if (OwnsAccessor) cv::Free(std::exchange(Accessor, nullptr));
  TRefObject::Dispose();
}

TRefObject* TOrvShowLocator::GetSource() {
  // Held across the factory call so that two threads cannot make two sources. The factory must not
  // call GetSource on this locator, as the mutex is not recursive.
  std::lock_guard<std::mutex> hold(sourceLock_);
  if (source_ || !ProjectTree) return source_;
  TShowSourceFactoryFunc factory;
  {
    std::lock_guard<std::mutex> settings(unit.lock);
    factory = unit.sourceFactory;
  }
  // The unit lock is already released here, so the factory may use the settings functions. A null
  // result is not remembered: the next call tries again.
  if (factory) source_ = factory(Accessor, ProjectTree);
  return source_;
}

// --- settings ---

void SetColorManagementDisabled(bool disabled) {
  std::lock_guard<std::mutex> hold(unit.lock);
  unit.settings.ColorManagementDisabled = disabled;
}

bool ColorManagementDisabled() {
  std::lock_guard<std::mutex> hold(unit.lock);
  return unit.settings.ColorManagementDisabled;
}

void SetForcedOutputProfile(TColorProfile* profile) {
  // The new reference is taken before the old one is dropped, so setting the profile that is
  // already held does not destroy it.
  cv::AddRef(profile);
  TColorProfile* previous;
  {
    std::lock_guard<std::mutex> hold(unit.lock);
    previous = std::exchange(unit.settings.ForcedOutputProfile, profile);
  }
  // Released outside the lock, so that a destructor does not run while the unit is locked.
  cv::Free(previous);
}

void SetDefaultProfileName(const std::u16string& name) {
  std::lock_guard<std::mutex> hold(unit.lock);
  unit.settings.DefaultProfileName = name;
}

bool ShowColorManagementActive() {
  std::lock_guard<std::mutex> hold(unit.lock);
  return unit.showColorManagementActive;
}

void SetPreviewReplacement(const TReplacePair& pair) {
  std::lock_guard<std::mutex> hold(unit.lock);
  unit.preview = pair;
}

TReplacePair GetPreviewReplacement() {
  std::lock_guard<std::mutex> hold(unit.lock);
  return unit.preview;
}

TOrvShowLocator* GetCurrentShowLocator() {
  std::lock_guard<std::mutex> hold(unit.lock);
  // Taken under the lock; otherwise another thread could replace and free the locator between the
  // read and the reference.
  cv::AddRef(unit.current);
  return unit.current;
}

void SetCurrentShowLocator(TOrvShowLocator* locator) {
  cv::AddRef(locator);
  TOrvShowLocator* previous;
  {
    std::lock_guard<std::mutex> hold(unit.lock);
    previous = std::exchange(unit.current, locator);
  }
  cv::Free(previous);
}

// --- opening ---

TOrvShowLocator* OpenPackedShow(const std::u16string& fileName, std::u16string& errorText) {
  TReplacePair preview;
  {
    std::lock_guard<std::mutex> hold(unit.lock);
    preview = unit.preview;
  }
  // Names are compared as whole text without regard to case, so both must spell the path alike.
  // The project on disk is then opened in place of the container.
  if (!preview.ProjectPath.empty() && LowerCaseW(preview.ExeName) == LowerCaseW(fileName))
    return OpenProjectShow(preview.ProjectPath);
  TOrvUnpack* container;
  try {
    container = New<TOrvUnpack>(fileName);
  } catch (const Exception& error) {
    LogLine(u"Packed show cannot be read: " + fileName + u": " + error.Message());
    errorText = kPackedDamagedText;
    return nullptr;
  }
  if (!container->IsOpen()) {
    // The text is fetched before the container that supplies it is freed.
    errorText = container->ErrorText();
    container->Free();
    return nullptr;
  }
  TPackedFileSource* source = New<TPackedFileSource>(container, true);
  TFileAccessor* accessor = New<TFileAccessor>(source);
  // The accessor holds its own reference, so this drops the local one. From here on, freeing the
  // locator releases the accessor, the source and the container in turn.
  source->Free();
  accessor->Folder = ExtractFolder(fileName, true);
  auto* locator = New<TOrvShowLocator>(accessor, true, kPackedProjectName);
  if (!locator->ProjectTree) {
    errorText = kPackedShowOpenErrorText;
    locator->Free();
    return nullptr;
  }
  // Lets CreateShowColorTransform look for cached cubes once this locator is current.
  locator->Packed = true;
  ApplyShowColorManagement(locator);
  return locator;
}

TOrvShowLocator* OpenProjectShow(const std::u16string& projectFileName) {
  TMappedFileSource* source = New<TMappedFileSource>();
  TFileAccessor* accessor = New<TFileAccessor>(source);
  source->Free();
  auto* locator = New<TOrvShowLocator>(accessor, true, projectFileName);
  TIniFile* tree = locator->ProjectTree;
  if (!tree) {
    locator->Free();
    return nullptr;
  }
  std::u16string exeName;
  IniReadString(tree, exeName, kMainSection, kExeFileNameKey, u"");
  // The folder comes from the project itself, so it can be set only after the locator has read the
  // tree.
  accessor->Folder = exeName.empty() ? std::u16string() : ExtractFolder(exeName, true);
  if (TIniSection* modifiers = tree->FindSection(kPathModifiersSection)) {
    // With a Count of 2 the keys read are Env0, Path0, Def0, Env1, Path1 and Def1. A missing Count
    // reads as 0 and, like a negative one, installs an empty table; without the section the
    // present table stays.
    int32_t count = GetInteger(modifiers->FindItem(kPathModifierCountKey), 0);
    if (count > kMaxPathModifiers) {
      LogLine(u"PathModifiers Count beyond the limit, cut: " + IntToDecStr(count));
      count = kMaxPathModifiers;
    }
    TPathModifiersList table;
    for (int32_t i = 0; i < count; ++i) {
      std::u16string macro, folder;
      ReadString(modifiers, macro, kPathModifierMacroKey + IntToDecStr(i), u"");
      ReadString(modifiers, folder, kPathModifierFolderKey + IntToDecStr(i), u"");
      bool isDefault = ReadBool(modifiers, kPathModifierDefaultKey + IntToDecStr(i), false);
      table.Add(macro, folder, isDefault);
    }
    SetPathModifiers(table);
  }
  ApplyShowColorManagement(locator);
  return locator;
}

// --- colour management ---

TColorProfile* LoadIccProfileFile(const std::u16string& fileName) {
  std::vector<uint8_t> bytes;
  try {
    TRef<TFileStream> stream = TRef<TFileStream>::Adopt(OpenFileRead(fileName));
    if (!stream) return nullptr;
    int64_t size = stream->GetSize();
    // The upper limit of 64 MiB, 67108864 bytes, also keeps the size within int32_t for the read
    // below.
    if (size < static_cast<int64_t>(kIccHeaderSize) || size > kMaxIccProfileFileSize) {
      LogLine(u"Colour profile refused (size): " + fileName);
      return nullptr;
    }
    bytes.resize(static_cast<size_t>(size));
    // A short read counts as failure, so a partly filled buffer does not reach the profile check.
    if (stream->ReadBytes(bytes.data(), static_cast<int32_t>(size)) != static_cast<int32_t>(size)) return nullptr;
  } catch (const Exception& error) {
    LogLine(u"Colour profile cannot be read: " + fileName + u": " + error.Message());
    return nullptr;
  }
  if (!IsIccProfile(bytes)) {
    LogLine(u"Colour profile refused (no ICC profile): " + fileName);
    return nullptr;
  }
  return CreateColorProfile(std::move(bytes), fileName);
}

void ApplyShowColorManagement(TOrvShowLocator* locator) {
  std::u16string value;
  if (locator && locator->ProjectTree) IniReadString(locator->ProjectTree, value, kMainSection, kColorManagementKey, u"");
  TShowColorSettings settings;
  {
    std::lock_guard<std::mutex> hold(unit.lock);
    // Cleared before any decision, so the early return below leaves it off.
    unit.showColorManagementActive = false;
    settings.ColorManagementDisabled = unit.settings.ColorManagementDisabled;
    settings.ForcedOutputProfile = unit.settings.ForcedOutputProfile;
    // Referenced under the lock, so the profile survives a replacement by another thread; the
    // holder below adopts this reference and releases it at the end.
    cv::AddRef(settings.ForcedOutputProfile);
    settings.DefaultProfileName = unit.settings.DefaultProfileName;
  }
  TRef<TColorProfile> forced = TRef<TColorProfile>::Adopt(settings.ForcedOutputProfile);
  // The start-up switch wins over everything, even a forced profile; a project without a value has
  // no colour management either.
  if (settings.ColorManagementDisabled || value.empty()) {
    SetColorManagementOff(true);
    return;
  }
  bool active = true;
  // For "*" with no forced profile an output profile is set but the flag stays off, which leaves a
  // packed show free to use its cached transforms. A forced profile overrides "*" and any other
  // non-empty value.
  if (value == kColorManagementAny && !forced) {
    SetOutputColorProfile(ProfileFunkyRGB, false);
    active = false;
  } else if (forced) {
    SetOutputColorProfile(forced.Get(), false);
  } else {
    // "?" stands for the start-up default, which is "sRGB" until SetDefaultProfileName changes it.
    // The result is then matched like a name written in the project.
    if (value == kColorManagementDefault) value = settings.DefaultProfileName;
    TColorProfile* chosen = nullptr;
    for (TColorProfile* builtIn : {ProfileSRGB, ProfileAdobeRGB, ProfileFunkyRGB})
      if (builtIn && SameTextFolded(value, builtIn->Name)) chosen = builtIn;
    if (chosen) {
      // A value is tried as a built-in name first, then as a file name, and sRGB is the last
      // resort. The flag becomes true in all three cases.
      SetOutputColorProfile(chosen, false);
    } else if (TColorProfile* loaded = LoadIccProfileFile(value)) {
      SetOutputColorProfile(loaded, true);
    } else {
      SetOutputColorProfile(ProfileSRGB, false);
    }
  }
  // The flag is raised after the output profile is in place, and the profile calls above run
  // without the lock.
  std::lock_guard<std::mutex> hold(unit.lock);
  unit.showColorManagementActive = active;
}

TColorTransform* CreateShowColorTransform(TColorProfile* source, TColorProfile* dest) {
  bool active;
  TColorTransformFactoryFunc previous;
  TOrvShowLocator* locator;
  {
    std::lock_guard<std::mutex> hold(unit.lock);
    active = unit.showColorManagementActive;
    previous = unit.previousFactory;
    locator = unit.current;
    cv::AddRef(locator);
  }
  // Keeps the locator and its accessor alive to the end, even if another thread replaces the
  // current show meanwhile.
  TRef<TOrvShowLocator> held = TRef<TOrvShowLocator>::Adopt(locator);
  if (active || !locator || !locator->Packed || !source)
    return previous ? previous(source, dest) : nullptr;
  // A source profile named sRGB gives ColorSpaceExe_sRGB].CVGFX.
  std::u16string name = kCachedTransformPrefix + source->Name + kCachedTransformSuffix;
  TStream* stream = locator->Accessor->OpenStream(name);
  // Without a cached cube the answer is null; the previous factory is not asked once the show has
  // qualified above.
  if (!stream) return nullptr;
  TImage* picture;
  try {
    picture = LoadImageFromStream(stream, name, true);
  } catch (const Exception& error) {
    LogLine(u"Cached colour transform cannot be read: " + name + u": " + error.Message());
    return nullptr;
  }
  if (!picture) return nullptr;
  TBitmap* bitmap = picture->GetBitmap();
  // The transform's constructor would quietly turn a picture of the wrong size into the identity,
  // so such a picture is refused and logged here.
  if (!bitmap || bitmap->Width != kColorCubeWidth || bitmap->Height != kColorCubeHeight) {
    LogLine(u"Cached colour transform of the wrong size, not used: " + name);
    picture->Free();
    return nullptr;
  }
  // The last argument hands the picture over; the constructor frees it after copying its pixels.
  return New<TEmbededColorTransform>(source, dest, picture, true);
}

}  // namespace cv
