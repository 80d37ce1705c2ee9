// Lookups over the project tree that slides, video objects and the media
// side share: a video clip's description by its GUID, the start time of
// the slide that shows a clip, a slide's root container; and the names
// made of a number, a colon and a text.
#pragma once

#include <cstdint>
#include <string>

namespace cv {

class TIniFile;
class TIniList;
class TIniObject;

// The first direct nested object of type "VideoClip" whose "ClipGUID" is
// the GUID (case ignored); nil when none.
TIniObject* FindVideoClipNode(TIniList* node, const std::u16string& guid);
// Whether a "Video" object with that "ClipGUID" (any, for an empty GUID)
// lies in the node's object tree; "KeyPoint" objects are not searched.
bool ContainsVideoObject(TIniList* node, const std::u16string& guid);
// The start time in ms of the first slide that shows the clip; -1.0 when
// none does, or without a tree, "Main" or "Times".
double FindSlideTimeOfNode(TIniFile* project, const std::u16string& guid);
// The first nested object of type "Root"; made as "Container" when there
// is none.
TIniObject* GetRootContainer(TIniList* node);
// The number in decimal, ":" and the text.
std::u16string JoinIndexAndName(const std::u16string& text, int32_t number);
// Everything after the first ":", empty without one.
std::u16string TextAfterFirstColon(const std::u16string& text);

}  // namespace cv
