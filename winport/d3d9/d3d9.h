// Direct3D 9Ex for the 3D layer: a software device with the documented
// interfaces, results and states. Include this header to reach all of it.
#pragma once

#include "winport/d3d9/d3d9_interfaces.h"
#include "winport/d3d9/d3d9_types.h"
