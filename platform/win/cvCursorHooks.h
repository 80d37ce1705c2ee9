// The two cursor services that forms and drawn controls call without
// knowing the platform: load a cursor by name, and make one from a bitmap.
// Both answer a cursor kind; they start as hooks that answer 0 (no cursor,
// the arrow) and the platform's cursor unit installs its own at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/cvBitmap.h"

namespace cv {

using TLoadCursorHook = int32_t (*)(const std::u16string& name);
using TCreateCursorHook = int32_t (*)(TBitmap* bitmap, TPoint hotSpot);

TLoadCursorHook GetLoadCursorHook();
TCreateCursorHook GetCreateCursorHook();
// nil puts back the hook that answers 0.
void SetLoadCursorHook(TLoadCursorHook hook);
void SetCreateCursorHook(TCreateCursorHook hook);

}  // namespace cv
