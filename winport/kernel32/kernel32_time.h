// The local date and time of the kernel, as a SYSTEMTIME record.
#pragma once

#include "winport/kernel32/kernel32_systemtime.h"

void GetLocalTime(SYSTEMTIME* time);
