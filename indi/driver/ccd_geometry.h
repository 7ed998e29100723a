// What indi_telvane_ccd needs of a camera's modes without INDI: the mode table as the camera
// reports it, the mode a binning request maps to, and the sub-frame cut out of a mode's
// full frame (the driver libraries read whole frames; sub-frames are cut afterwards).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "telvane/camera.h"

namespace telvane::indi {

struct CameraMode {
  int32_t number = 0;  // 1..ModeCount
  std::string name;
  int32_t width = 0, height = 0;  // frame delivered in this mode
  int32_t binning = 1;            // passed to Expose; 1 for full resolution
  bool colour = false;
  double pixelWidth = 0, pixelHeight = 0;
};

// SelectMode for every mode, then mode 1 again, as the main window builds its menu. Modes
// that report no size are left out.
std::vector<CameraMode> ReadModes(TCamera& camera);

// The mode for a binning request: the current one if it already bins so, else the first
// that does; -1 when none does.
int FindModeForBinning(const std::vector<CameraMode>& modes, int32_t binning, int current);

// Largest binning any mode offers (1 without modes).
int32_t MaxBinning(const std::vector<CameraMode>& modes);

// Our frames hold the bottom row first (as FITS files store it); INDI buffers hold the top
// row first and count sub-frame rows from the top. Copies the w x h region whose top-left
// corner is (x, y), counted from the top-left of the image, out of a srcW x srcH frame of
// ours into dst (w * h pixels, top row first); pixels outside the source are 0.
void CutRegionTopDown(const uint16_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y,
                      int32_t w, int32_t h, uint16_t* dst);

}  // namespace telvane::indi
