// Slides of image and text objects for the object tests: a project text
// loaded into a slide whose host reads files from memory (pictures that the
// test made with Debian tools or by hand), drawn headless, and compared
// with ImageMagick by PSNR.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/cvIni.h"
#include "core/cvStream.h"
#include "slides/cvOrvObjects4.h"
#include "slides/cvOrvObjects4Image.h"
#include "slides/cvOrvObjects4Text.h"
#include "tests/core/IniTestUtils.h"
#include "tests/imaging/PictureFixtures.h"
#include "tests/render3d/DrawerTestUtils.h"

namespace cv::objtest {

// Files by name; a name with "|" opens the part before it, as on disk.
class TMemorySource : public TFileSource {
 public:
  std::map<std::u16string, std::string> files;
  int opened = 0;
  TStream* Open(const std::u16string& name) override {
    // Without a "|" find gives npos and substr keeps the whole name; "a.png|2" is looked up as
    // "a.png".
    auto it = files.find(name.substr(0, name.find(u'|')));
    if (it == files.end()) return nullptr;
    // Counts successful opens only, so a request for a file that was not added leaves the number
    // as it is.
    ++opened;
    return New<TStringStream>(it->second);
  }
};

// The name also serves as the GUID. Keys and keyframes are pasted in as they are, so their last
// line must end with a newline, or "end" would run into it.
inline std::string Object(const std::string& kind, const std::string& name, const std::string& keys,
                          const std::string& keyFrames = "") {
  return "object " + name + ":" + kind + "\nGUID={" + name + "}\n" + keys + keyFrames + "end\n";
}

inline std::string KeyPoint(const std::string& keys) { return "object k:KeyPoint\n" + keys + "end\n"; }

// Each slide section gets the same objects text, so with slides = 2 the objects appear twice with
// the same GUIDs. Only the first slide has a sync position.
inline std::string Project(const std::string& objects, int slides = 1) {
  std::string text = "[Main]\n[Times]\nopt_slidescount=" + std::to_string(slides) + "\nopt_synchpos1=10000\n";
  for (int i = 1; i <= slides; ++i)
    text += "[Slide" + std::to_string(i) + "]\nobject Container:Root\nGUID={R}\n" + objects + "end\n";
  return text;
}

struct TShow {
  // Members go in reverse order of declaration: the host is released before the accessor, and the
  // accessor before the source it was made from.
  TSize size{192, 108};
  TRef<TMemorySource> source = TRef<TMemorySource>::Adopt(New<TMemorySource>());
  TRef<TFileAccessor> accessor;
  TRef<TOrvSlideHost> host;
  TRef<TIniFile> tree;

  TSize Size() { return size; }
  TIniList* Section(std::u16string_view) { return nullptr; }

  explicit TShow(const std::string& project, TSize slideSize = {192, 108}) : size(slideSize), tree(LoadIni(project)) {
    accessor = TRef<TFileAccessor>::Adopt(New<TFileAccessor>(source.Get()));
    // The size and section callbacks are bound to this object, so a TShow must stay at its address
    // for as long as the host may call them.
    host = TRef<TOrvSlideHost>::Adopt(New<TOrvSlideHost>(accessor.Get(), false, u"",
                                                         TOrvSlideHost::TSlideSizeProc::Of<&TShow::Size>(this),
                                                         TOrvSlideHost::TSectionProc::Of<&TShow::Section>(this),
                                                         TOrvSlideHost::TEffectResourceProc{}));
    host->screenSize = size;
    host->slideCount = 1;
  }
  void AddFile(const std::string& name, const std::string& bytes) {
    // Widens the name byte by byte, which is right for ASCII names only. Adding a name again
    // replaces its bytes for later opens.
    source->files[std::u16string(name.begin(), name.end())] = bytes;
  }
  // A slide of the project (number from 1) as the given instance.
  TRef<TOrvSlide> Slide(int number = 1, int instance = 1) {
    TRef<TOrvSlide> slide = TRef<TOrvSlide>::Adopt(New<TOrvSlide>(host.Get(), instance, nullptr));
    // The section name gets a single digit, so number must be from 1 to 9: 3 gives "Slide3".
    const std::u16string section = u"Slide" + std::u16string(1, char16_t(u'0' + number));
    // Load takes the slide's index from 0, hence number - 1. The slide is returned without an
    // Update; DrawAt makes one before it draws.
    slide->Load(FindSection(tree.Get(), u"Main"), FindSection(tree.Get(), section), FindSection(tree.Get(), u"Times"),
                false, number - 1, 0, 0, false);
    return slide;
  }
};

template <class T>
T* ChildAs(TOrvObject* parent, int32_t index) {
  // Gives null when the child is of another class, so a test should check the result before using
  // it.
  return dynamic_cast<T*>(parent->Child(index));
}

class ObjectDrawing : public r3dtest::DrawerTest {
 protected:
  r3dtest::Pixels DrawAt(TOrvSlide* slide, double t) {
    // The slide is first brought to time t, so that textures are prepared for the state about to
    // be drawn, and both are done before the scene begins.
    slide->Update(t, true);
    slide->PrepareTextures(screen);
    drawer->BeginScene();
    screen->Clear(0xFF000000u, true);
    drawer->DrawItem(slide, ScreenView());
    drawer->EndScene();
    return r3dtest::ReadBack(screen);
  }
};

// ImageMagick's PSNR of two pictures in dB; 1000 for identical ones.
inline double Psnr(const std::string& a, const std::string& b) {
  std::string out;
  // compare prints the metric on stderr, so that is joined to the pipe; "null:" drops the
  // difference picture it would otherwise write.
  FILE* pipe = ::popen(("/usr/bin/compare -metric PSNR " + a + " " + b + " null: 2>&1").c_str(), "r");
  // 0 dB is the worst result, so a test that asks for a minimum PSNR fails when the tool can't be
  // started. Output that doesn't begin with a number also becomes 0, through atof.
  if (!pipe) return 0;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  if (out.rfind("inf", 0) == 0) return 1000;
  return std::atof(out.c_str());
}

// Golden pictures of the object tests; CV_UPDATE_GOLDEN=1 writes them anew.
inline void CompareWithGolden(const r3dtest::Pixels& picture, const std::string& name) {
  const std::string path = std::string(CV_SOURCE_DIR) + "/tests/slides/golden/" + name + ".png";
  // Only the presence of the variable counts, so a value of 0 also writes the picture. Nothing is
  // compared in such a run.
  if (std::getenv("CV_UPDATE_GOLDEN")) {
    ASSERT_TRUE(r3dtest::WritePng(path, picture)) << path;
    return;
  }
  r3dtest::Pixels golden;
  ASSERT_TRUE(r3dtest::ReadPng(path, golden)) << path;
  // The sizes must agree before the loop, which walks both pictures by one index. A failed ASSERT
  // leaves only this function; the calling test goes on.
  ASSERT_EQ(golden.width, picture.width);
  ASSERT_EQ(golden.height, picture.height);
  int different = 0;
  // The counter goes up for each differing pixel, but only the first five are reported singly; the
  // total shows in the final check.
  for (size_t i = 0; i < golden.data.size(); ++i)
    if (golden.data[i] != picture.data[i] && different++ < 5)
      ADD_FAILURE() << name << " pixel " << i % golden.width << "," << i / golden.width << ": " << std::hex
                    << picture.data[i] << " instead of " << golden.data[i];
  EXPECT_EQ(different, 0) << name;
}

}  // namespace cv::objtest
