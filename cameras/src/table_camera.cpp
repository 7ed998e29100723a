/*
 * Turns a CameraClass record into camera behaviour. SelectMode copies a mode row into the caller's
 * frame values and into the camera's offsets and pixel sizes. SetExposureMode forwards the mode to
 * setexpomode and records the exposure-time factor and the vertical binning. DeviceAvailable caps
 * the device index before it asks the library.
 */
#include "telvane/cameras/table_camera.h"

namespace telvane {
namespace {
constexpr int32_t kVerticalBinningMode = 2;  // "1x1 VBE": two exposure times per frame
constexpr int32_t kFirstVerticallyBinnedMode = 3;
}  // namespace

TableCamera::TableCamera(const CameraClass& cameraClass, DiagnosticSink diagnostics)
    : DriverLibraryCamera(cameraClass.className, cameraClass.libraryFile,
                          cameraClass.colourModeForwarded, std::move(diagnostics)),
      class_(cameraClass) {
  if (class_.exposureModes != ExposureModeStyle::kNone) {
// For each listed export, the list macro resolves name into name_ as a required export, so a
// missing setexpomode makes the binding unusable.
#define TELVANE_RESOLVE_EXTRA(name, result, params) library_.Resolve(#name, name##_);
    TELVANE_CAMDRV_SETEXPOMODE_EXPORT(TELVANE_RESOLVE_EXTRA)
#undef TELVANE_RESOLVE_EXTRA
  }
}

void TableCamera::SelectMode(int32_t Mode, std::string& ModeName, int32_t& FrameWidth,
                             int32_t& FrameHeight, int32_t& Binning, bool& ColourFrame) {
  if (class_.resetOffsetsOnSelect) {
    XOffset = 0;
    YOffset = 0;
  }
  if (class_.clearColourOnSelect) ColourFrame = false;
  // The resets above run first, so even an unknown mode clears the offsets and colour where the
  // class asks for it.
  if (Mode < 1 || Mode > ModeCount()) return;  // unknown modes leave the caller's values
  const CameraModeRow& m = class_.modes[Mode - 1];
  ModeName = m.name;
  if (m.frameCode != 0) ApplyFrameSize(m.frameCode, FrameWidth, FrameHeight);
  if (m.centred) {
    // This uses the frame from frameCode before the fixed size overwrites it: (1001 - 800) / 2 =
    // 100 and (700 - 600) / 2 = 50.
    XOffset = (FrameWidth - m.fixedWidth) / 2;
    YOffset = (FrameHeight - m.fixedHeight) / 2;
  } else if (m.fixedWidth != 0) {
    XOffset = m.xOffset;
    YOffset = m.yOffset;
  }
  if (m.fixedWidth != 0) {
    FrameWidth = m.fixedWidth;
    FrameHeight = m.fixedHeight;
  }
  ApplyPixelSize(m.pixelCode);
  // Applied after ApplyPixelSize; for "1X2", a height of 6 becomes 12.
  if (m.pixelHeightFactor != 1) PixelHeight = PixelHeight.load() * m.pixelHeightFactor;
  Binning = m.binning;
  ColourFrame = m.colour;
}

void TableCamera::SetExposureMode(int32_t Mode) {
  if (class_.exposureModes == ExposureModeStyle::kNone) return;
  if (Available() && setexpomode_) setexpomode_(Mode - 1);
  // Mode 2 gives a factor of 2, and modes 1, 3 and 4 give 1. This is recorded even when the
  // library is unavailable.
  ExposureMode = Mode == kVerticalBinningMode ? 2 : 1;
  if (class_.exposureModes == ExposureModeStyle::kExposureModeVerticalBinning) {
    // Modes 1 and 2 give 1, and modes 3 and 4 give 2.
    VerticalBinning = Mode >= kFirstVerticallyBinnedMode ? 2 : 1;
  }
}

int32_t TableCamera::ExposureTimeFactor() {
  return class_.exposureModes == ExposureModeStyle::kNone ? 1 : ExposureMode.load();
}

void TableCamera::SetColourMode(int32_t Mode) {
  // SetColorMode_ is resolved only for forwarding classes, so the flag guards the call.
  if (class_.colourModeForwarded && Available()) SetColorMode_(Mode);
}

int32_t TableCamera::DeviceAvailable(int32_t Index) {
  // With a limit of 0, index 1 answers 0 without asking the library.
  if (Index > class_.highestDeviceIndex) return 0;
  return DriverLibraryCamera::DeviceAvailable(Index);
}

}  // namespace telvane
