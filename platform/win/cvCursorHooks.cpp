/*
 * Keeps two atomic function pointers that are never null: they start at stubs answering 0, and the
 * setters put the stub back for null, so callers can use the getters' result unchecked.
 */
#include "platform/win/cvCursorHooks.h"

#include <atomic>

namespace cv {

namespace {

int32_t NoCursorByName(const std::u16string&) { return 0; }
int32_t NoCursorFromBitmap(TBitmap*, TPoint) { return 0; }

std::atomic<TLoadCursorHook> loadHook{&NoCursorByName};
std::atomic<TCreateCursorHook> createHook{&NoCursorFromBitmap};

}  // namespace

TLoadCursorHook GetLoadCursorHook() { return loadHook.load(); }
TCreateCursorHook GetCreateCursorHook() { return createHook.load(); }
void SetLoadCursorHook(TLoadCursorHook hook) { loadHook.store(hook ? hook : &NoCursorByName); }
void SetCreateCursorHook(TCreateCursorHook hook) { createHook.store(hook ? hook : &NoCursorFromBitmap); }

}  // namespace cv
