/*
 * Opens a packed container file and hands out its entries as streams. The constructor finds the
 * trailer at the file's end, uses it to locate the deflated directory, loads that as an ini tree
 * and checks that it lies where it was written. Lookups then take an entry's position, size and
 * mode from the tree under a lock, and OpenPackedEntryStream builds the stream that fits the mode.
 * The container's own file stream serves the directory, while entries opened by name get a file
 * stream of their own. After a failed load the object still exists but is closed, so callers must
 * test IsOpen.
 */
#include "show/cvOrvUnpack.h"

#include <atomic>
#include <charconv>
#include <cstring>

#include "core/cvUtils.h"
#include "core/cvStreamUtils.h"
#include "core/cxZLib.h"
#include "core/cxZlibUnpack.h"
#include "winport/kernel32/kernel32_files.h"

namespace cv {

namespace {

// Our own key: the authoring side writes its scrambled entries with the same
// one, so both take it from this setting.
constexpr char kDefaultScrambleKey[] = "7E2B9C41D05A83F6B1E4C7290D6A5F38";

constexpr char16_t kFirstPrintable = u' ';
constexpr char16_t kEscapeMark = u'#';
constexpr int32_t kEscapeDigits = 2;

constexpr char16_t kInflateLimitText[] = u"Unpacked data exceeds the size limit";

std::string& ScrambleKeySetting() {
  static std::string key = kDefaultScrambleKey;
  return key;
}

std::atomic<int64_t>& MaxInflatedSetting() {
  static std::atomic<int64_t> size{kDefaultMaxInflatedEntrySize};
  return size;
}

// Only digits and upper-case A to F pass; a key in lower case is refused.
bool IsScrambleKey(const std::string& key) {
  if (key.size() != kScrambleKeyLength) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A memory stream that refuses to grow past a limit, so that a small
// deflated run cannot make the inflater fill all memory.
class TLimitedMemoryStream : public TMemoryStream {
 public:
  explicit TLimitedMemoryStream(int64_t limit) : limit_(limit) {}

  int32_t Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
    // The test runs before the bytes are stored, so the stream never holds the excess. A write
    // that ends exactly at the limit is accepted.
    if (count > 0 && GetPosition() + count > limit_) throw EZDecompressionError(kInflateLimitText);
    return TMemoryStream::Write(buffer, offset, count);
  }

 private:
  int64_t limit_;
};

// The window stays the caller's to release. The result is a separate memory stream, rewound so
// that reading starts at its first byte, and Detach passes it to the caller; if inflating throws,
// both references release what they hold.
TStream* InflateEntry(TStream* window, int64_t limit) {
  TRef<TLimitedMemoryStream> unpacked = TRef<TLimitedMemoryStream>::Adopt(New<TLimitedMemoryStream>(limit));
  TRef<TInflator> inflator = TRef<TInflator>::Adopt(New<TInflator>());
  window->SetPosition(0);
  inflator->Inflate(window, unpacked.Get());
  unpacked->SetPosition(0);
  return unpacked.Detach();
}

bool ReadMarkerAt(TStream* stream, int64_t position) {
  char marker[kPackedMarkerSize];
  stream->SetPosition(position);
  return stream->ReadBytes(marker, kPackedMarkerSize) == kPackedMarkerSize &&
         std::memcmp(marker, kPackedEndMarker, kPackedMarkerSize) == 0;
}

// A signed 64-bit decimal that must convert in full.
bool ParseInt64(const std::u16string& text, int64_t& value) {
  std::string narrow;
  for (char16_t c : text) {
    if (c > 0x7F) return false;
    narrow += static_cast<char>(c);
  }
  const char* end = narrow.data() + narrow.size();
  auto [ptr, ec] = std::from_chars(narrow.data(), end, value);
  // The whole text must be used up: "12x" stops at the "x" and is refused, although value has been
  // set to 12 by then.
  return ec == std::errc() && ptr == end && !narrow.empty();
}

}  // namespace

const std::string& PackedScrambleKey() { return ScrambleKeySetting(); }

// A refused key leaves the former one in force. Containers that already exist keep the key they
// took when constructed.
bool SetPackedScrambleKey(const std::string& key) {
  if (!IsScrambleKey(key)) return false;
  ScrambleKeySetting() = key;
  return true;
}

int64_t MaxInflatedEntrySize() { return MaxInflatedSetting().load(); }
void SetMaxInflatedEntrySize(int64_t size) { MaxInflatedSetting().store(size); }

// A tab, for example, becomes "#09". Brackets are replaced because they delimit section names in
// ini text.
std::u16string EscapeSectionName(const std::u16string& name) {
  std::u16string escaped;
  escaped.reserve(name.size());
  for (char16_t c : name) {
    if (c == u'[')
      escaped += u'<';
    else if (c == u']')
      escaped += u'>';
    else if (c < kFirstPrintable)
      escaped += kEscapeMark + IntToHexDigits(c, kEscapeDigits);
    else
      escaped += c;
  }
  return escaped;
}

// The marker is either the last thing in the file, with a shift of 0, or is followed by a field
// holding the position at which that field was written. If the field is found at 1500 and says
// 1000, shift is 500, and ReadDirectory adds this to the written directory position.
bool FindPackedTrailer(TStream* stream, int64_t& trailerPosition, int64_t& shift) {
  int64_t size = stream->GetSize();
  if (size < kPackedMarkerSize) return false;
  trailerPosition = size;
  shift = 0;
  if (ReadMarkerAt(stream, size - kPackedMarkerSize)) return true;
  if (size < kPackedDirectoryFieldOffset || !ReadMarkerAt(stream, size - kPackedDirectoryFieldOffset)) return false;
  trailerPosition = size - kPackedPositionSize;
  stream->SetPosition(trailerPosition);
  int64_t ownPosition = stream->ReadInt64();
  return !__builtin_sub_overflow(trailerPosition, ownPosition, &shift);
}

// With ownsSource the source is handed over at the call, even if opening fails, so the caller must
// not free it afterwards.
TStream* OpenPackedEntryStream(TStream* source, int64_t position, int64_t size, int32_t mode, bool ownsSource,
                               const std::string& key, int64_t maxInflatedSize) {
  if (!source) return nullptr;
  TPartialStream* window;
  try {
    int64_t end;
    if (__builtin_add_overflow(position, size, &end)) throw EStreamError(u"Insufficient Source Size");
    window = New<TPartialStream>(source, position, size, ownsSource);
  } catch (...) {
    // No window exists yet to take over the source, so an owned one has to be released here.
    if (ownsSource) Free(source);
    throw;
  }
  if (mode == pm_Scrambled) return New<TCryptStream>(window, true, key);
  // Every mode other than scrambled or deflated is served as the plain bytes of the window.
  if (mode != pm_Deflated) return window;
  // The inflated copy does not need the window, which this reference releases both on success and
  // when inflating throws.
  TRef<TPartialStream> held = TRef<TPartialStream>::Adopt(window);
  return InflateEntry(window, maxInflatedSize);
}

TUnpackStruc::TUnpackStruc() { ini_ = New<TIniFile>(); }

void TUnpackStruc::Dispose() {
  cv::Free(ini_);
  ini_ = nullptr;
  TRefObject::Dispose();
}

TOrvUnpack::TOrvUnpack(const std::u16string& fileName) {
  lookupLock_ = New<TCriticalSection>();
  // Taken once here, so one container uses the same key for all its entries even if the setting
  // changes later.
  scrambleKey_ = PackedScrambleKey();
  fileName_ = fileName;
  TRef<TFileStream> stream = TRef<TFileStream>::Adopt(New<TFileStream>());
  try {
    stream->OpenFile(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  } catch (const EFileOpenError&) {
    // A file that cannot be opened is reported through the error text and a closed object, not by
    // an exception.
    errorText_ = kPackedNotFoundText;
    return;
  }
  fileStream_ = stream.Detach();
  if (!ReadDirectory()) Close();
}

void TOrvUnpack::Dispose() {
  Close();
  cv::Free(lookupLock_);
  lookupLock_ = nullptr;
  TRefObject::Dispose();
}

void TOrvUnpack::Close() {
  cv::Free(directory_);
  directory_ = nullptr;
  cv::Free(fileStream_);
  fileStream_ = nullptr;
}

bool TOrvUnpack::ReadDirectory() {
  int64_t shift = 0;
  try {
    // A file without a trailer returns here with no error text set, which tells it apart from a
    // damaged container.
    if (!FindPackedTrailer(fileStream_, trailerPosition_, shift)) return false;
    int64_t field = trailerPosition_ - kPackedDirectoryFieldOffset;
    int64_t written = 0;
    // A trailer too close to the start of the file leaves field negative; the test below then
    // reports damage without a read at a negative position.
    if (field >= 0) {
      fileStream_->SetPosition(field);
      written = fileStream_->ReadInt64();
    }
    int64_t actual;
    // The directory must lie between the start of the file and its own
    // position field.
    if (field < 0 || __builtin_add_overflow(written, shift, &actual) || actual < 0 || actual > field ||
        !LoadDirectory(actual, field - actual)) {
      errorText_ = kPackedDamagedText;
      return false;
    }
    if (!CheckPlace(actual)) return false;
  } catch (const EStreamError&) {
    errorText_ = kPackedDamagedText;
    return false;
  } catch (const EFileError&) {
    errorText_ = kPackedDamagedText;
    return false;
  }
  version_ = GetValue(FindItem(FindSection(directory_->Ini(), kProtectionSection), kOrvVersionKey));
  return true;
}

bool TOrvUnpack::LoadDirectory(int64_t position, int64_t size) {
  TRef<TUnpackStruc> directory = TRef<TUnpackStruc>::Adopt(New<TUnpackStruc>());
  try {
    // The directory is always deflated and has its own size limit, separate from the one for
    // entries.
    TRef<TStream> text = TRef<TStream>::Adopt(OpenRawEntry(position, size, pm_Deflated, kMaxIniTextSize));
    text->SetPosition(0);
    if (!directory->Ini()->LoadFromStream(text.Get())) return false;
  } catch (const EZLibError&) {
    return false;
  }
  // Stored only after a full load, so a failure leaves directory_ as it was.
  directory_ = directory.Detach();
  return true;
}

// Compares the position noted inside the directory with the place where it was found. A difference
// is accepted only if the directory itself allows modification, and then becomes the shift for all
// entries: noted 1000, found at 1500, an entry written at 200 is read at 700.
bool TOrvUnpack::CheckPlace(int64_t directoryPosition) {
  TIniSection* protection = FindSection(directory_->Ini(), kProtectionSection);
  std::u16string strucpos = GetValue(FindItem(protection, kStrucPosKey));
  if (strucpos.empty() || strucpos == Int64ToDecStr(directoryPosition)) return true;
  if (!GetBool(FindItem(protection, kAllowModifyKey), false)) {
    errorText_ = kPackedModifiedText;
    return false;
  }
  int64_t written;
  // A directory may have moved towards the end of the file but not towards its start. The
  // subtraction is still checked, because a negative written value could overflow it.
  if (!ParseInt64(strucpos, written) || written > directoryPosition ||
      __builtin_sub_overflow(directoryPosition, written, &entryShift_)) {
    errorText_ = kPackedDamagedText;
    return false;
  }
  return true;
}

// The caller must hold lookupLock_. The name is escaped here, so callers pass it in its plain
// form.
TIniSection* TOrvUnpack::LockedFindSection(const std::u16string& name) {
  if (!directory_) return nullptr;
  return FindSection(directory_->Ini(), EscapeSectionName(name));
}

TIniSection* TOrvUnpack::FindEntrySection(const std::u16string& name) {
  TLockScope hold(lookupLock_);
  return LockedFindSection(name);
}

bool TOrvUnpack::FindEntry(const std::u16string& name, int64_t& position, int64_t& size, int32_t& mode) {
  if (!IsOpen()) return false;
  TLockScope hold(lookupLock_);
  TIniSection* section = LockedFindSection(name);
  TIniItem* positionItem = FindItem(section, kEntryPositionKey);
  TIniItem* sizeItem = FindItem(section, kEntrySizeKey);
  if (!positionItem || !sizeItem) return false;
  // The default of -1 sends an unreadable number into the same refusal as a negative one.
  int64_t written = GetInt64(positionItem, -1);
  size = GetInt64(sizeItem, -1);
  if (written < 0 || size < 0 || __builtin_add_overflow(written, entryShift_, &position)) return false;
  // An entry without a mode counts as stored.
  mode = GetInteger(FindItem(section, kEntryModeKey), pm_Stored);
  return true;
}

// Each call opens the file anew, so streams of different entries do not move each other's read
// position.
TFileStream* TOrvUnpack::OpenFileStream() {
  if (!IsOpen()) return nullptr;
  return New<TFileStream>(fileName_, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

// The shared file stream is lent, not given. Unless the mode is deflated, the result still reads
// from it and must not be used after Close.
TStream* TOrvUnpack::OpenRawEntry(int64_t position, int64_t size, int32_t mode, int64_t maxInflatedSize) {
  return OpenPackedEntryStream(fileStream_, position, size, mode, false, scrambleKey_, maxInflatedSize);
}

// Null means that the container is closed or the entry is missing or has unusable numbers. The
// returned stream owns its file stream, so closing the container does not cut it off.
TStream* TOrvUnpack::OpenEntry(const std::u16string& name) {
  int64_t position, size;
  int32_t mode;
  if (!FindEntry(name, position, size, mode)) return nullptr;
  return OpenPackedEntryStream(OpenFileStream(), position, size, mode, true, scrambleKey_);
}

// Loads the whole directory just to read the version. When false is returned, version keeps its
// former value.
bool ProbePackedShowVersion(const std::u16string& fileName, std::u16string& version) {
  TRef<TOrvUnpack> container = TRef<TOrvUnpack>::Adopt(New<TOrvUnpack>(fileName));
  if (!container->IsOpen()) return false;
  version = container->VersionText();
  return true;
}

}  // namespace cv
