// Props trees loaded from project text, and their rows read by name, for
// the keyframe tests.
#pragma once

#include <string>

#include "core/cvIni.h"
#include "slides/cvOrvObjectProps.h"
#include "tests/core/IniTestUtils.h"

namespace cv::propstest {

// The first object of the text is the slide's root.
struct TLoadedProps {
  TRef<TIniFile> Tree;
  TRef<TOrvObjectProps> Props = TRef<TOrvObjectProps>::Adopt(New<TOrvObjectProps>());

  TLoadedProps(const std::string& text, TOrvTimes times) : Tree(LoadIni(text)) {
    LoadObjectProps(Props.Get(), Root(), times);
  }
  TIniObject* Root() const { return Tree->FirstObject(); }
  // Loads another text into the same props tree.
  void Reload(const std::string& text, TOrvTimes times) {
    Tree = LoadIni(text);
    LoadObjectProps(Props.Get(), Root(), times);
  }
  // The props at the path of child indexes.
  TOrvObjectProps* At(std::initializer_list<int32_t> path) const {
    TOrvObjectProps* p = Props.Get();
    for (int32_t i : path) p = p->Child(i);
    return p;
  }
};

inline int32_t RowOf(std::u16string_view name) {
  for (int32_t row = 0; row < kRowCount; ++row) {
    if (name == AnimatedFieldDesk[row].Name) return row;
  }
  return -1;
}

inline float Value(const TOrvObjectProps* props, std::u16string_view name) { return props->Values[RowOf(name)]; }

// A keyframe block: "object k:KeyPoint" with the given key lines.
inline std::string KeyPoint(const std::string& lines) { return "object k:KeyPoint\n" + lines + "end\n"; }

}  // namespace cv::propstest
