/*
 * Turns an icon location into a TIcoFile or a picture. OpenIconLocation takes either an icon file
 * as it is or a module, in whose resource list ConvertGroup looks for one icon group;
 * BuildIcoFromGroup rewrites that group as an in-memory ".ico", which the new TIcoFile then owns.
 * Requests for the system icon library share one stream and one parsed list in systemIconCache,
 * while another module is opened and parsed for each request. LoadIconImageSized and GetIconImage
 * go through the installed TIconUtils service instead, and the former can resize what the service
 * returns.
 */
#include "imaging/cvIconUtils.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/SysLock.h"
#include "core/cvCaseFolding.h"
#include "core/cvStream.h"
#include "core/cvUtils.h"
#include "core/cxFileUtils.h"
#include "core/cxStringUtils.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvIcoFile.h"
#include "imaging/cvImage.h"
#include "imaging/cvPEResources.h"
#include "imaging/cvPixelFormat.h"

namespace cv {

namespace {

constexpr char16_t kLocationSeparator = u',';
constexpr char16_t kNameMarker = u'-';
constexpr const char16_t* kIconExtension = u".ico";
constexpr const char16_t* kCursorExtension = u".cur";
constexpr int64_t kIcoHeaderSize = 6;
// An ".ico" entry stores the offset of its image in 32 bits, so no image may start beyond this.
constexpr uint64_t kMaxIcoOffset = 0xFFFFFFFFu;
// More digits than any icon id has; such a name maps like any other.
constexpr size_t kMaxNameDigits = 9;

// The system icon library, shared by every request for it. The lock also
// covers each conversion that reads the stream, whose position moves.
struct SystemIconCache {
  TCriticalSection* lock = nullptr;
  bool pathKnown = false;
  std::u16string path;
  TStream* stream = nullptr;
  TPEResourceList* list = nullptr;
  bool usesShellLibrary = false;

  SystemIconCache() { lock = New<TCriticalSection>(); }
  // The lock goes last, because ReleaseSystemIconCache still enters it.
  ~SystemIconCache() {
    ReleaseSystemIconCache();
    ReleaseAndNil(lock);
  }
};

TIconUtils* installedIconUtils = nullptr;

struct IconUtilsUnit {
  ~IconUtilsUnit() { SetIconUtils(nullptr); }
};

// Made with the imaging units, before any request.
__attribute__((init_priority(250))) SystemIconCache systemIconCache;
// Defined after the cache and so destroyed before it: the service is released while the cache and
// its lock still exist.
__attribute__((init_priority(250))) IconUtilsUnit iconUtilsUnit;

std::u16string Expanded(const std::u16string& path) {
  std::u16string copy = path;
  ExpandPlatformPath(copy);
  return copy;
}

// The result is a copy made under the lock, since ReleaseSystemIconCache may clear the cached
// string at any time.
std::u16string SystemIconPath() {
  TLockScope guard(systemIconCache.lock);
  if (!systemIconCache.pathKnown) {
    systemIconCache.path = Expanded(kSystemIconLibrary);
    systemIconCache.pathKnown = true;
  }
  return systemIconCache.path;
}

// nil when the file is not there or cannot be opened.
TStream* OpenFileStream(const std::u16string& path) {
  try {
    return cvStream::ReadFile(path);
  } catch (const EFileError&) {
    return nullptr;
  }
}

// Opens the first library that is there and parses a copy of it, so that
// the walk of the resource tree does not go through file reads. Called
// under the cache lock, once.
void FillSystemIconCache(const std::u16string& systemPath) {
  // A list that is not nil marks the search as done. When no library opens, the list stays empty
  // and the stream nil, and later requests give up at once until the cache is released.
  systemIconCache.list = New<TPEResourceList>();
  std::u16string native = Expanded(kNativeSystemIconLibrary);
  TStream* stream = IsFilePresent(native) ? OpenFileStream(native) : nullptr;
  if (!stream) stream = OpenFileStream(systemPath);
  // The shell library is the last resort. The flag is set only when it really opened, and makes
  // OpenIconLocation translate numeric icon names.
  if (!stream) {
    stream = OpenFileStream(Expanded(kShellIconLibrary));
    systemIconCache.usesShellLibrary = stream != nullptr;
  }
  systemIconCache.stream = stream;
  if (!stream) return;
  // Only the parsing uses this copy. The data positions found in it are later applied to the file
  // stream, so both must hold the same bytes at the same places.
  auto copy = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  copy->LoadFromStream(stream);
  systemIconCache.list->LoadFromStream(copy.Get());
}

bool IsDecimalNumber(const std::u16string& text) {
  if (text.empty()) return false;
  for (char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// The decimal text of the shell library's number for a system-library
// icon named by its number.
std::u16string ShellIconName(const std::u16string& name) {
  // Nine digits always fit in an int32_t. A longer name takes the default of MapShellIconIndex, so
  // "15" gives "1" and "1234567890" gives "5".
  if (name.size() > kMaxNameDigits) return IntToDecStr(MapShellIconIndex(-1));
  return IntToDecStr(MapShellIconIndex(UStrToIntDef(name, 0)));
}

// What a location names inside a module.
struct TGroupChoice {
  bool ByName;
  std::u16string Name;
  int32_t Index;
};

// Returns a new stream, one reference for the caller, or nil when no group matches or the group
// cannot be built. The index counts group icons only, in list order: index 2 is the third group,
// however many other resources lie between, and is not a resource id.
TMemoryStream* ConvertGroup(TStream* stream, TPEResourceList* list, const TGroupChoice& choice, bool shared) {
  int32_t counted = 0;
  for (int32_t i = 0; i < list->Count(); ++i) {
    TPEResourceItem* item = list->GetItem(i);
    if (item->ResType != kGroupIconResType) continue;
    bool match = choice.ByName ? item->ResName == choice.Name : counted == choice.Index;
    ++counted;
    if (!match) continue;
    auto output = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
    bool built;
    if (shared) {
      TLockScope guard(systemIconCache.lock);
      built = BuildIcoFromGroup(stream, output.Get(), item);
    } else {
      built = BuildIcoFromGroup(stream, output.Get(), item);
    }
    if (!built) return nullptr;
    // TIcoFile reads its directory at the stream's current position, which is at the end after
    // writing.
    output->SetPosition(0);
    return output.Detach();
  }
  return nullptr;
}

// Takes over the caller's reference. If the constructor throws, held releases the stream; once it
// succeeds the TIcoFile owns that reference, and without Detach it would be released twice.
TIcoFile* IcoFileOver(TStream* stream, const std::u16string& location) {
  auto held = TRef<TStream>::Adopt(stream);
  TIcoFile* ico = New<TIcoFile>(stream, true, location);
  held.Detach();
  return ico;
}

}  // namespace

void TIconUtils::GetDialogIconLocation(int32_t, std::u16string& location) { location.clear(); }

// The call is virtual, so a service that overrides only GetRegisteredIconLocation changes this
// answer too.
void TIconUtils::GetFileIconLocation(const std::u16string& fileName, std::u16string& location) {
  GetRegisteredIconLocation(fileName, location);
}

bool TIconUtils::GetFolderIconLocation(const std::u16string& folder, std::u16string& location) {
  std::u16string displayName;
  return GetFolderIconInfo(folder, location, displayName);
}

bool TIconUtils::GetFolderIconInfo(const std::u16string&, std::u16string& location, std::u16string& displayName) {
  location.clear();
  displayName.clear();
  return false;
}

void TIconUtils::GetRegisteredIconLocation(const std::u16string&, std::u16string& location) { location.clear(); }

TImage* TIconUtils::LoadIcon(const std::u16string&, int32_t, int32_t) { return nullptr; }

bool IsIconExtension(const std::u16string& extension) {
  return SameTextFolded(extension, kIconExtension) || SameTextFolded(extension, kCursorExtension);
}

// "app.dll" means the group MAINICON, "app.dll,2" the third group and "app.dll,-101" the group
// named "101". A lone "-" or text that is no number falls back to the first group. Only a location
// without a comma can be an icon file; anything before a comma is parsed as a module.
TIcoFile* OpenIconLocation(const std::u16string& location) {
  const std::u16string systemPath = SystemIconPath();
  size_t comma = location.rfind(kLocationSeparator);
  std::u16string path;
  TGroupChoice choice{true, kMainIconName, 0};
  if (comma == std::u16string::npos) {
    if (IsIconExtension(ExtractExtension(location))) {
      TStream* stream = OpenFileStream(location);
      return stream ? IcoFileOver(stream, location) : nullptr;
    }
    path = location;
  } else {
    path = location.substr(0, comma);
    std::u16string rest = location.substr(comma + 1);
    if (!rest.empty() && rest[0] == kNameMarker) {
      choice.Name = rest.substr(1);
      choice.ByName = !choice.Name.empty();
    } else {
      choice.ByName = false;
      choice.Index = std::max(UStrToIntDef(rest, 0), 0);
    }
  }
  // systemPath is already expanded, so the comparison below needs this path in the same form.
  ExpandPlatformPath(path);

  TRef<TStream> stream;
  TRef<TPEResourceList> list;
  bool shared = SameFileName(path, systemPath);
  if (shared) {
    TLockScope guard(systemIconCache.lock);
    if (!systemIconCache.list) FillSystemIconCache(systemPath);
    if (!systemIconCache.stream) return nullptr;
    // These are additional references, unlike the adopted ones in the other branch. They keep the
    // stream and list alive after the lock is left, even if ReleaseSystemIconCache runs during the
    // conversion.
    stream = TRef<TStream>(systemIconCache.stream);
    list = TRef<TPEResourceList>(systemIconCache.list);
    if (systemIconCache.usesShellLibrary && choice.ByName && IsDecimalNumber(choice.Name))
      choice.Name = ShellIconName(choice.Name);
  } else {
    stream = TRef<TStream>::Adopt(OpenFileStream(path));
    if (!stream) return nullptr;
    list = TRef<TPEResourceList>::Adopt(New<TPEResourceList>());
    list->LoadFromStream(stream.Get());
  }
  // The group's bytes are copied into the new stream, so the module and its list can be released
  // on return.
  TMemoryStream* ico = ConvertGroup(stream.Get(), list.Get(), choice, shared);
  return ico ? IcoFileOver(ico, location) : nullptr;
}

TImage* LoadIconFromLocation(const std::u16string& location, int32_t width, int32_t height, bool reduce) {
  auto ico = TRef<TIcoFile>::Adopt(OpenIconLocation(location));
  return ico ? ico->SelectImage(width, height, reduce) : nullptr;
}

// Several numbers may share one icon, as 2 and 15 both give 1. Whatever is not listed, -1
// included, gives 5.
int32_t MapShellIconIndex(int32_t n) {
  switch (n) {
    case 2:
    case 15: return 1;
    case 23: return 116;
    case 28:
    case 29: return 6;
    case 30:
    case 37: return 12;
    case 31: return 11;
    case 32:
    case 36:
    case 75: return 9;
    case 33: return 10;
    case 34: return 13;
    case 35: return 8;
    case 143: return 172;
    case 174: return 4;
    default: return 5;
  }
}

// A group entry has 14 bytes and ends in a resource id, where an ".ico" entry has 16 and ends in a
// file offset. The first 8 bytes are copied unchanged, the size comes from the single icon's
// resource, and the offset is computed here.
bool BuildIcoFromGroup(TStream* moduleStream, TStream* output, TPEResourceItem* groupItem) {
  if (!moduleStream || !output || !groupItem || groupItem->ResType != kGroupIconResType) return false;
  // Puts the module's position back on each way out, the exception for a short directory included.
  struct PositionKeeper {
    TStream* stream;
    int64_t saved;
    ~PositionKeeper() { stream->SetPosition(saved); }
  } keeper{moduleStream, moduleStream->GetPosition()};

  moduleStream->SetPosition(groupItem->DataPos);
  uint16_t reserved = moduleStream->ReadWord();
  uint16_t type = moduleStream->ReadWord();
  uint16_t count = moduleStream->ReadWord();
  output->WriteWord(reserved);
  output->WriteWord(type);
  output->WriteWord(count);
  const int64_t moduleSize = moduleStream->GetSize();
  // The images follow the whole directory. With two entries the first starts at 6 + 16 * 2 = 38,
  // and with 1000 bytes in it the second starts at 1038.
  uint64_t offset = uint64_t(kIcoHeaderSize) + uint64_t(kIconDirEntrySize) * count;
  uint64_t imageBytes = 0;
  std::vector<TPEResourceItem*> singles;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t entry[kGroupIconEntrySize];
    if (moduleStream->ReadBytes(entry, kGroupIconEntrySize) < kGroupIconEntrySize)
      throw EStreamReadError(u"The group icon ends inside its directory");
    uint16_t id = static_cast<uint16_t>(entry[12] | (entry[13] << 8));
    TPEResourceItem* single = FindPEResource(groupItem->Owner, kSingleIconResType, IntToDecStr(id));
    // A single icon must lie inside the module, since its bytes are copied
    // whole; and the images of an honest group are distinct parts of the
    // module, so together they never exceed it. A damaged group naming one
    // image many times would otherwise make an output many times as large.
    if (!single || single->DataPos < 0 || single->DataPos > moduleSize ||
        int64_t(single->Size) > moduleSize - single->DataPos)
      return false;
    imageBytes += single->Size;
    // Tested before the offset is written, so the cast to 32 bits below loses nothing.
    if (imageBytes > uint64_t(moduleSize) || offset > kMaxIcoOffset) return false;
    output->WriteData(entry, 8);
    output->WriteDWord(single->Size);
    output->WriteDWord(static_cast<uint32_t>(offset));
    offset += single->Size;
    singles.push_back(single);
  }
  // The data can follow only when all entries are written, hence the second pass. It must keep the
  // order of the entries, because their offsets were added up in that order.
  for (TPEResourceItem* single : singles) {
    moduleStream->SetPosition(single->DataPos);
    if (output->CopyFrom(moduleStream, single->Size) < int64_t(single->Size)) return false;
  }
  return true;
}

TIconUtils* GetIconUtils() {
  if (!installedIconUtils) installedIconUtils = New<TIconUtils>();
  return installedIconUtils;
}

// The variable is changed before the old service is released, so it never points to a service
// being destroyed.
void SetIconUtils(TIconUtils* service) { cv::Free(std::exchange(installedIconUtils, service)); }

TImage* LoadIconImageSized(const std::u16string& location, bool exact, int32_t width, int32_t height) {
  if (location.empty()) return nullptr;
  // At 144 dpi this gives 32 * 144 / 96 = 48.
  if (width <= 0) width = kDefaultIconSide * GetScreenPixelsPerInch() / kDefaultPixelsPerInch;
  if (height <= 0) height = width;
  TImage* image = GetIconUtils()->LoadIcon(location, width, height);
  if (!exact || !image || (image->Params.Size.cx == width && image->Params.Size.cy == height)) return image;
  TBitmap* full = image->GetBitmap();
  // BitmapToImage is a hook that may still be nil; the picture is then released rather than
  // returned in the wrong size.
  if (!full || !BitmapToImage) {
    image->Free();
    return nullptr;
  }
  // The bitmap belongs to the image's store, so its pixels are copied before the image is
  // released. The copy also brings them to the format of the resize target.
  auto copy = TRef<TDirectBitmap>::Adopt(New<TDirectBitmap>(full->Width, full->Height, A8R8G8B8));
  copy->CopyFrom(full);
  image->Free();
  auto resized = TRef<TDirectBitmap>::Adopt(New<TDirectBitmap>(width, height, A8R8G8B8));
  if (!ResizeBitmapBilinear(resized.Get(), copy.Get())) return nullptr;
  // Detach passes the reference on, matching the true for ownsBitmap.
  return BitmapToImage(resized.Detach(), true, u"");
}

// The picture is loaded without exact, so its real size may differ from the one reported: a 32 x
// 32 picture returned for a request of 48 x 48 is reported as 48 x 48.
TIconImageInfo GetIconImage(const std::u16string& location, int32_t width, int32_t height) {
  TIconImageInfo info{LoadIconImageSized(location, false, width, height), 0, 0};
  if (!info.Image) return info;
  info.Width = width > 0 ? width : info.Image->Params.Size.cx;
  info.Height = height > 0 ? height : info.Image->Params.Size.cy;
  return info;
}

// Requests under way hold references of their own and finish undisturbed. Clearing the list and
// pathKnown makes the next request expand the path and search for a library again.
void ReleaseSystemIconCache() {
  TLockScope guard(systemIconCache.lock);
  ReleaseAndNil(systemIconCache.list);
  ReleaseAndNil(systemIconCache.stream);
  systemIconCache.usesShellLibrary = false;
  systemIconCache.pathKnown = false;
  systemIconCache.path.clear();
}

}  // namespace cv
