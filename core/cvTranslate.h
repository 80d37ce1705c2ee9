// The system's translation point: every user-visible text that may be
// translated is asked for by section and key with its built-in wording.
// Nothing in the system installs a hook, so the built-in wording is shown.
#pragma once

#include <functional>
#include <string>

namespace cv {

using TTranslateHook = std::function<std::u16string(const std::u16string& section, const std::u16string& key,
                                                    const std::u16string& defaultText)>;

// Installs the hook (an empty one removes it); meant for start-up, before
// other threads ask for texts.
void SetTranslateHook(TTranslateHook hook);
// What the hook answers, or defaultText when none is installed.
std::u16string TranslateText(const std::u16string& section, const std::u16string& key,
                             const std::u16string& defaultText);

}  // namespace cv
