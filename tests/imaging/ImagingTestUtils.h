// Small helpers the imaging tests share: taking over a new object's
// reference, and the text of the assertion an action fails.
#pragma once

#include <functional>
#include <string>

#include "core/SysObj.h"
#include "core/cxExceptions.h"

namespace cv {

template <class T>
TRef<T> Own(T* object) {
  return TRef<T>::Adopt(object);
}

// "(no assertion)" when the action passes.
inline std::u16string AssertText(const std::function<void()>& action) {
  try {
    action();
  } catch (const EAssertionFailed& e) {
    return e.Text();
  }
  return u"(no assertion)";
}

}  // namespace cv
