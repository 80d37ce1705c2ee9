/*
 * Works out which icon stands for a file, folder, drive, extension or dialog, and loads it as an
 * image. An icon is named by a location, a text made of a path and an optional comma and index.
 * Drives are answered by drive type, folders from their desktop.ini, and most other files from the
 * registry by extension, with those answers kept in a locked cache. Loading tries the location
 * directly, then the shell's extraction, then more general icons; an extracted icon handle is
 * redrawn into a bitmap with alpha. A static object at the end installs the service at start-up.
 */
#include "platform/win/winIconUtils.h"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/SysLock.h"
#include "core/cvByteString.h"
#include "core/cvCaseFolding.h"
#include "core/cvIni.h"
#include "core/cvStream.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxFileUtils.h"
#include "core/cxStringUtils.h"
#include "imaging/FastDIB.h"
#include "imaging/SysBitmapAlphaUtils.h"
#include "imaging/cvImage.h"
#include "imaging/cvPEResources.h"
#include "platform/win/cxFileUtilsEx.h"
#include "platform/win/winRegistry2.h"
#include "winport/kernel32/kernel32_drives.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/shell/shell_icons.h"
#include "winport/user32/user32_cursors.h"

namespace cv {

namespace {

constexpr const char16_t* kUnitName = u"winIconUtils";
constexpr int kCacheGrowthAssertLine = 499;
constexpr int kDialogKindAssertLine = 783;
constexpr char16_t kLocationSeparator = u',';
constexpr char16_t kPathSeparator = u'\\';
constexpr char16_t kResourceMarker = u'@';
// The read-only or the system attribute.
constexpr uint16_t kFolderIconAttributeMask = 0x05;
constexpr int32_t kShareRootMinLength = 5;
constexpr int32_t kSmallIconSide = 16;
constexpr int32_t kLargeIconSide = 32;
constexpr const char16_t* kDesktopIni = u"desktop.ini";
constexpr const char16_t* kShellClassInfo = u".ShellClassInfo";
constexpr const char16_t* kSystem32Prefix = u"%SystemRoot%\\system32\\";
// HKEY_CLASSES_ROOT holds the extensions directly at its top; under HKEY_LOCAL_MACHINE they lie
// below SOFTWARE\Classes.
constexpr const char16_t* kClassesPrefix = u"\\";
constexpr const char16_t* kMachineClassesPrefix = u"\\SOFTWARE\\Classes\\";
constexpr const char16_t* kClsidPrefix = u"\\CLSID\\";
constexpr const char16_t* kDefaultIconKey = u"\\DefaultIcon";
// String resources come in blocks of 16 under the type RT_STRING.
constexpr const char16_t* kStringResType = u"6";
constexpr int32_t kStringsPerBlock = 16;
// A module named by a desktop.ini is read as data only, and only this much.
constexpr int64_t kMaxStringModuleSize = 256 << 20;

// Must stay a power of two, since the mask below takes the low bits of the hash as the bucket.
constexpr uint32_t kCacheBuckets = 4096;
constexpr uint32_t kCacheBucketMask = kCacheBuckets - 1;
constexpr int32_t kCacheFirstCapacity = 64;

struct CacheEntry {
  TByteString Key;
  std::u16string Location;
  // Index + 1 of the next entry in the same bucket, or 0 at the end.
  uint32_t Next;
};

// Case-folded extensions (as UTF-8) to their locations. Buckets hold entry
// index + 1, 0 for none.
struct ExtensionCache {
  HANDLE lock = nullptr;
  uint32_t buckets[kCacheBuckets] = {};
  std::vector<CacheEntry> entries;
  int32_t capacity = 0;

  ExtensionCache() { CreateSysLock(lock); }

  // Leaves location as it was on a miss. The text is copied out under the lock, because an insert
  // may move the entries.
  bool Find(const std::u16string& folded, std::u16string& location) {
    TByteString key;
    key.SetUnicode(folded);
    EnterSysLock(lock);
    bool found = false;
    for (uint32_t i = buckets[key.HashText() & kCacheBucketMask]; i != 0; i = entries[i - 1].Next)
      if (entries[i - 1].Key.CompareText(folded) == 0) {
        location = entries[i - 1].Location;
        found = true;
        break;
      }
    LeaveSysLock(lock);
    return found;
  }

  void Insert(const std::u16string& folded, const std::u16string& location) {
    TByteString key;
    key.SetUnicode(folded);
    EnterSysLock(lock);
    uint32_t& bucket = buckets[key.HashText() & kCacheBucketMask];
    // Two threads can both miss the same extension and both come here; the first answer stays and
    // the second is dropped.
    for (uint32_t i = bucket; i != 0; i = entries[i - 1].Next)
      if (entries[i - 1].Key.CompareText(folded) == 0) {
        LeaveSysLock(lock);
        return;
      }
    if (static_cast<int32_t>(entries.size()) >= capacity) {
      int32_t grown = capacity == 0 ? kCacheFirstCapacity : capacity * 2;
      if (grown <= static_cast<int32_t>(entries.size()) || capacity > std::numeric_limits<int32_t>::max() / 2) {
        // Left before the failure is raised, so that the cache is not locked for good.
        LeaveSysLock(lock);
        AssertFailure(u"The extension cache cannot grow", kUnitName, kCacheGrowthAssertLine);
      }
      capacity = grown;
      entries.reserve(static_cast<size_t>(capacity));
    }
    // The new entry points at the former head of the bucket and becomes the head: the very first
    // entry gets Next 0 and its bucket becomes 1.
    entries.push_back(CacheEntry{key, location, bucket});
    bucket = static_cast<uint32_t>(entries.size());
    LeaveSysLock(lock);
  }

  int32_t Count() {
    EnterSysLock(lock);
    auto n = static_cast<int32_t>(entries.size());
    LeaveSysLock(lock);
    return n;
  }

  void Clear() {
    EnterSysLock(lock);
    // Entries and buckets go together, since a bucket left over would index past the end of the
    // empty vector. The capacity stays, as the vector keeps its storage.
    entries.clear();
    std::memset(buckets, 0, sizeof(buckets));
    LeaveSysLock(lock);
  }
};

ExtensionCache& Cache() {
  static ExtensionCache cache;
  return cache;
}

bool SameTextAscii(const std::u16string& a, const char16_t* b) { return SameTextFolded(a, b); }

// Takes an optional sign and one to nine digits, so the value is at most 999999999 and fits in an
// int32_t, negated too. An empty text or a lone sign is no number.
bool IsNumber(const std::u16string& text) {
  size_t start = !text.empty() && (text[0] == u'-' || text[0] == u'+') ? 1 : 0;
  if (start >= text.size() || text.size() - start > 9) return false;
  for (size_t i = start; i < text.size(); ++i)
    if (text[i] < u'0' || text[i] > u'9') return false;
  return true;
}

std::u16string StripQuotes(const std::u16string& text) {
  if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"') return text.substr(1, text.size() - 2);
  return text;
}

// A registered location in the form the service answers.
std::u16string NormaliseLocation(const std::u16string& location) {
  // The last comma parts path and index: shell32.dll,-5 becomes
  // %SystemRoot%\system32\shell32.dll,-5, and a quoted path before the comma loses its quotes
  // while the index is kept.
  size_t comma = location.rfind(kLocationSeparator);
  std::u16string path = comma == std::u16string::npos ? location : location.substr(0, comma);
  std::u16string rest = comma == std::u16string::npos ? std::u16string() : location.substr(comma);
  path = StripQuotes(path);
  if (!path.empty() && path.find(kPathSeparator) == std::u16string::npos) path = kSystem32Prefix + path;
  return path + rest;
}

std::u16string ReadDefaultValue(HKEY root, const std::u16string& key) {
  auto reg = TRef<winRegistry2::TRegistry>::Adopt(CreateRegistry());
  // A key that cannot be opened reads as an empty value, so callers have one case to test.
  if (!reg.Get() || !reg->OpenKey(root, key, kRegAccessRead)) return {};
  return reg->ReadStringDef(u"", u"");
}

std::u16string RegisteredLocationUnder(HKEY root, const std::u16string& prefix, const std::u16string& extension) {
  // The extension's default value names its type: .txt may give txtfile, whose icon is then read
  // from txtfile\DefaultIcon. Without a type, the DefaultIcon key below the extension itself is
  // read.
  std::u16string progId = ReadDefaultValue(root, prefix + extension);
  if (progId.empty()) progId = extension;
  return ReadDefaultValue(root, prefix + progId + kDefaultIconKey);
}

char16_t WindowsDriveLetter() {
  static const char16_t letter = [] {
    char16_t buffer[MAX_PATH + 1] = {};
    // Asked once and kept for the process; C stands in when the call fails.
    return GetWindowsDirectoryW(buffer, MAX_PATH) > 0 && buffer[0] ? buffer[0] : u'C';
  }();
  return letter;
}

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The text of a string resource of a module, read from the file as data:
// the module is never loaded.
std::u16string ReadStringResource(const std::u16string& module, int32_t id) {
  if (id < 0 || !IsFilePresent(module)) return {};
  try {
    auto stream = TRef<TStream>::Adopt(cvStream::ReadFile(module));
    if (!stream.Get() || stream->GetSize() > kMaxStringModuleSize) return {};
    auto list = TRef<TPEResourceList>::Adopt(New<TPEResourceList>());
    if (!list->LoadFromStream(stream.Get())) return {};
    // Blocks are numbered from 1: id 101 gives 101 / 16 + 1 = block 7, and is string 101 % 16 = 5
    // within it, counted from 0.
    const std::u16string block = IntToDecStr(id / kStringsPerBlock + 1);
    for (int32_t i = 0; i < list->Count(); ++i) {
      TPEResourceItem* item = list->GetItem(i);
      if (item->ResType != kStringResType || item->ResName != block) continue;
      stream->SetPosition(item->DataPos);
      int64_t left = item->Size;
      // Each string is a length word followed by that many UTF-16 units, so the strings before the
      // wanted one must be read to find where it starts. The variable left counts the block's
      // remaining bytes, and a length that goes beyond them ends the search with an empty text.
      for (int32_t n = 0; n < kStringsPerBlock && left >= 2; ++n) {
        uint16_t length = stream->ReadWord();
        left -= 2;
        if (int64_t(length) * 2 > left) return {};
        std::u16string text(length, u'\0');
        for (uint16_t k = 0; k < length; ++k) text[k] = static_cast<char16_t>(stream->ReadWord());
        left -= int64_t(length) * 2;
        if (n == id % kStringsPerBlock) return text;
      }
      // The first block with the right number decides, even when it is too short; later ones, such
      // as other languages, are not tried.
      return {};
    }
  } catch (const Exception&) {
  }
  // Also reached when reading threw, so a damaged module gives the same answer as one without the
  // string.
  return {};
}

// Plain text is the name itself. A form like @module.dll,-101 is looked up as string 101 of the
// module; another shape after the marker, such as a second comma or a positive number, gives an
// empty name.
std::u16string DisplayNameOf(const std::u16string& value) {
  if (value.empty() || value[0] != kResourceMarker) return value;
  std::u16string rest = value.substr(1);
  size_t comma = rest.find(kLocationSeparator);
  if (comma == std::u16string::npos || rest.find(kLocationSeparator, comma + 1) != std::u16string::npos) return {};
  std::u16string module = rest.substr(0, comma), idText = rest.substr(comma + 1);
  if (!IsNumber(idText)) return {};
  int32_t id = UStrToIntDef(idText, 0);
  if (id >= 0) return {};
  ExpandPath(module);
  return ReadStringResource(module, -id);
}

// The folder's own location from its desktop.ini, with the display name
// when asked; false when the file gives nothing.
bool DesktopIniLocation(const std::u16string& folder, std::u16string& location, std::u16string* displayName) {
  uint16_t attributes = 0;
  // Windows honours desktop.ini for folders with one of these attributes; the test also saves a
  // file lookup for ordinary folders.
  if (!GetFileAttributesSafe(folder, attributes) || (attributes & kFolderIconAttributeMask) == 0) return false;
  std::u16string iniPath = JoinPath(folder, kDesktopIni);
  if (!IsFilePresent(iniPath)) return false;
  auto ini = TRef<TIniFile>::Adopt(New<TIniFile>());
  try {
    if (!ini->LoadFromFile(iniPath)) return false;
  } catch (const Exception&) {
    return false;
  }
  TIniSection* section = FindSection(ini.Get(), kShellClassInfo);
  if (!section) return false;
  // Three sources in order: IconResource holds a whole location, IconFile and IconIndex are joined
  // into one (x.dll and 3 give x.dll,3), and a CLSID leads to its DefaultIcon in the registry.
  location = GetValue(FindItem(section, u"IconResource"));
  if (location.empty()) {
    location = GetValue(FindItem(section, u"IconFile"));
    TIniItem* index = FindItem(section, u"IconIndex");
    if (!location.empty() && index) location += kLocationSeparator + GetValue(index);
  }
  if (location.empty()) {
    std::u16string clsid = GetValue(FindItem(section, u"CLSID"));
    if (!clsid.empty()) location = ReadDefaultValue(HKEY_CLASSES_ROOT, kClsidPrefix + clsid + kDefaultIconKey);
  }
  // Set before the result is decided, so a folder with a name and no icon returns false with the
  // name filled in.
  if (displayName) *displayName = DisplayNameOf(GetValue(FindItem(section, u"LocalizedResourceName")));
  return !location.empty();
}

TImage* LoadLocation(const std::u16string& location, int32_t width, int32_t height) {
  try {
    if (TImage* image = LoadIconFromLocation(location, width, height, false)) return image;
  } catch (const Exception&) {
  }
  // Sizes up to 16 by 16 take the small icon and anything larger the large one, so 24 by 24 gets a
  // 32-pixel image here; the result need not have the requested size.
  return ExtractShellIcon(location, width > kSmallIconSide || height > kSmallIconSide);
}

}  // namespace

std::u16string GetDriveIconLocation(const std::u16string& root) {
  std::u16string prefix = ExtractPathRoot(root);
  // A share is recognised by the length of its root, without asking the system about the drive.
  if (static_cast<int32_t>(prefix.size()) >= kShareRootMinLength) return kIconLocationShare;
  // GetDriveTypeW expects the root with its trailing backslash.
  std::u16string query = AddTrailingBackslash(prefix.empty() ? root : prefix);
  switch (GetDriveTypeW(query.c_str())) {
    case DRIVE_UNKNOWN:
    case DRIVE_NO_ROOT_DIR: return kIconLocationNoDrive;
    case DRIVE_REMOVABLE: return kIconLocationRemovable;
    case DRIVE_FIXED:
      // The fixed drive that holds Windows has an icon of its own; the letters are compared
      // without regard to case.
      return !query.empty() && UpperAscii(query[0]) == UpperAscii(WindowsDriveLetter()) ? kIconLocationSystemDrive
                                                                                        : kIconLocationFixedDrive;
    case DRIVE_REMOTE: return kIconLocationNetworkDrive;
    case DRIVE_CDROM: return kIconLocationCdRom;
    case DRIVE_RAMDISK: return kIconLocationRamDisk;
    default: return kIconLocationFixedDrive;
  }
}

void TWinIconUtils::GetDialogIconLocation(int32_t kind, std::u16string& location) {
  switch (kind) {
    case 0: location.clear(); return;
    case 1: location = kIconLocationError; return;
    case 2: location = kIconLocationWarning; return;
    case 3: location = kIconLocationQuestion; return;
    case 4: location = kIconLocationInformation; return;
    default: AssertFailure(u"Unknown TDlgIconType", kUnitName, kDialogKindAssertLine);
  }
}

void TWinIconUtils::GetFileIconLocation(const std::u16string& fileName, std::u16string& location) {
  if (IsRootPath(fileName)) {
    location = GetDriveIconLocation(fileName);
    return;
  }
  uint16_t attributes = 0;
  bool exists = GetFileAttributesSafe(fileName, attributes);
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!DesktopIniLocation(fileName, location, nullptr)) location = kIconLocationFolder;
    return;
  }
  std::u16string extension = ExtractExtension(fileName);
  // These files carry their own icon, so an existing one is its own location; a name with no file
  // behind it gets the general program icon.
  if (SameTextAscii(extension, u".exe") || SameTextAscii(extension, u".scr") || IsIconExtension(extension)) {
    location = exists ? fileName : std::u16string(kIconLocationProgram);
    return;
  }
  GetRegisteredIconLocation(extension, location);
  // The lookup may answer with an empty text; here that becomes the document icon.
  if (location.empty()) location = kIconLocationDocument;
}

bool TWinIconUtils::GetFolderIconLocation(const std::u16string& folder, std::u16string& location) {
  if (IsRootPath(folder)) {
    location = GetDriveIconLocation(folder);
    return true;
  }
  // True means an icon other than the standard one: a desktop.ini that names the standard folder
  // icon fills location and still gives false.
  if (DesktopIniLocation(folder, location, nullptr)) return location != kIconLocationFolder;
  location = kIconLocationFolder;
  return false;
}

bool TWinIconUtils::GetFolderIconInfo(const std::u16string& folder, std::u16string& location,
                                      std::u16string& displayName) {
  displayName.clear();
  if (IsRootPath(folder)) {
    location = GetDriveIconLocation(folder);
    return true;
  }
  // Unlike GetFolderIconLocation, this gives true for whatever location the desktop.ini supplies.
  // On false, displayName may still be set.
  if (DesktopIniLocation(folder, location, &displayName)) return true;
  location = kIconLocationFolder;
  return false;
}

void TWinIconUtils::GetRegisteredIconLocation(const std::u16string& fileName, std::u16string& location) {
  // Takes a file name or a bare extension: a.txt and .txt both look up .txt, and a name that
  // starts with a dot counts whole as the extension.
  std::u16string extension = !fileName.empty() && fileName[0] == u'.' ? fileName : ExtractExtension(fileName);
  std::u16string folded = FoldCaseRange(extension, 1, static_cast<int32_t>(extension.size()));
  if (Cache().Find(folded, location)) return;
  if (folded == u".exe") {
    location = kIconLocationProgram;
  } else {
    location = RegisteredLocationUnder(HKEY_CLASSES_ROOT, kClassesPrefix, extension);
    // The machine's classes are asked when the merged view in HKEY_CLASSES_ROOT gives no icon.
    if (location.empty()) location = RegisteredLocationUnder(HKEY_LOCAL_MACHINE, kMachineClassesPrefix, extension);
    if (!location.empty()) location = NormaliseLocation(location);
  }
  // Every answer is kept, the empty and one-character ones too, so that a
  // type without a registered icon is not looked up again and again.
  Cache().Insert(folded, location);
}

TImage* TWinIconUtils::LoadIcon(const std::u16string& location, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return nullptr;
  if (TImage* image = LoadLocation(location, width, height)) return image;
  // A location with a comma is taken to name a certain icon already, so just a bare path gets this
  // second try: .exe and .scr turn to the program icon, x.dll to x.dll,0.
  if (location.find(kLocationSeparator) == std::u16string::npos) {
    std::u16string extension = ExtractExtension(location);
    std::u16string fallback;
    if (SameTextAscii(extension, u".exe") || SameTextAscii(extension, u".scr"))
      fallback = kIconLocationProgram;
    else if (SameTextAscii(extension, u".dll"))
      fallback = location + u",0";
    if (!fallback.empty())
      if (TImage* image = LoadLocation(fallback, width, height)) return image;
  }
  // Last resort; null comes back when even this cannot be loaded.
  return LoadLocation(kIconLocationDocument, width, height);
}

TImage* IconToImage(HICON icon, int32_t width, int32_t height) {
  if (!icon || width < 1 || height < 1) return nullptr;
  auto onBlack = TRef<TDibBitmap>::Adopt(CreateDibBitmap(width, height, 32));
  TFastDIB* dib = onBlack->DIB;
  if (!dib || !dib->DC || !dib->Bits) return nullptr;
  // Starts from black with zero alpha, so any alpha found after drawing came from the icon.
  for (int32_t y = 0; y < dib->AbsHeight; ++y) std::memset(dib->Rows[static_cast<size_t>(y)], 0, size_t(width) * 4);
  if (!DrawIconEx(dib->DC, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL)) return nullptr;
  bool allZero = false;
  // Older icons have a mask in place of alpha. Drawing them again on white shows the transparency:
  // a pixel alike on both grounds is opaque, one that takes the ground's colour is transparent.
  if (!BitmapHasAlpha32(onBlack.Get(), allZero)) {
    auto onWhite = TRef<TDibBitmap>::Adopt(CreateDibBitmap(width, height, 24));
    TFastDIB* white = onWhite->DIB;
    if (!white || !white->DC || !white->Bits) return nullptr;
    for (int32_t y = 0; y < white->AbsHeight; ++y)
      std::memset(white->Rows[static_cast<size_t>(y)], 0xFF, size_t(width) * 3);
    DrawIconEx(white->DC, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
    AlphaFromTwoRenders(onBlack.Get(), onWhite.Get());
  }
  // Detach gives up this function's hold, so the bitmap is not freed here on return.
  return BitmapToImage(onBlack.Detach(), true, u"");
}

TImage* ExtractShellIcon(const std::u16string& location, bool large) {
  size_t comma = location.rfind(kLocationSeparator);
  std::u16string path = location;
  int32_t index = 0;
  // A comma counts as the separator just when a number follows: C:\a,b.ico stays a whole path with
  // index 0.
  if (comma != std::u16string::npos && IsNumber(location.substr(comma + 1))) {
    path = location.substr(0, comma);
    index = UStrToIntDef(location.substr(comma + 1), 0);
  }
  std::u16string expanded = ExpandPathCopy(path);
  HICON icon = nullptr;
  auto extract = [&](const std::u16string& file, int32_t n) {
    // Exactly one of the two pointers is set, so one call yields one handle in icon, which must be
    // destroyed later.
    HICON* largeIcon = large ? &icon : nullptr;
    HICON* smallIcon = large ? nullptr : &icon;
    return ExtractIconExW(file.c_str(), n, largeIcon, smallIcon, 1) == 1 && icon;
  };
  bool got = false;
  if (IsFilePresent(expanded)) {
    got = extract(expanded, index);
  } else if (SameTextFolded(path, kSystemIconLibrary)) {
    // The platform's shell serves the system icon library itself, with no
    // file behind it; the classic library stands in when it cannot.
    got = extract(expanded, index);
    if (!got) {
      // A negative index is a resource id and any other a position. The mapping is asked with the
      // absolute value and the sign put back, so if 5 mapped to 9, -5 would give -9.
      int32_t mapped = MapShellIconIndex(index < 0 ? -index : index);
      got = extract(ExpandPathCopy(kShellIconLibrary), index < 0 ? -mapped : mapped);
    }
  }
  if (!got) return nullptr;
  int32_t side = large ? kLargeIconSide : kSmallIconSide;
  TImage* image = IconToImage(icon, side, side);
  // IconToImage leaves the handle to its caller, so it is destroyed here whether or not an image
  // came out.
  DestroyIcon(icon);
  return image;
}

int32_t IconExtensionCacheCount() { return Cache().Count(); }
void ClearIconExtensionCache() { Cache().Clear(); }

namespace {

struct IconUtilsUnit {
  IconUtilsUnit() {
    // Builds the cache at start-up instead of at the first lookup.
    Cache();
    SetIconUtils(New<TWinIconUtils>());
  }
};

[[maybe_unused]] IconUtilsUnit iconUtilsUnit;

}  // namespace

}  // namespace cv
