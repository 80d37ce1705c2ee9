// A temporary folder of one benchmark program, made on first use and
// removed with everything in it when the program ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace bench {

inline const std::filesystem::path& Folder(const char* prefix) {
  struct TFolder {
    std::filesystem::path path;
    explicit TFolder(const char* prefix)
        : path(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
      std::filesystem::create_directories(path);
    }
    ~TFolder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const TFolder folder(prefix);
  return folder.path;
}

}  // namespace bench
