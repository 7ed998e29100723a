// Exposure and ThreadExposure with one binning (all libraries but libcamdrv6b).
#include "export.h"

using telvane::drivers::Core;

// Passes false as Expose's first argument and 0 as its vertical binning.
TELVANE_DRIVER_EXPORT int Exposure(int exposureMs, int xStart, int yStart, int width, int height,
                                   int binning, int option) {
  return Core().Expose(false, exposureMs, xStart, yStart, width, height, binning, 0, option);
}

// Differs from Exposure only in passing true as Expose's first argument.
TELVANE_DRIVER_EXPORT int ThreadExposure(int exposureMs, int xStart, int yStart, int width,
                                         int height, int binning, int option) {
  return Core().Expose(true, exposureMs, xStart, yStart, width, height, binning, 0, option);
}
