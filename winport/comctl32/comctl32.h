// The common controls library. Its only call the system makes registers
// the common control classes; the platform's controls need no
// registration, so it does nothing here.
#pragma once

void InitCommonControls();
