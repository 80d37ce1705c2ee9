/*
 * Checks the lookups that search a show project parsed from ini text. Each test loads a small
 * project and asks for the start time of the slide showing a clip, for the clip's object in the
 * tracks, or for a slide's root container. The lookups by GUID report failure by value, -1 for a
 * time and null for an object, and take a null project or section the same way. The objects
 * returned belong to the loaded tree, so its TRef has to outlive them.
 */
#include "show/cvOrvProjectUtils.h"

#include <gtest/gtest.h>

#include "core/cvIni.h"
#include "tests/core/IniTestUtils.h"

namespace cv {
namespace {

// A clip on the third slide inside a container, one on the first slide
// only inside a keyframe, and the clip descriptions of a track section.
constexpr const char* kProject =
    "[Main]\nname=show\n"
    "[Times]\nopt_slidescount=3\nopt_synchpos1=3000\nopt_synchpos2=7000\n"
    "[Slide1]\nobject Container:Root\n  object k1:KeyPoint\n    object v:Video\n      ClipGUID={AAAA}\n"
    "    end\n  end\nend\n"
    "[Slide2]\nobject Container:Root\nend\n"
    "[Slide3]\nobject Container:Root\n  object box:Frame\n    object clip:video\n      ClipGUID={bbbb}\n"
    "    end\n  end\nend\n"
    "[Tracks]\nobject a:VideoClip\n  ClipGUID={AAAA}\nend\nobject b:VideoClip\n  ClipGUID={BBBB}\n  n=2\nend\n";

TEST(ProjectTree, VideoClipsAndTheSlidesThatShowThem) {
  TRef<TIniFile> project = LoadIni(kProject);
  struct Case {
    const char16_t* guid;
    double start;
  } cases[] = {
      // Nested in a container of the third slide, GUID compared without case.
      {u"{BBBB}", 7000.0},
      // Only inside a keyframe: not found.
      {u"{AAAA}", -1.0},
      {u"{CCCC}", -1.0},
      // Any video object: the third slide's.
      {u"", 7000.0},
  };
  // The third slide's start is read from opt_synchpos2=7000: the key's number is one below the
  // slide's, because the first slide starts at 0 without a key.
  for (const Case& c : cases) EXPECT_EQ(FindSlideTimeOfNode(project.Get(), c.guid), c.start);

  TIniObject* clip = FindVideoClipNode(FindSection(project.Get(), u"Tracks"), u"{bbbb}");
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->GetName(), u"b");
  EXPECT_EQ(FindVideoClipNode(FindSection(project.Get(), u"Tracks"), u"{CCCC}"), nullptr);
  EXPECT_EQ(FindVideoClipNode(nullptr, u"{BBBB}"), nullptr);
}

TEST(ProjectTree, TheFirstSlideStartsAtZeroAndMissingSectionsGiveMinusOne) {
  TRef<TIniFile> first = LoadIni(
      "[Main]\n[Times]\nopt_slidescount=2\n[Slide1]\nobject v:Video\n  ClipGUID={X}\nend\n");
  // A start of 0 is a valid answer and has to stay distinct from -1, which means not found.
  EXPECT_EQ(FindSlideTimeOfNode(first.Get(), u"{X}"), 0.0);
  TRef<TIniFile> noTimes = LoadIni("[Main]\n[Slide1]\nobject v:Video\nend\n");
  EXPECT_EQ(FindSlideTimeOfNode(noTimes.Get(), u""), -1.0);
  TRef<TIniFile> noMain = LoadIni("[Times]\nopt_slidescount=1\n[Slide1]\nobject v:Video\nend\n");
  EXPECT_EQ(FindSlideTimeOfNode(noMain.Get(), u""), -1.0);
  EXPECT_EQ(FindSlideTimeOfNode(nullptr, u""), -1.0);
}

TEST(ProjectTree, ARootContainerIsFoundOrMade) {
  TRef<TIniFile> project = LoadIni("[Slide1]\nobject other:Frame\nend\n");
  TIniSection* slide = FindSection(project.Get(), u"Slide1");
  // The Frame already there does not count as a root, so a new container is appended behind it.
  TIniObject* root = GetRootContainer(slide);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetName(), u"Container");
  // The second call has to find the object made by the first; otherwise the saved text below would
  // hold two roots.
  EXPECT_EQ(GetRootContainer(slide), root);
  EXPECT_EQ(SaveIni(project.Get()), "[Slide1]\r\nobject other:Frame\r\nend\r\nobject Container:Root\r\nend\r\n");
}

TEST(ProjectTree, IndexedNames) {
  EXPECT_EQ(JoinIndexAndName(u"clip.mp4", 12), u"12:clip.mp4");
  // The first colon alone ends the index, so "3:a:b" keeps "a:b" as its name.
  EXPECT_EQ(TextAfterFirstColon(u"3:a:b"), u"a:b");
  EXPECT_EQ(TextAfterFirstColon(u"3"), u"");
  EXPECT_EQ(TextAfterFirstColon(u"3:"), u"");
}

}  // namespace
}  // namespace cv
