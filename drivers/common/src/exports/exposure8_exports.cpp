// Exposure and ThreadExposure with horizontal and vertical binning (libcamdrv6b).
#include "export.h"

using telvane::drivers::Core;

// Forwards both binnings to Expose unchanged, with false as its first argument.
TELVANE_DRIVER_EXPORT int Exposure(int exposureMs, int xStart, int yStart, int width, int height,
                                   int binning, int verticalBinning, int option) {
  return Core().Expose(false, exposureMs, xStart, yStart, width, height, binning,
                       verticalBinning, option);
}

// Identical to this file's Exposure except that Expose's first argument is true.
TELVANE_DRIVER_EXPORT int ThreadExposure(int exposureMs, int xStart, int yStart, int width,
                                         int height, int binning, int verticalBinning,
                                         int option) {
  return Core().Expose(true, exposureMs, xStart, yStart, width, height, binning,
                       verticalBinning, option);
}
