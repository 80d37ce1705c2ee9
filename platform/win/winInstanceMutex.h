// The instance mutex of an installation: a named mutex made at start-up
// whose name comes from the executable's path, so that the first instance
// started from a file owns it and later instances from the same file can
// tell that it runs.
#pragma once

#include <string>

namespace cv {

constexpr const char* kInstanceMutexPrefix = "Instance_ID";

// "Instance_ID", the decimal ELF hashes of the path, of its folder (without
// the final separator) and of its file name, then the file name, in the
// ANSI code page.
std::string MakeInstanceMutexName(const std::u16string& modulePath);
// The name this process made its mutex with.
const std::string& GetInstanceMutexName();
// True while another process owns the instance mutex. When it is free
// (its owner ended), this process takes it over.
bool IsInstanceRunningElsewhere();

}  // namespace cv
