// Per-instance temporary folders: each running player gets its own private
// folder under a common root, guarded by a lock file it holds locked for its
// whole life, so that a later start can find and remove the folders of
// instances that are gone without ever touching those of running ones.
#pragma once

#include <cstdint>
#include <string>

#include "core/cxFileStream.h"

namespace cv {

// The root folder's name. Without $XDG_RUNTIME_DIR the root lies in the
// shared temporary folder and its name gets "_" and the user id appended.
inline constexpr char16_t TempRootName[] = u"CORVANE_TEMP_ROOT";
inline constexpr char16_t kTempLockExtension[] = u".lock";
// Fresh names drawn before creating an instance folder is given up.
inline constexpr int32_t kMaxTempFolderTries = 100;

// Makes a new, empty, unique instance folder, keeps its lock file open and
// locked, and returns the folder's full path, with a final separator when
// withBackslash is set. The first call of the process finds or makes the
// root and sweeps it. Raises EAssertionFailed "VendorTemp Create Error: "
// and the root path when the root cannot be made, is a link or belongs to
// another user, or when no instance folder could be made in it.
void CreateTempFolder(std::u16string& path, bool withBackslash);

// The root with a final separator; empty before the first CreateTempFolder.
const std::u16string& TempRootPath();

// Deletes one instance folder and then its lock file while the lock is
// still held; closes lockStream (nil when there is none) but leaves it to
// the caller. When the folder cannot be deleted whole, its lock file stays
// (or is made again) so that the next start's sweep removes the rest.
bool DeleteTempFolder(const std::u16string& path, TFileStream* lockStream);
// DeleteTempFolder for every folder this process made, in order of their
// case-folded paths; the list is emptied.
void DeleteAllTempFolders();
// The unit's finalisation, which also runs at process exit: deletes the
// folders and drops the list, so that a later CreateTempFolder finds the
// root and sweeps it again.
void FinalizeTempManager();

}  // namespace cv
