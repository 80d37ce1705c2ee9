// Inside the platform layer only: the command-line text made from a list
// of arguments, so that the system's command-line split gives them back.
#pragma once

#include <string>
#include <vector>

namespace winport {

std::u16string JoinCommandLine(const std::vector<std::string>& args);

}  // namespace winport
