// COM initialisation. No COM objects are served: a thread's initialisation
// is a count, so that calls pair up as the callers expect.
#pragma once

#include "winport/wintypes.h"

// S_OK for the thread's first initialisation, S_FALSE for each further one.
HRESULT CoInitialize(LPVOID reserved);
// Undoes one CoInitialize of the calling thread; an unmatched call does nothing.
void CoUninitialize();
