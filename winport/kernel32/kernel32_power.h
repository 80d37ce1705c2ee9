// What a thread asks of the system's power management: keep the system or
// the display awake. Declared with the Windows names, constants and
// results.
#pragma once

#include "winport/wintypes.h"

using EXECUTION_STATE = DWORD;

constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_AWAYMODE_REQUIRED = 0x00000040;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

// With ES_CONTINUOUS the requirements given stay in force for the calling
// thread until its next call with ES_CONTINUOUS; without it they only
// count once. Answers the thread's previous state (ES_CONTINUOUS with the
// requirements then in force), 0 for flags it does not know. While a
// thread keeps ES_DISPLAY_REQUIRED in force, the desktop's screen saver and
// display sleep are held off (through the window system, once it runs).
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);
