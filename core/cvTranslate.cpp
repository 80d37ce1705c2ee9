/*
 * Keeps one process-wide hook in a function-local static, so it is constructed on first use even
 * when another static's initialiser asks for a text.
 */
#include "core/cvTranslate.h"

#include <utility>

namespace cv {

namespace {

TTranslateHook& Hook() {
  static TTranslateHook hook;
  return hook;
}

}  // namespace

void SetTranslateHook(TTranslateHook hook) { Hook() = std::move(hook); }

std::u16string TranslateText(const std::u16string& section, const std::u16string& key,
                             const std::u16string& defaultText) {
  const TTranslateHook& hook = Hook();
  return hook ? hook(section, key, defaultText) : defaultText;
}

}  // namespace cv
