/*
 * Holds one atomic pointer to the function that makes audio players, null until a caller sets it.
 */
#include "media/cxMusic3.h"

#include <atomic>

namespace cv {

namespace {

std::atomic<TMusicPlayerFactoryHook> musicPlayerFactoryHook{nullptr};

}  // namespace

TMusicPlayerFactoryHook GetMusicPlayerFactoryHook() { return musicPlayerFactoryHook.load(); }

void SetMusicPlayerFactoryHook(TMusicPlayerFactoryHook hook) { musicPlayerFactoryHook.store(hook); }

}  // namespace cv
