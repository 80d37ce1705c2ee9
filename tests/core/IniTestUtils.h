// Loading INI trees from text and writing them back, for the INI tests.
#pragma once

#include <string>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "core/cvStream.h"

namespace cv {

inline TRef<TIniFile> LoadIni(const std::string& bytes) {
  TRef<TStringStream> stream = TRef<TStringStream>::Adopt(New<TStringStream>(bytes));
  TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
  tree->LoadFromStream(stream.Get());
  return tree;
}

// The text a tree writes, without byte-order mark.
inline std::string SaveIni(TIniList* tree) {
  TRef<TMemoryStream> stream = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  tree->SaveToStream(stream.Get(), false);
  return std::string(reinterpret_cast<const char*>(stream->Memory()), static_cast<size_t>(stream->GetSize()));
}

}  // namespace cv
