// Helpers of the file and stream tests: holding a new object, plain
// 8-bit text as UTF-16, and a fixture with a fresh folder for each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/SysObj.h"

namespace cv::testing {

template <class T>
TRef<T> Hold(T* obj) {
  return TRef<T>::Adopt(obj);
}

inline std::u16string U16(const std::string& s) {
  std::u16string out;
  for (char c : s) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

class TestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("cvtest-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  // Write permissions come back first, so read-only leftovers go too.
  void TearDown() override {
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir_, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::u16string Name(const std::string& relative) const { return U16((dir_ / relative).string()); }
  void MakeFile(const std::string& relative, const std::string& content = "x") const {
    std::filesystem::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << content;
  }
  std::string Content(const std::string& relative) const {
    std::ifstream in(dir_ / relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir_;
};

}  // namespace cv::testing
