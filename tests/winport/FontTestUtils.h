// What the font tests share: the file of an installed face, found through
// fontconfig apart from the platform layer, so the tests can read the
// face's own tables and check the platform's answers against them.
#pragma once

#include <fontconfig/fontconfig.h>

#include <optional>
#include <string>

namespace winport::testing {

// The file of the family's face of that style; none when it is not installed.
inline std::optional<std::string> InstalledFace(const char* family, const char* style = "Regular") {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(style));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  std::optional<std::string> file;
  FcChar8* path = nullptr;
  if (set && set->nfont > 0 && FcPatternGetString(set->fonts[0], FC_FILE, 0, &path) == FcResultMatch)
    file = reinterpret_cast<const char*>(path);
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return file;
}

}  // namespace winport::testing
