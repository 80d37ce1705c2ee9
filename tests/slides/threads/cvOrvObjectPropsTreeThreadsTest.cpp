// The loader thread loads slides from the open show's project tree and
// gives filter and modifier nodes their ids, while the editors write
// keyframe values and filter parameters back and other threads read the
// same tree: all of it under the tree's reader-writer lock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/cvIni.h"
#include "show/cvProjectTreeLock.h"
#include "slides/cvOrvObjectProps.h"
#include "tests/core/IniTestUtils.h"

namespace cv {
namespace {

std::string Slide() {
  std::string objects;
  for (int o = 0; o < 6; ++o) {
    objects += "object o" + std::to_string(o) + ":Image\nGUID={" + std::to_string(o) + "}\n";
    for (int k = 0; k < 3; ++k) {
      objects += "object k:KeyPoint\nTime=" + std::to_string(k * 1000) + "\nOpacity=" + std::to_string(k * 40) + "\n";
      objects += "object Levels:Filter\nMin=" + std::to_string(k) + "\nend\n";
      objects += "object m:Mod\ndst=Opacity\nfn=value*0.5\nend\nend\n";
    }
    objects += "end\n";
  }
  return "[Slide1]\nobject Container:Root\nGUID={R}\n" + objects + "end\n";
}

// Reads every key of the tree, as the other readers of a show do.
int64_t ReadAll(TIniList* node) {
  int64_t sum = 0;
  for (int32_t i = 0; i < node->Count(); ++i) {
    TIniItem* child = node->Child(i);
    sum += GetValue(child).size();
    if (auto* list = dynamic_cast<TIniList*>(child)) sum += ReadAll(list);
  }
  return sum + (FindItem(node, u"id") ? 1 : 0);
}

TEST(PropsTreeThreads, LoadsWritesAndReadsShareTheTreeUnderItsLock) {
  TRef<TIniFile> tree = LoadIni(Slide());
  TRef<TProjectTreeLock> lock = TRef<TProjectTreeLock>::Adopt(New<TProjectTreeLock>());
  BindProjectTreeLock(tree.Get(), lock.Get());
  TIniObject* root = FindSection(tree.Get(), u"Slide1")->FirstObject();

  std::atomic<bool> done{false};
  std::atomic<int64_t> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        TProjectTreeRead scope(tree.Get());
        reads += ReadAll(tree.Get()) > 0 ? 1 : 0;
      }
    });
  }
  // The loader: a fresh props tree each round, whose first load writes the
  // ids of every filter and modifier node.
  std::thread loader([&] {
    for (int round = 0; round < 30; ++round) {
      TRef<TOrvObjectProps> props = TRef<TOrvObjectProps>::Adopt(New<TOrvObjectProps>());
      LoadObjectProps(props.Get(), root, {3000, 0, 0});
      EvaluateObjectProps(props.Get(), round * 100.0, true);
    }
  });
  // An editor on a props tree of its own, writing back into the same nodes.
  std::thread editor([&] {
    TRef<TOrvObjectProps> props = TRef<TOrvObjectProps>::Adopt(New<TOrvObjectProps>());
    LoadObjectProps(props.Get(), root, {3000, 0, 0});
    for (int round = 0; round < 30; ++round) {
      TOrvObjectProps* object = props->Child(round % props->ChildCount());
      TOrvKeyFrame* kf = object->KeyFrame(round % 3);
      kf->SetRowValue(0, round);
      if (kf->Filters) {
        kf->Filters->SetParamText(0, std::u16string(1, static_cast<char16_t>(u'0' + round % 10)));
        kf->Filters->GetCaption();
      }
      static_cast<TOrvObjectMod*>(kf->Mods[0])->GetCaption();
    }
  });
  loader.join();
  editor.join();
  done = true;
  for (std::thread& t : readers) t.join();
  UnbindProjectTree(tree.Get());

  // Every filter and modifier node was given an id once.
  for (TIniObject* o = root->FirstObject(); o; o = root->NextObject(o)) {
    for (TIniObject* k = o->FirstObject(); k; k = o->NextObject(k)) {
      for (TIniObject* n = k->FirstObject(); n; n = k->NextObject(n)) {
        EXPECT_EQ(GetValue(n->FindItem(u"id")).size(), 38u);
      }
    }
  }
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace cv
