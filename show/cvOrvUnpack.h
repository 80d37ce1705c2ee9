// The packed show container: the show's files appended behind a host file
// (the player itself or a show file), a deflated INI directory of them and a
// trailer at the very end. Finds the trailer, reads the directory, checks
// whether the data still lies where it was written, and opens each entry as
// a read stream: stored, deflated or scrambled.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/cvIni.h"
#include "core/cvStream.h"
#include "core/cxFileStream.h"

namespace cv {

// The marker that ends both trailer forms, and the sizes of their fields.
inline constexpr char kPackedEndMarker[] = ".dne";
inline constexpr int64_t kPackedMarkerSize = 4;
inline constexpr int64_t kPackedPositionSize = 8;
// The directory position and the marker stand this far before the trailer
// position.
inline constexpr int64_t kPackedDirectoryFieldOffset = kPackedPositionSize + kPackedMarkerSize;

// Pack modes of an entry; any other mode reads as stored.
inline constexpr int32_t pm_Stored = 0;
inline constexpr int32_t pm_Deflated = 1;
inline constexpr int32_t pm_Scrambled = 2;

// Directory section and keys.
inline constexpr char16_t kProtectionSection[] = u"$protection$";
inline constexpr char16_t kStrucPosKey[] = u"strucpos";
inline constexpr char16_t kAllowModifyKey[] = u"allowmodify";
inline constexpr char16_t kOrvVersionKey[] = u"orvversion";
inline constexpr char16_t kEntryPositionKey[] = u"_ps";
inline constexpr char16_t kEntrySizeKey[] = u"_sz";
inline constexpr char16_t kEntryModeKey[] = u"_pm";

// Error texts handed to the opener.
inline constexpr char16_t kPackedNotFoundText[] = u"Slideshow File not Found";
inline constexpr char16_t kPackedModifiedText[] = u"Slide-show File Modified";
inline constexpr char16_t kPackedDamagedText[] = u"Slide-show File Damaged";

// The scramble key of mode 2: one setting shared by the reader and the
// packer, 32 upper-case hexadecimal characters. Never write it to a log.
inline constexpr size_t kScrambleKeyLength = 32;
const std::string& PackedScrambleKey();
// False, with the key unchanged, for a text that is not such a key.
bool SetPackedScrambleKey(const std::string& key);

// The largest size a deflated entry may inflate to; larger ones are refused.
inline constexpr int64_t kDefaultMaxInflatedEntrySize = int64_t(256) << 20;
int64_t MaxInflatedEntrySize();
void SetMaxInflatedEntrySize(int64_t size);

// "[" and "]" become "<" and ">", and every character below U+0020 "#" and
// its code in two upper-case hexadecimal digits.
std::u16string EscapeSectionName(const std::u16string& name);

// Finds the trailer at the end of stream: trailerPosition is the size minus
// 8 in the current form, the size in the older form; shift is how far the
// appended block moved since it was written (0 in the older form). False
// when no end marker stands at either place.
bool FindPackedTrailer(TStream* stream, int64_t& trailerPosition, int64_t& shift);

// The read stream of an entry at (position, size) of source: a window for
// stored data, the whole entry inflated into memory for deflated data (raises
// EZDecompressionError for damaged data and for data that inflates past
// maxInflatedSize), a XOR stream with key over the window for scrambled data.
// nil for a nil source. With ownsSource the returned stream owns the source,
// and the source is released when this raises. Raises EStreamError
// "Insufficient Source Size" for a window outside the source.
TStream* OpenPackedEntryStream(TStream* source, int64_t position, int64_t size, int32_t mode, bool ownsSource,
                               const std::string& key, int64_t maxInflatedSize = MaxInflatedEntrySize());

// The directory of a container.
class TUnpackStruc : public TRefObject {
 public:
  TUnpackStruc();
  TIniFile* Ini() const { return ini_; }

 protected:
  void Dispose() override;

 private:
  TIniFile* ini_;
};

class TOrvUnpack : public TRefObject {
 public:
  // Never raises for a missing or invalid file: the container is then not
  // open, with the error text of the failure where there is one.
  explicit TOrvUnpack(const std::u16string& fileName);

  bool IsOpen() const { return fileStream_ != nullptr; }
  void Close();

  // From the entry's section: position "_ps" plus the entry shift, size
  // "_sz", mode "_pm" (0 when absent). False when the container is not open,
  // the section is missing or lacks "_ps" or "_sz". Safe from any thread.
  bool FindEntry(const std::u16string& name, int64_t& position, int64_t& size, int32_t& mode);
  // The section is read without the lookup lock: from one thread at a time.
  TIniSection* FindEntrySection(const std::u16string& name);
  // A new read-only stream on the container for every call, so every entry
  // reads through its own handle; nil when the container is not open.
  TFileStream* OpenFileStream();
  // An entry over the container's own stream, which it does not own; the
  // directory is read this way.
  TStream* OpenRawEntry(int64_t position, int64_t size, int32_t mode,
                        int64_t maxInflatedSize = MaxInflatedEntrySize());
  // Opens an entry by name through a stream of its own; nil when there is
  // no such entry.
  TStream* OpenEntry(const std::u16string& name);

  const std::u16string& FileName() const { return fileName_; }
  const std::u16string& VersionText() const { return version_; }
  const std::u16string& ErrorText() const { return errorText_; }
  const std::string& ScrambleKey() const { return scrambleKey_; }
  int64_t TrailerPosition() const { return trailerPosition_; }
  int64_t EntryShift() const { return entryShift_; }
  TUnpackStruc* Directory() const { return directory_; }

 protected:
  void Dispose() override;

 private:
  bool ReadDirectory();
  bool LoadDirectory(int64_t position, int64_t size);
  bool CheckPlace(int64_t directoryPosition);

  TIniSection* LockedFindSection(const std::u16string& name);

  TFileStream* fileStream_;
  int64_t trailerPosition_;
  int64_t entryShift_;
  TUnpackStruc* directory_;
  std::u16string fileName_;
  std::u16string version_;
  std::u16string errorText_;
  std::string scrambleKey_;
  // The directory builds its lookup tables on first use, so lookups from
  // several threads take turns.
  TCriticalSection* lookupLock_;
};

// The version text of a container file; false when it is not one.
bool ProbePackedShowVersion(const std::u16string& fileName, std::u16string& version);

}  // namespace cv
