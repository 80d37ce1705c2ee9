// The multimedia timer services: the millisecond tick count since the
// system started (a 32-bit value that wraps after 49.7 days) and the
// requests for a finer timer resolution.
#pragma once

#include "winport/wintypes.h"

using MMRESULT = UINT;

constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;

DWORD timeGetTime();
// The system's timers are already fine-grained; the calls check and count
// the requests so that an end without its begin is refused as on Windows.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);
