// The macro expander of text objects: replaces macros such as
// "<%SlideIndex%>" or "<%MainImg.IPTC.City%>" by facts of the show and of
// the slide's main picture, which it asks its owner for one by one.
#pragma once

#include <string>

#include "core/SysObj.h"
#include "core/cvMethod.h"

namespace cv {

class TMTParser;

// Answers the value of one macro, named as the expander knows it.
using TMacroValueMethod = TMethod<void(TMTParser* parser, const std::u16string& macro, std::u16string& value)>;

class TMTParser : public TRefObject {
 public:
  // Set by the owner after construction.
  TMacroValueMethod Callback;

  // The text with every macro replaced, macro by macro in a fixed order,
  // matching names without regard to case. The path forms of the main
  // picture are derived from its full path, the EXIF date and time from
  // the EXIF date-and-time value. An empty result is a single blank.
  std::u16string ExpandMacros(const std::u16string& text);
};

}  // namespace cv
