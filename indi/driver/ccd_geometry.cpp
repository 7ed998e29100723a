/*
 * Builds a camera's mode table by selecting each mode in turn and reading back what the camera
 * reports, then searches that table by binning. CutRegionTopDown turns our bottom-row-first frames
 * into top-row-first sub-frames.
 */
#include "ccd_geometry.h"

#include <algorithm>
#include <cstring>

namespace telvane::indi {

std::vector<CameraMode> ReadModes(TCamera& camera) {
  std::vector<CameraMode> modes;
  const int32_t count = camera.ModeCount();
  for (int32_t m = 1; m <= count; ++m) {
    CameraMode mode;
    mode.number = m;
    camera.SelectMode(m, mode.name, mode.width, mode.height, mode.binning, mode.colour);
    mode.pixelWidth = camera.PixelWidth.load();
    mode.pixelHeight = camera.PixelHeight.load();
    // A reported binning of 0 or less becomes 1, so such a mode counts as full resolution for
    // FindModeForBinning and MaxBinning.
    mode.binning = std::max(1, mode.binning);
    if (mode.width > 0 && mode.height > 0) modes.push_back(mode);
  }
  // Selecting mode 1 again leaves the camera in mode 1 after the loop.
  if (count >= 1) {
    CameraMode first;
    camera.SelectMode(1, first.name, first.width, first.height, first.binning, first.colour);
  }
  return modes;
}

int FindModeForBinning(const std::vector<CameraMode>& modes, int32_t binning, int current) {
  // The current mode wins even when an earlier mode bins the same, so a matching request switches
  // nothing.
  if (current >= 0 && current < int(modes.size()) && modes[size_t(current)].binning == binning)
    return current;
  for (size_t i = 0; i < modes.size(); ++i)
    if (modes[i].binning == binning) return int(i);
  return -1;
}

int32_t MaxBinning(const std::vector<CameraMode>& modes) {
  int32_t most = 1;
  for (const CameraMode& m : modes) most = std::max(most, m.binning);
  return most;
}

void CutRegionTopDown(const uint16_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y,
                      int32_t w, int32_t h, uint16_t* dst) {
  // The zero fill runs first, so any part not copied stays 0.
  std::fill(dst, dst + size_t(std::max(w, 0)) * size_t(std::max(h, 0)), uint16_t(0));
  if (x < 0 || y < 0 || x >= srcW) return;
  // Columns past the source edge are dropped: with srcW 796, x 700 and w 200, only 96 columns are
  // copied.
  const int32_t cols = std::min(w, srcW - x);
  for (int32_t row = 0; row < h && y + row < srcH; ++row) {
    // The row flip: y 0 in a 596-row frame reads stored row 595.
    const int32_t srcRow = srcH - 1 - (y + row);
    std::memcpy(dst + size_t(row) * size_t(w), src + size_t(srcRow) * size_t(srcW) + size_t(x),
                size_t(cols) * sizeof(uint16_t));
  }
}

}  // namespace telvane::indi
