// Inside the device: the pool of threads that rasterise tiles. A job is a
// count of independent items; the calling thread works on them too.
#pragma once

#include <functional>

namespace winport::d3d9 {

// Runs item(0) .. item(count - 1), spread over the raster threads, and
// returns when all are done. Used by one caller at a time; a second caller
// meanwhile runs its items on its own thread.
void ParallelFor(int count, const std::function<void(int)>& item);

}  // namespace winport::d3d9
