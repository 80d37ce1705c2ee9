// Show sources made from project texts for the show-source tests.
#pragma once

#include <string>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "show/cvOrvFileAccessor2.h"
#include "slides/cvOrvSource2.h"
#include "tests/core/IniTestUtils.h"

namespace cv {

// An accessor on the files of the disk.
inline TRef<TFileAccessor> DiskAccessor() {
  TRef<TRealFileSource> files = TRef<TRealFileSource>::Adopt(New<TRealFileSource>());
  return TRef<TFileAccessor>::Adopt(New<TFileAccessor>(files.Get()));
}

struct TestSource {
  explicit TestSource(const std::string& text, bool screenSaver = false)
      : tree(LoadIni(text)), accessor(DiskAccessor()) {
    source = TRef<TOrvSource>::Adopt(CreateOrvSource(accessor.Get(), tree.Get(), false, screenSaver));
  }
  TOrvSource* operator->() const { return source.Get(); }

  TRef<TIniFile> tree;
  TRef<TFileAccessor> accessor;
  TRef<TOrvSource> source;
};

// "[Times]" with the slide count and end times given.
inline std::string Times(std::initializer_list<int> ends) {
  std::string text = "[Times]\nopt_slidescount=" + std::to_string(ends.size()) + "\n";
  int n = 0;
  for (int end : ends) text += "opt_synchpos" + std::to_string(++n) + "=" + std::to_string(end) + "\n";
  return text;
}

inline std::string SlideEntry(int number, const std::string& keys, const std::string& entry) {
  return "[Slide" + std::to_string(number) + "]\n" + keys + "object TheEffect:AnEffect\n" + entry + "end\n";
}

}  // namespace cv
