// Feeds arbitrary bytes to the INI loader and checks that what it built
// reads and writes consistently: the saved text loads to a tree that saves
// to the same text, through a file text, the escaped one-value form and a
// clone alike; and that typed reads and path lookups of every node answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "core/cvStream.h"

using namespace cv;

namespace {

std::string Saved(TIniList* tree) {
  TRef<TMemoryStream> stream = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  if (!tree->SaveToStream(stream.Get(), true)) std::abort();
  return std::string(reinterpret_cast<const char*>(stream->Memory()), static_cast<size_t>(stream->GetSize()));
}

TRef<TIniFile> Loaded(const std::string& bytes) {
  TRef<TStringStream> stream = TRef<TStringStream>::Adopt(New<TStringStream>(bytes));
  TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
  if (!tree->LoadFromStream(stream.Get())) tree.Reset();
  return tree;
}

void Touch(TIniList* list) {
  std::vector<TIniList*> pending{list};
  while (!pending.empty()) {
    TIniList* node = pending.back();
    pending.pop_back();
    for (int32_t k = 0; k < node->Count(); ++k) {
      TIniItem* child = node->Child(k);
      GetValue(child);
      GetInteger(child, 0);
      GetFloat(child, 0);
      if (!child->Key().IsEmpty()) {
        std::u16string name = child->GetName();
        if (!node->FindNode(name)) std::abort();
        node->FindItemByPath(name, u':', false);
      }
      if (auto* sub = dynamic_cast<TIniList*>(child)) pending.push_back(sub);
    }
  }
}

}  // namespace

// Every object level indents its lines once more, so the saved text of a
// deeply nested input grows with the square of its depth and is loaded and
// saved several times a run. The deepest nesting the loader takes is a unit
// test; here texts stay short enough for thousands of runs a second.
constexpr size_t kMaxInputBytes = 2048;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  TRef<TIniFile> tree = Loaded(std::string(reinterpret_cast<const char*>(data), size));
  if (!tree) return 0;
  Touch(tree.Get());
  std::string text = Saved(tree.Get());
  TRef<TIniFile> again = Loaded(text);
  if (!again || Saved(again.Get()) != text) std::abort();

  TByteString value;
  tree->SaveToValue(value);
  TRef<TIniFile> fromValue = TRef<TIniFile>::Adopt(New<TIniFile>());
  if (!fromValue->LoadFromValue(value) || Saved(fromValue.Get()) != text) std::abort();

  TRef<TIniItem> copy = TRef<TIniItem>::Adopt(tree->Clone());
  if (Saved(static_cast<TIniList*>(copy.Get())) != text) std::abort();
  return 0;
}
