// Inside the platform layer only: the window classes the system provides
// ("STATIC"), registered on first use of a class.
#pragma once

namespace winport {

void RegisterSystemClasses();

}  // namespace winport
