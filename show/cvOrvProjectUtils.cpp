/*
 * Answers questions about a project by walking its object tree. The walks step through direct
 * children with FirstObject and NextObject, and ContainsVideoObject also descends through calls to
 * itself. FindSlideTimeOfNode joins both kinds of data: it asks the tree which slide holds the
 * video, then takes that slide's time from the "Times" section.
 */
#include "show/cvOrvProjectUtils.h"

#include "core/cvCaseFolding.h"
#include "core/cvIni.h"
#include "core/cvUtils.h"

namespace cv {

namespace {

constexpr const char16_t* kVideoClipType = u"VideoClip";
constexpr const char16_t* kVideoType = u"Video";
constexpr const char16_t* kKeyPointType = u"KeyPoint";
constexpr const char16_t* kRootType = u"Root";
constexpr const char16_t* kRootName = u"Container";
constexpr const char16_t* kClipGuidKey = u"ClipGUID";

bool OfType(const TIniObject* object, const char16_t* type) { return object->ValueBytes().CompareText(type) == 0; }

bool SameGuid(TIniObject* object, const std::u16string& guid) {
  return SameTextFolded(GetValue(FindItem(object, kClipGuidKey)), guid);
}

}  // namespace

bool ContainsVideoObject(TIniList* node, const std::u16string& guid) {
  if (!node) return false;
  for (TIniObject* child = node->FirstObject(); child; child = node->NextObject(child)) {
    // This test comes before the descent, so the whole subtree under a key point is left out, not
    // just the object itself.
    if (OfType(child, kKeyPointType)) continue;
    if (OfType(child, kVideoType) && (guid.empty() || SameGuid(child, guid))) return true;
    if (ContainsVideoObject(child, guid)) return true;
  }
  return false;
}

TIniObject* FindVideoClipNode(TIniList* node, const std::u16string& guid) {
  if (!node) return nullptr;
  for (TIniObject* child = node->FirstObject(); child; child = node->NextObject(child))
    if (OfType(child, kVideoClipType) && SameGuid(child, guid)) return child;
  return nullptr;
}

double FindSlideTimeOfNode(TIniFile* project, const std::u16string& guid) {
  if (!project || !FindSection(project, u"Main")) return -1.0;
  TIniSection* times = FindSection(project, u"Times");
  if (!times) return -1.0;
  const int32_t count = GetInteger(FindItem(times, u"opt_slidescount"), 0);
  for (int32_t i = 0; i < count; ++i) {
    TIniSection* slide = FindSection(project, u"Slide" + IntToDecStr(i + 1));
    if (!slide || !ContainsVideoObject(slide, guid)) continue;
    // Slide numbers start at 1 but times are numbered by index: a hit in "Slide3" (i = 2) reads
    // "opt_synchpos2". The first slide starts at 0.0 and has no key read for it.
    return i == 0 ? 0.0 : GetFloat(FindItem(times, u"opt_synchpos" + IntToDecStr(i)), 0.0);
  }
  return -1.0;
}

// Unlike the lookups above, this one needs a non-null node.
TIniObject* GetRootContainer(TIniList* node) {
  for (TIniObject* child = node->FirstObject(); child; child = node->NextObject(child))
    if (OfType(child, kRootType)) return child;
  return New<TIniObject>(node, kRootName, kRootType);
}

std::u16string JoinIndexAndName(const std::u16string& text, int32_t number) {
  return IntToDecStr(number) + u":" + text;
}

std::u16string TextAfterFirstColon(const std::u16string& text) {
  const size_t colon = text.find(u':');
  return colon == std::u16string::npos ? std::u16string() : text.substr(colon + 1);
}

}  // namespace cv
